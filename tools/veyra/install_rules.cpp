#include "install_rules.h"

#include <cctype>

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

} // namespace veyra::tools
