#include "install_rules.h"

#include <cctype>

#include "origin.h"

namespace veyra::tools {
namespace {

bool ParseNumbered(const std::string& text, char letter, int& number) {
    if (text.size() != 8 || std::toupper(static_cast<unsigned char>(text[0])) != letter) return false;
    number = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        number = number * 10 + (text[i] - '0');
    }
    return number <= 0xFFFF;
}

} // namespace

UpdateReference ParseUpdateReference(const std::string& text) {
    UpdateReference ref;
    const size_t slash = text.find('/');
    int product = 0, update = 0;
    if (slash != std::string::npos && ParseNumbered(text.substr(0, slash), 'P', product) &&
        ParseNumbered(text.substr(slash + 1), 'U', update)) {
        ref.product = product;
        ref.update = update;
    } else {
        ref.name = text;
    }
    return ref;
}

bool IsAllowedDownloadUrl(const std::string& url, bool allowHttp, std::string& why) {
    std::string lower = url;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("https://", 0) == 0) return true;
    if (lower.rfind("http://", 0) != 0) {
        why = url + " is neither an https nor an http address";
        return false;
    }
    if (allowHttp) return true;
    // The host as a strict reading finds it: an address whose host parsers would disagree on is none.
    update::Origin origin;
    if (update::ParseOrigin(url, &origin) && update::IsLoopbackHost(origin.host)) return true;
    why = url + " is plain http to another machine";
    return false;
}

} // namespace veyra::tools
