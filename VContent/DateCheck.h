#pragma once

// The file date check: the file's modification day is one of a list, or lies in a range.

#include "Verification.h"

class LXVCONT_API tkVDateCheck : public tkVFileBasedCheck {
public:
    tkVDateCheck();
    ~tkVDateCheck() override;

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    // 0, or the error of the value list or of the first date text refused (the dates before it stay).
    DWORD SetDatesFromString(const char* text);
    int GetDateCount() const;
    void GetDateListDisplay(char* buffer, int size) const;

private:
    void ClearDates();

    TKList<tkDate*>* m_dates = nullptr;
};
