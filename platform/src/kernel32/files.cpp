// Files and folders: handles on host files, attributes kept as Samba and Wine keep them, and the
// folder operations with Windows' answers.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel32/files.h"
#include "kernel32/handles.h"
#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "machine/current.h"

namespace veyra::platform::detail {
namespace {

// This extended attribute holds the DOS attributes as text, such as "0x20".
constexpr const char* kDosAttributeName = "user.DOSATTRIB";
// Only these four bits live in the attribute. Read-only comes from the mode bits and the directory
// bit from the file type.
constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
// FILETIME counts 100-nanosecond ticks, so the Unix epoch is 116444736000000000 ticks.
constexpr uint64_t kEpochDifference = 11644473600ull; // seconds from 1601 to 1970

} // namespace

// Returns 0 when the attribute is missing or unreadable, or is too short to hold anything after
// "0x". Bits outside kStoredAttributes are dropped: "0x21" yields 0x20 (archive), because
// read-only is not stored here.
DWORD StoredAttributes(const std::string& hostPath) {
    char text[64];
    // Reads at most 63 bytes, which leaves room for the terminator.
    ssize_t n = ::getxattr(hostPath.c_str(), kDosAttributeName, text, sizeof text - 1);
    if (n <= 2) return 0;
    text[n] = '\0';
    // Both write a hexadecimal number with a 0x prefix at the start of the value.
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    return static_cast<DWORD>(std::strtoul(text + 2, nullptr, 16)) & kStoredAttributes;
}

namespace {

// A file is read-only only when nobody has a write bit. A file that only its group can write still
// counts as writable.
bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// Setting read-only clears all three write bits, while clearing it adds only the owner's: 0644
// becomes 0444, and 0444 becomes 0644. When the mode already fits, chmod is not called.
bool SetReadOnly(const std::string& hostPath, const struct stat& st, bool readOnly) {
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = readOnly ? (mode & ~0222) : (mode | S_IWUSR);
    return wanted == mode || ::chmod(hostPath.c_str(), wanted) == 0;
}

// "a/b" gives "a", "/x" gives "/", and "name" gives ".".
std::string FolderOf(const std::string& hostPath) {
    size_t slash = hostPath.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
}

// Makes the entries of the folder holding hostPath durable.
bool SyncFolderOf(const std::string& hostPath) {
    // The folder is opened only so that it can be fsynced.
    int dir = ::open(FolderOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

// Copies until end of file, retrying interrupted calls and finishing short writes. It returns
// false with errno left by the call that failed.
bool CopyContents(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
}

} // namespace

// The descriptor is closed before a delete-on-close file is unlinked. The removal is reported only
// when the unlink succeeds.
File::~File() {
    if (fd >= 0) ::close(fd);
    if (deleteOnClose) {
        FolderChange change(hostPath);
        if (::unlink(hostPath.c_str()) == 0) change.Removed();
    }
}

// Combines the stored bits with the directory and read-only bits taken from stat. When no bit is
// set at all, the result is FILE_ATTRIBUTE_NORMAL, which is never combined with other bits.
DWORD AttributesOf(const std::string& hostPath, const struct stat& st) {
    DWORD attributes = StoredAttributes(hostPath);
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Bits outside kStoredAttributes are dropped, so 0x21 is stored as "0x20". When nothing remains,
// the attribute is removed, and an attribute that was already absent counts as success.
bool StoreDosAttributes(const std::string& hostPath, DWORD attributes) {
    DWORD stored = attributes & kStoredAttributes;
    if (stored == 0) return ::removexattr(hostPath.c_str(), kDosAttributeName) == 0 || errno == ENODATA;
    char text[16];
    // Lowercase hexadecimal with no padding, the form StoredAttributes reads back.
    int n = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(stored));
    return ::setxattr(hostPath.c_str(), kDosAttributeName, text, static_cast<size_t>(n), 0) == 0;
}

// tv_sec 0 gives 116444736000000000 ticks. Nanoseconds below 100 are dropped.
FILETIME FileTimeFromTimespec(const struct timespec& ts) {
    uint64_t ticks = (static_cast<uint64_t>(ts.tv_sec) + kEpochDifference) * 10000000ull +
                     static_cast<uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// This is the inverse of FileTimeFromTimespec. Times before 1970 give a negative tv_sec, and
// tv_nsec always comes out as a multiple of 100.
struct timespec TimespecFromFileTime(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ticks / 10000000ull) - static_cast<time_t>(kEpochDifference);
    ts.tv_nsec = static_cast<long>(ticks % 10000000ull) * 100;
    return ts;
}

// data is cleared only after the open succeeds, so a failed open leaves it untouched. An open
// error is mapped from errno, while any read error is reported as ERROR_READ_FAULT.
bool ReadWholeFile(const std::string& hostPath, std::string& data, DWORD& error) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Win32ErrorFromErrno(errno);
        return false;
    }
    data.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ERROR_READ_FAULT;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// What Windows reports for a write that failed with err.
DWORD WriteErrorFromErrno(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EIO:
        return ERROR_WRITE_FAULT;
    default: {
        DWORD error = Win32ErrorFromErrno(err);
        return error == ERROR_GEN_FAILURE ? ERROR_WRITE_FAULT : error;
    }
    }
}

namespace {

// The steps every whole-file write shares: a temporary file beside the target, filled by fill,
// synced and renamed over the target (or, with keepExisting, put in place only where no file is),
// then the folder synced. Returns 0 or the errno of the step that failed; a failure before the rename
// leaves the old file whole and no temporary file behind.
int WriteBesideAndRename(const std::string& hostPath, const std::function<int(int fd)>& fill,
                         bool keepExisting) {
    // mkostemp replaces the six X's with unique characters. Because the temporary file sits in the
    // target's own folder, the rename stays on one file system.
    std::string temp = hostPath + ".XXXXXX";
    // The change for the target is prepared before anything is written, and it is reported as
    // added only after the rename succeeds.
    FolderChange change(hostPath);
    // Close-on-exec: a process started meanwhile must not hold the new file open.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // Each step keeps the error it met, so that a later call cannot put its own errno in its place.
    int err = fill(fd);
    // The data is synced before the rename, so the target name never points at contents that are
    // not yet on disk.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // With keepExisting, RENAME_NOREPLACE fails with EEXIST when the target already exists, and
    // CopyFileA reports that as ERROR_FILE_EXISTS.
    if (!err && keepExisting) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, hostPath.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            // A file system that cannot rename without replacing still links without replacing.
            if ((err == EINVAL || err == ENOSYS) && ::link(temp.c_str(), hostPath.c_str()) == 0) err = 0;
            // Once the link is made, both names share the file, so removing the temporary name
            // leaves only the target.
            if (!err) ::unlink(temp.c_str());
        }
    } else if (!err && ::rename(temp.c_str(), hostPath.c_str()) != 0) {
        err = errno;
    }
    if (err) {
        ::unlink(temp.c_str());
        return err;
    }
    change.Added();
    // The new name is durable only once its folder is: a crash could otherwise bring the old file
    // back after the caller was told the write is done.
    if (!SyncFolderOf(hostPath)) err = errno ? errno : EIO;
    return err;
}

} // namespace

