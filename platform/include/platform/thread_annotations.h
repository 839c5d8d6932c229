#pragma once

// Clang's thread-safety analysis: what each lock guards, said where the compiler can check it. Other
// compilers see nothing. Not part of the Win32 subset.
//
//     Mutex m_lock;
//     std::vector<Sink> m_sinks GUARDED_BY(m_lock);
//     void Fire() EXCLUDES(m_lock);
//     void AddLocked(Sink sink) REQUIRES(m_lock);

#if defined(__clang__)
#define VEYRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEYRA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VEYRA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VEYRA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VEYRA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VEYRA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VEYRA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VEYRA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VEYRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VEYRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VEYRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VEYRA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VEYRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VEYRA_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VEYRA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VEYRA_THREAD_ANNOTATION(no_thread_safety_analysis)
