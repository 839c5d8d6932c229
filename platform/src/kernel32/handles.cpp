// One table for every kernel object a handle names, as the system expects of Windows.

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "kernel32/handles.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

veyra::platform::Mutex g_handleMutex;
std::unordered_map<uintptr_t, std::shared_ptr<Object>> g_handles GUARDED_BY(g_handleMutex);
uintptr_t g_nextHandle GUARDED_BY(g_handleMutex) = 4;

} // namespace

// Handle values are multiples of four, never 0 or INVALID_HANDLE_VALUE, and not reused soon, so
// that a stale handle is more likely refused than mistaken for a new object.
HANDLE AddHandle(std::shared_ptr<Object> object) {
    veyra::platform::MutexLock lock(g_handleMutex);
    uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    if (g_nextHandle >= 0x7FFFFFF0) g_nextHandle = 4;
    g_handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
    veyra::platform::MutexLock lock(g_handleMutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_handles.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<Object> object; // destroyed outside the lock: closing may take other locks
    veyra::platform::MutexLock lock(g_handleMutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) return false;
    object = std::move(it->second);
    g_handles.erase(it);
    return true;
}

size_t HandleCount() {
    veyra::platform::MutexLock lock(g_handleMutex);
    size_t count = 0;
    for (const auto& [value, object] : g_handles)
        count += object->CountsAsOpen() ? 1 : 0;
    return count;
}

} // namespace veyra::platform::detail
