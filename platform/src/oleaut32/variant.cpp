// VariantChangeType: Automation's coercions between the types script passes (empty, null, numbers,
// booleans, strings, dates, errors and objects), with the locale's separators and date pictures for
// text.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kernel32/locale.h"
#include "kernel32/text.h"
#include "ole32/com_internal.h"

namespace veyra::platform::detail {

// These are the types carried through Number: the integers, the reals, dates as days, and booleans
// as 0 or -1.
bool IsNumeric(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

namespace {

constexpr double kMinDate = -657434.0;         // 0100-01-01
constexpr double kMaxDate = 2958465.999994213; // 9999-12-31 23:59:59
// Two-digit years below this are of the 2000s, the others of the 1900s, as Automation reads them.
constexpr int kTwoDigitYearPivot = 30;

// A number on its way between types: exact while it is an integer, a double otherwise. An integer is
// kept as a sign and a magnitude, so that both ends of VT_I8 and of VT_UI8 pass exactly.
struct Number {
    // negative and magnitude hold the value while isInteger is true; real holds it otherwise.
    bool isInteger = true;
    bool negative = false;
    uint64_t magnitude = 0;
    double real = 0;

    static Number Signed(int64_t value) {
        Number n;
        n.negative = value < 0;
        // Negating in unsigned arithmetic turns INT64_MIN into magnitude 2^63 without signed
        // overflow.
        n.magnitude = n.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        return n;
    }
    static Number Unsigned(uint64_t value) {
        Number n;
        n.magnitude = value;
        return n;
    }
    static Number Real(double value) {
        Number n;
        n.isInteger = false;
        n.real = value;
        return n;
    }
    bool IsZero() const { return isInteger ? magnitude == 0 : real == 0; }
    double AsDouble() const {
        if (!isInteger) return real;
        const double d = static_cast<double>(magnitude);
        return negative ? -d : d;
    }
};

// Unsigned types narrower than 64 bits fit in Signed. A true VT_BOOL becomes -1, and any type not
// listed reads as integer zero.
Number NumberOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1:
        return Number::Signed(v.cVal);
    case VT_UI1:
        return Number::Signed(v.bVal);
    case VT_I2:
        return Number::Signed(v.iVal);
    case VT_UI2:
        return Number::Signed(v.uiVal);
    case VT_I4:
        return Number::Signed(v.lVal);
    case VT_UI4:
        return Number::Signed(v.ulVal);
    case VT_INT:
        return Number::Signed(v.intVal);
    case VT_UINT:
        return Number::Signed(v.uintVal);
    case VT_I8:
        return Number::Signed(v.llVal);
    case VT_UI8:
        return Number::Unsigned(v.ullVal);
    case VT_BOOL:
        return Number::Signed(v.boolVal ? -1 : 0);
    case VT_R4:
        return Number::Real(v.fltVal);
    case VT_R8:
        return Number::Real(v.dblVal);
    case VT_DATE:
        return Number::Real(v.date);
    default:
        return Number{};
    }
}

// Integers are rounded half to even, as Automation rounds; out of range is an overflow. The range is
// given as the most negative value's magnitude and the largest value.
HRESULT ToInteger(const Number& n, uint64_t lowMagnitude, uint64_t high, Number& out) {
    Number whole = n;
    if (!n.isInteger) {
        if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
        const double rounded = std::nearbyint(n.real); // the default rounding is to nearest, ties to even
        // Magnitudes of 2^64 and above do not fit uint64_t, so they overflow before the cast.
        if (std::fabs(rounded) >= 18446744073709551616.0) return DISP_E_OVERFLOW;
        whole.isInteger = true;
        whole.negative = rounded < 0;
        whole.magnitude = static_cast<uint64_t>(std::fabs(rounded));
    }
    // Zero is never negative, so it passes even a range whose lowMagnitude is 0.
    if (whole.magnitude == 0) whole.negative = false;
    // For VT_I1 (low 128, high 127): 2.5 rounds to 2 and passes, -128 passes, and 127.5 rounds to
    // 128, which is above 127 and overflows.
    if (whole.negative ? whole.magnitude > lowMagnitude : whole.magnitude > high) return DISP_E_OVERFLOW;
    out = whole;
    return S_OK;
}

// The value of an integer known to be in range of the target.
int64_t AsSigned(const Number& n) {
    // 0 - magnitude wraps in unsigned arithmetic, so magnitude 2^63 converts to INT64_MIN.
    return n.negative ? static_cast<int64_t>(0 - n.magnitude) : static_cast<int64_t>(n.magnitude);
}

// The value field is written even when the range check fails, but out.vt is set only on success,
// and the failure is returned.
HRESULT FromNumber(const Number& n, VARTYPE vt, VARIANT& out) {
    constexpr uint64_t kI64Low = uint64_t{1} << 63;
    Number i;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_I1:
        hr = ToInteger(n, 128, 127, i);
        out.cVal = static_cast<CHAR>(AsSigned(i));
        break;
    case VT_UI1:
        hr = ToInteger(n, 0, 255, i);
        out.bVal = static_cast<BYTE>(i.magnitude);
        break;
    case VT_I2:
        hr = ToInteger(n, 32768, 32767, i);
        out.iVal = static_cast<SHORT>(AsSigned(i));
        break;
    case VT_UI2:
        hr = ToInteger(n, 0, 65535, i);
        out.uiVal = static_cast<USHORT>(i.magnitude);
        break;
    case VT_I4:
    case VT_INT:
        // VT_INT shares VT_I4's 32-bit range and its lVal field.
        hr = ToInteger(n, uint64_t{1} << 31, INT32_MAX, i);
        out.lVal = static_cast<LONG>(AsSigned(i));
        break;
    case VT_UI4:
    case VT_UINT:
        hr = ToInteger(n, 0, UINT32_MAX, i);
        out.ulVal = static_cast<ULONG>(i.magnitude);
        break;
    case VT_I8:
        hr = ToInteger(n, kI64Low, INT64_MAX, i);
        out.llVal = AsSigned(i);
        break;
    case VT_UI8:
        hr = ToInteger(n, 0, UINT64_MAX, i);
        out.ullVal = i.magnitude;
        break;
    case VT_R4: {
        double d = n.AsDouble();
        // Infinity and NaN pass into the float unchanged; only finite values beyond the float
        // maximum overflow.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
        break;
    }
    case VT_R8:
        // No check here: every Number has a double, and integers above 2^53 round to the nearest
        // one.
        out.dblVal = n.AsDouble();
        break;
    case VT_DATE: {
        double d = n.AsDouble();
        // The range test is negated so that NaN also fails it and overflows.
        if (!(d >= kMinDate && d <= kMaxDate)) return DISP_E_OVERFLOW;
        out.date = d;
        break;
    }
    case VT_BOOL:
        // Any non-zero value, 0.5 included, becomes VARIANT_TRUE.
        out.boolVal = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) return hr;
    out.vt = vt;
    return S_OK;
}

