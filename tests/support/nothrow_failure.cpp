#include "nothrow_failure.h"

#include <cstddef>
#include <new>

namespace {

// -1: no scope; else the allocations left to succeed.
thread_local int t_left = -1;
thread_local int t_failed = 0;

bool Fails() noexcept {
    if (t_left == 0) {
        ++t_failed;
        return true;
    }
    if (t_left > 0) --t_left;
    return false;
}

} // namespace

namespace veyra::test {

NothrowFailure::NothrowFailure(int succeeding) {
    t_left = succeeding;
    t_failed = 0;
}

NothrowFailure::~NothrowFailure() {
    t_left = -1;
}

int NothrowFailure::Failed() const {
    return t_failed;
}

} // namespace veyra::test

// Through the throwing forms, so that what the plain delete frees came from where it expects (a
// sanitizer's allocator checks that).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (Fails()) return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (Fails()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
