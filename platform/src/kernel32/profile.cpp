// Profile (INI) files with Windows semantics, read anew on every call so that another program's
// change is seen at once.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel32/files.h"
#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "machine/current.h"
#include "machine/ini.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

// Profile files are read, changed and written back whole: one change at a time.
veyra::platform::Mutex g_profileMutex;

// A bare file name lives in the Windows folder.
bool ProfilePath(LPCSTR fileName, ResolvedPath& r, DWORD& error) {
    std::string name = fileName ? fileName : "win.ini";
    if (name.find('\\') == std::string::npos && !(name.size() >= 2 && name[1] == ':'))
        name = Current()->windowsDirectory + "\\" + name;
    return Resolve(name.c_str(), r, error);
}

IniText ReadProfile(const ResolvedPath& r) {
    std::string text;
    DWORD error = 0;
    if (!r.exists || !ReadWholeFile(r.host, text, error)) return IniText();
    return IniText(text);
}

// Names one after another, each with its terminator, and one more terminator at the end; a list that
// does not fit is cut and still ends with two terminators.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
    std::string list;
    for (const auto& n : names) {
        list += n;
        list += '\0';
    }
    if (list.size() + 1 <= size) {
        std::memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        if (size == 1) buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

DWORD CopyText(std::string_view text, LPSTR buffer, DWORD size) {
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                                      DWORD size, LPCSTR fileName) {
    if (!buffer || size == 0) return 0;
    ResolvedPath r;
    DWORD error = 0;
    IniText ini;
    {
        veyra::platform::MutexLock lock(g_profileMutex);
        if (ProfilePath(fileName, r, error)) ini = ReadProfile(r);
    }
    if (!section) return CopyList(ini.Sections(), buffer, size);
    if (!key) return CopyList(ini.Keys(section), buffer, size);
    std::optional<std::string> value = ini.Value(section, key);
    if (!value) {
        std::string fallback = defaultValue ? defaultValue : "";
        while (!fallback.empty() && fallback.back() == ' ')
            fallback.pop_back();
        SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyText(fallback, buffer, size);
    }
    std::string_view text = *value;
    // A value in matching quotes is given without them.
    if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
        text = text.substr(1, text.size() - 2);
    SetLastError(ERROR_SUCCESS);
    return CopyText(text, buffer, size);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    char text[64];
    if (!section || !key) return static_cast<UINT>(defaultValue);
    GetPrivateProfileStringA(section, key, "\x01", text, sizeof text, fileName);
    if (std::strcmp(text, "\x01") == 0) return static_cast<UINT>(defaultValue);
    // The leading number counts, in decimal or with 0x in hexadecimal; text that is no number gives 0.
    // Windows converts into 32 bits with wrap-around: a number too large for them gives its low 32
    // bits, negated when it has a minus sign. Unsigned arithmetic does the same without overflow.
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    uint32_t v = 0;
    for (;; ++p) {
        unsigned digit = *p >= '0' && *p <= '9'   ? static_cast<unsigned>(*p - '0')
                         : *p >= 'a' && *p <= 'f' ? static_cast<unsigned>(*p - 'a' + 10)
                         : *p >= 'A' && *p <= 'F' ? static_cast<unsigned>(*p - 'A' + 10)
                                                  : 99;
        if (digit >= base) break;
        v = v * base + digit;
    }
    return negative ? 0u - v : v;
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (!section) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    veyra::platform::MutexLock lock(g_profileMutex);
    ResolvedPath r;
    DWORD error = 0;
    if (!ProfilePath(fileName, r, error)) return Fail(error, FALSE);
    // Windows opens the file for writing, which a read-only file refuses.
    if (r.exists && (r.mode & 0222) == 0) return Fail(ERROR_ACCESS_DENIED, FALSE);
    IniText ini = ReadProfile(r);
    if (!key)
        ini.RemoveSection(section);
    else if (!value)
        ini.RemoveKey(section, key);
    else
        ini.Set(section, key, value);
    if (!ReplaceFileAtomically(r.host, ini.Text(), error)) return Fail(error, FALSE);
    return TRUE;
}

} // extern "C"
