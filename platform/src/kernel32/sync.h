#pragma once

// What threads, waits, processes and message queues share. One lock guards every waitable object's
// state and every thread's message queue; each thread sleeps on a condition of its own, which an
// object signalled, a message posted or sent, or a reply wakes. A wait on handles and a wait for
// queue input are therefore one wait.

#include <deque>
#include <memory>
#include <vector>

#include "kernel32/handles.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {

struct ThreadState;

// Guards: every Waitable's state and waiter list; every ThreadState's queue fields; every
// SentMessage's reply fields.
Mutex& SyncMutex();

struct Waitable : Object {
    virtual bool Signaled() const REQUIRES(SyncMutex()) = 0;
    virtual void Acquire() REQUIRES(SyncMutex()) {} // a satisfied wait takes what it waited for
    // Threads asleep in a wait on this object; a signal wakes each of them.
    std::vector<ThreadState*> waiters GUARDED_BY(SyncMutex());
    void WakeWaiters() REQUIRES(SyncMutex());
};

struct Thread : Waitable {
    bool finished GUARDED_BY(SyncMutex()) = false;
    DWORD exitCode GUARDED_BY(SyncMutex()) = STILL_ACTIVE;
    bool Signaled() const override REQUIRES(SyncMutex()) { return finished; }
};

// A message sent to a window of another thread, on the sender's stack until it is answered.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<ThreadState> sender;
    bool done GUARDED_BY(SyncMutex()) = false;
    LRESULT result GUARDED_BY(SyncMutex()) = 0;
    DWORD error GUARDED_BY(SyncMutex()) = 0; // when the message could not be delivered
};

// A posted message is kept without its time and point until it is taken.
struct PostedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

struct ThreadState {
    DWORD id = 0;
    // The thread's one wait primitive: it sleeps here in every wait, under SyncMutex.
    CondVar wake;

    // The message queue, made by the thread's first call that needs one.
    bool hasQueue GUARDED_BY(SyncMutex()) = false;
    bool ended GUARDED_BY(SyncMutex()) = false; // the thread is gone: nothing more is queued for it
    std::deque<PostedMessage> posted GUARDED_BY(SyncMutex());
    std::deque<SentMessage*> sent GUARDED_BY(SyncMutex()); // sends from other threads not yet taken
    bool quitPending GUARDED_BY(SyncMutex()) = false;
    int quitCode GUARDED_BY(SyncMutex()) = 0;
    // QS_ bits of input that arrived since the thread last looked at its queue; only these wake a
    // wait for input, as on Windows.
    UINT changeBits GUARDED_BY(SyncMutex()) = 0;
};

// The calling thread's state, made on first use; it lives as long as the thread or anything that
// still refers to it.
const std::shared_ptr<ThreadState>& CurrentThreadState();

// Waits for one (or all) of objects and, when wakeMask is not zero, for new queue input of those
// kinds; sent messages are handled during the wait when wakeMask includes QS_SENDMESSAGE. Returns
// WAIT_OBJECT_0 + index, WAIT_OBJECT_0 + objects.size() for input, or WAIT_TIMEOUT.
DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD milliseconds,
                     UINT wakeMask) EXCLUDES(SyncMutex());

// Messages (messages.cpp): gives the thread its queue, so that other threads can post to it.
void MakeQueue(const std::shared_ptr<ThreadState>& self) REQUIRES(SyncMutex());
// Handles every message sent to the calling thread that is waiting, with the lock let go around each
// window procedure; true when it handled any.
bool ReceiveSentMessages(ThreadState& self) REQUIRES(SyncMutex());
// Ends the calling thread's windows and queue: its windows are destroyed without messages, as a
// thread's end leaves no one to handle them, and senders still waiting on it are answered with
// failure. Runs once, whichever comes first: the end of a CreateThread routine or the thread's exit.
void EndThreadMessages(ThreadState& self) EXCLUDES(SyncMutex());

} // namespace veyra::platform::detail
