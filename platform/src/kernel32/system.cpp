// System folders, drives, temporary names and short paths, from the machine profile.

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "machine/current.h"

namespace veyra::platform::detail {
namespace {

// Adds a backslash only when one is missing, so "C:\TEMP" gives "C:\TEMP\" and an empty path gives
// "\".
std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// The short name of the entry at hostPath among its folder's entries, or "" when it has none.
std::string ShortNameOfEntry(const std::string& hostPath) {
    size_t slash = hostPath.rfind('/');
    std::string folder = hostPath.substr(0, slash), own = hostPath.substr(slash + 1);
    // The folder is listed and its whole name list is given to AssignShortNames at once, so an
    // entry's short name depends on its siblings, and the entry's position in that list picks its
    // name.
    std::vector<std::string> names;
    size_t index = std::string::npos;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            // The entry is matched by its host name, and its index is taken before the push so
            // that it equals its position in names.
            if (own == e->d_name) index = names.size();
            names.push_back(HostNameToWindows(e->d_name));
        }
        ::closedir(dir);
    }
    // An unreadable folder or an entry that was not found gives "", which callers treat as having
    // no short name.
    if (index == std::string::npos) return {};
    return AssignShortNames(names)[index];
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    DWORD size = info->dwOSVersionInfoSize;
    // Only the two structure sizes are accepted; any other size fails before anything is written.
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA))
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    auto m = Current();
    info->dwMajorVersion = m->majorVersion;
    info->dwMinorVersion = m->minorVersion;
    info->dwPlatformId = m->platformId;
    // The 95 family carries the major and minor version in the high word of the build number.
    info->dwBuildNumber = m->platformId == VER_PLATFORM_WIN32_WINDOWS
                              ? (m->majorVersion << 24) | (m->minorVersion << 16) | (m->buildNumber & 0xFFFF)
                              : m->buildNumber;
    // The field is cleared first and at most its size minus one is copied, so a longer csdVersion
    // is cut and still terminated.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, m->csdVersion.c_str(), sizeof info->szCSDVersion - 1);
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        unsigned sp = 0;
        // sp stays 0 unless the text begins with "Service Pack N"; for example "Service Pack 3"
        // gives 3.
        std::sscanf(m->csdVersion.c_str(), "Service Pack %u", &sp);
        ex->wServicePackMajor = static_cast<WORD>(sp);
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return CopyOut(Current()->windowsDirectory, buffer, size);
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return CopyOut(Current()->systemDirectory, buffer, size);
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
    return CopyOut(WithBackslash(Current()->tempPath), buffer, size);
}

UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (!pathName || !tempFileName) return Fail(ERROR_INVALID_PARAMETER, 0u);
    std::string base = WithBackslash(pathName);
    // strnlen takes at most three characters of the prefix and fewer when it is shorter, so "C:\T"
    // with "ABCD" gives "C:\T\ABC".
    if (prefix) base.append(prefix, strnlen(prefix, 3));
    auto nameFor = [&](UINT number) {
        char tail[16];
        // Only the low 16 bits are used, in uppercase hexadecimal, so 0x1A2B3 gives "A2B3.TMP".
        std::snprintf(tail, sizeof tail, "%X.TMP", number & 0xFFFF);
        return base + tail;
    };
    // A given number only forms the name: no file is created or checked, and the low 16 bits are
    // returned.
    if (unique) {
        std::string name = nameFor(unique);
        if (name.size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW, 0u);
        std::strcpy(tempFileName, name.c_str());
        return unique & 0xFFFF;
    }
    // The counter is seeded from the clock and moves on for each call, so calls start their search
    // at different numbers.
    static std::atomic<UINT> counter{static_cast<UINT>(::time(nullptr))};
    UINT start = counter.fetch_add(1) & 0xFFFF;
    for (UINT i = 0; i < 0xFFFF; ++i) {
        // This covers 1..0xFFFF once each over the loop; for example, start 0xFFFE gives 0xFFFF at
        // i = 0 and 1 at i = 1.
        UINT number = ((start + i) % 0xFFFF) + 1; // never 0, which means "make one"
        std::string name = nameFor(number);
        if (name.size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW, 0u);
        // CREATE_NEW fails on an existing file, so one call both tests a name and reserves it.
        HANDLE h =
            CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            std::strcpy(tempFileName, name.c_str());
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND) return Fail(ERROR_DIRECTORY, 0u);
        // Any error other than an existing file ends the search with CreateFileA's error left in
        // place.
        if (error != ERROR_FILE_EXISTS) return 0;
    }
    return Fail(ERROR_FILE_EXISTS, 0u);
}

