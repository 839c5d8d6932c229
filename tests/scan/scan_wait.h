#pragma once

#include "scan_engine.h"

namespace veyra::test {

// Waits (up to 15 seconds) until the engine's thread has finished its work and answers the status.
inline DWORD FinishScan(ScanEngine* engine) {
    for (int i = 0; i < 3000; ++i) {
        DWORD s = ScanGetStatus(engine);
        if (s != SCAN_STATUS_SCANNING && s != SCAN_STATUS_IMPORTING && s != SCAN_STATUS_EXPORTING) return s;
        Sleep(5);
    }
    return ScanGetStatus(engine);
}

} // namespace veyra::test
