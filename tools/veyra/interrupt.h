#pragma once

// SIGINT and SIGTERM as messages and as an event: a handler only writes the signal's number into a pipe,
// and a thread of ours reads it, sets the stop event and posts kInterruptMessage to the thread that made
// the watch, which stops its work and cleans up where it stands. A second SIGINT while the first is being
// handled ends the process at once with 130, for work that does not look at its messages.

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

namespace veyra::tools {

constexpr UINT kInterruptMessage = WM_APP + 0x56; // wParam: the signal's number

// Until a watch starts, SIGINT and SIGTERM wait for it instead of ending the process without a word:
// called first by a command that starts a watch after work of its own (choosing the machine, say).
void HoldInterrupts();

class InterruptWatch {
public:
    // Gives the calling thread its message queue and starts watching. onSignal, when given, runs on the
    // watch's thread as a signal arrives, for work that cannot look for one (a library call that reads a
    // whole file): it may clean up and end the process.
    explicit InterruptWatch(std::function<void(int)> onSignal = {});
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that arrived (SIGINT or SIGTERM), or 0.
    int Signal() const { return m_signal.load(); }
    // True when kInterruptMessage is waiting for (or was taken by) the owner's thread; takes it off
    // the queue. For work that runs on the owner's thread and looks between steps.
    bool Pending();
    // A manual-reset event set when a signal arrives: the stop token of the update core's steps.
    HANDLE StopEvent() const { return m_stop; }

private:
    void Watch();
    void Unwatch();

    DWORD m_owner = 0;
    HANDLE m_stop = nullptr;
    int m_pipe[2] = {-1, -1};
    std::atomic<int> m_signal{0};
    std::function<void(int)> m_onSignal;
    std::thread m_thread;
};

} // namespace veyra::tools
