// Locales and the OS version record, from the machine profile.

#include <cstdio>
#include <cstring>

#include "kernel32/last_error.h"
#include "kernel32/locale.h"
#include "kernel32/text.h"
#include "machine/current.h"

namespace veyra::platform::detail {
namespace {

// Each row follows LocaleData's field order: locale id, ANSI and OEM code pages, country code,
// abbreviation, ISO 639 and ISO 3166 codes, then English language and country names. FindLocale
// scans the rows in order and returns the first whose id matches.
const LocaleData kLocales[] = {
    {0x0409, 1252, 437, 1, "ENU", "en", "US", "English", "United States"},
    {0x0809, 1252, 850, 44, "ENG", "en", "GB", "English", "United Kingdom"},
    {0x0C09, 1252, 850, 61, "ENA", "en", "AU", "English", "Australia"},
    {0x1009, 1252, 850, 2, "ENC", "en", "CA", "English", "Canada"},
    {0x1409, 1252, 850, 64, "ENZ", "en", "NZ", "English", "New Zealand"},
    {0x1809, 1252, 850, 353, "ENI", "en", "IE", "English", "Ireland"},
    {0x2009, 1252, 850, 1876, "ENJ", "en", "JM", "English", "Jamaica"},
    {0x2409, 1252, 850, 1, "ENB", "en", "029", "English", "Caribbean"},
    {0x0407, 1252, 850, 49, "DEU", "de", "DE", "German", "Germany"},
    {0x0807, 1252, 850, 41, "DES", "de", "CH", "German", "Switzerland"},
    {0x0C07, 1252, 850, 43, "DEA", "de", "AT", "German", "Austria"},
    {0x040C, 1252, 850, 33, "FRA", "fr", "FR", "French", "France"},
    {0x080C, 1252, 850, 32, "FRB", "fr", "BE", "French", "Belgium"},
    {0x0C0C, 1252, 850, 2, "FRC", "fr", "CA", "French", "Canada"},
    {0x100C, 1252, 850, 41, "FRS", "fr", "CH", "French", "Switzerland"},
    {0x0410, 1252, 850, 39, "ITA", "it", "IT", "Italian", "Italy"},
    {0x0810, 1252, 850, 41, "ITS", "it", "CH", "Italian", "Switzerland"},
    {0x040A, 1252, 850, 34, "ESP", "es", "ES", "Spanish", "Spain"},
    {0x0C0A, 1252, 850, 34, "ESN", "es", "ES", "Spanish", "Spain"},
    {0x080A, 1252, 850, 52, "ESM", "es", "MX", "Spanish", "Mexico"},
};

// A locale's decimal and thousands separators, in code page 1252.
struct NumberSeparators {
    const char* decimal;
    const char* thousand;
};
// Listed locales are checked first. Any other locale falls to its primary language: 0x0C07 is not
// listed, so its primary language, German, gives "," and ".". A language outside these four gets
// "." and ",".
NumberSeparators SeparatorsOf(LCID lcid) {
    switch (lcid) {
    case 0x0807:
    case 0x100C:
    case 0x0810:
        return {".", "'"};
    case 0x040C:
    case 0x0C0C:
        return {",", "\xa0"};
    case 0x080A:
        return {".", ","};
    default:
        break;
    }
    switch (PRIMARYLANGID(LANGIDFROMLCID(lcid))) {
    case LANG_GERMAN:
    case LANG_FRENCH:
    case LANG_ITALIAN:
    case LANG_SPANISH:
        return {",", "."};
    default:
        return {".", ","};
    }
}

// Being thread_local, a SetThreadLocale call on one thread leaves every other thread on the user
// default. While this is 0, GetThreadLocale reads the machine's user locale on each call.
thread_local LCID t_threadLocale = 0; // 0 until the thread sets one: the user default

} // namespace

// Only the low 16 bits are compared, so 0x00010407 finds the 0x0407 row. LOCALE_SYSTEM_DEFAULT and
// LOCALE_USER_DEFAULT are not resolved here, so callers pass the value through ResolveLocale
// first; IsValidLocale passes its argument unresolved.
const LocaleData* FindLocale(LCID lcid) {
    for (const auto& l : kLocales)
        if (l.lcid == (lcid & 0xFFFF)) return &l;
    return nullptr;
}

// Only these exact values are replaced. Any other value is returned as given, even one no row
// holds, and FindLocale's null then marks it as unknown.
LCID ResolveLocale(LCID lcid) {
    auto machine = Current();
    switch (lcid) {
    case LOCALE_SYSTEM_DEFAULT:
        return machine->systemLocale;
    case LOCALE_USER_DEFAULT:
    case LOCALE_NEUTRAL:
        return machine->userLocale;
    default:
        return lcid;
    }
}

// A nonzero code page in the machine profile wins. Otherwise the system locale's row supplies it,
// and 1252 is used when no row matches.
UINT AnsiCodePageOf(const Machine& machine) {
    if (machine.ansiCodePage) return machine.ansiCodePage;
    const LocaleData* l = FindLocale(machine.systemLocale);
    return l ? l->ansiCodePage : 1252;
}

// Works the same way as AnsiCodePageOf, with 437 when the system locale has no row.
UINT OemCodePageOf(const Machine& machine) {
    if (machine.oemCodePage) return machine.oemCodePage;
    const LocaleData* l = FindLocale(machine.systemLocale);
    return l ? l->oemCodePage : 437;
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

LCID WINAPI GetSystemDefaultLCID(void) {
    return Current()->systemLocale;
}
LCID WINAPI GetUserDefaultLCID(void) {
    return Current()->userLocale;
}
LANGID WINAPI GetSystemDefaultLangID(void) {
    return LANGIDFROMLCID(GetSystemDefaultLCID());
}
LANGID WINAPI GetUserDefaultLangID(void) {
    return LANGIDFROMLCID(GetUserDefaultLCID());
}

LCID WINAPI GetThreadLocale(void) {
    return t_threadLocale ? t_threadLocale : GetUserDefaultLCID();
}

// The id is resolved before it is stored, so passing LOCALE_USER_DEFAULT fixes the concrete id of
// that moment, and later profile changes do not follow it. An unknown locale fails and leaves the
// thread's locale unchanged.
BOOL WINAPI SetThreadLocale(LCID locale) {
    LCID resolved = ResolveLocale(locale);
    if (!FindLocale(resolved)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    t_threadLocale = resolved;
    return TRUE;
}

BOOL WINAPI IsValidLocale(LCID locale, DWORD) {
    return FindLocale(locale) ? TRUE : FALSE;
}

int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cch) {
    // A cch of 0 is a size query, so data may then be null.
    if (cch < 0 || (cch > 0 && !data)) return Fail(ERROR_INVALID_PARAMETER, 0);
    const LocaleData* l = FindLocale(ResolveLocale(locale));
    if (!l) return Fail(ERROR_INVALID_PARAMETER, 0);
    bool asNumber = (type & LOCALE_RETURN_NUMBER) != 0;
    // The modifier flags are stripped so that the switch sees the bare type. LOCALE_NOUSEROVERRIDE
    // and LOCALE_USE_CP_ACP are accepted but change nothing.
    LCTYPE what = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
    char text[64];
    DWORD number = 0;
    bool numeric = true;
    // Each numeric case fills both number and text, so either form can be returned below. Ids are
    // printed as four lowercase hex digits: 0x040C gives "040c".
    switch (what) {
    case LOCALE_ILANGUAGE:
        number = l->lcid;
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(l->lcid));
        break;
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY:
        number = l->countryCode;
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(number));
        break;
    case LOCALE_IDEFAULTLANGUAGE:
        number = l->lcid;
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(l->lcid));
        break;
    case LOCALE_IDEFAULTCODEPAGE:
        number = l->oemCodePage;
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(number));
        break;
    case LOCALE_IDEFAULTANSICODEPAGE:
        number = l->ansiCodePage;
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(number));
        break;
    default:
        // String types leave numeric false, so asking for them with LOCALE_RETURN_NUMBER fails
        // with ERROR_INVALID_FLAGS below.
        numeric = false;
        switch (what) {
        case LOCALE_SABBREVLANGNAME:
            std::snprintf(text, sizeof text, "%s", l->abbreviation);
            break;
        case LOCALE_SISO639LANGNAME:
            std::snprintf(text, sizeof text, "%s", l->iso639);
            break;
        case LOCALE_SISO3166CTRYNAME:
            std::snprintf(text, sizeof text, "%s", l->iso3166);
            break;
        case LOCALE_SENGLANGUAGE:
            std::snprintf(text, sizeof text, "%s", l->englishLanguage);
            break;
        case LOCALE_SENGCOUNTRY:
        case LOCALE_SCOUNTRY:
            std::snprintf(text, sizeof text, "%s", l->englishCountry);
            break;
        case LOCALE_SLANGUAGE:
            std::snprintf(text, sizeof text, "%s (%s)", l->englishLanguage, l->englishCountry);
            break;
        case LOCALE_SDECIMAL:
            std::snprintf(text, sizeof text, "%s", SeparatorsOf(l->lcid).decimal);
            break;
        case LOCALE_STHOUSAND:
            std::snprintf(text, sizeof text, "%s", SeparatorsOf(l->lcid).thousand);
            break;
        case LOCALE_SSHORTDATE:
        case LOCALE_SLONGDATE:
        case LOCALE_STIMEFORMAT:
        case LOCALE_S1159:
        case LOCALE_S2359: {
            const DatePictures* p = FindDatePictures(l->lcid);
            // The pictures come from a separate table, so a locale known here but missing there
            // fails as if the type were unknown.
            if (!p) return Fail(ERROR_INVALID_FLAGS, 0);
            const char* value = what == LOCALE_SSHORTDATE    ? p->shortDate
                                : what == LOCALE_SLONGDATE   ? p->longDate
                                : what == LOCALE_STIMEFORMAT ? p->time
                                : what == LOCALE_S1159       ? p->am
                                                             : p->pm;
            std::snprintf(text, sizeof text, "%s", value);
            break;
        }
        default:
            return Fail(ERROR_INVALID_FLAGS, 0);
        }
    }
    if (asNumber) {
        if (!numeric) return Fail(ERROR_INVALID_FLAGS, 0);
        // The number takes the place of two characters of the wide form, four bytes here.
        const int need = static_cast<int>(sizeof(DWORD));
        if (cch == 0) return need;
        if (cch < need) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
        // The DWORD is copied in the host's byte order and without a terminator. A cch of 3 or
        // less, other than 0, fails and writes nothing.
        std::memcpy(data, &number, sizeof number);
        return need;
    }
    // The count includes the terminating zero: "en" needs 3. A cch of 0 returns 3 without writing,
    // and a cch of 2 fails with ERROR_INSUFFICIENT_BUFFER, leaving data untouched.
    int need = static_cast<int>(std::strlen(text)) + 1;
    if (cch == 0) return need;
    if (cch < need) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(data, text, static_cast<size_t>(need));
    return need;
}

} // extern "C"
