// The Internet functions: InternetCrackUrlA. libcurl's URL parser judges whether a URL is well formed
// and knows the schemes' default ports; the components are then handed back as the places where they
// stand in the caller's own text, as WinINet hands them back.

#include <wininet.h>

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kernel32/last_error.h"
#include "kernel32/text.h"

namespace veyra::platform::detail {
namespace {

// A component's place in the caller's URL text, as an offset and a count of characters; an absent
// component is an empty span at the place where it would stand.
struct Span {
    size_t start = 0;
    size_t length = 0;
};

// Lets unique_ptr free the libcurl handle on every return, including the failure after
// curl_url_set.
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct SchemeName {
    const char* name;
    INTERNET_SCHEME scheme;
};
// SchemeOf matches these without regard to case; a name not listed still cracks, with nScheme set
// to INTERNET_SCHEME_UNKNOWN.
const SchemeName kSchemes[] = {
    {"ftp", INTERNET_SCHEME_FTP},
    {"gopher", INTERNET_SCHEME_GOPHER},
    {"http", INTERNET_SCHEME_HTTP},
    {"https", INTERNET_SCHEME_HTTPS},
    {"file", INTERNET_SCHEME_FILE},
    {"news", INTERNET_SCHEME_NEWS},
    {"mailto", INTERNET_SCHEME_MAILTO},
    {"socks", INTERNET_SCHEME_SOCKS},
    {"javascript", INTERNET_SCHEME_JAVASCRIPT},
    {"vbscript", INTERNET_SCHEME_VBSCRIPT},
    {"res", INTERNET_SCHEME_RES},
};

INTERNET_SCHEME SchemeOf(std::string_view name) {
    for (const auto& s : kSchemes)
        if (EqualNoCase(name, s.name)) return s.scheme;
    return INTERNET_SCHEME_UNKNOWN;
}

// The first character must be a letter; later ones may also be digits, '+', '-' or '.'. So
// "svn+ssh" is taken whole, while "1http" stops at once and is rejected as an unrecognized scheme.
bool IsSchemeCharacter(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each %XX with two hex digits becomes one byte, so "a%20b" gives "a b"; a '%' not followed by two
// hex digits, as in "%zz", is copied as it stands.
std::string Decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        int hi, lo;
        if (text[i] == '%' && i + 2 < text.size() && (hi = HexDigit(text[i + 1])) >= 0 &&
            (lo = HexDigit(text[i + 2])) >= 0) {
            out += static_cast<char>((hi << 4) | lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Hands one component back: its place in the caller's text when no buffer was given, or a copy in the
// buffer. False when a buffer is too small; its length then says the size needed, terminator included.
bool Give(const char* url, Span span, bool decode, LPSTR& pointer, DWORD& length) {
    // A null pointer with a zero length means the caller does not want this component, and both
    // are left untouched.
    if (!pointer && length == 0) return true;
    // The pointer goes into the caller's own string, not the local copy, so it stays valid while
    // that string does; it is never decoded.
    if (!pointer) {
        pointer = const_cast<LPSTR>(url + span.start);
        length = static_cast<DWORD>(span.length);
        return true;
    }
    std::string_view raw(url + span.start, span.length);
    const std::string text = decode ? Decode(raw) : std::string(raw);
    // Room for the terminator is needed too: "host" in a 4-character buffer fails, and the length
    // becomes 5 while the buffer stays untouched.
    if (text.size() + 1 > length) {
        length = static_cast<DWORD>(text.size() + 1);
        return false;
    }
    std::memcpy(pointer, text.c_str(), text.size() + 1);
    // On success the length excludes the terminator.
    length = static_cast<DWORD>(text.size());
    return true;
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

BOOL WINAPI InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTSA parts) {
    if (!url || !parts || parts->dwStructSize != sizeof(URL_COMPONENTSA))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // A zero urlLength means the text runs up to its terminator.
    const std::string text(url, urlLength ? urlLength : std::strlen(url));
    // An explicit length may take in a NUL, which no component could hold.
    if (text.find('\0') != std::string::npos) return Fail(ERROR_INTERNET_INVALID_URL, FALSE);

    size_t colon = 0;
    while (colon < text.size() && IsSchemeCharacter(text[colon], colon == 0))
        ++colon;
    if (colon == 0 || colon >= text.size() || text[colon] != ':')
        return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME, FALSE);
    const Span scheme{0, colon};
    const INTERNET_SCHEME kind = SchemeOf(std::string_view(text).substr(0, colon));
    Span host{colon + 1, 0}, user{colon + 1, 0}, password{colon + 1, 0};
    INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER;
    size_t pathStart = colon + 1;

    // Only an authority after "//" goes to libcurl; anything else is cracked here as an opaque
    // URL.
    const bool hierarchical = text.compare(colon + 1, 2, "//") == 0;
    if (hierarchical) {
        std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
        if (!parsed) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
        // Unknown schemes, paths as written and spaces are all accepted.
        const unsigned int curlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;
        if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), curlFlags) != CURLUE_OK)
            return Fail(ERROR_INTERNET_INVALID_URL, FALSE);
        char* portText = nullptr;
        if (curl_url_get(parsed.get(), CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT) == CURLUE_OK &&
            portText) {
            port = static_cast<INTERNET_PORT>(std::strtoul(portText, nullptr, 10));
            curl_free(portText);
        }
        // The authority runs from after "//" to the path, the query or the fragment.
        const size_t authorityStart = colon + 3;
        size_t authorityEnd = text.find_first_of("/?#", authorityStart);
        if (authorityEnd == std::string::npos) authorityEnd = text.size();
        size_t hostStart = authorityStart;
        // The last '@' before the end of the authority ends the user part; one found before
        // authorityStart belongs to the scheme and is ignored.
        const size_t at = text.rfind('@', authorityEnd - 1);
        if (at != std::string::npos && at >= authorityStart && authorityEnd > authorityStart) {
            const size_t separator = text.find(':', authorityStart);
            if (separator != std::string::npos && separator < at) {
                user = {authorityStart, separator - authorityStart};
                password = {separator + 1, at - separator - 1};
            } else {
                user = {authorityStart, at - authorityStart};
                password = {at, 0};
            }
            hostStart = at + 1;
        }
        size_t hostEnd = authorityEnd;
        const size_t bracket = text[hostStart] == '[' ? text.find(']', hostStart) : std::string::npos;
        const size_t portColon = text.find(':', bracket == std::string::npos ? hostStart : bracket);
        // A colon past the authority belongs to the path, not to a port.
        if (portColon != std::string::npos && portColon < authorityEnd) hostEnd = portColon;
        host = {hostStart, hostEnd - hostStart};
        pathStart = authorityEnd;
    } else {
        // An opaque URL ("mailto:someone@example.com"): the rest is its path.
        host = {pathStart, 0};
    }

