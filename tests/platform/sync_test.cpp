#include <windows.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "conformance.h"
#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

class Sync : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;
};

DWORD WINAPI WaitThenReturn(LPVOID parameter) {
    HANDLE go = static_cast<HANDLE>(parameter);
    WaitForSingleObject(go, INFINITE);
    return 42;
}

TEST_F(Sync, ThreadsAreWaitableAndOutliveTheirHandle) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn, go, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);

    // Closing the handle does not end the thread.
    ResetEvent(go);
    thread = CreateThread(nullptr, 0, WaitThenReturn, go, 0, nullptr);
    HANDLE second = CreateThread(nullptr, 0, WaitThenReturn, go, 0, nullptr);
    CloseHandle(thread);
    EXPECT_EQ(WaitForSingleObject(second, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(second, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(second);
    CloseHandle(go);

    SetLastError(kSentinel);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Windows starts a thread without a start address, which faults and ends the process; ours refuses it.
    if (!veyra::test::kWindowsBuild) {
        EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    }
}

// A thread may still wait in its last moments: an object of the thread's own made before its first wait
// goes after everything the wait set up for the thread, and waits in its destructor.
std::atomic<DWORD> g_lastWait{kSentinel};
HANDLE g_lastWaitDone = nullptr;
struct WaitsAsItGoes {
    HANDLE event = nullptr;
    ~WaitsAsItGoes() {
        if (!event) return;
        g_lastWait = WaitForSingleObject(event, 1000);
        SetEvent(g_lastWaitDone);
    }
};

DWORD WINAPI WaitAtTheEnd(LPVOID parameter) {
    thread_local WaitsAsItGoes last;
    last.event = static_cast<HANDLE>(parameter);
    WaitForSingleObject(last.event, 0);
    return 0;
}

TEST_F(Sync, AWaitInAThreadsLastMoments) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    g_lastWaitDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, WaitAtTheEnd, event, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_lastWaitDone, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(g_lastWait.load(), WAIT_OBJECT_0);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    CloseHandle(g_lastWaitDone);
    CloseHandle(event);
}

TEST_F(Sync, EventsAndWaitsOnSeveral) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {manual, automatic};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // taken
    SetEvent(manual);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0); // stays set
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(automatic);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "veyra-test-event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "veyra-test-event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(named);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    for (HANDLE h : {manual, automatic, named, again})
        CloseHandle(h);
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
}

struct Shared {
    CRITICAL_SECTION lock;
    LONG counter = 0;
    int plain = 0;
};

DWORD WINAPI AddMany(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    for (int i = 0; i < 20000; ++i) {
        InterlockedIncrement(&shared->counter);
        EnterCriticalSection(&shared->lock);
        EnterCriticalSection(&shared->lock); // a critical section may be entered again by its owner
        ++shared->plain;
        LeaveCriticalSection(&shared->lock);
        LeaveCriticalSection(&shared->lock);
    }
    return 0;
}

TEST_F(Sync, CriticalSectionsAndInterlockedOperations) {
    Shared shared;
    InitializeCriticalSection(&shared.lock);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(CreateThread(nullptr, 0, AddMany, &shared, 0, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE h : threads)
        CloseHandle(h);
    EXPECT_EQ(shared.counter, 80000);
    EXPECT_EQ(shared.plain, 80000);
    DeleteCriticalSection(&shared.lock);

    LONG v = 5;
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9); // not 8: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
    EXPECT_EQ(InterlockedDecrement(&v), 10);

    // The tick count moves in steps of the system timer, documented as 10 to 16 ms: after a sleep of
    // 30 ms it has moved by at least one step less.
    DWORD before = GetTickCount();
    Sleep(30);
    EXPECT_GE(GetTickCount() - before, 30u - 16u);
}

} // namespace