// On success the target holds exactly data. error is written only on failure.
bool ReplaceFileAtomically(const std::string& hostPath, std::string_view data, DWORD& error) {
    int err = WriteBesideAndRename(
        hostPath,
        [&](int fd) {
            // The new file is the old one changed: it keeps the mode and the DOS attributes the owner
            // set.
            struct stat st;
            // When no target exists, the new file gets mode 0644.
            bool replaces = ::stat(hostPath.c_str(), &st) == 0;
            if (::fchmod(fd, replaces ? (st.st_mode & 07777) : 0644) != 0) return errno;
            if (replaces) {
                char attributes[64];
                // The stored attribute is copied byte for byte. A target without one (n <= 0) is
                // skipped.
                ssize_t n = ::getxattr(hostPath.c_str(), kDosAttributeName, attributes, sizeof attributes);
                if (n > 0 && ::fsetxattr(fd, kDosAttributeName, attributes, static_cast<size_t>(n), 0) != 0)
                    return errno;
            }
            // Retries interrupted writes and continues after short ones until all of data is
            // written.
            for (size_t done = 0; done < data.size();) {
                ssize_t w = ::write(fd, data.data() + done, data.size() - done);
                if (w >= 0)
                    done += static_cast<size_t>(w);
                else if (errno != EINTR)
                    return errno;
            }
            return 0;
        },
        false);
    if (err) error = WriteErrorFromErrno(err);
    return err == 0;
}

