// File mappings and their views.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "files.h"

namespace veyra::platform::detail {
namespace {

constexpr uint64_t kAllocationGranularity = 65536;

struct Mapping : Object {
    ~Mapping() override {
        if (anonymous >= 0) ::close(anonymous);
    }
    // A mapping keeps its file open after the file's handle is closed, as on Windows.
    std::shared_ptr<File> file;
    int anonymous = -1; // the memory of a mapping backed by the paging file
    int fd = -1;
    uint64_t size = 0;
    bool writable = false;
};

std::mutex g_viewMutex;
std::map<uintptr_t, size_t> g_views; // base address to length

} // namespace

size_t MappedViewCount() {
    std::lock_guard lock(g_viewMutex);
    return g_views.size();
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE fileHandle, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maxHigh,
                                 DWORD maxLow, LPCSTR) {
    DWORD protection = protect & 0xFF;
    if (protection != PAGE_READONLY && protection != PAGE_READWRITE && protection != PAGE_WRITECOPY)
        return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    uint64_t wanted = (static_cast<uint64_t>(maxHigh) << 32) | maxLow;
    auto mapping = std::make_shared<Mapping>();
    mapping->writable = protection == PAGE_READWRITE;
    if (fileHandle == INVALID_HANDLE_VALUE) {
        // Backed by the paging file: anonymous memory of the size asked for.
        if (wanted == 0) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
        mapping->fd = mapping->anonymous = ::memfd_create("veyra-mapping", MFD_CLOEXEC);
        if (mapping->fd < 0 || ::ftruncate(mapping->fd, static_cast<off_t>(wanted)) != 0)
            return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
        mapping->size = wanted;
        mapping->writable = true;
        return AddHandle(mapping);
    }
    auto file = LookupFile(fileHandle);
    if (!file || file->isDirectory) return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
    if (!file->canRead || (mapping->writable && !file->canWrite))
        return Fail(ERROR_ACCESS_DENIED, HANDLE{nullptr});
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno), HANDLE{nullptr});
    uint64_t size = wanted ? wanted : static_cast<uint64_t>(st.st_size);
    if (size == 0) return Fail(ERROR_FILE_INVALID, HANDLE{nullptr});
    if (size > static_cast<uint64_t>(st.st_size)) {
        // Windows grows the file to a writable mapping's size and refuses a read-only one.
        if (!mapping->writable) return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
        if (::ftruncate(file->fd, static_cast<off_t>(size)) != 0)
            return Fail(Win32ErrorFromErrno(errno), HANDLE{nullptr});
    }
    mapping->fd = file->fd;
    mapping->file = file;
    mapping->size = size;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(mapping);
}

LPVOID WINAPI MapViewOfFile(HANDLE mappingHandle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes) {
    auto mapping = LookupHandleAs<Mapping>(mappingHandle);
    if (!mapping) return Fail(ERROR_INVALID_HANDLE, LPVOID{nullptr});
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kAllocationGranularity) return Fail(ERROR_MAPPED_ALIGNMENT, LPVOID{nullptr});
    bool write = (access & FILE_MAP_WRITE) != 0 && access != FILE_MAP_COPY;
    if (write && !mapping->writable) return Fail(ERROR_ACCESS_DENIED, LPVOID{nullptr});
    if (offset >= mapping->size) return Fail(ERROR_ACCESS_DENIED, LPVOID{nullptr});
    uint64_t length = bytes ? bytes : mapping->size - offset;
    if (offset + length > mapping->size) return Fail(ERROR_ACCESS_DENIED, LPVOID{nullptr});
    int prot = PROT_READ | (write || access == FILE_MAP_COPY ? PROT_WRITE : 0);
    int flags = access == FILE_MAP_COPY ? MAP_PRIVATE : MAP_SHARED;
    void* base = ::mmap(nullptr, length, prot, flags, mapping->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID{nullptr});
    std::lock_guard lock(g_viewMutex);
    g_views[reinterpret_cast<uintptr_t>(base)] = length;
    return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
    size_t length;
    {
        std::lock_guard lock(g_viewMutex);
        auto it = g_views.find(reinterpret_cast<uintptr_t>(baseAddress));
        if (it == g_views.end()) return Fail(ERROR_INVALID_ADDRESS, FALSE);
        length = it->second;
        g_views.erase(it);
    }
    ::munmap(const_cast<void*>(baseAddress), length);
    return TRUE;
}

} // extern "C"
