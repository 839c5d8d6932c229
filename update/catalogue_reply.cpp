#include "catalogue_reply.h"

#include "origin.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace veyra::update {

namespace {

constexpr std::string_view kProductsKey = "ProductsDB=";
constexpr std::string_view kUpdatesKey = "UpdatesDB=";

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Hands out the reply's lines one by one. A line that cannot be one (a zero byte, too long) comes out
// as nothing, like a line that is not there.
class LineReader {
public:
    LineReader(const char* data, size_t size) : m_rest(data, size) {}

    std::optional<std::string_view> Next() {
        if (m_rest.empty()) return std::nullopt;
        size_t end = m_rest.find('\n');
        std::string_view line = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view() : m_rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxReplyLine || line.find('\0') != std::string_view::npos) return std::nullopt;
        return line;
    }

private:
    std::string_view m_rest;
};

std::optional<std::string> ValueAfter(std::optional<std::string_view> line, std::string_view key) {
    if (!line) return std::nullopt;
    size_t at = line->find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string value(line->substr(at + key.size()));
    if (!IsAbsoluteHttpUrl(value)) return std::nullopt;
    return value;
}

} // namespace

bool IsAbsoluteHttpUrl(const std::string& address) {
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) return false;
    Origin origin;
    return ParseOrigin(address, &origin);
}

CatalogueReply ParseCatalogueReply(const char* data, size_t size) {
    CatalogueReply reply;
    LineReader lines(data, size);
    auto status = lines.Next();
    int success;
    if (status && EqualIgnoringCase(*status, "Status=0"))
        success = kOutcomeSuccess;
    else if (status && EqualIgnoringCase(*status, "Status=1006"))
        success = kOutcomeCurrent;
    else {
        reply.outcome = kOutcomeBadStatus;
        return reply;
    }
    auto products = ValueAfter(lines.Next(), kProductsKey);
    if (!products) return reply;
    auto updates = ValueAfter(lines.Next(), kUpdatesKey);
    if (!updates) return reply;
    reply.outcome = success;
    reply.productsDbUrl = std::move(*products);
    reply.updatesDbUrl = std::move(*updates);
    return reply;
}

std::string PlatformText(DWORD platformId, DWORD majorVersion, DWORD minorVersion) {
    if (platformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (majorVersion == 4 && minorVersion == 0) return "Win95";
        if (majorVersion == 4 && minorVersion == 10) return "Win98";
        return "";
    }
    if (platformId == VER_PLATFORM_WIN32_NT) {
        if (majorVersion == 4) return "WinNT4";
        if (majorVersion == 5) return "WinNT5";
        return "";
    }
    return "WinNT4";
}

std::string RunningPlatformText() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return PlatformText(0, 0, 0);
    return PlatformText(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
}

} // namespace veyra::update
