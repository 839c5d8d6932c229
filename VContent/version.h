#pragma once

// Version texts (4.0, 5.00.2134.1, 2.1a) ordered part by part.

#include "baseob.h"
#include "lxvcont_export.h"

class LXVCONT_API tkVersion {
public:
    tkVersion();
    tkVersion(const char* text);
    tkVersion(const tkVersion& other);
    tkVersion& operator=(const tkVersion& other);
    ~tkVersion();

    // A part is a run of digits or a single letter; everything else only separates parts.
    void SetVersion(const char* text);
    const char* GetScreenVersion() const { return m_screenVersion.Get(); }
    const char* GetActualVersion() const { return m_actualVersion.Get(); }

    // -1, 0 or 1; missing parts weigh nothing, so 1.2 equals 1.2.0.
    int Compare(const tkVersion* other) const;
    bool operator==(const tkVersion& other) const { return Compare(&other) == 0; }
    bool operator!=(const tkVersion& other) const { return Compare(&other) != 0; }
    bool operator<(const tkVersion& other) const { return Compare(&other) < 0; }
    bool operator>(const tkVersion& other) const { return Compare(&other) > 0; }
    bool operator<=(const tkVersion& other) const { return Compare(&other) <= 0; }
    bool operator>=(const tkVersion& other) const { return Compare(&other) >= 0; }

    // The screen version alone, as a string.
    int Read(ZFile* file);
    int Write(ZFile* file);

protected:
    // A digit run weighs its value (capped at the largest 64-bit number), a letter its character code.
    static ULONGLONG vatoi(const char* part);

private:
    tkString m_screenVersion;
    tkString m_actualVersion;
    TKList<tkString>* m_parts = nullptr;
};
