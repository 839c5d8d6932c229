// Single-byte texts: comparison, case and OEM conversion in the machine's code pages.

#include <cstring>

#include "kernel32/last_error.h"
#include "kernel32/text.h"

using namespace veyra::platform::detail;

namespace {

bool IsCharPointer(LPSTR p) {
    return (reinterpret_cast<uintptr_t>(p) >> 16) != 0;
}

// lstrcmpA orders texts as lstrcmpiA does and breaks a tie at the first difference of case, lower
// case first: "a" < "A" < "b". Both work on the code page 1252 letters; the result is -1, 0 or 1.
int Compare(LPCSTR a, LPCSTR b, bool ignoreCase) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    int caseOrder = 0;
    for (size_t i = 0;; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        unsigned char fx = FoldCase(x), fy = FoldCase(y);
        if (fx != fy) return fx < fy ? -1 : 1;
        if (x == 0) break;
        if (!caseOrder && x != y) caseOrder = (x == fx) ? 1 : -1; // the upper-case one sorts after
    }
    return ignoreCase ? 0 : caseOrder;
}

BOOL Convert(LPCSTR src, LPSTR dst, size_t count, UINT from, UINT to) {
    if (!src || !dst) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    for (size_t i = 0; i < count; ++i) {
        char c = src[i];
        WCHAR unit;
        if (MultiByteToWideChar(from, 0, &c, 1, &unit, 1) != 1) return FALSE;
        char out = '?';
        if (WideCharToMultiByte(to, 0, &unit, 1, &out, 1, nullptr, nullptr) != 1) return FALSE;
        dst[i] = out;
    }
    return TRUE;
}

} // namespace

extern "C" {

int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
    return Compare(a, b, false);
}
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
    return Compare(a, b, true);
}
int WINAPI lstrlenA(LPCSTR s) {
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int max) {
    if (!dst || !src) return nullptr;
    if (max <= 0) return dst;
    int i = 0;
    for (; i < max - 1 && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) {
    if (!dst || !src) return nullptr;
    return std::strcpy(dst, src);
}

LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src) {
    if (!dst || !src) return nullptr;
    return std::strcat(dst, src);
}

// A pointer whose high word is zero carries one character in its low byte.
LPSTR WINAPI CharUpperA(LPSTR s) {
    if (!IsCharPointer(s))
        return reinterpret_cast<LPSTR>(
            static_cast<uintptr_t>(FoldCase(static_cast<unsigned char>(reinterpret_cast<uintptr_t>(s)))));
    for (char* p = s; *p; ++p)
        *p = static_cast<char>(FoldCase(static_cast<unsigned char>(*p)));
    return s;
}

LPSTR WINAPI CharLowerA(LPSTR s) {
    if (!IsCharPointer(s))
        return reinterpret_cast<LPSTR>(
            static_cast<uintptr_t>(LowerCase(static_cast<unsigned char>(reinterpret_cast<uintptr_t>(s)))));
    for (char* p = s; *p; ++p)
        *p = static_cast<char>(LowerCase(static_cast<unsigned char>(*p)));
    return s;
}

DWORD WINAPI CharUpperBuffA(LPSTR s, DWORD length) {
    if (!s) return 0;
    for (DWORD i = 0; i < length; ++i)
        s[i] = static_cast<char>(FoldCase(static_cast<unsigned char>(s[i])));
    return length;
}

DWORD WINAPI CharLowerBuffA(LPSTR s, DWORD length) {
    if (!s) return 0;
    for (DWORD i = 0; i < length; ++i)
        s[i] = static_cast<char>(LowerCase(static_cast<unsigned char>(s[i])));
    return length;
}

// A character without an OEM form becomes '?'; source and destination may be the same buffer.
BOOL WINAPI CharToOemA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    return Convert(src, dst, std::strlen(src) + 1, CP_ACP, CP_OEMCP);
}

BOOL WINAPI OemToCharA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    return Convert(src, dst, std::strlen(src) + 1, CP_OEMCP, CP_ACP);
}

BOOL WINAPI CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    return Convert(src, dst, length, CP_ACP, CP_OEMCP);
}
BOOL WINAPI OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    return Convert(src, dst, length, CP_OEMCP, CP_ACP);
}

} // extern "C"
