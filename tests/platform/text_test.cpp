#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "conformance.h"
#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

class Text : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;
};

std::u16string ToWide(UINT cp, const std::string& s, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n)
        MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), veyra::test::Wide(out.data()),
                            n);
    return out;
}

TEST_F(Text, SingleBytePagesToUtf16) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {1252, "A\x80\x9f\xe9\xff", u"A\u20ac\u0178\u00e9\u00ff"},
        {1252, "\x81\x8d", u"\u0081\u008d"}, // the unassigned bytes map to the controls of their number
        {437, "\x82\xb0\xe1\xfe", u"\u00e9\u2591\u00df\u25a0"},
        {850, "\x82\xd0", u"\u00e9\u00f0"},
        {CP_ACP, "\x80", u"\u20ac"},
        {CP_OEMCP, "\x82", u"\u00e9"},
        {CP_UTF8, "\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToWide(c.cp, c.bytes), c.units) << c.cp;
    WCHAR out[8];
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, out, 8), 4); // with the terminator
    SetLastError(kSentinel);
    veyra::test::Guarded<WCHAR, 8> guardedWide;
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, guardedWide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(guardedWide.IntactAfter(2));
    SetLastError(kSentinel);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xc3(", 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    SetLastError(kSentinel);
    EXPECT_EQ(MultiByteToWideChar(9999, 0, "a", 1, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(kSentinel);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, nullptr, 1, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Text, Utf16ToSingleBytePagesWithTheDefaultCharacter) {
    struct Case {
        UINT cp;
        DWORD flags;
        std::u16string units;
        const char* defaultChar;
        std::string bytes;
        BOOL used;
    } cases[] = {
        {1252, 0, u"caf\u00e9 \u20ac", nullptr, "caf\xe9 \x80", FALSE},
        // What the page lacks takes its best fit unless the caller says no; a fit is no default.
        {1252, 0, u"\u0100x\uff21\u221e", nullptr, "AxA8", FALSE},
        {1252, WC_NO_BEST_FIT_CHARS, u"\u0100x", nullptr, "?x", TRUE},
        {1252, 0, u"\u4e2d", "#", "#", TRUE},
        {437, 0, u"\u00e9\u20ac", nullptr, "\x82?", TRUE},
        {1252, 0, u"\xd800x", nullptr, "?x", TRUE}, // a lone surrogate
        {1252, WC_COMPOSITECHECK, u"e\u0301", nullptr, "\xe9", FALSE},
        // no composed form: the mark goes on its own, as its best fit
        {1252, WC_COMPOSITECHECK, u"q\u0301", nullptr, "q\xb4", FALSE},
        {1252, WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS, u"q\u0301", nullptr, "q?", TRUE},
    };
    for (const auto& c : cases) {
        char out[16] = {};
        BOOL used = 2;
        int n = WideCharToMultiByte(c.cp, c.flags, veyra::test::Wide(c.units.data()),
                                    static_cast<int>(c.units.size()), out, sizeof out, c.defaultChar, &used);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << c.cp << " " << c.flags;
        EXPECT_EQ(used, c.used) << c.cp << " " << c.flags;
    }
    char out[4];
    BOOL used;
    SetLastError(kSentinel);
    // Documented: for UTF-8 the default character arguments must be null, or the call fails.
    const char* why = "WideCharToMultiByte converts to UTF-8 although a used-default flag is asked for";
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, veyra::test::Wide(u"x"), 1, out, 4, nullptr, &used),
              veyra::test::WindowsOrWine(0, 1, why));
    EXPECT_EQ(GetLastError(), veyra::test::WindowsOrWine<DWORD>(ERROR_INVALID_PARAMETER, kSentinel, why));
    SetLastError(kSentinel);
    veyra::test::Guarded<char, 8> guarded;
    EXPECT_EQ(WideCharToMultiByte(1252, 0, veyra::test::Wide(u"abcdef"), -1, guarded, 4, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(guarded.IntactAfter(4));
    EXPECT_EQ(WideCharToMultiByte(1252, 0, veyra::test::Wide(u"abc"), -1, nullptr, 0, nullptr, nullptr), 4);
}

TEST_F(Text, OemConversionsAndCase) {
    char text[] = "Caf\xe9 \x80";
    ASSERT_TRUE(CharToOemA(text, text));
    EXPECT_STREQ(text, "Caf\x82 ?");
    char oem[] = "\x82\x9a";
    char ansi[8];
    ASSERT_TRUE(OemToCharA(oem, ansi));
    EXPECT_STREQ(ansi, "\xe9\xdc");
    EXPECT_FALSE(CharToOemA(nullptr, ansi));

    char mixed[] = "abc\xe9\xff\x9a\xf7 XYZ";
    EXPECT_STREQ(CharUpperA(mixed), "ABC\xc9\x9f\x8a\xf7 XYZ");
    EXPECT_STREQ(CharLowerA(mixed), "abc\xe9\xff\x9a\xf7 xyz");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>('q')))),
              'Q');
}

TEST_F(Text, ComparisonsKeepOneOrder) {
    struct Case {
        const char* a;
        const char* b;
        int cmp;
        int cmpi;
    } cases[] = {
        {"abc", "abc", 0, 0},   {"abc", "ABC", -1, 0},    {"ABC", "abd", -1, -1},  {"a", "B", -1, -1},
        {"B", "a", 1, 1},       {"ab", "abc", -1, -1},    {"\xe9", "\xc9", -1, 0}, {"", "a", -1, -1},
        {nullptr, "a", -1, -1}, {nullptr, nullptr, 0, 0}, {"Abc", "abD", -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lstrcmpA(c.a, c.b), c.cmp) << (c.a ? c.a : "(null)") << " " << (c.b ? c.b : "(null)");
        EXPECT_EQ(lstrcmpiA(c.a, c.b), c.cmpi) << (c.a ? c.a : "(null)") << " " << (c.b ? c.b : "(null)");
    }
    veyra::test::Guarded<char, 4> buffer;
    EXPECT_EQ(lstrcpynA(buffer, "abcdef", 4), buffer.data());
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(buffer.IntactAfter(4));
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA("abc"), 3);
}

} // namespace
