// Owned texts and dates.

#include "baseob.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <new>

#include <platform/byte_codec.h>

#include "lxvcont_internal.h"

namespace {

// A read leaves this much room past the stored bytes, so that a text that lacks its zero byte still
// ends inside the buffer.
constexpr LONG kReadSlack = 40;

char* CopyText(const char* text, size_t length) {
    char* copy = new (std::nothrow) char[length + 1];
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

bool ParseDigits(const char*& p, int minDigits, int maxDigits, int& value) {
    int n = 0;
    value = 0;
    while (n < maxDigits && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        ++p;
        ++n;
    }
    return n >= minDigits && !(*p >= '0' && *p <= '9');
}

} // namespace

bool ReadDword(ZFile* file, DWORD& value) {
    BYTE bytes[4];
    if (file->Read(bytes, 4) <= 0) return false;
    value = veyra::bytes::DecodeFixed32(bytes);
    return true;
}

bool WriteDword(ZFile* file, DWORD value) {
    BYTE bytes[4];
    veyra::bytes::EncodeFixed32(bytes, value);
    return file->Write(bytes, 4, 1) > 0;
}

bool ReadLong(ZFile* file, LONG& value) {
    DWORD v = 0;
    if (!ReadDword(file, v)) return false;
    value = static_cast<LONG>(v);
    return true;
}

bool WriteLong(ZFile* file, LONG value) {
    return WriteDword(file, static_cast<DWORD>(value));
}

// ---- tkString ----

tkString::tkString() = default;

tkString::tkString(const char* text) {
    Set(text);
}

tkString::tkString(const tkString& other) {
    *this = other;
}

tkString::~tkString() {
    delete[] m_text;
}

tkString& tkString::operator=(const tkString& other) {
    if (this == &other) return *this;
    delete[] m_text;
    m_text = nullptr;
    m_length = 0;
    // A text read from a stream may hold fewer characters than its length says; the copy keeps both.
    if (other.m_length > 0 && other.m_text) {
        m_text = new (std::nothrow) char[static_cast<size_t>(other.m_length) + 1];
        if (!m_text) {
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return *this;
        }
        std::memcpy(m_text, other.m_text, static_cast<size_t>(other.m_length));
        m_text[other.m_length] = '\0';
        m_length = other.m_length;
    }
    return *this;
}

tkString& tkString::operator=(const char* text) {
    Set(text);
    return *this;
}

void tkString::Set(const char* text) {
    if (text == m_text && text) return;
    char* old = m_text;
    m_text = nullptr;
    m_length = 0;
    if (text && *text) {
        size_t length = std::strlen(text);
        m_text = CopyText(text, length);
        if (m_text)
            m_length = static_cast<LONG>(length + 1);
        else
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
    }
    delete[] old;
}

int tkString::Compare(const tkString& other) const {
    if (!m_text && !other.m_text) return 0;
    if (!m_text) return -1;
    if (!other.m_text) return 1;
    return lstrcmpA(m_text, other.m_text);
}

int tkString::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteLong(file, m_length)) {
        VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
        return 0;
    }
    if (m_length > 0) {
        bool ok = true;
        if (m_length > 1) ok = file->Write(m_text, m_length - 1, 1) > 0;
        const char zero = '\0';
        ok = file->Write(&zero, 1, 1) > 0 && ok;
        if (!ok) {
            VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
            return 0;
        }
    }
    return 1;
}

int tkString::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    LONG length = 0;
    if (!ReadLong(file, length)) {
        VC_SET_ERROR(ERR_FILE_READ, nullptr);
        return 0;
    }
    delete[] m_text;
    m_text = nullptr;
    m_length = 0;
    if (length <= 0) return 1;
    // A length beyond the end of the stream is a damaged file, not a reason to allocate gigabytes.
    LONG size = file->GetLength();
    LONG position = file->GetPosition();
    if (size >= 0 && position >= 0 && length > size - position) {
        VC_SET_ERROR(ERR_FILE_READ, nullptr);
        return 0;
    }
    char* text = new (std::nothrow) char[static_cast<size_t>(length) + kReadSlack];
    if (!text) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    std::memset(text, 0, static_cast<size_t>(length) + kReadSlack);
    if (file->Read(text, length) <= 0) {
        delete[] text;
        VC_SET_ERROR(ERR_FILE_READ, nullptr);
        return 0;
    }
    m_text = text;
    // The stored length counts the closing zero; a text stored without one is kept whole, with the zero
    // the slack gives it, so that writing it back loses none of its characters.
    m_length = text[length - 1] == '\0' ? length : length + 1;
    return 1;
}

// ---- tkRegKey ----

namespace {
const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};
// Of a key text, only this many characters are looked at.
constexpr size_t kMaxKeyText = 779;
} // namespace

tkRegKey::tkRegKey() = default;

DWORD tkRegKey::SetMajorKey(const char* text) {
    for (const char* root : kRootNames)
        if (text && std::strcmp(text, root) == 0) {
            m_majorKey = text;
            return 0;
        }
    return ERR_BAD_MAJOR_KEY;
}

DWORD tkRegKey::SetMinorKey(const char* text) {
    m_minorKey = text;
    return 0;
}

DWORD tkRegKey::SetValueName(const char* text) {
    m_valueName = text;
    return 0;
}

