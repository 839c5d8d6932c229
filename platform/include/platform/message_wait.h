#pragma once

// The one wait of a thread that owns windows: it sleeps until an object is signalled, dispatching every
// message that comes meanwhile, because the work it waits for often reaches it as messages (a worker's
// notification sent to a window of this thread, a component's events posted to one). Every loop that
// waits and keeps its windows answering goes through it. Not part of the Win32 subset.

#include <functional>

#include "platform/export.h"
#include "winbase.h"
#include "winuser.h"

namespace veyra::platform {

enum class WaitEnd {
    Signalled, // objects[index] is signalled
    Done,      // options.done said so after the messages of a round were dispatched
    TimedOut,
    Quit, // a WM_QUIT came and options.endOnQuit is set
    Failed,
};

struct WaitResult {
    WaitEnd end;
    DWORD index = 0; // the signalled object
};

struct MessageWaitOptions {
    DWORD timeoutMs = INFINITE;
    // A thread message (one with no window), handed to the caller instead of being dispatched: a signal
    // forwarded to the thread, a request of another thread. Nothing dispatches such a message otherwise.
    std::function<void(const MSG&)> threadMessage;
    // Asked before the first sleep and after each round of dispatched messages: the wait ends once it
    // answers true. For an end that the dispatched messages bring about (an event a sink received).
    std::function<bool()> done;
    // A WM_QUIT is always posted again for the thread's own loop; it ends the wait only when this is set,
    // otherwise the wait goes on and posts it once it ends.
    bool endOnQuit = false;
};

// Waits for any one of `count` objects (none is allowed) with the options' ends. Every waiting message
// is dispatched at each wake-up, as MsgWaitForMultipleObjects wakes only for input that came after the
// last look.
VEYRA_PLATFORM_API WaitResult WaitDispatchingMessages(const HANDLE* objects, DWORD count,
                                                      const MessageWaitOptions& options = {});

} // namespace veyra::platform
