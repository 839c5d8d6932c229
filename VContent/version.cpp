// Version texts.

#include "version.h"

#include <limits>
#include <new>
#include <string>

#include "lxvcont_internal.h"

namespace {

constexpr size_t kMaxActualVersion = 259;
const char kNoVersion[] = "0.00";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

tkVersion::tkVersion() = default;

tkVersion::tkVersion(const char* text) {
    SetVersion(text);
}

tkVersion::tkVersion(const tkVersion& other) {
    SetVersion(other.m_screenVersion.Get());
}

tkVersion& tkVersion::operator=(const tkVersion& other) {
    if (this != &other) SetVersion(other.m_screenVersion.Get());
    return *this;
}

tkVersion::~tkVersion() {
    delete m_parts;
}

void tkVersion::SetVersion(const char* text) {
    m_screenVersion = text;
    delete m_parts;
    m_parts = new (std::nothrow) TKList<tkString>;
    if (!m_parts) return;
    if (!text || !*text) {
        m_screenVersion = kNoVersion;
        m_actualVersion = kNoVersion;
        return;
    }
    std::string actual;
    auto addPart = [&](const std::string& part) {
        m_parts->InsertTail(tkString(part.c_str()));
        if (!actual.empty()) actual += '.';
        actual += part;
    };
    const char* runStart = nullptr;
    for (const char* p = text;; ++p) {
        if (*p && IsDigit(*p)) {
            if (!runStart) runStart = p;
            continue;
        }
        if (runStart) {
            addPart(std::string(runStart, p));
            runStart = nullptr;
        }
        if (!*p) break;
        if (IsLetter(*p)) addPart(std::string(1, *p));
    }
    if (actual.size() > kMaxActualVersion) actual.resize(kMaxActualVersion);
    m_actualVersion = actual.c_str();
}

ULONGLONG tkVersion::vatoi(const char* part) {
    if (!part || !*part) return 0;
    if (!IsDigit(*part)) return static_cast<unsigned char>(*part);
    ULONGLONG value = 0;
    for (const char* p = part; IsDigit(*p); ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (value > (std::numeric_limits<ULONGLONG>::max() - digit) / 10)
            return std::numeric_limits<ULONGLONG>::max();
        value = value * 10 + digit;
    }
    return value;
}

int tkVersion::Compare(const tkVersion* other) const {
    TKPOSITION mine = m_parts ? m_parts->GetHeadPosition() : nullptr;
    TKPOSITION theirs = other && other->m_parts ? other->m_parts->GetHeadPosition() : nullptr;
    while (mine || theirs) {
        if (mine && theirs) {
            ULONGLONG a = vatoi(m_parts->GetNext(mine).Get());
            ULONGLONG b = vatoi(other->m_parts->GetNext(theirs).Get());
            if (a != b) return a < b ? -1 : 1;
        } else if (theirs) {
            if (vatoi(other->m_parts->GetNext(theirs).Get()) >= 1) return -1;
        } else {
            if (vatoi(m_parts->GetNext(mine).Get()) > 0) return 1;
        }
    }
    return 0;
}

int tkVersion::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    tkString screen;
    if (!screen.Read(file)) return 0;
    SetVersion(screen.Get());
    return 1;
}

int tkVersion::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_screenVersion.Write(file);
}
