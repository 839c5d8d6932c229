#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "conformance.h"
#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

class Time : public ::testing::Test {
protected:
    veyra::test::TestMachine machine{[] {
        veyra::test::MachineOptions o;
        o.timeZoneBias = -60; // UTC+1
        return o;
    }()};
};

TEST_F(Time, FileTimesOfKnownDates) {
    struct Case {
        SYSTEMTIME st;
        uint64_t ticks;
        WORD dayOfWeek;
    } cases[] = {
        {Make(1601, 1, 1), 0, 1},
        {Make(1980, 1, 1), 0x01A8E79FE1D58000ull, 2},
        {Make(2024, 3, 15, 14, 30, 46), 0x01DA76E55E262F00ull, 5},
        {Make(2024, 3, 15, 14, 30, 46, 123), 0x01DA76E55E262F00ull + 1230000, 5},
    };
    for (const auto& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
        EXPECT_EQ(Ticks(ft), c.ticks);
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    }
    struct Bad {
        SYSTEMTIME st;
        bool wineTakesIt;
    } bad[] = {{Make(2023, 2, 29), veyra::test::WindowsOrWine(
                                        false, true, "SystemTimeToFileTime takes 29 February of a common year")},
               {Make(1600, 12, 31), false},
               {Make(2024, 13, 1), false},
               {Make(2024, 1, 1, 24), false}};
    for (const auto& [st, wineTakesIt] : bad) {
        FILETIME ft;
        SetLastError(kSentinel);
        EXPECT_EQ(SystemTimeToFileTime(&st, &ft) != FALSE, wineTakesIt)
            << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        if (!wineTakesIt) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << st.wYear;
        }
    }
    FILETIME negative{0, 0x80000000u};
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST_F(Time, DosDateAndTimeWords) {
    SYSTEMTIME st = Make(2024, 3, 15, 14, 30, 47); // odd seconds round down to the two-second step
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &date, &time));
    EXPECT_EQ(date, 0x586F);
    EXPECT_EQ(time, 0x73D7);
    FILETIME back;
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
    EXPECT_EQ(Ticks(back), 0x01DA76E55E262F00ull);
    st = Make(1979, 12, 31, 23, 59, 58);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SetLastError(kSentinel);
    EXPECT_FALSE(FileTimeToDosDateTime(&ft, &date, &time));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DosDateTimeToFileTime(0x0000, 0, &back)); // month 0
}

TEST_F(Time, OleDates) {
    struct Case {
        SYSTEMTIME st;
        double date;
    } cases[] = {
        {Make(1899, 12, 30), 0.0},
        {Make(1900, 1, 1), 2.0},
        {Make(2000, 1, 1), 36526.0},
        {Make(2024, 3, 15, 12), 45366.5},
        {Make(1899, 12, 29, 6), -1.25}, // before the epoch the fraction
                                        // still runs forward
        {Make(100, 1, 1), -657434.0},
    };
    for (const auto& c : cases) {
        DATE d = 99;
        ASSERT_TRUE(SystemTimeToVariantTime(const_cast<SYSTEMTIME*>(&c.st), &d));
        EXPECT_DOUBLE_EQ(d, c.date);
        SYSTEMTIME back;
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
    }
    SYSTEMTIME ms = Make(2000, 1, 1, 0, 0, 0, 999);
    DATE d;
    ASSERT_TRUE(SystemTimeToVariantTime(&ms, &d));
    EXPECT_DOUBLE_EQ(d, 36526.0); // milliseconds are ignored
    SYSTEMTIME st;
    ASSERT_TRUE(VariantTimeToSystemTime(36526.0 + 0.4999 / 86400, &st));
    EXPECT_EQ(st.wSecond, 0);
    ASSERT_TRUE(VariantTimeToSystemTime(36526.0 + 86399.6 / 86400, &st)); // rounds into the next day
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wHour, 0);
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
    ASSERT_TRUE(DosDateTimeToVariantTime(0x586F, 0x73D7, &d));
    EXPECT_DOUBLE_EQ(d, 45366.0 + (14 * 3600 + 30 * 60 + 46) / 86400.0);
    EXPECT_FALSE(DosDateTimeToVariantTime(0x586F, 0xC000, &d)); // hour 24
}

