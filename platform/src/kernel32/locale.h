#pragma once

// The locales the platform knows, and their date and time pictures.

#include <windows.h>

namespace veyra::platform::detail {

struct LocaleData {
    LCID lcid;
    UINT ansiCodePage;
    UINT oemCodePage;
    WORD countryCode;
    const char* abbreviation; // LOCALE_SABBREVLANGNAME
    const char* iso639;
    const char* iso3166;
    const char* englishLanguage;
    const char* englishCountry;
};
const LocaleData* FindLocale(LCID lcid);
// LOCALE_SYSTEM_DEFAULT and LOCALE_USER_DEFAULT (and the neutral forms) to the machine's.
LCID ResolveLocale(LCID lcid);
// A locale's date and time pictures and its time markers (ASCII).
struct DatePictures {
    LCID lcid;
    const char* shortDate;
    const char* longDate;
    const char* time;
    const char* am;
    const char* pm;
};
const DatePictures* FindDatePictures(LCID lcid);

} // namespace veyra::platform::detail