DWORD tkRegKey::SetKey(const char* text) {
    if (!text || !*text) return ERR_INVALID_ARGUMENT;
    std::string key(text, strnlen(text, kMaxKeyText));
    size_t slash = key.find('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 == key.size()) return ERR_BAD_REGKEY_TEXT;
    m_majorKey = key.substr(0, slash).c_str();
    m_minorKey = key.substr(slash + 1).c_str();
    return 0;
}

int tkRegKey::GetKey(char* buffer, int size) const {
    if (m_majorKey.IsEmpty() || !buffer || size <= 0) return 0;
    std::string key = m_majorKey.Get();
    if (!m_minorKey.IsEmpty()) key += std::string("\\") + m_minorKey.Get();
    size_t n = std::min(key.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, key.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

bool tkRegKey::IsValidData() const {
    return !m_majorKey.IsEmpty() && !m_minorKey.IsEmpty() && !m_valueName.IsEmpty();
}

int tkRegKey::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (m_majorKey.Read(file) && m_minorKey.Read(file) && m_valueName.Read(file)) return 1;
    VC_SET_ERROR(ERR_FILE_READ, nullptr);
    return 0;
}

int tkRegKey::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (m_majorKey.Write(file) && m_minorKey.Write(file) && m_valueName.Write(file)) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}

// ---- tkDate ----

tkDate::tkDate() {
    std::memset(&m_dateTime, 0, sizeof m_dateTime);
}

tkDate::tkDate(const char* text) : tkDate() {
    SetDateTimeString(text);
}

tkDate::tkDate(const SYSTEMTIME& dateTime) : m_dateTime(dateTime) {}

DWORD tkDate::SetDateTimeString(const char* text) {
    if (!text || !*text) return ERR_INVALID_ARGUMENT;
    const char* p = text;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!ParseDigits(p, 1, 2, month) || *p++ != '/') return ERR_BAD_DATE_TEXT;
    if (!ParseDigits(p, 1, 2, day) || *p++ != '/') return ERR_BAD_DATE_TEXT;
    const char* yearStart = p;
    if (!ParseDigits(p, 2, 4, year) || p - yearStart == 3) return ERR_BAD_DATE_TEXT;
    if (*p != '\0' && *p != ' ') return ERR_BAD_DATE_TEXT;
    if (*p == ' ' && p[1] >= '0' && p[1] <= '9') {
        ++p;
        if (!ParseDigits(p, 2, 2, hour) || *p++ != ':') return ERR_BAD_DATE_TEXT;
        if (!ParseDigits(p, 2, 2, minute) || *p++ != ':') return ERR_BAD_DATE_TEXT;
        if (!ParseDigits(p, 2, 2, second) || *p != '\0') return ERR_BAD_DATE_TEXT;
    }
    if (day < 1 || day > 31 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) {
        day = 1;
        month = 1;
        year = 80;
    }
    // Only a year written with two digits takes a century; a four-digit year stands as written.
    if (year < 100) year += year >= 80 ? 1900 : 2000;
    std::memset(&m_dateTime, 0, sizeof m_dateTime);
    m_dateTime.wYear = static_cast<WORD>(year);
    m_dateTime.wMonth = static_cast<WORD>(month);
    m_dateTime.wDay = static_cast<WORD>(day);
    m_dateTime.wHour = static_cast<WORD>(hour);
    m_dateTime.wMinute = static_cast<WORD>(minute);
    m_dateTime.wSecond = static_cast<WORD>(second);
    return 0;
}

int tkDate::GetDateString(char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    if (m_dateTime.wYear == 0) {
        buffer[0] = '\0';
        return 1;
    }
    return GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &m_dateTime, nullptr, buffer, size);
}

int tkDate::GetTimeString(char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    return GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &m_dateTime, nullptr, buffer, size);
}

int tkDate::Compare(const tkDate& other) const {
    const WORD a[] = {m_dateTime.wYear, m_dateTime.wMonth, m_dateTime.wDay};
    const WORD b[] = {other.m_dateTime.wYear, other.m_dateTime.wMonth, other.m_dateTime.wDay};
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

int tkDate::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    const WORD fields[] = {m_dateTime.wYear,   m_dateTime.wMonth,       m_dateTime.wDayOfWeek,
                           m_dateTime.wDay,    m_dateTime.wHour,        m_dateTime.wMinute,
                           m_dateTime.wSecond, m_dateTime.wMilliseconds};
    BYTE bytes[16];
    for (int i = 0; i < 8; ++i)
        veyra::bytes::EncodeFixed16(bytes + 2 * i, fields[i]);
    return file->Write(bytes, sizeof bytes, 1) > 0 ? 1 : 0;
}

int tkDate::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    BYTE bytes[16];
    if (file->Read(bytes, sizeof bytes) <= 0) return 0;
    WORD* fields[] = {&m_dateTime.wYear,   &m_dateTime.wMonth,       &m_dateTime.wDayOfWeek,
                      &m_dateTime.wDay,    &m_dateTime.wHour,        &m_dateTime.wMinute,
                      &m_dateTime.wSecond, &m_dateTime.wMilliseconds};
    for (int i = 0; i < 8; ++i)
        *fields[i] = veyra::bytes::DecodeFixed16(bytes + 2 * i);
    return 1;
}
