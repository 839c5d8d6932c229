// The time-of-day check.

#include "TimeStampCheck.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lxvcont_internal.h"
#include "version.h"

namespace {

constexpr size_t kMaxTimeText = 19;

unsigned LeadingNumber(const std::string& text) {
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 100000) break;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

} // namespace

tkVTimeStampCheck::tkVTimeStampCheck() : tkVFileBasedCheck(VT_TIMESTAMP) {}

int tkVTimeStampCheck::IsValidData() {
    return m_fileInfo.IsValidData() && !m_timeStamp.IsEmpty();
}

DWORD tkVTimeStampCheck::SetTimeStamp(const char* text) {
    std::string t = text ? std::string(text, strnlen(text, kMaxTimeText)) : std::string();
    size_t first = t.find(':');
    if (first == std::string::npos) return ERR_BAD_TIMESTAMP_TEXT;
    size_t second = t.find(':', first + 1);
    if (second == std::string::npos) return ERR_BAD_TIMESTAMP_TEXT;
    unsigned hours = LeadingNumber(t.substr(0, first));
    unsigned minutes = LeadingNumber(t.substr(first + 1, second - first - 1));
    unsigned seconds = LeadingNumber(t.substr(second + 1));
    if (hours > 24 || minutes > 60 || seconds > 60) return ERR_BAD_TIMESTAMP_TEXT;
    char stored[32];
    std::snprintf(stored, sizeof stored, "%d:%02d:%02d", hours, minutes, seconds);
    m_timeStamp = stored;
    return 0;
}

int tkVTimeStampCheck::Verify(char* path) {
    if (!Resolve(path) || !IsValidData()) return 0;
    const SYSTEMTIME& t = m_fileInfo.GetModifiedDateTime().GetDateTime();
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
    int result = tkVersion(text) == tkVersion(m_timeStamp.Get());
    return result ^ (m_notCheck ? 1 : 0);
}

int tkVTimeStampCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_fileInfo.Read(file) && m_timeStamp.Read(file) ? 1 : ReadFailed();
}

int tkVTimeStampCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    return m_fileInfo.Write(file) && m_timeStamp.Write(file) ? 1 : WriteFailed();
}
