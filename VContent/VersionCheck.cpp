// The file version check.

#include "VersionCheck.h"

#include <cstdio>

#include "lxvcont_internal.h"

tkVVersionCheck::tkVVersionCheck()
    : tkVFileBasedCheck(VT_VERSION), m_versions(new (std::nothrow) TKList<tkVersion*>) {}

tkVVersionCheck::~tkVVersionCheck() {
    ClearVersions();
    delete m_versions;
}

void tkVVersionCheck::ClearVersions() {
    if (!m_versions) return;
    for (TKPOSITION p = m_versions->GetHeadPosition(); p;)
        delete m_versions->GetNext(p);
    m_versions->RemoveAll();
}

int tkVVersionCheck::IsValidData() {
    return m_fileInfo.IsValidData() && m_versions && m_versions->GetCount() > 0;
}

int tkVVersionCheck::Verify(char* path) {
    if (!Resolve(path)) return 0;
    const tkVersion fileVersion = m_fileInfo.GetVersion();
    int result = 0;
    if (m_condition == CT_ONE_OF) {
        for (TKPOSITION p = GetVersionHeadPosition(); p && !result;)
            result = tkVersion(GetNextVersion(p).GetScreenVersion()) == fileVersion;
    } else if (m_condition == CT_RANGE) {
        TKPOSITION p = GetVersionHeadPosition();
        if (GetVersionCount() >= 2) {
            const tkVersion low(GetNextVersion(p).GetScreenVersion());
            const tkVersion high(GetNextVersion(p).GetScreenVersion());
            result = fileVersion >= low && fileVersion < high;
            char file[MAX_PATH + 1];
            m_fileInfo.GetExecFileName(file, 0, sizeof file);
            auto text = [](const tkVersion& v) { return v.GetActualVersion() ? v.GetActualVersion() : ""; };
            char line[1024];
            std::snprintf(line, sizeof line, "VER_CHECK RANGE: \"%s\" <= \"%s\" < \"%s\" : %s ( File: %s )",
                          text(low), text(fileVersion), text(high), result ? "TRUE" : "FALSE", file);
            SetInfo(line);
        }
    }
    return result ^ (m_notCheck ? 1 : 0);
}

DWORD tkVVersionCheck::SetVersionsFromString(const char* text) {
    TKList<tkString> values;
    if (DWORD error = ParseValues(text, values)) return error;
    if (!m_versions && !(m_versions = new (std::nothrow) TKList<tkVersion*>)) return ERR_OUT_OF_MEMORY;
    ClearVersions();
    for (TKPOSITION p = values.GetHeadPosition(); p;)
        if (tkVersion* v = new (std::nothrow) tkVersion(values.GetNext(p).Get())) m_versions->InsertTail(v);
    return 0;
}

TKPOSITION tkVVersionCheck::GetVersionHeadPosition() const {
    return m_versions ? m_versions->GetHeadPosition() : nullptr;
}

tkVersion tkVVersionCheck::GetNextVersion(TKPOSITION& position) const {
    if (!m_versions || !position) return tkVersion("0");
    return *m_versions->GetNext(position);
}

int tkVVersionCheck::GetVersionCount() const {
    return m_versions ? m_versions->GetCount() : 0;
}

void tkVVersionCheck::GetVersionListDisplay(char* buffer, int size) const {
    TKList<tkString> texts;
    for (TKPOSITION p = GetVersionHeadPosition(); p;)
        texts.InsertTail(tkString(m_versions->GetNext(p)->GetScreenVersion()));
    ValueListDisplay(texts, m_condition == CT_RANGE, buffer, size);
}

int tkVVersionCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    tkString location, name;
    LONG condition = 0;
    if (!location.Read(file) || !name.Read(file) || !ReadLong(file, condition)) return ReadFailed();
    m_fileInfo.SetVirtualLocation(location.Get());
    m_fileInfo.SetFileName(name.Get());
    m_condition = static_cast<CONDITION_TYPE>(condition);
    ClearVersions();
    TKList<tkVersion*>* versions = nullptr;
    const DWORD error = ReadCountedList(file, versions, [&](tkVersion*& v) -> DWORD {
        v = new (std::nothrow) tkVersion;
        if (!v) return ERR_OUT_OF_MEMORY;
        if (v->Read(file)) return 0;
        delete v;
        v = nullptr;
        return ERR_FILE_READ;
    });
    delete m_versions;
    m_versions = versions;
    if (error) VC_SET_ERROR(error, nullptr);
    return error ? 0 : 1;
}

int tkVVersionCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    tkString location(m_fileInfo.GetVirtualLocation()), name(m_fileInfo.GetFileName());
    bool ok = location.Write(file) && name.Write(file) && WriteLong(file, m_condition) &&
              WriteLong(file, GetVersionCount());
    for (TKPOSITION p = GetVersionHeadPosition(); p && ok;)
        ok = m_versions->GetNext(p)->Write(file) != 0;
    return ok ? 1 : WriteFailed();
}
