// OLE DATE numbers: days since 1899-12-30 with the time of day as their fraction.

#include <cmath>
#include <cstdint>

#include <oleauto.h>

#include "kernel32/calendar.h"

namespace {

using namespace veyra::platform::detail;

constexpr double kMinDate = -657434.0; // 0100-01-01
constexpr double kMaxDate = 2958466.0; // the day after 9999-12-31

} // namespace

extern "C" {

INT WINAPI SystemTimeToVariantTime(LPSYSTEMTIME st, DATE* vtime) {
    if (!st || !vtime) return FALSE;
    SYSTEMTIME whole = *st;
    whole.wMilliseconds = 0; // OLE dates ignore them
    if (!ValidDate(whole, 100, 9999)) return FALSE;
    double days = static_cast<double>(DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kDaysToOleEpoch);
    double fraction = (st->wHour * 3600 + st->wMinute * 60 + st->wSecond) / 86400.0;
    // Before the epoch the whole part counts days back while the fraction still runs forward.
    *vtime = days < 0 ? days - fraction : days + fraction;
    return TRUE;
}

INT WINAPI VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME st) {
    if (!st || !(vtime >= kMinDate && vtime < kMaxDate)) return FALSE;
    double whole = std::trunc(vtime);
    int64_t seconds = static_cast<int64_t>(std::llround(std::fabs(vtime - whole) * 86400.0));
    int64_t days = static_cast<int64_t>(whole) + kDaysToOleEpoch + seconds / 86400;
    seconds %= 86400;
    CivilFromDays(days, *st);
    st->wHour = static_cast<WORD>(seconds / 3600);
    st->wMinute = static_cast<WORD>(seconds / 60 % 60);
    st->wSecond = static_cast<WORD>(seconds % 60);
    st->wMilliseconds = 0;
    return TRUE;
}

INT WINAPI DosDateTimeToVariantTime(USHORT date, USHORT time, DATE* vtime) {
    SYSTEMTIME st = FromDosWords(date, time);
    return SystemTimeToVariantTime(&st, vtime);
}

INT WINAPI VariantTimeToDosDateTime(DATE vtime, USHORT* date, USHORT* time) {
    SYSTEMTIME st;
    if (!date || !time || !VariantTimeToSystemTime(vtime, &st) || st.wYear < 1980 || st.wYear > 2107)
        return FALSE;
    *date = static_cast<USHORT>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    *time = static_cast<USHORT>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return TRUE;
}

} // extern "C"
