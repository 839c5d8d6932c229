// Code pages 1252, 437 and 850 against UTF-16, and UTF-8 for host file names.

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "kernel32/last_error.h"
#include "kernel32/text.h"
#include "machine/current.h"

namespace veyra::platform::detail {
namespace {

// Entry of kCompositions: a base unit and a following combining mark, and the precomposed unit
// Compose returns for them.
struct Composition {
    char16_t base;
    char16_t mark;
    char16_t composed;
};

// Entry of kBestFit1252: a unit the page lacks and the byte written for it; BestFitByte
// binary-searches these, so the table must stay sorted by unit.
struct BestFit {
    char16_t unit;
    unsigned char byte;
};

#include "kernel32/codepage_tables.inc"

// The units that bytes 0x80 to 0xFF decode to; nullptr marks a page not converted here, which
// IsKnownCodePage relies on.
const char16_t* HighHalf(UINT codePage) {
    switch (codePage) {
    case 1252:
        return kHigh1252;
    case 437:
        return kHigh437;
    case 850:
        return kHigh850;
    default:
        return nullptr;
    }
}

// Reverse map of a single-byte page: a sorted list of (unit, byte) pairs for the high half.
struct Reverse {
    std::array<std::pair<char16_t, unsigned char>, 128> pairs;
};

// Each map is built once, on first use; any page but 437 and 850, CP_UTF8 included, gets the 1252
// map.
const Reverse& ReverseOf(UINT codePage) {
    static const auto build = [](const char16_t* high) {
        Reverse r;
        for (int i = 0; i < 128; ++i)
            r.pairs[i] = {high[i], static_cast<unsigned char>(0x80 + i)};
        std::sort(r.pairs.begin(), r.pairs.end());
        return r;
    };
    static const Reverse r1252 = build(kHigh1252), r437 = build(kHigh437), r850 = build(kHigh850);
    return codePage == 437 ? r437 : codePage == 850 ? r850 : r1252;
}

// Units below 0x80 are the same on every page, so they map to themselves without a search; false
// means the page has no byte for the unit.
bool UnitToByte(UINT codePage, char16_t unit, unsigned char& out) {
    if (unit < 0x80) {
        out = static_cast<unsigned char>(unit);
        return true;
    }
    const auto& pairs = ReverseOf(codePage).pairs;
    auto it = std::lower_bound(pairs.begin(), pairs.end(), std::pair<char16_t, unsigned char>{unit, 0});
    if (it == pairs.end() || it->first != unit) return false;
    out = it->second;
    return true;
}

// The byte Windows puts for a unit the page lacks unless the caller asks for WC_NO_BEST_FIT_CHARS.
// Only code page 1252, every locale's ANSI page here, carries a best-fit table.
bool BestFitByte(UINT codePage, char16_t unit, unsigned char& out) {
    if (codePage != 1252) return false;
    const auto* end = std::end(kBestFit1252);
    const auto* it = std::lower_bound(std::begin(kBestFit1252), end, unit,
                                      [](const BestFit& f, char16_t u) { return f.unit < u; });
    if (it == end || it->unit != unit) return false;
    out = it->byte;
    return true;
}

// 0 means the pair has no precomposed form, so no entry may compose to 0.
char16_t Compose(char16_t base, char16_t mark) {
    for (const auto& c : kCompositions)
        if (c.base == base && c.mark == mark) return c.composed;
    return 0;
}

bool IsCombiningMark(char16_t unit) {
    return unit >= 0x0300 && unit <= 0x036F;
}

// UTF-8 decoding of one code point; false on a malformed or overlong sequence.
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& cp) {
    // On success i moves past the sequence; on failure it stops where the next decode should
    // begin, so a caller looping on i writes one U+FFFD per failure.
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
    } else {
        ++i;
        return false;
    }
    // A sequence cut off by the end takes the rest of the text: for E2 82 at index 0, extra is 2
    // and 0 + 2 >= 2, so i becomes 2 and one failure is reported.
    if (i + static_cast<size_t>(extra) >= s.size()) {
        i = s.size();
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        // A byte that is not a continuation ends the sequence before it and is read again as a
        // lead byte.
        if ((cc & 0xC0) != 0x80) {
            i += k;
            return false;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += extra + 1;
    // The smallest code point each length may hold: C0 80 decodes to 0, below 0x80, and fails as
    // overlong; surrogates and values past U+10FFFF fail too, after i has moved past them.
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    return true;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    // U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Decodes `count` bytes of a multi-byte text; false when a byte sequence is invalid (it is then
// replaced by U+FFFD).
bool DecodeBytes(UINT codePage, const char* text, size_t count, std::u16string& out) {
    bool valid = true;
    if (codePage == CP_UTF8) {
        std::string_view s(text, count);
        size_t i = 0;
        while (i < s.size()) {
            char32_t cp;
            if (DecodeUtf8(s, i, cp)) {
                AppendUtf16(out, cp);
            } else {
                out.push_back(0xFFFD);
                valid = false;
            }
        }
        return valid;
    }
    // This path never reports an invalid byte and indexes the page's table, so codePage must be
    // one HighHalf knows.
    const char16_t* high = HighHalf(codePage);
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out.push_back(c < 0x80 ? c : high[c - 0x80]);
    }
    return valid;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Encodes UTF-16 into a single-byte page or UTF-8; counts the characters that took the default. A
// best fit, where asked for, is no use of the default.
std::string EncodeUnits(UINT codePage, DWORD flags, std::u16string_view text, char defaultChar,
                        bool& usedDefault, bool bestFit = false) {
    std::string out;
    out.reserve(text.size());
    usedDefault = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        char32_t cp = u;
        bool lone = false;
        // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and i skips the low half.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            lone = true;
        }
        // For UTF-8 only a lone surrogate uses the default, written as U+FFFD rather than
        // defaultChar; WideCharToMultiByte fails on it when WC_ERR_INVALID_CHARS is set.
        if (codePage == CP_UTF8) {
            if (lone) {
                usedDefault = true;
                cp = 0xFFFD;
            }
            AppendUtf8(out, cp);
            continue;
        }
        // A base and a following mark become one byte when kCompositions pairs them and the page
        // has the result; otherwise the base is encoded alone and the mark on the next pass.
        if ((flags & WC_COMPOSITECHECK) && i + 1 < text.size() && IsCombiningMark(text[i + 1])) {
            char16_t composed = Compose(u, text[i + 1]);
            unsigned char b;
            if (composed && UnitToByte(codePage, composed, b)) {
                out.push_back(static_cast<char>(b));
                ++i;
                continue;
            }
        }
        unsigned char b;
        // Supplementary code points and lone surrogates have no byte on these pages, each taking
        // one defaultChar, a surrogate pair counting once.
        if (!lone && cp < 0x10000 &&
            (UnitToByte(codePage, static_cast<char16_t>(cp), b) ||
             (bestFit && BestFitByte(codePage, static_cast<char16_t>(cp), b)))) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(defaultChar);
            usedDefault = true;
        }
    }
    return out;
}

} // namespace

