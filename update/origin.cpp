#include "origin.h"

#include <string_view>

namespace veyra::update {

namespace {

char Lower(char c) {
    // ASCII-only lowering, so the result does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
}

} // namespace

bool ParseOrigin(const char* data, size_t size, Origin* origin) {
    std::string_view address(data, size);
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) return false;
    size_t colon = address.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (char c : address.substr(0, colon))
        scheme += Lower(c);
    unsigned defaultPort;
    if (scheme == "http")
        defaultPort = 80;
    else if (scheme == "https")
        defaultPort = 443;
    else
        return false;
    std::string_view authority = address.substr(colon + 3);
    // Any user information stays in the authority, and its '@' is refused by the host byte check.
    authority = authority.substr(0, authority.find_first_of("/?#"));

    std::string host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        // close == 1 is the empty "[]".
        if (close == std::string_view::npos || close == 1) return false;
        host.push_back('[');
        for (char c : authority.substr(1, close - 1)) {
            c = Lower(c);
            if (!IsIpv6Byte(c)) return false;
            host += c;
        }
        host += ']';
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            // Anything after the bracket other than a port, such as "[::1]x", is refused.
            if (after.front() != ':') return false;
            port = after.substr(1);
            if (port.empty()) return false;
        }
    } else {
        size_t portColon = authority.find(':');
        for (char c : authority.substr(0, portColon)) {
            c = Lower(c);
            if (!IsHostByte(c)) // also refuses '@', '\', '%' and bytes above ASCII
                return false;
            host += c;
        }
        if (host.empty() || host.front() == '.' || host.find("..") != std::string::npos) return false;
        if (portColon != std::string_view::npos) {
            port = authority.substr(portColon + 1);
            if (port.empty()) return false;
        }
    }
    unsigned number = defaultPort;
    if (!port.empty()) {
        number = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + static_cast<unsigned>(c - '0');
            // The limit is checked after each digit, so a long run of digits cannot wrap around.
            // Leading zeros are allowed: "0080" gives 80.
            if (number > 65535) return false;
        }
        // An explicit port 0 is refused, as is ":" with nothing after it.
        if (number == 0) return false;
    }
    origin->scheme = std::move(scheme);
    origin->host = std::move(host);
    origin->port = number;
    return true;
}

bool ParseOrigin(const std::string& address, Origin* origin) {
    return ParseOrigin(address.data(), address.size(), origin);
}

std::vector<Origin> ParseOriginList(const std::string& text) {
    std::vector<Origin> origins;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" \t\r\n,;", at);
        if (end == std::string::npos) end = text.size();
        Origin origin;
        // The check end > at skips empty entries between adjacent separators, as in "a,,b".
        if (end > at && ParseOrigin(text.data() + at, end - at, &origin))
            origins.push_back(std::move(origin));
        // This can step past the end of text, which ends the loop.
        at = end + 1;
    }
    return origins;
}

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    int parts = 0, first = -1;
    for (size_t start = 0; start <= host.size(); ++parts) {
        size_t end = host.find('.', start);
        if (end == std::string::npos) end = host.size();
        const std::string part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // With at most three digits, stoi cannot overflow here.
        const int value = std::stoi(part);
        if (value > 255) return false;
        if (first < 0) first = value;
        start = end + 1;
    }
    return parts == 4 && first == 127;
}

} // namespace veyra::update