TEST_F(Time, LocalTimeFollowsTheMachinesZone) {
    VEYRA_OURS_ALONE("the machine's zone is UTC+1, a profile setting; under Wine it is the run's, UTC");
    SYSTEMTIME st = Make(2024, 7, 1, 12);
    FILETIME utc, local, back;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local) - Ticks(utc), 3600ull * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));
    SYSTEMTIME now, nowLocal;
    GetSystemTime(&now);
    GetLocalTime(&nowLocal);
    FILETIME a, b;
    ASSERT_TRUE(SystemTimeToFileTime(&now, &a));
    ASSERT_TRUE(SystemTimeToFileTime(&nowLocal, &b));
    EXPECT_NEAR(static_cast<double>(Ticks(b) - Ticks(a)) / 1e7, 3600.0, 5.0);
}

TEST(DateFormats, LocalePicturesAndFlags) {
    VEYRA_OURS_ALONE("it installs a machine with a German system locale");
    veyra::test::MachineOptions options;
    options.systemLocale = 0x0407;
    options.userLocale = 0x0409;
    veyra::test::TestMachine machine(options);
    const SYSTEMTIME t = Make(2003, 3, 2, 14, 5, 9); // a Sunday
    struct Case {
        LCID locale;
        DWORD flags;
        const char* picture;
        const char* text;
    };
    const Case dates[] = {
        {LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, nullptr, "02.03.2003"},
        {LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE, nullptr, "Sonntag, 2. M\xe4rz 2003"},
        {LOCALE_USER_DEFAULT, 0, nullptr, "3/2/2003"},
        {0x0409, DATE_LONGDATE, nullptr, "Sunday, March 02, 2003"},
        {0x040A, DATE_LONGDATE, nullptr, "domingo, 02 de marzo de 2003"},
        {0x040C, 0, "ddd d MMM yy", "dim. 2 mars 03"},
        {0x0409, 0, "'Day' d, 'o''clock' y/yyyy/gg", "Day 2, o'clock 3/2003/A.D."},
    };
    char text[80];
    for (const Case& c : dates) {
        ASSERT_GT(GetDateFormatA(c.locale, c.flags, &t, c.picture, text, sizeof text), 0) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    const Case times[] = {
        {0x0409, 0, nullptr, "2:05:09 PM"},
        {0x0409, TIME_NOSECONDS, nullptr, "2:05 PM"},
        {0x0409, TIME_NOMINUTESORSECONDS, nullptr, "2 PM"},
        {0x0409, TIME_NOTIMEMARKER, nullptr, "2:05:09"},
        {0x0409, TIME_FORCE24HOURFORMAT, nullptr, "14:05:09"},
        {0x0409, 0, "hh'h' t", "02h P"},
        {LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, nullptr, "14:05:09"},
    };
    for (const Case& c : times) {
        ASSERT_GT(GetTimeFormatA(c.locale, c.flags, &t, c.picture, text, sizeof text), 0) << c.text;
        EXPECT_STREQ(text, c.text);
    }

    EXPECT_EQ(GetDateFormatA(0x0409, DATE_SHORTDATE, &t, nullptr, nullptr, 0), 9); // the size needed
    SetLastError(kSentinel);
    veyra::test::Guarded<char, 16> guarded;
    EXPECT_EQ(GetDateFormatA(0x0409, DATE_SHORTDATE, &t, nullptr, guarded, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(guarded.IntactAfter(8));
    SYSTEMTIME bad = Make(2003, 2, 29);
    SetLastError(kSentinel);
    EXPECT_EQ(GetDateFormatA(0x0409, DATE_SHORTDATE, &bad, nullptr, text, sizeof text), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(kSentinel);
    EXPECT_EQ(GetDateFormatA(0x0409, DATE_SHORTDATE, &t, "d", text, sizeof text), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    bad = Make(2003, 1, 1, 24);
    SetLastError(kSentinel);
    EXPECT_EQ(GetTimeFormatA(0x0409, 0, &bad, nullptr, text, sizeof text), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetLocaleInfoA(0x0809, LOCALE_SSHORTDATE, text, sizeof text), 11);
    EXPECT_STREQ(text, "dd/MM/yyyy");
}

} // namespace