    // The path carries the query and fragment unless the caller asked for them apart.
    const bool wantsExtra = parts->lpszExtraInfo || parts->dwExtraInfoLength;
    size_t pathEnd = text.size();
    if (wantsExtra) {
        size_t extraStart = text.find_first_of(hierarchical ? "?#" : "#", pathStart);
        if (extraStart != std::string::npos) pathEnd = extraStart;
    }
    const Span path{pathStart, pathEnd - pathStart};
    const Span extra{pathEnd, text.size() - pathEnd};

    // Either flag decodes the copies; the scheme is never decoded.
    const bool decode = (flags & (ICU_DECODE | ICU_ESCAPE)) != 0;
    bool fits = true;
    // Each component is still given after one fails, so every buffer that is too small reports the
    // size it needs.
    fits &= Give(url, scheme, false, parts->lpszScheme, parts->dwSchemeLength);
    fits &= Give(url, host, decode, parts->lpszHostName, parts->dwHostNameLength);
    fits &= Give(url, user, decode, parts->lpszUserName, parts->dwUserNameLength);
    fits &= Give(url, password, decode, parts->lpszPassword, parts->dwPasswordLength);
    fits &= Give(url, path, decode, parts->lpszUrlPath, parts->dwUrlPathLength);
    fits &= Give(url, extra, decode, parts->lpszExtraInfo, parts->dwExtraInfoLength);
    // The scheme kind and the port are set even when a buffer was too small.
    parts->nScheme = kind;
    parts->nPort = port;
    if (!fits) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    return TRUE;
}

} // extern "C"