std::string LocaleText(LCID lcid, LCTYPE type, const char* fallback) {
    char text[64];
    // A failed lookup, including a value too long for the 64-character buffer, gives the fallback.
    if (GetLocaleInfoA(lcid, type, text, sizeof text) <= 0) return fallback;
    return text;
}

// ---- numbers as text ----

std::string FormatInteger(const Number& n) {
    char text[32];
    // The sign and magnitude are printed separately, so INT64_MIN and UINT64_MAX come out exact.
    std::snprintf(text, sizeof text, "%s%llu", n.negative ? "-" : "", static_cast<unsigned long long>(n.magnitude));
    return text;
}

// Fifteen significant digits for a double (seven for a float), with an exponent only for numbers too
// large or too small to write out, and the locale's decimal separator.
std::string FormatReal(double value, int digits, LCID lcid) {
    char text[64];
    // %G switches to an exponent when the exponent is below -4 or at least the digit count, and
    // drops trailing zeros: with 15 digits, 0.1 gives "0.1" and 1e20 gives "1E+20".
    std::snprintf(text, sizeof text, "%.*G", digits, value);
    std::string out = text;
    const std::string decimal = LocaleText(lcid, LOCALE_SDECIMAL, ".");
    // %G writes at most one '.', and it is replaced by the locale's separator, which may be longer
    // than one character.
    if (size_t dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, decimal);
    return out;
}

