// The library's load sequence and the settings it fixes.

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <platform/byte_codec.h>

#include "lxvcont_internal.h"
#include "settings.h"
#include "messages.h"
#include "scan_engine.h"

const char kSettingsKey[] = "software\\teskar inc\\veyra\\application";

namespace {

const char kModuleName[] = "lxvcont.dll";
// The debug level that also switches on the three traces of the drive scan.
constexpr BYTE kScanTraceLevel = 10;

HMODULE g_module = nullptr;
DWORD g_osBits = 0;
int g_domestic = 1;
LCID g_languageLocale = 0;

// Up to size bytes of a value of the settings key; false when the key or value is missing.
bool ReadSetting(const char* name, BYTE* data, DWORD& size) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

BYTE FirstByteOf(const char* name, DWORD maxSize) {
    BYTE data[100] = {};
    DWORD size = maxSize;
    if (!ReadSetting(name, data, size) || size == 0) return 0;
    return data[0];
}

DWORD WorkOutOSBits() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return 0;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && info.dwMajorVersion == 4) {
        if (info.dwMinorVersion == 0) return std::strcmp(info.szCSDVersion, " B") == 0 ? 2 : 1;
        if (info.dwMinorVersion == 10) return 4;
        return 0;
    }
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (info.dwMajorVersion == 4) return 8;
        if (info.dwMajorVersion == 5) return 16;
    }
    return 0;
}

int WorkOutDomestic() {
    DWORD force = 0;
    DWORD size = sizeof force;
    BYTE data[sizeof force] = {};
    if (ReadSetting("ForceDomestic", data, size) && size == sizeof force)
        force = veyra::bytes::DecodeFixed32(data);
    char language[10] = {};
    GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_ILANGUAGE, language, sizeof language);
    for (const char* home : {"0409", "1009", "2009", "2409"})
        if (lstrcmpiA(language, home) == 0) return 1;
    return force != 0 ? 1 : 0;
}

BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        if (reason == DLL_PROCESS_DETACH) DestroyErrorObject();
        return TRUE;
    }
    g_module = module;
    CreateErrorObject();
    const BYTE level = FirstByteOf("Vcontent Debug Level", 100);
    SetContentOperatingMode(level);
    ScanSetTraceFlags(level == kScanTraceLevel ? SCAN_TRACE_WALK | SCAN_TRACE_IMPORT | SCAN_TRACE_EXPORT : 0);
    g_domestic = WorkOutDomestic();
    g_osBits = WorkOutOSBits();
    g_languageLocale = GetSystemDefaultLCID();
    return TRUE;
}

__attribute__((constructor)) void LoadContentLibrary() {
    size_t count = 0;
    const auto* strings = VContentStrings(count);
    veyra::platform::LoadModule(kModuleName, strings, count, DllMain);
}

__attribute__((destructor)) void UnloadContentLibrary() {
    if (g_module) veyra::platform::UnloadModule(g_module);
}

} // namespace

HMODULE VContentModule() {
    return g_module;
}

DWORD GetOSBits() {
    return g_osBits;
}

bool IsOSSupported(DWORD mask) {
    return mask == 0 || (mask & g_osBits) != 0;
}

LCID GetLanguageLocale() {
    return g_languageLocale;
}

int IsDomestic() {
    return g_domestic;
}

int ShowDirectoriesInScan() {
    return FirstByteOf("ShowNames", 4) != 0 ? 0 : 1;
}
