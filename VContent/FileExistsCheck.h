#pragma once

// The file existence check.

#include "Verification.h"

class LXVCONT_API tkVFileExistsCheck : public tkVFileBasedCheck {
public:
    tkVFileExistsCheck();

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;
};
