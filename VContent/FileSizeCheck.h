#pragma once

// The file size check: the file's size is one of a list.

#include "Verification.h"

class LXVCONT_API tkVFileSizeCheck : public tkVFileBasedCheck {
public:
    tkVFileSizeCheck();
    ~tkVFileSizeCheck() override;

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    // 0, or the error of the value list, or ERR_BAD_SIZES_TEXT at the first value that is not all
    // digits (the sizes before it stay).
    DWORD SetSizesFromString(const char* text);
    int InsertFileSize(DWORD size);
    TKPOSITION GetFileSizeHeadPosition() const { return m_sizes ? m_sizes->GetHeadPosition() : nullptr; }
    DWORD GetNextFileSize(TKPOSITION& position) const { return m_sizes ? m_sizes->GetNext(position) : 0; }
    int GetFileSizeCount() const { return m_sizes ? m_sizes->GetCount() : 0; }
    void GetSizeListDisplay(char* buffer, int size) const;

private:
    TKList<DWORD>* m_sizes = nullptr;
};
