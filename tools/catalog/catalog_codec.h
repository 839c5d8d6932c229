#pragma once

// What the dumper and the loader share: the stored forms of numbers, texts, GUIDs and dates, and the
// names that the JSON gives to the numbers of the stored format.

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <windows.h>
#include <platform/byte_codec.h>

#include "InstallSteps.h"
#include "Verification.h"

namespace veyra::catalog::detail {

// Thrown inside the catalogue code only; the public functions turn it into a Fault.
struct FaultError {
    std::string pointer;
    std::string message;
};

// The layouts of the records: from this container version on, products and updates carry their tail.
constexpr DWORD kExtendedLayout = 256;

class ByteWriter {
public:
    void U32(DWORD value) { bytes::PutFixed32(m_bytes, value); }
    void I32(LONG value) { U32(static_cast<DWORD>(value)); }
    void U16(WORD value) { bytes::PutFixed16(m_bytes, value); }
    // Length with the terminator (0 when empty), the characters, a zero byte.
    void Text(std::string_view ansi) {
        if (ansi.empty()) return U32(0);
        U32(static_cast<DWORD>(ansi.size() + 1));
        m_bytes.append(ansi);
        m_bytes += '\0';
    }
    void Guid(const GUID& g) { bytes::PutGuid(m_bytes, g); }
    void Date(const SYSTEMTIME& t) {
        for (WORD w :
             {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds})
            U16(w);
    }
    std::string& Bytes() { return m_bytes; }

private:
    std::string m_bytes;
};

// Reads what the library wrote; a short record is a fault of the library, not of a user's file.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : m_bytes(bytes) {}

    DWORD U32() { return bytes::DecodeFixed32(Take(4)); }
    LONG I32() { return static_cast<LONG>(U32()); }
    WORD U16() { return bytes::DecodeFixed16(Take(2)); }
    // The text up to its stored length; a text that stops at an earlier zero byte keeps that byte.
    std::string Text() {
        const LONG length = I32();
        if (length <= 0) return {};
        const char* p = reinterpret_cast<const char*>(Take(static_cast<size_t>(length)));
        return std::string(p, static_cast<size_t>(length) - 1);
    }
    GUID Guid() { return bytes::DecodeGuid(Take(bytes::kGuidBytes)); }
    SYSTEMTIME Date() {
        SYSTEMTIME t;
        t.wYear = U16();
        t.wMonth = U16();
        t.wDayOfWeek = U16();
        t.wDay = U16();
        t.wHour = U16();
        t.wMinute = U16();
        t.wSecond = U16();
        t.wMilliseconds = U16();
        return t;
    }
    bool AtEnd() const { return m_position == m_bytes.size(); }

private:
    const unsigned char* Take(size_t count) {
        if (count > m_bytes.size() - m_position)
            throw FaultError{"", "the library wrote a record shorter than its own format"};
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_bytes.data()) + m_position;
        m_position += count;
        return p;
    }

    std::string_view m_bytes;
    size_t m_position = 0;
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case, and its strict reading (either case).
std::string GuidText(const GUID& g);
bool ParseGuid(std::string_view text, GUID& g);
bool IsZero(const GUID& g);
// The base of the identifiers of the older 16-bit numbering, with the number in Data1's low 16 bits.
GUID TKGuid(WORD number);

// "YYYY-MM-DD hh:mm:ss" with ".mmm" when there are milliseconds, for a date whose day of the week is 0
// and whose fields are within a calendar's bounds; nullopt otherwise (such a date is shown field by field).
std::optional<std::string> DateText(const SYSTEMTIME& t);
bool ParseDateText(std::string_view text, SYSTEMTIME& t);
bool IsZero(const SYSTEMTIME& t);

// Names of the stored numbers; null for a number without a name.
const char* VerificationTypeName(LONG type);
const char* ConditionName(LONG condition);
const char* InstallStepName(LONG type);
std::optional<LONG> VerificationTypeOf(std::string_view name);
std::optional<LONG> ConditionOf(std::string_view name);
std::optional<LONG> InstallStepOf(std::string_view name);
extern const char kVerificationTypeNames[]; // for messages: "version, date, ..."
extern const char kConditionNames[];
extern const char kInstallStepNames[];

// A JSON pointer's reference token: "~" and "/" escaped.
std::string PointerToken(std::string_view key);

} // namespace veyra::catalog::detail
