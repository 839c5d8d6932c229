#pragma once

// Allocation failure on demand, for the code that answers it: the calling thread's allocations through
// new (std::nothrow) fail once a number of them have succeeded, for a scope. The throwing forms stay as
// they are. A test program that uses it links nothrow_failure.cpp, which replaces the nothrow forms of
// the global operator new for the whole process (the shared libraries it loads included).

namespace veyra::test {

class NothrowFailure {
public:
    // The first `succeeding` nothrow allocations of this thread succeed; every one after fails.
    explicit NothrowFailure(int succeeding);
    ~NothrowFailure();
    NothrowFailure(const NothrowFailure&) = delete;
    NothrowFailure& operator=(const NothrowFailure&) = delete;

    // How many nothrow allocations failed in the scope so far.
    int Failed() const;
};

} // namespace veyra::test
