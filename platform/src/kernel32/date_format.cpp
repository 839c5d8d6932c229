// Dates and times as a locale writes them: GetDateFormatA, GetTimeFormatA and the locale's pictures.

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kernel32/last_error.h"
#include "kernel32/locale.h"
#include "kernel32/text.h"

namespace veyra::platform::detail {
namespace {

// Day and month names for one primary language, stored as UTF-8 and converted through UTF-16 to
// the ANSI page when written, so a letter the page lacks prints as '?'.
struct LanguageNames {
    WORD primaryLanguage;
    std::array<const char*, 7> days; // Sunday first, UTF-8
    std::array<const char*, 7> abbreviatedDays;
    std::array<const char*, 12> months;
    std::array<const char*, 12> abbreviatedMonths;
};

// English comes first because NamesFor falls back to the first entry.
const LanguageNames kNames[] = {
    {LANG_ENGLISH,
     {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
     {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
      "November", "December"},
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}},
    {LANG_GERMAN,
     {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
     {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
     {"Januar", "Februar", "M\u00e4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
      "November", "Dezember"},
     {"Jan", "Feb", "M\u00e4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"}},
    {LANG_FRENCH,
     {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
     {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
     {"janvier", "f\u00e9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\u00fbt", "septembre",
      "octobre", "novembre", "d\u00e9cembre"},
     {"janv.", "f\u00e9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\u00fbt", "sept.", "oct.", "nov.",
      "d\u00e9c."}},
    {LANG_ITALIAN,
     {"domenica", "luned\u00ec", "marted\u00ec", "mercoled\u00ec", "gioved\u00ec", "venerd\u00ec", "sabato"},
     {"dom", "lun", "mar", "mer", "gio", "ven", "sab"},
     {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
      "ottobre", "novembre", "dicembre"},
     {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"}},
    {LANG_SPANISH,
     {"domingo", "lunes", "martes", "mi\u00e9rcoles", "jueves", "viernes", "s\u00e1bado"},
     {"dom", "lun", "mar", "mi\u00e9", "jue", "vie", "s\u00e1b"},
     {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
      "noviembre", "diciembre"},
     {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"}},
};

// The default pictures of each locale as the NT 5 family ships them.
const DatePictures kPictures[] = {
    {0x0409, "M/d/yyyy", "dddd, MMMM dd, yyyy", "h:mm:ss tt", "AM", "PM"},
    {0x0809, "dd/MM/yyyy", "dd MMMM yyyy", "HH:mm:ss", "", ""},
    {0x0C09, "d/MM/yyyy", "dddd, d MMMM yyyy", "h:mm:ss tt", "AM", "PM"},
    {0x1009, "dd/MM/yyyy", "MMMM d, yyyy", "h:mm:ss tt", "AM", "PM"},
    {0x1409, "d/MM/yyyy", "dddd, d MMMM yyyy", "h:mm:ss tt", "a.m.", "p.m."},
    {0x1809, "dd/MM/yyyy", "dd MMMM yyyy", "HH:mm:ss", "", ""},
    {0x2009, "dd/MM/yyyy", "dddd, MMMM dd, yyyy", "hh:mm:ss tt", "AM", "PM"},
    {0x2409, "MM/dd/yyyy", "dddd, MMMM dd, yyyy", "hh:mm:ss tt", "AM", "PM"},
    {0x0407, "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss", "", ""},
    {0x0807, "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss", "", ""},
    {0x0C07, "dd.MM.yyyy", "dddd, dd. MMMM yyyy", "HH:mm:ss", "", ""},
    {0x040C, "dd/MM/yyyy", "dddd d MMMM yyyy", "HH:mm:ss", "", ""},
    {0x080C, "d/MM/yyyy", "dddd d MMMM yyyy", "H:mm:ss", "", ""},
    {0x0C0C, "yyyy-MM-dd", "d MMMM, yyyy", "HH:mm:ss", "", ""},
    {0x100C, "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss", "", ""},
    {0x0410, "dd/MM/yyyy", "dddd d MMMM yyyy", "H.mm.ss", "", ""},
    {0x0810, "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss", "", ""},
    {0x040A, "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", "H:mm:ss", "", ""},
    {0x0C0A, "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", "H:mm:ss", "", ""},
    {0x080A, "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", "hh:mm:ss tt", "a.m.", "p.m."},
};

// Matches on the primary language only, so 0x0809 and 0x0C09 both get the English names; a
// language not listed gets English too.
const LanguageNames& NamesFor(LCID lcid) {
    for (const auto& n : kNames)
        if (n.primaryLanguage == PRIMARYLANGID(LANGIDFROMLCID(lcid))) return n;
    return kNames[0];
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Checks the date fields within SYSTEMTIME's years 1601 to 30827; wDayOfWeek is not checked, as
// the formatters compute the day themselves. 2000-02-29 passes, 1900-02-29 does not.
bool IsValidDate(const SYSTEMTIME& t) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
    int days = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeapYear(t.wYear) ? 1 : 0);
    return t.wDay <= days;
}

bool IsValidTime(const SYSTEMTIME& t) {
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// Sakamoto's method: Sunday is 0, as SYSTEMTIME counts.
int DayOfWeek(int year, int month, int day) {
    // Example 2000-01-01: January moves the year to 1999, and 1999 + 499 - 19 + 4 + 0 + 1 = 2484,
    // which is 6 mod 7, a Saturday.
    static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// A picture is literal text, quoted text and runs of one picture letter; a field that a flag leaves
// out takes the literal text before it along, so that "h:mm:ss" without seconds reads "h:mm".
struct Piece {
    // True for a run of a picture letter, which letter and count then describe; false for literal
    // text, held in text.
    bool field;
    char letter;
    size_t count;
    std::string text;
};

// Adjacent literal characters, quoted or not, merge into one piece, and a run of a letter becomes
// one field: "dd' de 'MMMM" gives d with count 2, " de ", M with count 4. Characters not in
// letters are literal text.
std::vector<Piece> SplitPicture(std::string_view picture, std::string_view letters) {
    std::vector<Piece> pieces;
    auto literal = [&](char c) {
        if (pieces.empty() || pieces.back().field) pieces.push_back({false, 0, 0, {}});
        pieces.back().text += c;
    };
    for (size_t i = 0; i < picture.size();) {
        char c = picture[i];
        // Inside quotes, '' is one literal quote; a quote with no closing partner runs the quoted
        // text to the end of the picture.
        if (c == '\'') {
            ++i;
            while (i < picture.size()) {
                if (picture[i] == '\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        literal('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                literal(picture[i++]);
            }
            continue;
        }
        if (letters.find(c) != std::string_view::npos) {
            size_t run = 1;
            while (i + run < picture.size() && picture[i + run] == c)
                ++run;
            pieces.push_back({true, c, run, {}});
            i += run;
            continue;
        }
        literal(c);
        ++i;
    }
    return pieces;
}

// Pads with zeros to width and never cuts: Number(5, 2) is "05", Number(5, 1) is "5", Number(2024,
// 1) is "2024".
std::string Number(unsigned value, size_t width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", static_cast<int>(width), value);
    return text;
}

// The count includes the terminator; size 0 asks for it, and a buffer too small fails with
// ERROR_INSUFFICIENT_BUFFER and nothing written.
int CopyResult(const std::string& text, LPSTR buffer, int size) {
    int need = static_cast<int>(text.size()) + 1;
    if (size == 0) return need;
    if (size < need) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return need;
}

} // namespace

// Compares only the low 16 bits, the language id, so sort bits in lcid do not matter; nullptr for
// a locale outside kPictures, which both formatters report as ERROR_INVALID_PARAMETER.
const DatePictures* FindDatePictures(LCID lcid) {
    for (const auto& p : kPictures)
        if (p.lcid == (lcid & 0xFFFF)) return &p;
    return nullptr;
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

// Checks run before any formatting: buffer arguments, flags, the locale and then the date; a null
// date formats the local time.
int WINAPI GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR buffer,
                          int size) {
    if (size < 0 || (size > 0 && !buffer)) return Fail(ERROR_INVALID_PARAMETER, 0);
    const DWORD kKnownFlags = DATE_SHORTDATE | DATE_LONGDATE | LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
    if (flags & ~kKnownFlags) return Fail(ERROR_INVALID_FLAGS, 0);
    // A caller's picture and DATE_SHORTDATE or DATE_LONGDATE exclude each other; with neither flag
    // nor picture the short date is used.
    if (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) return Fail(ERROR_INVALID_FLAGS, 0);
    if ((flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE)) return Fail(ERROR_INVALID_FLAGS, 0);
    LCID lcid = ResolveLocale(locale);
    const DatePictures* pictures = FindDatePictures(lcid);
    if (!pictures) return Fail(ERROR_INVALID_PARAMETER, 0);
    SYSTEMTIME t;
    if (date)
        t = *date;
    else
        GetLocalTime(&t);
    // Only the date fields are checked, so the time fields may hold anything here.
    if (!IsValidDate(t)) return Fail(ERROR_INVALID_PARAMETER, 0);
    std::string_view picture = format                    ? format
                               : (flags & DATE_LONGDATE) ? pictures->longDate
                                                         : pictures->shortDate;

    const LanguageNames& names = NamesFor(lcid);
    const int dayOfWeek = DayOfWeek(t.wYear, t.wMonth, t.wDay);
    std::string text;
    // Only d, M, y and g are fields in a date picture; any other letter, h included, is copied as
    // text.
    for (const Piece& p : SplitPicture(picture, "dMyg")) {
        if (!p.field) {
            text += p.text;
            continue;
        }
        switch (p.letter) {
        // d and dd are the day number, ddd the abbreviated weekday, four or more the full weekday;
        // the weekday comes from DayOfWeek, not from wDayOfWeek.
        case 'd':
            if (p.count <= 2)
                text += Number(t.wDay, p.count);
            else
                text += Utf16ToAnsi(
                    Utf8ToUtf16(p.count == 3 ? names.abbreviatedDays[dayOfWeek] : names.days[dayOfWeek]));
            break;
        case 'M':
            if (p.count <= 2)
                text += Number(t.wMonth, p.count);
            else
                text += Utf16ToAnsi(Utf8ToUtf16(p.count == 3 ? names.abbreviatedMonths[t.wMonth - 1]
                                                             : names.months[t.wMonth - 1]));
            break;
        case 'y':
            // y and yy give the last two digits, 2005 as "5" and "05"; three or more give the
            // whole year.
            if (p.count <= 2)
                text += Number(t.wYear % 100, p.count);
            else
                text += Number(t.wYear, 1);
            break;
        // Any run of g gives the same era text.
        case 'g':
            text += "A.D.";
            break;
        }
    }
    return CopyResult(text, buffer, size);
}

// Checks run in the same order as in GetDateFormatA, except that LOCALE_NOUSEROVERRIDE with a
// caller's picture fails here; a null time formats the local time, and only the time fields are
// checked.
int WINAPI GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer,
                          int size) {
    if (size < 0 || (size > 0 && !buffer)) return Fail(ERROR_INVALID_PARAMETER, 0);
    const DWORD kKnownFlags = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER |
                              TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
    if (flags & ~kKnownFlags) return Fail(ERROR_INVALID_FLAGS, 0);
    if (format && (flags & LOCALE_NOUSEROVERRIDE)) return Fail(ERROR_INVALID_FLAGS, 0);
    const DatePictures* pictures = FindDatePictures(ResolveLocale(locale));
    if (!pictures) return Fail(ERROR_INVALID_PARAMETER, 0);
    SYSTEMTIME t;
    if (time)
        t = *time;
    else
        GetLocalTime(&t);
    if (!IsValidTime(t)) return Fail(ERROR_INVALID_PARAMETER, 0);
    std::string_view picture = format ? format : pictures->time;

    // Which fields the flags remove: minutes with TIME_NOMINUTESORSECONDS, seconds with either of
    // the two, the marker when there is no marker or the clock is forced to 24 hours.
    auto dropped = [&](const Piece& p) {
        switch (p.letter) {
        case 'm':
            return (flags & TIME_NOMINUTESORSECONDS) != 0;
        case 's':
            return (flags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS)) != 0;
        case 't':
            return (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) != 0;
        default:
            return false;
        }
    };
    std::vector<Piece> pieces = SplitPicture(picture, "hHmst");
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        if (!p.field) {
            // A separator belongs to the field after it: it goes when that field goes.
            if (i + 1 < pieces.size() && dropped(pieces[i + 1]) && i > 0) continue;
            text += p.text;
            continue;
        }
        if (dropped(p)) continue;
        // Any count of two or more pads to two digits, so hhh acts as hh.
        const size_t width = p.count >= 2 ? 2 : 1;
        switch (p.letter) {
        case 'h':
            // With TIME_FORCE24HOURFORMAT, h prints 0 to 23 like H; otherwise 0 becomes 12 and 13
            // becomes 1.
            if (flags & TIME_FORCE24HOURFORMAT)
                text += Number(t.wHour, width);
            else
                text += Number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, width);
            break;
        case 'H':
            text += Number(t.wHour, width);
            break;
        case 'm':
            text += Number(t.wMinute, width);
            break;
        case 's':
            text += Number(t.wSecond, width);
            break;
        case 't': {
            // A single t gives the marker's first character, "A" for "AM"; locales with empty
            // markers print nothing.
            std::string marker = t.wHour < 12 ? pictures->am : pictures->pm;
            text += p.count == 1 ? marker.substr(0, 1) : marker;
            break;
        }
        }
    }
    return CopyResult(text, buffer, size);
}

} // extern "C"