HRESULT DateText(DATE date, LCID lcid, std::string& out) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) return DISP_E_OVERFLOW;
    char dateText[80] = "", timeText[80] = "";
    // A whole part of zero means there is no date part, and midnight means there is no time part.
    // For example, 1.5 is 31 December 1899 at 12:00:00 and is shown with both.
    const bool hasDate = std::trunc(date) != 0;
    const bool hasTime = st.wHour || st.wMinute || st.wSecond;
    // A locale without date and time pictures makes no text: that is an invalid argument, as Windows
    // answers for a locale it does not know, not an empty success.
    if ((hasDate || !hasTime) && !GetDateFormatA(lcid, DATE_SHORTDATE, &st, nullptr, dateText, sizeof dateText))
        return E_INVALIDARG;
    if ((hasTime || !hasDate) && !GetTimeFormatA(lcid, 0, &st, nullptr, timeText, sizeof timeText))
        return E_INVALIDARG;
    // A date alone, a time alone, or both; the zero date is midnight of 30 December 1899, shown as a time.
    if (hasDate && hasTime)
        out = std::string(dateText) + " " + timeText;
    else if (hasDate)
        out = dateText;
    else
        out = timeText;
    return S_OK;
}

// Numbers become text. Booleans read True/False only under VARIANT_ALPHABOOL or VARIANT_LOCALBOOL
// and -1/0 otherwise; VT_EMPTY gives an empty string.
HRESULT ToText(const VARIANT& v, LCID lcid, USHORT flags, std::u16string& out) {
    std::string text;
    switch (v.vt) {
    case VT_EMPTY:
        break;
    case VT_BOOL:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            text = v.boolVal ? "True" : "False";
        else
            text = v.boolVal ? "-1" : "0";
        break;
    case VT_R4:
        // A float keeps seven significant digits and a double fifteen.
        text = FormatReal(v.fltVal, 7, lcid);
        break;
    case VT_R8:
        text = FormatReal(v.dblVal, 15, lcid);
        break;
    case VT_DATE:
        if (HRESULT hr = DateText(v.date, lcid, text); FAILED(hr)) return hr;
        break;
    default:
        if (!IsNumeric(v.vt)) return DISP_E_TYPEMISMATCH;
        text = FormatInteger(NumberOf(v));
        break;
    }
    out = AnsiToUtf16(text);
    return S_OK;
}

// ---- text as numbers ----