// Callers treat a null result as ERROR_INVALID_HANDLE.
std::shared_ptr<File> LookupFile(HANDLE handle) {
    return LookupHandleAs<File>(handle);
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

// Share mode, security and template are ignored. The method validates the disposition, resolves
// the name, opens folders only under backup semantics, and refuses read-only targets and
// unannounced hidden or system ones. It then opens with the matching host flags and stores
// attributes for new or replaced files.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flagsAndAttributes, HANDLE) {
    // This range check relies on CREATE_NEW through TRUNCATE_EXISTING being consecutive values.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // GENERIC_EXECUTE counts as read access.
    bool wantsWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    bool wantsRead = (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE)) != 0;
    if (disposition == TRUNCATE_EXISTING && !wantsWrite)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(fileName, r, error)) return Fail(error, INVALID_HANDLE_VALUE);

    // Resolving looked at the file already; its mode serves here.
    struct stat st {};
    // Only the mode is filled in; the other stat fields stay zero.
    st.st_mode = r.mode;
    bool exists = r.exists;
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (exists && disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);

    auto file = std::make_shared<File>();
    file->hostPath = r.host;
    file->canRead = wantsRead;
    file->canWrite = wantsWrite;
    file->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;

    if (exists && S_ISDIR(st.st_mode)) {
        // Only backup semantics opens a folder, and then only to query it.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wantsWrite || file->deleteOnClose)
            return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        // Because canRead is cleared below, ReadFile refuses a folder handle with
        // ERROR_ACCESS_DENIED.
        file->fd = ::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (file->fd < 0) return Fail(Win32ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
        file->isDirectory = true;
        file->canRead = false;
        SetLastError(ERROR_SUCCESS);
        return AddHandle(file);
    }
    // The file is replaced when CREATE_ALWAYS or TRUNCATE_EXISTING meets an existing file.
    bool replaces = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    // Only a write or a replacement asks the stored attributes; a plain read needs none of them.
    if (exists && (wantsWrite || replaces || disposition == CREATE_ALWAYS)) {
        DWORD attributes = AttributesOf(r.host, st);
        if ((wantsWrite || replaces) && (attributes & FILE_ATTRIBUTE_READONLY))
            return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        // Replacing a hidden or system file must say so, or Windows refuses.
        DWORD guarded = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        // A file that is hidden and system, opened with only FILE_ATTRIBUTE_HIDDEN in the flags,
        // leaves the system bit in guarded, so the open is refused.
        if (disposition == CREATE_ALWAYS && (guarded & ~flagsAndAttributes))
            return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    // Write access opens the file read-write even when read access was not asked for.
    int flags = O_CLOEXEC | (wantsWrite ? O_RDWR : O_RDONLY);
    // OPEN_EXISTING adds no flags; TRUNCATE_EXISTING truncates without creating.
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        break;
    }
    std::optional<FolderChange> change;
    // A folder change is prepared only when the open may create the file.
    if (!exists) change.emplace(r.host);
    file->fd = ::open(r.host.c_str(), flags, 0666);
    // When the file is writable but not readable by this process, the open is retried write-only.
    if (file->fd < 0 && wantsWrite && errno == EACCES)
        file->fd = ::open(r.host.c_str(), (flags & ~O_RDWR) | O_WRONLY, 0666);
    if (file->fd < 0) return Fail(Win32ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
    // Creation is reported only after the open succeeded.
    if (change) change->Added();
    if (!exists || replaces) {
        // New or replaced files get the requested creatable bits plus FILE_ATTRIBUTE_ARCHIVE.
        DWORD attributes = (flagsAndAttributes & kCreatableAttributes) | FILE_ATTRIBUTE_ARCHIVE;
        StoreDosAttributes(r.host, attributes);
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            struct stat now;
            // 07555 clears every write bit and keeps the rest, so 0644 becomes 0444. The
            // descriptor already open can still write.
            if (::fstat(file->fd, &now) == 0) ::fchmod(file->fd, now.st_mode & 07555);
        }
    }
    // ERROR_ALREADY_EXISTS tells a CREATE_ALWAYS or OPEN_ALWAYS caller that an existing file was
    // opened. Every other successful open clears the last error.
    bool opensExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(opensExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return AddHandle(file);
}

// *read is zeroed before any check. The loop continues after short host reads and stops only at
// count bytes or end of file. Overlapped reads are refused, while a zero count with a null buffer
// is allowed.
BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read) *read = 0;
    auto file = LookupFile(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (overlapped || !read || (count && !buffer)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!file->canRead) return Fail(ERROR_ACCESS_DENIED, FALSE);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *read = done;
            return Fail(Win32ErrorFromErrno(errno), FALSE);
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    *read = done;
    return TRUE;
}

