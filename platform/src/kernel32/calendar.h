#pragma once

// The proleptic Gregorian calendar that file times, MS-DOS words and OLE dates are counted in.

#include <cstdint>

#include <windows.h>

namespace veyra::platform::detail {

constexpr int64_t kDaysTo1970 = 134774;     // from 1601-01-01
constexpr int64_t kDaysToOleEpoch = 109205; // 1899-12-30, from 1601-01-01

// Days since 1601-01-01 of a date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
// The date (and day of the week) of a day counted from 1601-01-01; the time fields are left alone.
void CivilFromDays(int64_t days, SYSTEMTIME& st);
bool IsLeap(unsigned y);
unsigned DaysInMonth(unsigned y, unsigned m);
// A whole date and time of day, its year within [minYear, maxYear].
bool ValidDate(const SYSTEMTIME& st, unsigned minYear, unsigned maxYear);
// The fields of MS-DOS date and time words, checked later by whoever converts them on.
SYSTEMTIME FromDosWords(WORD date, WORD time);

} // namespace veyra::platform::detail