DWORD WINAPI GetLogicalDrives(void) {
    DWORD mask = 0;
    for (const auto& [letter, drive] : Current()->drives)
        mask |= 1u << (letter - 'A');
    return mask;
}

DWORD WINAPI GetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
    std::string list;
    for (const auto& [letter, drive] : Current()->drives) {
        list += letter;
        // Each drive adds four bytes, such as "C:\" and its terminator; A and C make eight bytes,
        // and nine are needed with the final terminator.
        list.append(":\\", 3); // with its terminator
    }
    // A null or short buffer gets the size needed including the final terminator; a fitting copy
    // returns the length without it.
    if (!buffer || size < list.size() + 1) return static_cast<DWORD>(list.size() + 1);
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
}

UINT WINAPI GetDriveTypeA(LPCSTR rootPathName) {
    std::string root;
    if (rootPathName) {
        root = rootPathName;
    } else {
        char cwd[MAX_PATH];
        GetCurrentDirectoryA(sizeof cwd, cwd);
        // The first three characters of the current folder, such as "C:\", are used as the root.
        root = std::string(cwd, 3);
    }
    // Only "X:" or "X:\" is a root, so "C:\WINDOWS" gives DRIVE_NO_ROOT_DIR.
    if (root.size() < 2 || root[1] != ':' || root.size() > 3 || (root.size() == 3 && root[2] != '\\'))
        return DRIVE_NO_ROOT_DIR;
    auto machine = Current();
    auto drive = machine->drives.find(static_cast<char>(FoldCase(static_cast<unsigned char>(root[0]))));
    return drive == machine->drives.end() ? DRIVE_NO_ROOT_DIR : drive->second.type;
}

DWORD WINAPI GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
    if (!longPath) return Fail(ERROR_INVALID_PARAMETER, 0u);
    std::string_view path(longPath);
    ResolvedPath whole;
    DWORD error = 0;
    // The whole path must resolve and exist before any component is rebuilt.
    if (!Resolve(longPath, whole, error)) return Fail(error, 0u);
    if (!whole.exists) return Fail(ERROR_FILE_NOT_FOUND, 0u);
    // Rebuild the path as written, replacing each component that has a short name by it.
    std::string result;
    size_t pos = 0;
    if (path.size() >= 2 && path[1] == ':') pos = 2;
    result.assign(path.substr(0, pos));
    while (pos < path.size()) {
        size_t sep = path.find('\\', pos);
        std::string_view comp =
            path.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
        std::string shortName;
        // Empty components, "." and "..", and names that already pass IsValidShortName are kept as
        // written.
        if (!comp.empty() && comp != "." && comp != ".." && !IsValidShortName(comp)) {
            ResolvedPath r;
            // Each component is looked up through the prefix that ends with it, for example
            // "C:\Program Files" for "Program Files".
            std::string upTo(path.substr(0, sep == std::string_view::npos ? path.size() : sep));
            if (Resolve(upTo.c_str(), r, error) && r.exists) shortName = ShortNameOfEntry(r.host);
        }
        result += shortName.empty() ? std::string(comp) : shortName;
        if (sep == std::string_view::npos) break;
        result += '\\';
        pos = sep + 1;
    }
    return CopyOut(result, shortPath, size);
}

} // extern "C"
