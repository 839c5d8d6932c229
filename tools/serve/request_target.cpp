// Request targets of the update server.

#include "request_target.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace veyra::serve {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; in a query '+' is a blank. Control bytes (a zero among them) are refused: they
// belong in no name or number the server takes.
std::optional<std::string> Decode(std::string_view text, bool query) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && query) {
            c = ' ';
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        out += c;
    }
    return out;
}

} // namespace

bool NameLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
    if (target.empty() || target[0] != '/') return std::nullopt;
    const size_t mark = target.find('?');
    RequestTarget result;
    auto path = Decode(target.substr(0, mark), false);
    if (!path) return std::nullopt;
    result.path = std::move(*path);
    if (mark == std::string_view::npos) return result;
    std::string_view query = target.substr(mark + 1);
    const size_t hash = query.find('#');
    if (hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        auto name = Decode(pair.substr(0, equals), true);
        auto value =
            Decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
        if (!name || !value || name->empty()) return std::nullopt;
        result.raw[*name] =
            equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1));
        // A name given twice could mean one thing here and another to a server behind a proxy.
        if (!result.params.emplace(std::move(*name), std::move(*value)).second) return std::nullopt;
    }
    return result;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::optional<std::string> SafeRelativePath(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::string out;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        if (!IsPlainFileName(component)) return std::nullopt;
        if (!out.empty()) out += '/';
        out += component;
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
        if (path.empty()) return std::nullopt; // a folder, not a file
    }
    return out;
}

std::optional<unsigned long> ParseVersion(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<unsigned long>(value);
}

bool IsVersionText(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace veyra::serve