// Decodes the one UTF-8 sequence at i and advances i past it, appending U+FFFD on failure.
void AppendUtf8Sequence(std::string_view text, size_t& i, std::u16string& out) {
    char32_t cp;
    if (DecodeUtf8(text, i, cp))
        AppendUtf16(out, cp);
    else
        out.push_back(0xFFFD);
}

// Takes a resolved page: CP_ACP, being 0, has no table and answers false.
bool IsKnownCodePage(UINT codePage) {
    return codePage == CP_UTF8 || HighHalf(codePage) != nullptr;
}

// CP_THREAD_ACP resolves to the same ANSI page as CP_ACP; any other value passes through
// unchecked.
UINT ResolveCodePage(UINT codePage) {
    switch (codePage) {
    case CP_ACP:
        return AnsiCodePageOf(*Current());
    case CP_OEMCP:
        return OemCodePageOf(*Current());
    case CP_THREAD_ACP:
        return AnsiCodePageOf(*Current());
    default:
        return codePage;
    }
}

namespace {

// Folds to upper case: ASCII letters, bytes 0xE0 to 0xFE and the four pairs of the switch; every
// other byte folds to itself. 'a' (0x61) folds to 'A' (0x41).
constexpr unsigned char FoldCaseOf(unsigned char c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    // 0xF7 is left out as LowerCase leaves out 0xD7, so the two stay inverse on that range.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    switch (c) {
    case 0x9A:
        return 0x8A; // s caron
    case 0x9C:
        return 0x8C; // oe
    case 0x9E:
        return 0x8E; // z caron
    case 0xFF:
        return 0x9F; // y diaeresis
    default:
        return c;
    }
}

constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = FoldCaseOf(static_cast<unsigned char>(c));
    return table;
}

} // namespace

// Comparisons without regard to case fold every byte: a table keeps that to one load.
const std::array<unsigned char, 256> kFoldCase = MakeFoldTable();

// The inverse of FoldCaseOf on its letters: ASCII capitals and 0xC0 to 0xDE but 0xD7 move up by
// 0x20, and the switch's four pairs are swapped back.
unsigned char LowerCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    switch (c) {
    case 0x8A:
        return 0x9A;
    case 0x8C:
        return 0x9C;
    case 0x8E:
        return 0x9E;
    case 0x9F:
        return 0xFF;
    default:
        return c;
    }
}

// ASCII reads the same in the ANSI pages and in UTF-8, so AnsiToHost and HostToAnsi copy it
// unchanged.
static bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
    std::u16string out;
    DecodeBytes(ResolveCodePage(CP_ACP), ansi.data(), ansi.size(), out);
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    bool used;
    // No best fit: a unit the page lacks becomes '?', and whether any did is dropped.
    return EncodeUnits(ResolveCodePage(CP_ACP), 0, text, '?', used);
}

