// File mappings and their views.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel32/files.h"
#include "kernel32/handles.h"
#include "kernel32/last_error.h"
#include "platform/mutex.h"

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

// A small read-only view of a read-only file mapping is a copy of the file's bytes read into memory:
// on a virtual machine one page fault of a file mapping costs more than reading a few hundred
// kilobytes, and a reader of resources touches a handful of pages at both ends of a file. Unlike a
// mapping, such a view does not see later writes to the file; nobody who asks for a read-only view of a
// read-only mapping writes to the file through it.
constexpr uint64_t kReadViewLimit = 1 << 20;
constexpr size_t kPooledBuffers = 4;

struct View {
    size_t length;
    size_t capacity; // a read view's buffer; 0 for a mapped view
};

veyra::platform::Mutex g_viewMutex;
std::map<uintptr_t, View> g_views GUARDED_BY(g_viewMutex); // base address to what it is
// Buffers of ended read views, kept for the next: fresh memory costs a fault per page as well.
std::vector<std::pair<void*, size_t>> g_pool GUARDED_BY(g_viewMutex);

void* TakeBuffer(size_t length, size_t& capacity) {
    {
        veyra::platform::MutexLock lock(g_viewMutex);
        for (auto it = g_pool.begin(); it != g_pool.end(); ++it) {
            if (it->second >= length) {
                void* buffer = it->first;
                capacity = it->second;
                g_pool.erase(it);
                return buffer;
            }
        }
    }
    capacity = std::max<size_t>((length + 65535) & ~size_t{65535}, 65536);
    return std::aligned_alloc(4096, capacity);
}

void GiveBackBuffer(void* buffer, size_t capacity) {
    {
        veyra::platform::MutexLock lock(g_viewMutex);
        if (g_pool.size() < kPooledBuffers) {
            g_pool.emplace_back(buffer, capacity);
            return;
        }
    }
    std::free(buffer);
}

void* ReadView(int fd, uint64_t offset, size_t length, size_t& capacity) {
    void* buffer = TakeBuffer(length, capacity);
    if (!buffer) return nullptr;
    size_t done = 0;
    while (done < length) {
        ssize_t got =
            ::pread(fd, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            GiveBackBuffer(buffer, capacity);
            return nullptr;
        }
        done += static_cast<size_t>(got);
    }
    return buffer;
}

} // namespace

size_t MappedViewCount() {
    veyra::platform::MutexLock lock(g_viewMutex);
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
    if (access == FILE_MAP_READ && !mapping->writable && mapping->file && length <= kReadViewLimit) {
        size_t capacity = 0;
        void* base = ReadView(mapping->fd, offset, static_cast<size_t>(length), capacity);
        if (!base) return Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID{nullptr});
        veyra::platform::MutexLock lock(g_viewMutex);
        g_views[reinterpret_cast<uintptr_t>(base)] = View{static_cast<size_t>(length), capacity};
        return base;
    }
    int prot = PROT_READ | (write || access == FILE_MAP_COPY ? PROT_WRITE : 0);
    int flags = access == FILE_MAP_COPY ? MAP_PRIVATE : MAP_SHARED;
    void* base = ::mmap(nullptr, length, prot, flags, mapping->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID{nullptr});
    veyra::platform::MutexLock lock(g_viewMutex);
    g_views[reinterpret_cast<uintptr_t>(base)] = View{static_cast<size_t>(length), 0};
    return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
    View view;
    {
        veyra::platform::MutexLock lock(g_viewMutex);
        auto it = g_views.find(reinterpret_cast<uintptr_t>(baseAddress));
        if (it == g_views.end()) return Fail(ERROR_INVALID_ADDRESS, FALSE);
        view = it->second;
        g_views.erase(it);
    }
    if (view.capacity)
        GiveBackBuffer(const_cast<void*>(baseAddress), view.capacity);
    else
        ::munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;
}

} // extern "C"
