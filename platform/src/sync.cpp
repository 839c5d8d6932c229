// Threads, events, waits and critical sections. Every waitable object is judged under one lock and
// one condition, which keeps waits on several objects simple and exact.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "internal.h"

namespace veyra::platform::detail {
namespace {

// Never destroyed: a thread may still be signalling its end while the process exits.
std::mutex& g_syncMutex = *new std::mutex;
std::condition_variable& g_syncChanged = *new std::condition_variable;

struct Waitable : Object {
    virtual bool Signaled() const = 0; // under g_syncMutex
    virtual void Acquire() {}          // a satisfied wait takes what it waited for
};

struct Event : Waitable {
    bool manualReset = false;
    bool signaled = false;
    bool Signaled() const override { return signaled; }
    void Acquire() override {
        if (!manualReset) signaled = false;
    }
};

struct Thread : Waitable {
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    bool Signaled() const override { return finished; }
};

// Named events are one object for every creator that names them, as long as one handle is open.
std::map<std::string, std::weak_ptr<Event>> g_namedEvents;

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

DWORD WaitFor(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD milliseconds) {
    std::unique_lock lock(g_syncMutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (all) {
            bool every = true;
            for (const auto& o : objects)
                every = every && o->Signaled();
            if (every) {
                for (const auto& o : objects)
                    o->Acquire();
                return WAIT_OBJECT_0;
            }
        } else {
            for (size_t i = 0; i < objects.size(); ++i)
                if (objects[i]->Signaled()) {
                    objects[i]->Acquire();
                    return static_cast<DWORD>(WAIT_OBJECT_0 + i);
                }
        }
        if (milliseconds == 0) return WAIT_TIMEOUT;
        if (milliseconds == INFINITE)
            g_syncChanged.wait(lock);
        else if (g_syncChanged.wait_until(lock, deadline) == std::cv_status::timeout &&
                 std::chrono::steady_clock::now() >= deadline)
            milliseconds = 0; // one last look, then time out
    }
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId) {
    if (!start || flags != 0) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    auto thread = std::make_shared<Thread>();
    const DWORD id = g_nextThreadId++;
    HANDLE handle = AddHandle(thread);
    try {
        // The thread keeps its object alive: closing the handle does not end it, as on Windows.
        std::thread([thread, start, parameter, id] {
            t_threadId = id;
            DWORD code = start(parameter);
            {
                std::lock_guard lock(g_syncMutex);
                thread->exitCode = code;
                thread->finished = true;
            }
            g_syncChanged.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        RemoveHandle(handle);
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
    }
    if (threadId) *threadId = id;
    return handle;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = LookupHandleAs<Thread>(handle);
    if (!thread) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard lock(g_syncMutex);
    *exitCode = thread->exitCode;
    return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) {
    if (t_threadId == 0) t_threadId = g_nextThreadId++;
    return t_threadId;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    std::lock_guard lock(g_syncMutex);
    if (name && *name) {
        auto it = g_namedEvents.find(name);
        if (it != g_namedEvents.end())
            if (auto existing = it->second.lock()) {
                HANDLE h = AddHandle(existing);
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
    }
    auto event = std::make_shared<Event>();
    event->manualReset = manualReset != FALSE;
    event->signaled = initialState != FALSE;
    if (name && *name) g_namedEvents[name] = event;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(event);
}

BOOL WINAPI SetEvent(HANDLE handle) {
    auto event = LookupHandleAs<Event>(handle);
    if (!event) return Fail(ERROR_INVALID_HANDLE, FALSE);
    {
        std::lock_guard lock(g_syncMutex);
        event->signaled = true;
    }
    g_syncChanged.notify_all();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
    auto event = LookupHandleAs<Event>(handle);
    if (!event) return Fail(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard lock(g_syncMutex);
    event->signaled = false;
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    std::vector<std::shared_ptr<Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = LookupHandleAs<Waitable>(handles[i]);
        if (!object) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        objects.push_back(std::move(object));
    }
    return WaitFor(objects, waitAll != FALSE, milliseconds);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->Impl = new std::recursive_mutex;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete static_cast<std::recursive_mutex*>(section->Impl);
    section->Impl = nullptr;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->Impl)->lock();
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return static_cast<std::recursive_mutex*>(section->Impl)->try_lock() ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->Impl)->unlock();
}

void WINAPI Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI GetTickCount(void) {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

LONG WINAPI InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

} // extern "C"
