#pragma once

// The one handle table of the process.

#include <cstddef>
#include <memory>

#include <windows.h>

namespace veyra::platform::detail {

struct Object {
    virtual ~Object() = default;
    virtual bool ClosableByCloseHandle() const { return true; }
    // False for objects the platform shares for the life of the process, which no caller closes.
    virtual bool CountsAsOpen() const { return true; }
};
HANDLE AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
bool RemoveHandle(HANDLE handle);
size_t HandleCount(); // the objects that count as open
size_t MappedViewCount();

} // namespace veyra::platform::detail
