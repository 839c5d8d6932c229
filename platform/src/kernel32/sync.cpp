// Threads, events, waits and critical sections. Every waitable object is judged under one lock; a
// waiting thread sleeps on its own condition, which keeps waits on several objects, and waits that
// also take queue input, simple and exact.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel32/handles.h"
#include "kernel32/last_error.h"
#include "kernel32/sync.h"

namespace veyra::platform::detail {
namespace {

// Never destroyed: a thread may still be signalling its end while the process exits.
Mutex& g_syncMutex = *new Mutex;

struct Event : Waitable {
    bool manualReset GUARDED_BY(SyncMutex()) = false;
    bool signaled GUARDED_BY(SyncMutex()) = false;
    bool Signaled() const override REQUIRES(SyncMutex()) { return signaled; }
    void Acquire() override REQUIRES(SyncMutex()) {
        if (!manualReset) signaled = false;
    }
};

// Named events are one object for every creator that names them, as long as one handle is open.
std::map<std::string, std::weak_ptr<Event>> g_namedEvents GUARDED_BY(SyncMutex());

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

// Holds the thread's state for the thread's life; its end is the thread's end for the windows and
// the queue of any thread, however it was started.
// Set as the holder goes: trivially destroyed, so it can still be read by what runs later in the
// thread's end (another thread-local's destructor, or at exit a static's, that waits for something).
thread_local bool t_holderGone = false;
struct ThreadHolder {
    std::shared_ptr<ThreadState> state;
    ~ThreadHolder() {
        if (state) EndThreadMessages(*state);
        t_holderGone = true;
    }
};
thread_local ThreadHolder t_thread;
// The state of a thread whose holder has gone: made on demand and never freed, as the thread is ending.
thread_local std::shared_ptr<ThreadState>* t_lateState = nullptr;

// The index of the object that satisfies the wait, WAIT_OBJECT_0 when all do, or WAIT_TIMEOUT.
DWORD Satisfied(const std::vector<std::shared_ptr<Waitable>>& objects, bool all) REQUIRES(SyncMutex()) {
    if (all) {
        for (const auto& o : objects)
            if (!o->Signaled()) return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->Signaled()) return static_cast<DWORD>(WAIT_OBJECT_0 + i);
    return WAIT_TIMEOUT;
}

} // namespace

Mutex& SyncMutex() {
    return g_syncMutex;
}

void Waitable::WakeWaiters() {
    for (ThreadState* t : waiters)
        t->wake.Signal();
}

const std::shared_ptr<ThreadState>& CurrentThreadState() {
    if (t_holderGone) {
        if (!t_lateState) {
            t_lateState = new std::shared_ptr<ThreadState>(std::make_shared<ThreadState>());
            (*t_lateState)->id = GetCurrentThreadId();
        }
        return *t_lateState;
    }
    if (!t_thread.state) {
        auto state = std::make_shared<ThreadState>();
        state->id = GetCurrentThreadId();
        t_thread.state = std::move(state);
    }
    return t_thread.state;
}

DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD milliseconds,
                     UINT wakeMask) {
    ThreadState& self = *CurrentThreadState();
    const DWORD inputIndex = static_cast<DWORD>(WAIT_OBJECT_0 + objects.size());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MutexLock lock(SyncMutex());
    if (wakeMask) MakeQueue(CurrentThreadState()); // waiting for input is a use of the queue
    bool registered = false;
    auto enlist = [&](bool on) REQUIRES(SyncMutex()) {
        if (on == registered) return;
        for (const auto& o : objects) {
            if (on) {
                o->waiters.push_back(&self);
            } else {
                auto it = std::find(o->waiters.begin(), o->waiters.end(), &self);
                if (it != o->waiters.end()) o->waiters.erase(it);
            }
        }
        registered = on;
    };
    for (;;) {
        DWORD result = Satisfied(objects, all);
        bool input = wakeMask && (self.changeBits & wakeMask);
        if (result != WAIT_TIMEOUT && (!all || !wakeMask || input)) {
            enlist(false);
            if (all) {
                for (const auto& o : objects)
                    o->Acquire();
                if (wakeMask) self.changeBits &= ~wakeMask;
            } else {
                objects[result - WAIT_OBJECT_0]->Acquire();
            }
            return result;
        }
        // A sent message is input like any other: the wait wakes for it and leaves it to the look at
        // the queue that follows, as Windows processes sent messages only in the calls that retrieve
        // messages.
        if (input && (!all || objects.empty())) {
            enlist(false);
            // Looking at the queue makes what it holds old: only newer input wakes the next wait.
            self.changeBits &= ~wakeMask;
            return inputIndex;
        }
        if (milliseconds == 0) {
            enlist(false);
            return WAIT_TIMEOUT;
        }
        enlist(true);
        if (milliseconds == INFINITE)
            self.wake.Wait(SyncMutex());
        else if (!self.wake.WaitUntil(SyncMutex(), deadline) && std::chrono::steady_clock::now() >= deadline)
            milliseconds = 0; // one last look, then time out
    }
}

} // namespace veyra::platform::detail

using veyra::platform::MutexLock;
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
            // A waiter told that the thread ended finds its windows gone.
            if (t_thread.state) EndThreadMessages(*t_thread.state);
            MutexLock lock(SyncMutex());
            thread->exitCode = code;
            thread->finished = true;
            thread->WakeWaiters();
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
    MutexLock lock(SyncMutex());
    *exitCode = thread->exitCode;
    return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) {
    if (t_threadId == 0) t_threadId = g_nextThreadId++;
    return t_threadId;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    MutexLock lock(SyncMutex());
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
    MutexLock lock(SyncMutex());
    event->signaled = true;
    event->WakeWaiters();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
    auto event = LookupHandleAs<Event>(handle);
    if (!event) return Fail(ERROR_INVALID_HANDLE, FALSE);
    MutexLock lock(SyncMutex());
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
    return WaitForObjects(objects, waitAll != FALSE, milliseconds, 0);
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