bool IsBlank(char16_t c) {
    // 0xA0 is the no-break space.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0;
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only A to Z are folded, on both sides; every other character must match exactly.
bool EqualsAsciiNoCase(std::u16string_view s, std::string_view ascii) {
    if (s.size() != ascii.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        char a = ascii[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (c != static_cast<char16_t>(a)) return false;
    }
    return true;
}

// A number as Automation reads one: blanks around it, a sign, "&H" hexadecimal or "&O" octal, the
// locale's thousands separators between the digits of the whole part, its decimal separator, and an
// exponent.
HRESULT ParseNumber(std::u16string_view text, LCID lcid, Number& out) {
    std::u16string_view s = Trim(text);
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    // "&HFF" gives 255 and "&O17" gives 15; no sign or separator is allowed after the prefix.
    // Because of the size test, "&H" alone falls to the decimal path, where it fails.
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
        const unsigned base = (s[1] == u'H' || s[1] == u'h') ? 16 : 8;
        uint64_t value = 0;
        for (char16_t c : s.substr(2)) {
            unsigned digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (base == 16 && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (base == 16 && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return DISP_E_TYPEMISMATCH;
            // This rejects 8 and 9 in octal.
            if (digit >= base) return DISP_E_TYPEMISMATCH;
            value = value * base + digit;
            // The check runs after each digit, so the value stays within 32 bits before the next
            // multiply and cannot wrap; "&HFFFFFFFF" reads as 4294967295.
            if (value > UINT32_MAX) return DISP_E_OVERFLOW;
        }
        out = Number::Unsigned(value);
        return S_OK;
    }
    const std::u16string decimal = AnsiToUtf16(LocaleText(lcid, LOCALE_SDECIMAL, "."));
    const std::u16string thousand = AnsiToUtf16(LocaleText(lcid, LOCALE_STHOUSAND, ","));
    std::string ascii; // the number in the C locale's form, for strtod
    size_t i = 0;
    if (s[i] == u'+' || s[i] == u'-') ascii += static_cast<char>(s[i++]);
    bool digits = false, fraction = false, exponent = false;
    while (i < s.size()) {
        char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            ascii += static_cast<char>(c);
            digits = true;
            ++i;
        } else if (!fraction && !exponent && digits && !thousand.empty() &&
                   s.substr(i, thousand.size()) == thousand) {
            i += thousand.size();
        } else if (!fraction && !exponent && !decimal.empty() && s.substr(i, decimal.size()) == decimal) {
            ascii += '.';
            fraction = true;
            i += decimal.size();
        } else if (!exponent && digits && (c == u'e' || c == u'E')) {
            ascii += 'e';
            exponent = true;
            ++i;
            if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
            if (i >= s.size() || s[i] < u'0' || s[i] > u'9') return DISP_E_TYPEMISMATCH;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    }
    if (!digits) return DISP_E_TYPEMISMATCH;
    if (!fraction && !exponent) {
        // A whole number is read exactly as far as 64 bits go, so that every VT_I8 and VT_UI8 this
        // platform writes as text reads back; beyond that it is a double, which overflows the integers.
        const bool negative = ascii[0] == '-';
        uint64_t magnitude = 0;
        bool exact = true;
        for (char c : ascii) {
            if (c < '0' || c > '9') continue;
            const unsigned digit = static_cast<unsigned>(c - '0');
            // The test stops before magnitude * 10 + digit would pass UINT64_MAX.
            // "18446744073709551615" stays exact, while one more digit sends the text to strtod.
            if (magnitude > (UINT64_MAX - digit) / 10) {
                exact = false;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (exact) {
            out = Number::Unsigned(magnitude);
            // "-0" gives a zero that is not negative.
            out.negative = negative && magnitude != 0;
            return S_OK;
        }
    }
    double value = std::strtod(ascii.c_str(), nullptr);
    // A result beyond the double range comes back infinite and is an overflow.
    if (!std::isfinite(value)) return DISP_E_OVERFLOW;
    out = Number::Real(value);
    return S_OK;
}

// Accepts true/false, with or without #...#, in any case. Otherwise any number is accepted, zero
// giving false and anything else true, and every other failure, overflow included, is a type
// mismatch.
HRESULT ParseBool(std::u16string_view text, LCID lcid, VARIANT_BOOL& out) {
    std::u16string_view s = Trim(text);
    if (EqualsAsciiNoCase(s, "true") || EqualsAsciiNoCase(s, "#true#")) {
        out = VARIANT_TRUE;
        return S_OK;
    }
    if (EqualsAsciiNoCase(s, "false") || EqualsAsciiNoCase(s, "#false#")) {
        out = VARIANT_FALSE;
        return S_OK;
    }
    Number n;
    if (HRESULT hr = ParseNumber(s, lcid, n); FAILED(hr)) return DISP_E_TYPEMISMATCH;
    out = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

// ---- text as dates ----

struct Cursor {
    // A read position over trimmed text; each reader advances i only past what it accepts.
    std::u16string_view s;
    size_t i = 0;

    void SkipBlanks() {
        while (i < s.size() && IsBlank(s[i]))
            ++i;
    }
    bool Done() const { return i >= s.size(); }
    // Reads up to maxDigits digits. When there are none it returns nullopt and leaves i unchanged.
    std::optional<int> Digits(size_t maxDigits) {
        size_t start = i;
        int value = 0;
        while (i < s.size() && i - start < maxDigits && s[i] >= u'0' && s[i] <= u'9')
            value = value * 10 + (s[i++] - u'0');
        if (i == start) return std::nullopt;
        return value;
    }
    bool Take(char16_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

// The order of day, month and year in the locale's short date picture ("M/d/yyyy" gives MDY).
std::string DateOrder(LCID lcid) {
    // Letters are taken in first-seen order: "dd.MM.yyyy" gives DMY and "yyyy-MM-dd" gives YMD. A
    // picture lacking any of the three falls back to MDY.
    const std::string picture = LocaleText(lcid, LOCALE_SSHORTDATE, "M/d/yyyy");
    std::string order;
    for (char c : picture) {
        char part = c == 'M' ? 'M' : c == 'd' ? 'D' : c == 'y' ? 'Y' : 0;
        if (part && order.find(part) == std::string::npos) order += part;
    }
    return order.size() == 3 ? order : "MDY";
}

// A date and a time as the locale writes them (or as ISO 8601 writes them), either alone.
HRESULT ParseDate(std::u16string_view text, LCID lcid, DATE& out) {
    Cursor c{Trim(text)};
    if (c.s.empty()) return DISP_E_TYPEMISMATCH;
    SYSTEMTIME st{};
    // Parsing starts from the zero date, so a time alone becomes a fraction of day 0.
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
    bool haveDate = false;
    // A date: three numbers with '/', '-' or '.' between them, or year first when it has four digits.
    size_t save = c.i;
    // Up to four digits are read, so a year written first can be recognised by its length.
    auto first = c.Digits(4);
    const size_t firstDigits = c.i - save;
    if (first && !c.Done() && (c.s[c.i] == u'/' || c.s[c.i] == u'-' || c.s[c.i] == u'.')) {
        const char16_t separator = c.s[c.i++];
        auto second = c.Digits(2);
        // The second separator must match the first, so "1/2-2003" fails.
        if (!second || !c.Take(separator)) return DISP_E_TYPEMISMATCH;
        size_t thirdStart = c.i;
        auto third = c.Digits(4);
        if (!third) return DISP_E_TYPEMISMATCH;
        const bool thirdIsLongYear = c.i - thirdStart > 2;
        int year, month, day;
        // A first number of more than two digits is a year, and the date is read as year-month-day
        // whatever the locale, as in "2003-12-31".
        if (firstDigits > 2) {
            year = *first;
            month = *second;
            day = *third;
        } else {
            const std::string order = DateOrder(lcid);
            int values[3] = {*first, *second, *third};
            int y = 0, m = 0, d = 0;
            for (int k = 0; k < 3; ++k) {
                if (order[k] == 'Y')
                    y = values[k];
                else if (order[k] == 'M')
                    m = values[k];
                else
                    d = values[k];
            }
            year = y;
            month = m;
            day = d;
            // Only a year that comes last and has at most two digits is widened: under MDY,
            // "1/2/29" is 2029 and "1/2/30" is 1930, while "1/2/0029" stays year 29.
            if (order[2] == 'Y' && !thirdIsLongYear && year < 100)
                year += year < kTwoDigitYearPivot ? 2000 : 1900;
        }
        st.wYear = static_cast<WORD>(year);
        st.wMonth = static_cast<WORD>(month);
        st.wDay = static_cast<WORD>(day);
        haveDate = true;
        c.SkipBlanks();
        // An ISO 'T' between the date and the time is skipped.
        if (!c.Done() && (c.s[c.i] == u'T' || c.s[c.i] == u't')) ++c.i;
    } else {
        // Not a date: the cursor goes back so that the text is read as a time.
        c.i = save;
    }
    c.SkipBlanks();
    if (!c.Done()) {
        // A time is hour:minute with an optional :second, each at most two digits.
        auto hour = c.Digits(2);
        if (!hour || !c.Take(u':')) return DISP_E_TYPEMISMATCH;
        auto minute = c.Digits(2);
        if (!minute) return DISP_E_TYPEMISMATCH;
        int second = 0;
        if (c.Take(u':')) {
            auto s = c.Digits(2);
            if (!s) return DISP_E_TYPEMISMATCH;
            second = *s;
        }
        c.SkipBlanks();
        int h = *hour;
        if (!c.Done()) {
            const std::u16string rest(c.s.substr(c.i));
            const std::u16string am = AnsiToUtf16(LocaleText(lcid, LOCALE_S1159, "AM"));
            const std::u16string pm = AnsiToUtf16(LocaleText(lcid, LOCALE_S2359, "PM"));
            // The suffix must be AM or PM in any case, or exactly the locale's own designators;
            // any other text after the time fails.
            const bool isAm = EqualsAsciiNoCase(rest, "am") || (!am.empty() && rest == am);
            const bool isPm = EqualsAsciiNoCase(rest, "pm") || (!pm.empty() && rest == pm);
            if (!isAm && !isPm) return DISP_E_TYPEMISMATCH;
            if (h < 1 || h > 12) return DISP_E_TYPEMISMATCH;
            // 12 AM becomes hour 0, 12 PM stays 12, and 1 PM becomes 13.
            h = (h % 12) + (isPm ? 12 : 0);
            c.i = c.s.size();
        }
        // Hour, minute and second are range-checked here; month and day are left to
        // SystemTimeToVariantTime, whose failure is a type mismatch.
        if (h > 23 || *minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
        st.wHour = static_cast<WORD>(h);
        st.wMinute = static_cast<WORD>(*minute);
        st.wSecond = static_cast<WORD>(second);
    } else if (!haveDate) {
        return DISP_E_TYPEMISMATCH;
    }
    if (!SystemTimeToVariantTime(&st, &out)) return DISP_E_TYPEMISMATCH;
    return S_OK;
}

HRESULT FromText(BSTR text, VARTYPE vt, LCID lcid, VARIANT& out) {
    const std::u16string_view s = BstrView(text);
    switch (vt) {
    case VT_BOOL: {
        VARIANT_BOOL b;
        if (HRESULT hr = ParseBool(s, lcid, b); FAILED(hr)) return hr;
        out.vt = VT_BOOL;
        out.boolVal = b;
        return S_OK;
    }
    case VT_DATE: {
        DATE d;
        // Date text is tried first, then a number of days, which FromNumber holds to the DATE
        // range.
        if (SUCCEEDED(ParseDate(s, lcid, d))) {
            out.vt = VT_DATE;
            out.date = d;
            return S_OK;
        }
        // A number is a date too.
        Number n;
        // For a date target, any parse failure, overflow included, becomes a type mismatch.
        if (HRESULT hr = ParseNumber(s, lcid, n); FAILED(hr)) return DISP_E_TYPEMISMATCH;
        return FromNumber(n, VT_DATE, out);
    }
    default: {
        Number n;
        // For the other targets, ParseNumber's own failure is kept, so overflow stays
        // DISP_E_OVERFLOW.
        if (HRESULT hr = ParseNumber(s, lcid, n); FAILED(hr)) return hr;
        return FromNumber(n, vt, out);
    }
    }
}

// The targets Coerce can produce, checked with VT_ARRAY stripped by the caller.
bool IsSupportedTarget(VARTYPE vt) {
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN ||
           vt == VT_ERROR || IsNumeric(vt);
}

HRESULT Coerce(const VARIANT& in, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out, int depth);

// An object's value is its default member, read as a property.
HRESULT ValueOf(IDispatch* object, LCID lcid, VARIANT& value) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    value.vt = VT_EMPTY;
    // No arguments are passed. Both property get and method are allowed, so a default method also
    // answers.
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none,
                                &value, nullptr, nullptr);
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

HRESULT Coerce(const VARIANT& in, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out, int depth) {
    out.vt = VT_EMPTY;
    // Equal types are copied through VariantCopy, array types among them; every other pair is
    // decided by the source type below.
    if (in.vt == vt) return VariantCopy(&out, &in);
    if ((in.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    // Any value, an object included, coerces to VT_EMPTY, but only VT_EMPTY coerces to VT_NULL.
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_NULL) {
        if (in.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    switch (in.vt) {
    case VT_EMPTY:
        switch (vt) {
        case VT_BSTR:
            out.bstrVal = AllocBstr(u"");
            if (!out.bstrVal) return E_OUTOFMEMORY;
            out.vt = VT_BSTR;
            return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            out.punkVal = nullptr;
            out.vt = vt;
            return S_OK;
        case VT_ERROR:
            return DISP_E_TYPEMISMATCH;
        default:
            // Empty acts as zero: numbers get 0, VT_BOOL gets VARIANT_FALSE, and VT_DATE gets the
            // zero date.
            return FromNumber(Number{}, vt, out);
        }
    case VT_NULL:
    case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (!in.punkVal) {
                out.punkVal = nullptr;
                out.vt = vt;
                return S_OK;
            }
            void* itf = nullptr;
            // The reference QueryInterface adds is the one out owns.
            HRESULT hr = in.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &itf);
            if (FAILED(hr)) return hr;
            out.punkVal = static_cast<IUnknown*>(itf);
            out.vt = vt;
            return S_OK;
        }
        // An object converts through its default value only when it is a non-null IDispatch and
        // VARIANT_NOVALUEPROP is not set. Only one level is allowed: a value that is itself an
        // object is not unwrapped again.
        if (in.vt == VT_UNKNOWN || !in.pdispVal || (flags & VARIANT_NOVALUEPROP) || depth > 0)
            return DISP_E_TYPEMISMATCH;
        {
            VARIANT value;
            if (HRESULT hr = ValueOf(in.pdispVal, lcid, value); FAILED(hr)) return hr;
            HRESULT hr = Coerce(value, lcid, flags, vt, out, depth + 1);
            VariantClear(&value);
            return hr;
        }
    case VT_BSTR:
        // Text goes to numbers, dates and booleans only.
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
        return FromText(in.bstrVal, vt, lcid, out);
    default:
        if (!IsNumeric(in.vt)) return DISP_E_TYPEMISMATCH;
        if (vt == VT_BSTR) {
            std::u16string text;
            if (HRESULT hr = ToText(in, lcid, flags, text); FAILED(hr)) return hr;
            out.bstrVal = AllocBstr(text);
            if (!out.bstrVal) return E_OUTOFMEMORY;
            out.vt = VT_BSTR;
            return S_OK;
        }
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
        // Numbers, dates and booleans convert among themselves through Number, with FromNumber's
        // range checks.
        return FromNumber(NumberOf(in), vt, out);
    }
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    // VT_BYREF targets are refused outright. An array target passes here, but Coerce copies it
    // only when src has the same array type and refuses it otherwise.
    if ((vt & VT_BYREF) || !IsSupportedTarget(vt & ~VT_ARRAY)) return DISP_E_BADVARTYPE;
    // A reference is read through; the copy also keeps src whole when dest is src.
    VARIANT value;
    value.vt = VT_EMPTY;
    if (HRESULT hr = VariantCopyInd(&value, src); FAILED(hr)) return hr;
    VARIANT result;
    HRESULT hr = Coerce(value, ResolveLocale(lcid), flags, vt, result, 0);
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    // dest is cleared only after the coercion succeeds, so a failed conversion leaves dest as it
    // was. If clearing dest fails, the result is freed and that failure is returned.
    if (HRESULT cleared = VariantClear(dest); FAILED(cleared)) {
        VariantClear(&result);
        return cleared;
    }
    *dest = result;
    return S_OK;
}

} // extern "C"
