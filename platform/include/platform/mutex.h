#pragma once

// The lock type of the code above the platform's Win32 calls, annotated so that clang checks what
// each lock guards (platform/thread_annotations.h). Header only. Not part of the Win32 subset.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace veyra::platform {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // For code the analysis cannot follow (a lock taken by a caller it does not see).
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope; it may be let go for a while (around a call that must not run under
// it) and taken again.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() RELEASE() {
        if (m_held) m_mutex.Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() {
        m_mutex.Unlock();
        m_held = false;
    }
    void Lock() ACQUIRE() {
        m_mutex.Lock();
        m_held = true;
    }

private:
    Mutex& m_mutex;
    bool m_held = true;
};

// A condition variable over a Mutex the caller holds.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void Wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        m_cv.wait(lock);
        lock.release(); // the caller still holds it
    }
    // False when the time ran out first.
    template <class Clock, class Duration>
    bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        const bool woken = m_cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void Signal() { m_cv.notify_one(); }
    void SignalAll() { m_cv.notify_all(); }

private:
    std::condition_variable m_cv;
};

} // namespace veyra::platform
