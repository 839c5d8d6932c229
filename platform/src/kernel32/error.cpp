// The last error, system messages, debug output and local memory.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "kernel32/last_error.h"
#include "platform/machine.h"
#include "platform/mutex.h"

namespace veyra::platform {
namespace {

// Each thread has its own last error, and it starts at 0 (ERROR_SUCCESS). GetLastError and
// SetLastError read and write only the calling thread's copy.
thread_local DWORD t_lastError = 0;

// This lock guards g_debugOutput. SetDebugOutputHandler replaces the handler under it, and
// OutputDebugStringA only copies the handler while holding it.
veyra::platform::Mutex g_handlerMutex;
DebugOutputHandler g_debugOutput GUARDED_BY(g_handlerMutex);

// One entry of the message table, pairing an error code with its message text.
struct SystemMessage {
    DWORD id;
    const char* text;
};

// The English texts of the errors the platform raises, as Windows words them.
const SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_FILE_INVALID,
     "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT, "One of the files containing the system's Registry data had to be recovered by "
                             "use of a log or alternate copy. "
                             "The recovery was successful."},
    {ERROR_REGISTRY_IO_FAILED,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
     "write "
     "out, or flush, one of the files that contain the system's image of the registry."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_MAPPED_ALIGNMENT,
     "The base address or the file offset specified does not have the proper alignment."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class."},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist."},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows."},
    {ERROR_INVALID_INDEX, "Invalid index."},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier."},
    {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

// Scans the table in order and returns the first entry with this id. It returns nullptr for ids
// that have no text, and FormatMessageA turns that into ERROR_MR_MID_NOT_FOUND.
const char* FindSystemMessage(DWORD id) {
    for (const auto& m : kSystemMessages)
        if (m.id == id) return m.text;
    return nullptr;
}

// Expands the escapes and inserts of a message: %1..%99 (with an optional !printf format!), %n a
// line break, %0 the end without a line break, %% %. %! literal characters, %r %t %b.
bool Expand(const char* source, DWORD flags, va_list* args, std::string& out) {
    // With inserts ignored, each insert is written back into the output as it stood, and args is
    // never touched.
    bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    // With this flag, args actually points at an array of pointer-sized values, indexed by the
    // insert number.
    bool arrayArgs = (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0;
    for (const char* p = source; *p; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        // This is the character after the '%'. A '%' at the very end of the source ends the
        // expansion and is dropped.
        char c = *++p;
        if (c == '\0') break;
        if (c >= '1' && c <= '9') {
            int number = c - '0';
            // An insert number has at most two digits: "%12" reads insert 12, and "%123" reads
            // insert 12 followed by a literal '3'.
            if (p[1] >= '0' && p[1] <= '9') number = number * 10 + (*++p - '0');
            // An insert without a !format! is printed as a string.
            std::string format = "%s";
            const char* printfFormat = nullptr;
            // For "%1!d!" the format becomes "%d", and p moves to the closing '!' so that the
            // loop's ++p resumes after it. A format with no closing '!' fails the whole expansion.
            if (p[1] == '!') {
                printfFormat = p + 2;
                const char* end = std::strchr(printfFormat, '!');
                if (!end) return false;
                format = "%" + std::string(printfFormat, end);
                p = end;
            }
            if (ignoreInserts) {
                // format.substr(1) drops the '%' added above, so "%2!x!" comes back out exactly as
                // "%2!x!".
                out += "%" + std::to_string(number);
                if (printfFormat) out += "!" + format.substr(1) + "!";
                continue;
            }
            // Real inserts need arguments. Null args fails the expansion, and FormatMessageA
            // reports that as ERROR_INVALID_PARAMETER.
            if (!args) return false;
            // snprintf cuts each insert at 1023 characters.
            char piece[1024];
            // Inserts come from an array of pointer-sized values or, in order, from the va_list.
            DWORD_PTR value =
                arrayArgs ? reinterpret_cast<DWORD_PTR*>(args)[number - 1] : va_arg(*args, DWORD_PTR);
            // A format ending in 's' treats the value as a pointer to text. Any other format gets
            // the whole pointer-sized value.
            if (format.back() == 's')
                std::snprintf(piece, sizeof piece, format.c_str(), reinterpret_cast<const char*>(value));
            else
                std::snprintf(piece, sizeof piece, format.c_str(), value);
            out += piece;
            continue;
        }
        switch (c) {
        // %0 stops the expansion at once, and the rest of the source is never read.
        case '0':
            return true;
        case 'n':
            out += "\r\n";
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += ' ';
            break;
        // This branch covers %%, %., %! and any other character: the character after the '%' is
        // copied on its own.
        default:
            out.push_back(c);
            break;
        }
    }
    return true;
}

} // namespace

namespace detail {

// Maps a host errno to a Win32 error. 0 gives ERROR_SUCCESS, EISDIR counts as access denied, and
// any errno not listed becomes ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace detail

// Replaces the handler under the lock. An empty handler makes OutputDebugStringA drop its text.
void SetDebugOutputHandler(DebugOutputHandler handler) {
    veyra::platform::MutexLock lock(g_handlerMutex);
    g_debugOutput = std::move(handler);
}

} // namespace veyra::platform

using namespace veyra::platform;
using veyra::platform::detail::Fail;

extern "C" {

// Returns only the calling thread's value.
DWORD WINAPI GetLastError(void) {
    return t_lastError;
}
void WINAPI SetLastError(DWORD error) {
    t_lastError = error;
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    // A size of zero still allocates one byte, so a successful call never returns null.
    // LMEM_ZEROINIT gives zeroed memory through calloc, and other flags are ignored. The handle is
    // the pointer itself, which is why LocalFree can free it directly.
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    // A failed allocation reports ERROR_NOT_ENOUGH_MEMORY and returns a null handle.
    if (!p) return Fail(ERROR_NOT_ENOUGH_MEMORY, HLOCAL{nullptr});
    return p;
}

// Always returns null, the success value. Freeing a null handle does nothing.
HLOCAL WINAPI LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

// The language id is ignored. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a char** that
// receives a LocalAlloc block. The return value counts characters without the terminator.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                            va_list* args) {
    const char* text = nullptr;
    // When both source flags are set, FORMAT_MESSAGE_FROM_STRING wins over
    // FORMAT_MESSAGE_FROM_SYSTEM.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        text = static_cast<const char*>(source);
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        text = FindSystemMessage(messageId);
        if (!text) return Fail(ERROR_MR_MID_NOT_FOUND, 0u);
    } else {
        // Message tables of modules are not part of the subset.
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, 0u);
    }
    // A null source string fails here, and so does a null buffer.
    if (!text || !buffer) return Fail(ERROR_INVALID_PARAMETER, 0u);
    std::string out;
    if (!Expand(text, flags, args, out)) return Fail(ERROR_INVALID_PARAMETER, 0u);
    // System texts end with a line break, as Windows' own message table has them.
    if (flags & FORMAT_MESSAGE_FROM_SYSTEM) out += "\r\n";
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // With allocation, size is a minimum rather than a limit. A 10-character result with size
        // 64 allocates 64 bytes; with size 0 it allocates 11.
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, std::max<size_t>(out.size() + 1, size)));
        // LocalAlloc has already set the last error.
        if (!block) return 0;
        std::memcpy(block, out.c_str(), out.size() + 1);
        *reinterpret_cast<char**>(buffer) = block;
        return static_cast<DWORD>(out.size());
    }
    // size must include the terminator. A 10-character result needs size 11, and with size 10
    // nothing is copied.
    if (out.size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER, 0u);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return static_cast<DWORD>(out.size());
}

// The handler is copied under the lock and called outside it. The lock is therefore not held while
// the handler runs, so a handler that calls SetDebugOutputHandler does not wait on it.
void WINAPI OutputDebugStringA(LPCSTR text) {
    DebugOutputHandler handler;
    {
        veyra::platform::MutexLock lock(g_handlerMutex);
        handler = g_debugOutput;
    }
    // Null text is ignored, and with no handler set the output is discarded.
    if (handler && text) handler(text);
}

} // extern "C"
