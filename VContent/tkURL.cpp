// Download locations.

#include "tkURL.h"

#include "lxvcont_internal.h"

tkUrl::tkUrl() = default;

tkUrl::tkUrl(const char* url) : m_url(url) {}

DWORD tkUrl::SetUrl(const char* url) {
    if (!url || !*url) return ERR_INVALID_ARGUMENT;
    m_url = url;
    return 0;
}

int tkUrl::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    bool ok = ReadLong(file, m_checksum);
    ok = ReadDword(file, m_spaceRequired) && ok;
    ok = m_lastModification.Read(file) && ok;
    ok = m_url.Read(file) && ok;
    tkString reserved;
    ok = reserved.Read(file) && ok;
    return ok ? 1 : 0;
}

int tkUrl::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    bool ok = WriteLong(file, m_checksum);
    ok = WriteDword(file, m_spaceRequired) && ok;
    ok = m_lastModification.Write(file) && ok;
    ok = m_url.Write(file) && ok;
    ok = tkString().Write(file) && ok;
    return ok ? 1 : 0;
}
