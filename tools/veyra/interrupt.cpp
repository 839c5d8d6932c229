#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace veyra::tools {
namespace {

// The write end of the watch's pipe; -1 when no watch runs. The handler reads nothing else.
std::atomic<int> g_pipeWrite{-1};
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void OnSignal(int number) {
    if (number == SIGINT && g_interrupts.fetch_add(1) > 0) _exit(130);
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const int fd = g_pipeWrite.load();
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

sigset_t InterruptSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

void HoldInterrupts() {
    const sigset_t signals = InterruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptWatch::InterruptWatch(std::function<void(int)> onSignal)
    : m_owner(GetCurrentThreadId()), m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_onSignal(std::move(onSignal)) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const sigset_t signals = InterruptSignals();
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
        // No watch: a signal ends the process as it would have.
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return;
    }
    g_pipeWrite.store(m_pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    m_thread = std::thread([this] { Watch(); });
    // A signal held since the command began arrives now, at the handler.
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

InterruptWatch::~InterruptWatch() {
    if (m_pipe[1] >= 0) Unwatch();
    if (m_stop) CloseHandle(m_stop);
}

void InterruptWatch::Unwatch() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    g_pipeWrite.store(-1);
    // A zero byte ends the watch.
    const unsigned char stop = 0;
    (void)!::write(m_pipe[1], &stop, 1);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void InterruptWatch::Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(m_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == 0) return;
        int expected = 0;
        if (m_signal.compare_exchange_strong(expected, byte)) {
            if (m_onSignal) m_onSignal(byte);
            if (m_stop) SetEvent(m_stop);
            PostThreadMessageA(m_owner, kInterruptMessage, byte, 0);
        }
    }
}

bool InterruptWatch::Pending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, kInterruptMessage, kInterruptMessage, PM_REMOVE)) {
    }
    return m_signal.load() != 0;
}

} // namespace veyra::tools
