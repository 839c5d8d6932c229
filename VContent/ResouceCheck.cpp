// The version-resource item check.

#include "ResouceCheck.h"

#include <cstdio>
#include <string>

#include "ResourceReader.h"
#include "lxvcont_internal.h"

namespace {

constexpr int kMaxItem = 511;

std::u16string ToUtf16(const char* text, int max) {
    if (!text || !*text) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.pop_back();
    if (out.size() > static_cast<size_t>(max)) out.resize(static_cast<size_t>(max));
    return out;
}

// Equal without regard to case, as the system compares texts of its code page.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    return lstrcmpiA(ResourceTextToAnsi(a).c_str(), ResourceTextToAnsi(b).c_str()) == 0 &&
           a.size() == b.size();
}

} // namespace

tkVResourceCheck::tkVResourceCheck() : tkVFileBasedCheck(VT_RESOURCE) {}

tkVResourceCheck::~tkVResourceCheck() {
    delete m_matches;
}

int tkVResourceCheck::IsValidData() {
    return 1;
}

int tkVResourceCheck::InsertMatch(const char* match) {
    if (!m_matches && !(m_matches = new (std::nothrow) TKList<tkString>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    m_matches->InsertTail(tkString(match));
    return 1;
}

int tkVResourceCheck::Verify(char* path) {
    if (!Resolve(path)) return 0;
    char file[MAX_PATH + 1];
    m_fileInfo.GetExecFileName(file, 0, sizeof file);
    if (!*file) return 0;
    ResourceReader reader;
    reader.LoadVersionInfo(file);
    int result = 0;
    if (m_item.Get() && lstrcmpiA(m_item.Get(), "Language") == 0) {
        const std::string wanted =
            m_codepage.Get() ? std::string(m_codepage.Get()).substr(0, 4) : std::string();
        for (TKPOSITION p = reader.GetTranslationHeadPosition(); p && !result;) {
            char language[8];
            std::snprintf(language, sizeof language, "%04x",
                          static_cast<unsigned>(reader.GetNextTranslation(p) >> 16));
            result = lstrcmpiA(language, wanted.c_str()) == 0;
        }
    } else {
        const std::u16string item = ToUtf16(m_item.Get(), kMaxItem);
        for (TKPOSITION p = reader.GetStringEntryHeadPosition(); p && !result;) {
            const ResourceStringEntry& entry = reader.GetNextStringEntry(p);
            if (entry.name != item) continue;
            for (TKPOSITION m = GetMatchHeadPosition(); m && !result;) {
                const char* match = GetNextMatch(m);
                if (match && *match) result = EqualNoCase(entry.value, ToUtf16(match, kMaxItem));
            }
        }
    }
    return result ^ (m_notCheck ? 1 : 0);
}

int tkVResourceCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!m_fileInfo.Read(file) || !m_codepage.Read(file) || !m_item.Read(file)) return ReadFailed();
    const DWORD error = ReadCountedList(file, m_matches, [&](tkString& match) -> DWORD {
        return match.Read(file) != 0 ? 0u : static_cast<DWORD>(ERR_FILE_READ);
    });
    if (error) VC_SET_ERROR(error, nullptr);
    return error ? 0 : 1;
}

int tkVResourceCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    bool ok = m_fileInfo.Write(file) && m_codepage.Write(file) && m_item.Write(file) &&
              WriteLong(file, GetMatchCount());
    for (TKPOSITION p = GetMatchHeadPosition(); p && ok;)
        ok = m_matches->GetNext(p).Write(file) != 0;
    return ok ? 1 : WriteFailed();
}
