#pragma once

// The time-of-day check: the file was last modified at the given time of day.

#include "Verification.h"

class LXVCONT_API tkVTimeStampCheck : public tkVFileBasedCheck {
public:
    tkVTimeStampCheck();

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    // "h:mm:ss": 0, or ERR_BAD_TIMESTAMP_TEXT (the time stamp is then unchanged).
    DWORD SetTimeStamp(const char* text);
    const char* GetTimeStamp() const { return m_timeStamp.Get(); }

private:
    tkString m_timeStamp;
};