// The loop continues after short host writes until all count bytes are written or an error occurs,
// and on failure *written keeps the bytes already written.
BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written) *written = 0;
    auto file = LookupFile(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (overlapped || !written || (count && !buffer)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED, FALSE);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *written = done;
            return Fail(errno == ENOSPC ? ERROR_DISK_FULL : Win32ErrorFromErrno(errno), FALSE);
        }
        done += static_cast<DWORD>(n);
    }
    *written = done;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
    auto file = LookupFile(handle);
    if (!file || file->isDirectory) return Fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    // The high part and the distance form one signed 64-bit offset: a high part of -1 with a
    // distance of 0xFFFFFFF6 gives -10.
    int64_t move =
        distanceHigh
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                   static_cast<uint32_t>(distance))
            : static_cast<int64_t>(distance);
    int64_t base;
    switch (method) {
    case FILE_BEGIN:
        base = 0;
        break;
    case FILE_CURRENT:
        base = ::lseek(file->fd, 0, SEEK_CUR);
        break;
    case FILE_END: {
        struct stat st;
        // For FILE_END the base is the file's current size.
        base = ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
        break;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    // errno here is left by the lseek or fstat that failed.
    if (base < 0) return Fail(Win32ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    int64_t target = base + move;
    if (target < 0) return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
    // Without a high part, the result must fit in 32 bits and must not equal
    // INVALID_SET_FILE_POINTER. A target of 0x100000000 is refused.
    if (!distanceHigh && target > 0xFFFFFFFELL)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (::lseek(file->fd, target, SEEK_SET) < 0)
        return Fail(Win32ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(target >> 32);
        // The low part can look like the failure value; the last error tells them apart.
        SetLastError(NO_ERROR);
    }
    // Only the low 32 bits are returned; the high part went back through distanceHigh.
    return static_cast<DWORD>(target);
}

// Truncates the file at the current position, or extends it when the position lies past the end.
BOOL WINAPI SetEndOfFile(HANDLE handle) {
    auto file = LookupFile(handle);
    if (!file || file->isDirectory) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED, FALSE);
    off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd, position) != 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    return TRUE;
}

