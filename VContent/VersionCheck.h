#pragma once

// The file version check: the file's version is one of a list, or lies in a range.

#include "Verification.h"
#include "version.h"

class LXVCONT_API tkVVersionCheck : public tkVFileBasedCheck {
public:
    tkVVersionCheck();
    ~tkVVersionCheck() override;

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    // 0, or the error of the value list (the list is then unchanged).
    DWORD SetVersionsFromString(const char* text);
    TKPOSITION GetVersionHeadPosition() const;
    // A copy of the next version; "0" when there is no list.
    tkVersion GetNextVersion(TKPOSITION& position) const;
    int GetVersionCount() const;
    void GetVersionListDisplay(char* buffer, int size) const;

private:
    void ClearVersions();

    TKList<tkVersion*>* m_versions;
};
