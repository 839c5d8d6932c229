#pragma once

// One download location of an update file, with the facts shown and checked before downloading.

#include "baseob.h"
#include "lxvcont_export.h"

class LXVCONT_API tkUrl {
public:
    tkUrl();
    tkUrl(const char* url);
    tkUrl(const tkUrl& other) = default;
    tkUrl& operator=(const tkUrl& other) = default;

    const char* GetUrl() const { return m_url.Get(); }
    // ERR_INVALID_ARGUMENT for a null or empty text, else 0.
    DWORD SetUrl(const char* url);
    LONG GetChecksum() const { return m_checksum; }
    void SetChecksum(LONG checksum) { m_checksum = checksum; }
    DWORD GetSpaceRequired() const { return m_spaceRequired; }
    void SetSpaceRequired(DWORD bytes) { m_spaceRequired = bytes; }
    const SYSTEMTIME& GetLastModificationDateTime() const { return m_lastModification.GetDateTime(); }
    void SetLastModificationDateTime(const SYSTEMTIME& time) { m_lastModification.SetDateTime(time); }
    bool IsValidData() const { return !m_url.IsEmpty(); }

    // By the address alone.
    int Compare(const tkUrl& other) const { return m_url.Compare(other.m_url); }
    bool operator==(const tkUrl& other) const { return Compare(other) == 0; }
    bool operator!=(const tkUrl& other) const { return Compare(other) != 0; }
    bool operator<(const tkUrl& other) const { return Compare(other) < 0; }
    bool operator>(const tkUrl& other) const { return Compare(other) > 0; }
    bool operator<=(const tkUrl& other) const { return Compare(other) <= 0; }
    bool operator>=(const tkUrl& other) const { return Compare(other) >= 0; }

    // Checksum, space, date, address and a reserved text (written empty, read and dropped).
    int Read(ZFile* file);
    int Write(ZFile* file);

private:
    tkString m_url;
    LONG m_checksum = 0;
    DWORD m_spaceRequired = 0;
    tkDate m_lastModification;
};
