// The string-resource check.

#include "StringIDCheck.h"

#include "ResourceReader.h"
#include "lxvcont_internal.h"

namespace {
// Identifiers of string resources lie below this.
constexpr DWORD kMaxStringId = 32767;
} // namespace

tkVStringIDCheck::tkVStringIDCheck() : tkVFileBasedCheck(VT_STRING_ID) {}

int tkVStringIDCheck::IsValidData() {
    return m_fileInfo.IsValidData() && !m_match.IsEmpty() && m_id < kMaxStringId;
}

int tkVStringIDCheck::Verify(char* path) {
    int result = 0;
    if (Resolve(path)) {
        char file[MAX_PATH + 1];
        m_fileInfo.GetExecFileName(file, 0, sizeof file);
        ResourceReader reader;
        reader.LoadStrings(file);
        for (TKPOSITION p = reader.GetStringHeadPosition(); p && !result;) {
            const ResourceString& s = reader.GetNextString(p);
            if (s.id == m_id)
                result = MatchText(s.text.c_str(), m_match.Get(), GetSubstring(), GetCaseSensitive());
        }
    }
    return result ^ (m_notCheck ? 1 : 0);
}

int tkVStringIDCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_fileInfo.Read(file) && ReadDword(file, m_id) && m_match.Read(file) ? 1 : ReadFailed();
}

int tkVStringIDCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    return m_fileInfo.Write(file) && WriteDword(file, m_id) && m_match.Write(file) ? 1 : WriteFailed();
}
