#pragma once

// The folder existence check.

#include "Verification.h"

class LXVCONT_API tkVDirExistsCheck : public tkVerification {
public:
    tkVDirExistsCheck();

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    DWORD SetVirtualLocation(const char* location) { return m_dirInfo.SetVirtualLocation(location); }
    const char* GetVirtualLocation() const { return m_dirInfo.GetVirtualLocation(); }

private:
    tkDirInfo m_dirInfo;
};
