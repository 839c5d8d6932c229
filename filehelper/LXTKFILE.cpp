#include "LXTKFILE.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kFilteredAttributes = 0x1E; // hidden, system, volume label, folder
constexpr size_t kDirectoryBufferSize = 256;

bool Accepted(const TKFX_FINDRECORD& record) {
    return (record.findData.dwFileAttributes & ~static_cast<DWORD>(record.attributeMask) &
            kFilteredAttributes) == 0;
}

void FillDosWords(TKFX_FINDRECORD& record) {
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&record.findData.ftLastWriteTime, &local))
        FileTimeToDosDateTime(&local, &date, &time);
    record.dosDate = date;
    record.dosTime = time;
}

// Handles travel as int through this interface; the platform's are small multiples of four.
int ToInt(HANDLE h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}
HANDLE ToHandle(int h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}

void ClearErrors() {
    errno = 0;
    SetLastError(0);
}

int NoMemory(void** out) {
    *out = nullptr;
    errno = ENOMEM;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TKFX_NO_MEMORY;
}

} // namespace

extern "C" {

int WINAPI TKFX_getcurdir(int drive, char* buffer) {
    if (!buffer || drive < 0 || drive > 26) return -1;
    char path[4] = "?:.";
    if (drive == 0) {
        char current[MAX_PATH];
        DWORD n = GetCurrentDirectoryA(sizeof current, current);
        if (n == 0 || n >= sizeof current) return -1;
        path[0] = current[0];
    } else {
        path[0] = static_cast<char>('A' + drive - 1);
    }
    char root[4] = {path[0], ':', '\\', '\0'};
    if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) return -1;
    // One platform call reads the drive's directory under the platform's current-directory lock.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0 || n >= kDirectoryBufferSize) return -1;
    std::memcpy(buffer, full, n + 1);
    return 0;
}

int WINAPI TKFX_CopyAnsiToOem(char** out, const char* text) {
    ClearErrors();
    if (!out) return TKFX_NULL_OUTPUT;
    *out = nullptr;
    if (!text) return TKFX_NULL_SOURCE;
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    if (!copy) return NoMemory(reinterpret_cast<void**>(out));
    CharToOemA(text, copy);
    *out = copy;
    return TKFX_OK;
}

int WINAPI TKFX_CopyAnsiToUnicode(WCHAR** out, const char* text) {
    ClearErrors();
    if (!out) return TKFX_NULL_OUTPUT;
    *out = nullptr;
    if (!text) return TKFX_NULL_SOURCE;
    int units = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units == 0) return TKFX_CONVERSION_FAILED;
    WCHAR* copy = static_cast<WCHAR*>(std::malloc(static_cast<size_t>(units) * 2));
    if (!copy) return NoMemory(reinterpret_cast<void**>(out));
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, text, -1, copy, units) == 0) {
        std::free(copy);
        return TKFX_CONVERSION_FAILED;
    }
    *out = copy;
    return TKFX_OK;
}

int WINAPI TKFX_CopyUnicodeToAnsi(char** out, const WCHAR* text) {
    ClearErrors();
    if (!out) return TKFX_NULL_OUTPUT;
    *out = nullptr;
    if (!text) return TKFX_NULL_SOURCE;
    size_t n = 0;
    while (text[n])
        ++n;
    ++n;
    // Two bytes a unit leave room for any single-byte result.
    char* copy = static_cast<char*>(std::malloc(2 * n));
    if (!copy) return NoMemory(reinterpret_cast<void**>(out));
    BOOL replaced = FALSE;
    // A unit the page lacks fails the copy: without WC_NO_BEST_FIT_CHARS Windows would put a look-alike
    // in its place and call that no replacement.
    int written = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS, text,
                                      static_cast<int>(n), copy, static_cast<int>(2 * n), nullptr, &replaced);
    if (written == 0 || replaced) {
        std::free(copy);
        if (replaced) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return TKFX_CONVERSION_FAILED;
    }
    *out = copy;
    return TKFX_OK;
}

// One routine serves the three names of the interface.
void WINAPI TKFX_DeleteAnsiCopy(void* copy) {
    std::free(copy);
}
void WINAPI TKFX_DeleteOemCopy(void* copy) __attribute__((alias("TKFX_DeleteAnsiCopy")));
void WINAPI TKFX_DeleteUnicodeCopy(void* copy) __attribute__((alias("TKFX_DeleteAnsiCopy")));

int WINAPI TKFX_FindFirstFile(const char* pattern, int attributeMask, TKFX_FINDRECORD* record) {
    if (!pattern || !record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    record->attributeMask = attributeMask;
    HANDLE h = FindFirstFileA(pattern, &record->findData);
    if (h == INVALID_HANDLE_VALUE) return -1;
    while (!Accepted(*record)) {
        if (!FindNextFileA(h, &record->findData)) {
            DWORD error = GetLastError();
            FindClose(h);
            SetLastError(error);
            return -1;
        }
    }
    FillDosWords(*record);
    return ToInt(h);
}

int WINAPI TKFX_FindNextFile(int handle, TKFX_FINDRECORD* record) {
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    do {
        if (!FindNextFileA(ToHandle(handle), &record->findData)) return 0;
    } while (!Accepted(*record));
    FillDosWords(*record);
    return 1;
}

int WINAPI TKFX_FindClose(int handle) {
    return FindClose(ToHandle(handle)) ? 1 : 0;
}

} // extern "C"
