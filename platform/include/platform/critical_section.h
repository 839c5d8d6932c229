#pragma once

// A Win32 critical section that clang's thread-safety analysis can follow: the lock of code that is
// Windows code through and through, made and taken with the Win32 calls. Header only. Not part of the
// Win32 subset.

#include "platform/thread_annotations.h"
#include "winbase.h"

namespace veyra::platform {

class CAPABILITY("mutex") CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() ACQUIRE() { EnterCriticalSection(&m_section); }
    void Leave() RELEASE() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// Holds a CriticalSection for its scope.
class SCOPED_CAPABILITY CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) ACQUIRE(section) : m_section(section) {
        m_section.Enter();
    }
    ~CriticalSectionLock() RELEASE() { m_section.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& m_section;
};

} // namespace veyra::platform