// Folders report size 0. A size of 0x1FFFFFFFF gives a high part of 1 and a low part of
// 0xFFFFFFFF, so the last error is cleared to tell that low part apart from a failure.
DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    auto file = LookupFile(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno), INVALID_FILE_SIZE);
    uint64_t size = file->isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    if (static_cast<DWORD>(size) == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
    return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    auto file = LookupFile(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    // An empty path with AT_EMPTY_PATH makes statx query the open descriptor itself.
    struct statx sx;
    if (::statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return Fail(Win32ErrorFromErrno(errno), FALSE);
    auto toFileTime = [](const struct statx_timestamp& t) {
        return FileTimeFromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
    };
    // When the file system gives no birth time, the creation time falls back to the last-write
    // time.
    if (creation) *creation = toFileTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
    if (lastAccess) *lastAccess = toFileTime(sx.stx_atime);
    if (lastWrite) *lastWrite = toFileTime(sx.stx_mtime);
    return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccess,
                        const FILETIME* lastWrite) {
    auto file = LookupFile(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED, FALSE);
    // The host keeps no settable creation time; the two others are what the system reads back.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (lastAccess) times[0] = TimespecFromFileTime(*lastAccess);
    if (lastWrite) times[1] = TimespecFromFileTime(*lastWrite);
    if (::futimens(file->fd, times) != 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE handle) {
    auto file = LookupFile(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    // Flushing requires write access.
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (::fsync(file->fd) != 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    return TRUE;
}

// Removes the handle from the table. The File's destructor closes the descriptor and performs any
// delete-on-close once the last reference is gone, including the object held here.
BOOL WINAPI CloseHandle(HANDLE handle) {
    auto object = LookupHandle(handle);
    // A find search has its own closing function, as on Windows.
    if (!object || !object->ClosableByCloseHandle()) return Fail(ERROR_INVALID_HANDLE, FALSE);
    RemoveHandle(handle);
    return TRUE;
}

// stat follows links. Folders and read-only files are refused with ERROR_ACCESS_DENIED.
BOOL WINAPI DeleteFileA(LPCSTR fileName) {
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(fileName, r, error)) return Fail(error, FALSE);
    struct stat st;
    if (!r.exists || ::stat(r.host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    FolderChange change(r.host);
    if (::unlink(r.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    change.Removed();
    return TRUE;
}

// The copy is written beside the destination and renamed over it, so that a copy that fails leaves
// the old file whole and nothing beside it.
BOOL WINAPI CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
    ResolvedPath from, to;
    DWORD error = 0;
    if (!Resolve(existingName, from, error)) return Fail(error, FALSE);
    struct stat src;
    if (!from.exists || ::stat(from.host.c_str(), &src) != 0) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (S_ISDIR(src.st_mode)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (!Resolve(newName, to, error)) return Fail(error, FALSE);
    struct stat dst;
    if (to.exists && ::stat(to.host.c_str(), &dst) == 0) {
        if (failIfExists) return Fail(ERROR_FILE_EXISTS, FALSE);
        // Copying a file onto itself, under any name, is refused before the rename could replace
        // it.
        if (dst.st_ino == src.st_ino && dst.st_dev == src.st_dev) return Fail(ERROR_SHARING_VIOLATION, FALSE);
        DWORD attributes = AttributesOf(to.host, dst);
        // A destination that is a folder, read-only or hidden is refused.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN))
            return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // The source is opened once. It is closed after WriteBesideAndRename whatever the result.
    int in = ::open(from.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    // The source's attributes are read here, before the write, for the fill step to copy onto the
    // new file.
    const DWORD stored = StoredAttributes(from.host);
    // With failIfExists, a destination that appears between the check above and the rename makes
    // the rename fail with EEXIST.
    int err = WriteBesideAndRename(
        to.host,
        [&](int out) {
            // The errno left by the failing read or write is passed on, or EIO when errno is 0.
            if (!CopyContents(in, out)) return errno ? errno : EIO;
            // The copy keeps the source's mode (its read-only state among it), its last-write time
            // and its DOS attributes.
            struct timespec times[2] = {src.st_atim, src.st_mtim};
            if (::futimens(out, times) != 0 || ::fchmod(out, src.st_mode & 07777) != 0) return errno;
            // The attributes are written in the same text form StoreDosAttributes uses.
            if (stored) {
                char text[16];
                int n = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(stored));
                ::fsetxattr(out, kDosAttributeName, text, static_cast<size_t>(n), 0);
            }
            return 0;
        },
        failIfExists != FALSE);
    ::close(in);
    // EEXIST comes only from the no-replace rename, so it means the destination exists.
    if (err == EEXIST) return Fail(ERROR_FILE_EXISTS, FALSE);
    if (err) return Fail(WriteErrorFromErrno(err), FALSE);
    return TRUE;
}

// Allows a copy between drives but never replaces an existing destination.
BOOL WINAPI MoveFileA(LPCSTR existingName, LPCSTR newName) {
    return MoveFileExA(existingName, newName, MOVEFILE_COPY_ALLOWED);
}

// lstat looks at the entries themselves, so a symbolic link is moved rather than its target. A
// move between devices falls back to copy and delete.
BOOL WINAPI MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
    if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    ResolvedPath from, to;
    DWORD error = 0;
    if (!Resolve(existingName, from, error)) return Fail(error, FALSE);
    struct stat src, dst;
    if (!from.exists || ::lstat(from.host.c_str(), &src) != 0) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (!Resolve(newName, to, error)) return Fail(error, FALSE);
    std::string target = to.host;
    if (to.exists && ::lstat(to.host.c_str(), &dst) == 0) {
        if (dst.st_ino == src.st_ino && dst.st_dev == src.st_dev) {
            // The same entry under another case: the new spelling is the point of the move.
            size_t slash = to.host.rfind('/');
            size_t sep = to.windows.find_last_of('\\');
            // The folder comes from the host path, and the last name from the Windows spelling of
            // newName, so the entry takes the letter case the caller wrote.
            target = to.host.substr(0, slash + 1) + AnsiToHost(std::string_view(to.windows).substr(sep + 1));
        } else if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            return Fail(ERROR_ALREADY_EXISTS, FALSE);
        } else if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode) ||
                   (AttributesOf(to.host, dst) & FILE_ATTRIBUTE_READONLY)) {
            // Windows replaces only a writable file, and never with or by a folder.
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        }
    }
    // Both changes are prepared before the rename and reported only if it succeeds.
    FolderChange leaving(from.host), arriving(target);
    if (::rename(from.host.c_str(), target.c_str()) == 0) {
        leaving.Removed();
        arriving.Added();
        // Windows returns only once the move is on the disk; here that is the folders' new entries.
        const bool synced =
            !(flags & MOVEFILE_WRITE_THROUGH) ||
            (SyncFolderOf(target) && (FolderOf(target) == FolderOf(from.host) || SyncFolderOf(from.host)));
        // errno here comes from the open or fsync in SyncFolderOf that failed.
        if (!synced) return Fail(WriteErrorFromErrno(errno), FALSE);
        return TRUE;
    }
    // Only a cross-device error reaches the copy fallback; any other rename error is returned,
    // mapped.
    if (errno != EXDEV) return Fail(Win32ErrorFromErrno(errno), FALSE);
    // Folders are never copied between devices.
    if (S_ISDIR(src.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE, FALSE);
    // Between drives a file moves by copy and delete, as Windows does.
    if (!CopyFileA(existingName, newName, (flags & MOVEFILE_REPLACE_EXISTING) ? FALSE : TRUE)) return FALSE;
    FolderChange removal(from.host);
    // When the unlink fails, the copy stays at the destination and the source remains as well.
    if (::unlink(from.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    removal.Removed();
    return TRUE;
}

// Any existing entry of that name, file or folder, gives ERROR_ALREADY_EXISTS. The host's umask
// still applies to 0777.
BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(pathName, r, error)) return Fail(error, FALSE);
    if (r.exists) return Fail(ERROR_ALREADY_EXISTS, FALSE);
    FolderChange change(r.host);
    if (::mkdir(r.host.c_str(), 0777) != 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    change.AddedFolder();
    return TRUE;
}

// A missing entry gives ERROR_FILE_NOT_FOUND, a file gives ERROR_DIRECTORY, and a drive root is
// refused. A non-empty folder fails in rmdir with ENOTEMPTY, which maps to ERROR_DIR_NOT_EMPTY.
BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(pathName, r, error)) return Fail(error, FALSE);
    struct stat st;
    if (!r.exists || ::lstat(r.host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY, FALSE);
    if (r.isDriveRoot) return Fail(ERROR_ACCESS_DENIED, FALSE);
    FolderChange change(r.host);
    if (::rmdir(r.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno), FALSE);
    change.Removed();
    return TRUE;
}

// Follows links. A missing entry gives ERROR_FILE_NOT_FOUND with INVALID_FILE_ATTRIBUTES.
DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(fileName, r, error)) return Fail(error, INVALID_FILE_ATTRIBUTES);
    struct stat st;
    if (!r.exists || ::stat(r.host.c_str(), &st) != 0)
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
    return AttributesOf(r.host, st);
}

// The DOS bits are stored first. The read-only bit then changes the mode of files only, so on a
// folder it is not kept. FILE_ATTRIBUTE_NORMAL alone stores nothing and removes the attribute.
BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(fileName, r, error)) return Fail(error, FALSE);
    struct stat st;
    if (!r.exists || ::stat(r.host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (!StoreDosAttributes(r.host, attributes)) return Fail(Win32ErrorFromErrno(errno), FALSE);
    if (!S_ISDIR(st.st_mode) && !SetReadOnly(r.host, st, (attributes & FILE_ATTRIBUTE_READONLY) != 0))
        return Fail(Win32ErrorFromErrno(errno), FALSE);
    return TRUE;
}

} // extern "C"

// The path comes from the descriptor's /proc link, then the drive with the longest matching root
// is chosen, and each remaining name is converted with HostNameToWindows.
DWORD WINAPI GetFinalPathNameByHandleA(HANDLE handle, LPSTR path, DWORD size, DWORD flags) {
    auto file = LookupFile(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE, 0U);
    // VOLUME_NAME_DOS is zero, so flags carrying none of the three volume bits select the
    // drive-letter form.
    const DWORD volume = flags & (VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE);
    // Volumes have no GUID or device names here: only a drive letter, or none, names one.
    if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE) return Fail(ERROR_INVALID_PARAMETER, 0U);
    // The file as it is opened, wherever links led and whatever it was renamed to since.
    char real[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(file->fd);
    // readlink writes no terminator; length marks where the path ends.
    const ssize_t length = ::readlink(link.c_str(), real, sizeof real - 1);
    if (length <= 0) return Fail(ERROR_PATH_NOT_FOUND, 0U);
    const std::string host(real, static_cast<size_t>(length));
    // The drive whose folder holds it most closely.
    char letter = 0;
    size_t rootLength = 0;
    for (const auto& [drive, entry] : Current()->drives) {
        // The realpath of each root lets drive roots reached through links compare with the
        // resolved file path. Roots that cannot be resolved are skipped.
        char* resolved = ::realpath(entry.hostRoot.c_str(), nullptr);
        if (!resolved) continue;
        std::string root = resolved;
        std::free(resolved);
        // A trailing slash is dropped from every root except "/".
        if (root.size() > 1 && root.back() == '/') root.pop_back();
        // The path must equal the root or continue it with a '/', so root "/c" does not match
        // "/cd/x". Root "/" matches every path.
        const bool within = host == root || (host.compare(0, root.size(), root) == 0 &&
                                             (root == "/" || host[root.size()] == '/'));
        // The longest matching root wins, so a drive nested inside another drive's folder claims
        // its own files.
        if (within && (!letter || root.size() > rootLength)) {
            letter = drive;
            // Root "/" keeps a length of 0, so the walk below starts at the path's leading slash.
            rootLength = root == "/" ? 0 : root.size();
        }
    }
    if (!letter) return Fail(ERROR_PATH_NOT_FOUND, 0U);
    std::string rest;
    // at always points at a '/'. For the path "/r/a/b" under root "/r" (length 2), the names "a"
    // and "b" give "\a\b".
    for (size_t at = rootLength; at < host.size();) {
        const size_t next = host.find('/', at + 1);
        const std::string_view name =
            std::string_view(host).substr(at + 1, (next == std::string::npos ? host.size() : next) - at - 1);
        // Empty names, which doubled slashes produce, are skipped.
        if (!name.empty()) rest += "\\" + HostNameToWindows(name);
        at = next == std::string::npos ? host.size() : next;
    }
    // Drive C with rest "\a\b" gives "\\?\C:\a\b", while VOLUME_NAME_NONE gives "\a\b". A file at
    // the drive root gives "\\?\C:\".
    std::string windows = volume == VOLUME_NAME_NONE ? (rest.empty() ? std::string("\\") : rest)
                                                     : std::string("\\\\?\\") + letter + ":" +
                                                           (rest.empty() ? std::string("\\") : rest);
    // The last error is cleared before the result is copied out.
    SetLastError(ERROR_SUCCESS);
    return CopyOut(windows, path, size);
}
