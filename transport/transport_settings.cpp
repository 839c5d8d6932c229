// The bounds of an exchange, from the registry.

#include "transport_settings.h"

namespace veyra::transport {
namespace {

constexpr DWORD kMaxProgressBytes = 0x7FFFFFFF;

void ReadDword(HKEY key, const char* name, DWORD& value) {
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof data && data != 0)
        value = data;
}

} // namespace

TransportSettings ReadTransportSettings() {
    TransportSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return settings;
    ReadDword(key, "ConnectTimeoutMs", settings.connectTimeoutMs);
    ReadDword(key, "StallTimeoutMs", settings.stallTimeoutMs);
    ReadDword(key, "RequestTimeoutMs", settings.requestTimeoutMs);
    ReadDword(key, "MaxReplyBytes", settings.maxReplyBytes);
    ReadDword(key, "MaxDownloadBytes", settings.maxDownloadBytes);
    ReadDword(key, "MaxRedirects", settings.maxRedirects);
    ReadDword(key, "RetryWaitMs", settings.retryWaitMs);
    ReadDword(key, "MinRateBytes", settings.minRateBytes);
    ReadDword(key, "MinRateWindowMs", settings.minRateWindowMs);
    RegCloseKey(key);
    if (settings.maxDownloadBytes > kMaxProgressBytes) settings.maxDownloadBytes = kMaxProgressBytes;
    if (settings.maxReplyBytes > kMaxProgressBytes) settings.maxReplyBytes = kMaxProgressBytes;
    return settings;
}

} // namespace veyra::transport
