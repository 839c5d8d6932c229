#pragma once

// The string-resource check: a string of the file's string table matches the expected text.

#include "Verification.h"

class LXVCONT_API tkVStringIDCheck : public tkVFileBasedCheck {
public:
    tkVStringIDCheck();

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    DWORD GetID() const { return m_id; }
    void SetID(DWORD id) { m_id = id; }
    const char* GetMatch() const { return m_match.Get(); }
    void SetMatch(const char* match) { m_match = match; }

private:
    DWORD m_id = 0;
    tkString m_match;
};
