// Time: FILETIME ticks since 1601, the machine's time zone and MS-DOS words.

#include <cmath>
#include <cstdint>
#include <ctime>

#include "kernel32/calendar.h"
#include "kernel32/last_error.h"
#include "machine/current.h"

namespace veyra::platform::detail {

namespace {
// From 0000-03-01, where the civil-date arithmetic starts its eras, to 1601-01-01.
constexpr int64_t kDaysFromYearZeroTo1601 = 719468 - kDaysTo1970;
} // namespace

// Counts days from 1601-01-01 to a proleptic Gregorian date, with March as the first month so that
// a leap day ends its year. Eras are 400-year blocks of 146097 days, and y - 399 makes the
// division round down for negative years. Example: 1601-01-01 becomes year 1600, era 4, doy 306,
// giving 4*146097+306 = 584694. That is the distance the constant names, so the result is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - kDaysFromYearZeroTo1601;
}

// Inverse of DaysFromCivil. It shifts days back to the 0000-03-01 origin and finds the 400-year
// era. It then finds the year within the era by dividing by 365 after correcting for leap days,
// and the month and day from a March-based year. Negative days give years before 1601.
void CivilFromDays(int64_t days, SYSTEMTIME& st) {
    int64_t z = days + kDaysFromYearZeroTo1601;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    st.wYear = static_cast<WORD>(y + (m <= 2));
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    // days % 7 is negative for days before 1601, and adding 7 brings it back into 0..6. Day 0
    // gives 1, Monday, with Sunday as 0.
    st.wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 1) % 7); // 1601-01-01 was a Monday
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// February 29 passes only in leap years, and a second of 60 is rejected.
bool ValidDate(const SYSTEMTIME& st, unsigned minYear, unsigned maxYear) {
    return st.wYear >= minYear && st.wYear <= maxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 &&
           st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Unpacks the MS-DOS words: a 7-bit year from 1980, a 4-bit month, a 5-bit day, a 5-bit hour, a
// 6-bit minute and seconds stored halved. Fields are not checked, so month 0 or second 62 can come
// out; SystemTimeToFileTime then rejects them.
SYSTEMTIME FromDosWords(WORD date, WORD time) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(1980 + (date >> 9));
    st.wMonth = static_cast<WORD>((date >> 5) & 0x0F);
    st.wDay = static_cast<WORD>(date & 0x1F);
    st.wHour = static_cast<WORD>(time >> 11);
    st.wMinute = static_cast<WORD>((time >> 5) & 0x3F);
    st.wSecond = static_cast<WORD>((time & 0x1F) * 2);
    return st;
}

} // namespace veyra::platform::detail

namespace {

using namespace veyra::platform::detail;

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;

// A FILETIME holds the two 32-bit halves of a count of 100-nanosecond ticks.
int64_t Ticks(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FromTicks(int64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// Minutes from local time to UTC now. Windows converts every file time with the bias in force
// today, not the one of the file's own date, and so does the platform.
int64_t CurrentBias() {
    auto machine = veyra::platform::detail::Current();
    if (machine->timeZoneBias) return *machine->timeZoneBias;
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC, so a zone at UTC+1 reports 3600, which gives a bias of
    // -60 minutes.
    return -local.tm_gmtoff / 60;
}

int64_t NowTicks() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Adds the days from 1601 to 1970 to the Unix seconds and turns nanoseconds into 100-ns ticks,
    // dropping the remainder.
    return (static_cast<int64_t>(ts.tv_sec) + kDaysTo1970 * 86400) * kTicksPerSecond + ts.tv_nsec / 100;
}

void TicksToSystemTime(int64_t ticks, SYSTEMTIME& st) {
    // Expects ticks that are not negative, as FileTimeToSystemTime ensures. The rest within the
    // day is split into hours, minutes, seconds and milliseconds.
    int64_t days = ticks / kTicksPerDay, rest = ticks % kTicksPerDay;
    CivilFromDays(days, st);
    st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    st.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
    st.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    st.wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
}

} // namespace

extern "C" {

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (ft) *ft = FromTicks(NowTicks());
}

void WINAPI GetSystemTime(LPSYSTEMTIME st) {
    if (st) TicksToSystemTime(NowTicks(), *st);
}

void WINAPI GetLocalTime(LPSYSTEMTIME st) {
    // Local time is UTC minus the bias, so a bias of -60 moves the clock one hour ahead.
    if (st) TicksToSystemTime(NowTicks() - CurrentBias() * 60 * kTicksPerSecond, *st);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    // A set top bit would make the signed tick count negative, and TicksToSystemTime cannot turn
    // that into a date.
    if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    TicksToSystemTime(Ticks(*ft), *st);
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    // Years must lie from 1601 through 30827, and every other field must be in range.
    if (!st || !ft || !ValidDate(*st, 1601, 30827)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    *ft = FromTicks(seconds * kTicksPerSecond + st->wMilliseconds * 10000);
    return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
    if (!ft || !local) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    *local = FromTicks(Ticks(*ft) - CurrentBias() * 60 * kTicksPerSecond);
    return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
    if (!ft || !local) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    *ft = FromTicks(Ticks(*local) + CurrentBias() * 60 * kTicksPerSecond);
    return TRUE;
}

BOOL WINAPI FileTimeToDosDateTime(const FILETIME* ft, LPWORD date, LPWORD time) {
    SYSTEMTIME st;
    // The year field has 7 bits, so only 1980 through 2107 fit. An odd second loses one second
    // when halved.
    if (!ft || !date || !time || !FileTimeToSystemTime(ft, &st) || st.wYear < 1980 || st.wYear > 2107)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    *date = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    *time = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return TRUE;
}

BOOL WINAPI DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME ft) {
    // Invalid DOS fields reach SystemTimeToFileTime, which fails with ERROR_INVALID_PARAMETER.
    SYSTEMTIME st = FromDosWords(date, time);
    return SystemTimeToFileTime(&st, ft);
}

LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // A null argument compares as equal instead of failing.
    if (!a || !b) return 0;
    // Compared unsigned, so values order as their stored 64 bits do.
    uint64_t x = static_cast<uint64_t>(Ticks(*a)), y = static_cast<uint64_t>(Ticks(*b));
    return x < y ? -1 : x > y ? 1 : 0;
}

} // extern "C"
