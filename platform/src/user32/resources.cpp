// String tables: LoadStringA reads a module's strings in the calling thread's language.

#include <algorithm>
#include <cstring>
#include <string>

#include <windows.h>

#include "kernel32/last_error.h"
#include "kernel32/library.h"

using veyra::platform::detail::Fail;

extern "C" {

// Copies the module's string for id in the thread locale's language, cut to fit the buffer, and
// returns the bytes copied without the terminator; on any failure it returns 0.
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) return Fail(ERROR_INVALID_PARAMETER, 0);
    // Empties the buffer first, so a failed lookup leaves it holding an empty string.
    buffer[0] = '\0';
    std::string text;
    if (DWORD error =
            veyra::platform::detail::FindModuleString(instance, id, LANGIDFROMLCID(GetThreadLocale()), text))
        return Fail(error, 0);
    // One byte is kept for the terminator: a 10-character text with bufferMax 4 copies 3 bytes and
    // returns 3.
    size_t n = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // extern "C"
