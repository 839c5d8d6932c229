#pragma once

// The last error as every service of the platform reports it.

#include <windows.h>

namespace veyra::platform::detail {

DWORD Win32ErrorFromErrno(int err);
// Sets the last error and returns the value to hand back, so that a failure reads as one statement.
template <typename T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

} // namespace veyra::platform::detail
