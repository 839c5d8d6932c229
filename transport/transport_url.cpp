// Address rules, on libcurl's URL parser: the addresses are parsed as the transfers will parse them.

#include "transport_url.h"

#include <curl/curl.h>

#include <cctype>

#include "transport_status.h"

namespace veyra::transport {

namespace {

// What an address is made of, as the transfers will read it.
struct UrlParts {
    std::string scheme; // lower case
    std::string host;
    std::string port; // the scheme's own when the address names none
};

bool ParseUrl(const std::string& url, UrlParts& parts) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool ok = false;
    // Without a default scheme: "example.com/x" is not taken for an http address.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            // The parser gives the scheme in lower case.
            parts = {scheme, host, port};
            for (char& c : parts.host)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ok = true;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return ok;
}

} // namespace

bool IsHttpUrl(const std::string& url, bool& https) {
    https = false;
    UrlParts parts;
    if (!ParseUrl(url, parts)) return false;
    https = parts.scheme == "https";
    return https || parts.scheme == "http";
}

LONG CheckRedirect(const std::string& from, const std::string& to) {
    UrlParts source, target;
    if (!ParseUrl(from, source) || !ParseUrl(to, target)) return kTransportRedirectRefused;
    if (target.scheme == "https" && (source.scheme == "https" || source.scheme == "http"))
        return kTransportOk;
    // Plain http stays where it was asked: no other machine, port or scheme.
    const bool sameOrigin = target.scheme == "http" && source.scheme == "http" &&
                            target.host == source.host && target.port == source.port;
    return sameOrigin ? kTransportOk : kTransportRedirectRefused;
}

bool NamesLoopback(const std::string& url) {
    UrlParts parts;
    if (!ParseUrl(url, parts)) return false;
    const std::string& name = parts.host;
    return name == "localhost" || name == "[::1]" || name == "::1" ||
           (name.rfind("127.", 0) == 0 && name.find_first_not_of("0123456789.") == std::string::npos);
}

} // namespace veyra::transport