std::string Utf16ToCodePage(UINT codePage, std::u16string_view text) {
    bool used;
    return EncodeUnits(codePage, 0, text, '?', used);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    bool used;
    return EncodeUnits(CP_UTF8, 0, text, '?', used);
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    DecodeBytes(CP_UTF8, text.data(), text.size(), out);
    return out;
}

// Gives the UTF-8 that host file names use; ASCII skips the trip through UTF-16.
std::string AnsiToHost(std::string_view ansi) {
    if (IsAscii(ansi)) return std::string(ansi);
    return Utf16ToUtf8(AnsiToUtf16(ansi));
}

// ansi is filled either way, '?' standing for what the page lacks; false when host was not valid
// UTF-8 or a character took the default, meaning the name would not map back to the same host
// name.
bool HostToAnsi(std::string_view host, std::string& ansi) {
    if (IsAscii(host)) {
        ansi.assign(host);
        return true;
    }
    std::u16string wide;
    bool valid = DecodeBytes(CP_UTF8, host.data(), host.size(), wide);
    bool used;
    ansi = EncodeUnits(ResolveCodePage(CP_ACP), 0, wide, '?', used);
    return valid && !used;
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

UINT WINAPI GetACP(void) {
    return AnsiCodePageOf(*Current());
}
UINT WINAPI GetOEMCP(void) {
    return OemCodePageOf(*Current());
}
// TRUE only for CP_UTF8, 1252, 437 and 850: symbolic values are not resolved here, so
// IsValidCodePage(CP_ACP) is FALSE.
BOOL WINAPI IsValidCodePage(UINT codePage) {
    return IsKnownCodePage(codePage) ? TRUE : FALSE;
}

// The whole text is decoded before the buffer is looked at, so a size query (wideCount 0) returns
// the exact count and a short buffer fails with nothing written.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int count, LPWSTR wide,
                               int wideCount) {
    UINT cp = ResolveCodePage(codePage);
    if (!IsKnownCodePage(cp)) return Fail(ERROR_INVALID_PARAMETER, 0);
    if (!text || count == 0 || count < -1 || wideCount < 0 || (wideCount > 0 && !wide))
        return Fail(ERROR_INVALID_PARAMETER, 0);
    const DWORD known = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    // MB_PRECOMPOSED and MB_COMPOSITE exclude each other; past this check only
    // MB_ERR_INVALID_CHARS changes the result, invalid input otherwise succeeding with U+FFFD.
    if ((flags & ~known) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE)))
        return Fail(ERROR_INVALID_FLAGS, 0);
    if (cp == CP_UTF8 && (flags & ~MB_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS, 0);
    // count -1 includes the terminator: "abc" gives n = 4 and a result of 4 units, the last 0.
    size_t n = count == -1 ? std::strlen(text) + 1 : static_cast<size_t>(count);
    std::u16string out;
    bool valid = DecodeBytes(cp, text, n, out);
    if (!valid && (flags & MB_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    if (wideCount == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(wideCount)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
    return static_cast<int>(out.size());
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideCount, LPSTR text, int count,
                               LPCCH defaultChar, LPBOOL usedDefaultChar) {
    UINT cp = ResolveCodePage(codePage);
    if (!IsKnownCodePage(cp)) return Fail(ERROR_INVALID_PARAMETER, 0);
    if (!wide || wideCount == 0 || wideCount < -1 || count < 0 || (count > 0 && !text))
        return Fail(ERROR_INVALID_PARAMETER, 0);
    if (cp == CP_UTF8) {
        // UTF-8 has no default character: asking for one is a caller's mistake.
        if (defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER, 0);
        // WC_ERR_INVALID_CHARS is UTF-8's only flag; of the single-byte pages' five, only
        // WC_COMPOSITECHECK and WC_NO_BEST_FIT_CHARS change the output.
        if (flags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS, 0);
    } else {
        const DWORD known =
            WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
        if (flags & ~known) return Fail(ERROR_INVALID_FLAGS, 0);
    }
    // wideCount -1 counts up to the terminator and one more, so the terminator is encoded as a 0
    // byte and counted.
    size_t n = 0;
    if (wideCount == -1) {
        while (wide[n])
            ++n;
        ++n;
    } else {
        n = static_cast<size_t>(wideCount);
    }
    bool used = false;
    // Windows fits what the page lacks to a look-alike unless told not to; the platform's own
    // conversions (names, texts it hands on) never do, so that they read back.
    std::string out = EncodeUnits(cp, flags, std::u16string_view(wide, n), defaultChar ? *defaultChar : '?', used,
                                  (flags & WC_NO_BEST_FIT_CHARS) == 0);
    if (cp == CP_UTF8 && used && (flags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    // Set before the size checks, so a size query or a short buffer still reports whether the
    // default was used.
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
    if (count == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(count)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(text, out.data(), out.size());
    return static_cast<int>(out.size());
}

} // extern "C"
