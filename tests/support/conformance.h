#pragma once

// Helpers for conformance tables: output buffers with guard bytes after the size a call is given,
// Windows' own answer kept beside ours where the platform differs from it on purpose, and beside
// Wine's where the tables' Windows build, run under Wine, meets a known difference of Wine's.

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <optional>

namespace veyra::test {

// The tables are built twice: for our platform, and for Windows against mingw's headers to be run
// under Wine (./run wine-tables). In the Windows build every row expects Windows' answer.
#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

#ifdef _WIN32
// True when the Windows build runs under Wine rather than on Windows.
bool UnderWine();
// Records that a row met Wine's known difference, with the reason, in the test's report, where
// ./run wine-tables counts it; as Wine's own tests mark theirs todo_wine.
void NoteWineDifference(const char* why);
// Records that the rows after this point are ours alone, so that the run counts those before it.
void NoteRestOursAlone(const char* why);
// True when Wine runs as root (./run wine-tables says so), whose processes the host's file
// permissions do not bind.
bool WineRunsAsRoot();
#else
inline bool UnderWine() {
    return false;
}
inline void NoteWineDifference(const char*) {}
inline void NoteRestOursAlone(const char*) {}
inline bool WineRunsAsRoot() {
    return false;
}
#endif

// True under Wine for a row whose call Wine cannot answer at all (it faults or waits for ever where
// Windows answers): the row is left out there and the difference recorded with its reason.
inline bool WineCannotRun(const char* why) {
    if (!UnderWine()) return false;
    NoteWineDifference(why);
    return true;
}

// What a row expects: Windows' answer, or under Wine the answer Wine is known to give instead. The
// row still runs and checks Wine's answer, so that a change in Wine shows.
template <typename T>
T WindowsOrWine(T windows, T wine, const char* why) {
    if (!UnderWine()) return windows;
    NoteWineDifference(why);
    return wine;
}

// The same for a difference that shows only when Wine runs as root.
template <typename T>
T WindowsOrWineAsRoot(T windows, T wine, const char* why) {
    return WineRunsAsRoot() ? WindowsOrWine(windows, wine, why) : windows;
}

// Skips a test that stands on what only our machine profiles can be (another OS version, drive map or
// locale, the hive files, our own extensions): under Wine the machine is the real one.
#define VEYRA_OURS_ALONE(why)                                                                                \
    if (::veyra::test::kWindowsBuild) GTEST_SKIP() << "ours alone: " << why

// The same for the rows after it, once the rows before it have run on either platform.
#define VEYRA_REST_OURS_ALONE(why)                                                                           \
    if (::veyra::test::kWindowsBuild) {                                                                      \
        ::veyra::test::NoteRestOursAlone(why);                                                               \
        GTEST_SKIP() << "the rest ours alone: " << why;                                                      \
    }

// WCHAR is char16_t on our platform and wchar_t on Windows, both one UTF-16 unit: the tables write
// wide texts as char16_t (u"...") and hand them over through these.
inline WCHAR* Wide(char16_t* text) {
    return reinterpret_cast<WCHAR*>(text);
}
inline const WCHAR* Wide(const char16_t* text) {
    return reinterpret_cast<const WCHAR*>(text);
}
inline const char16_t* Units(const WCHAR* text) {
    return reinterpret_cast<const char16_t*>(text);
}

// A buffer of N bytes followed by guard bytes, all filled with a pattern, so that a test can check
// that a call given `size` wrote nothing past it.
template <typename T, size_t N>
class Guarded {
public:
    static constexpr size_t kGuardBytes = 32;
    static constexpr unsigned char kFill = 0xA5;

    Guarded() { Refill(); }
    void Refill() { std::memset(m_bytes, kFill, sizeof m_bytes); }
    T* data() { return reinterpret_cast<T*>(m_bytes); }
    operator T*() { return data(); }
    static constexpr size_t size() { return N; }
    // True when no byte after the first `count` elements was written, up to the end of the guard.
    bool IntactAfter(size_t count) const {
        for (size_t i = count * sizeof(T); i < sizeof m_bytes; ++i)
            if (m_bytes[i] != kFill) return false;
        return true;
    }

private:
    alignas(T) unsigned char m_bytes[N * sizeof(T) + kGuardBytes];
};

// What a conformance row expects: Windows' answer, and ours only where we differ on purpose (with
// the reason), so that the difference stays visible in the table; Wine's where it is known to differ.
template <typename T>
struct Expected {
    T windows;
    std::optional<T> ours = std::nullopt;
    const char* why = nullptr; // the reason for a known difference
    std::optional<T> wine = std::nullopt;
    const char* wineWhy = nullptr; // the reason for Wine's

    const T& Value() const {
        if constexpr (kWindowsBuild) {
            if (wine && UnderWine()) {
                NoteWineDifference(wineWhy);
                return *wine;
            }
            return windows;
        }
        return ours ? *ours : windows;
    }
    bool KnownDifference() const { return ours.has_value(); }
};

} // namespace veyra::test
