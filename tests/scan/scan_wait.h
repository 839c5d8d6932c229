#pragma once

#include <string>
#include <vector>

#include "scan_engine.h"

namespace veyra::test {

// Waits (up to 15 seconds) until the engine's operation has ended and answers the status.
inline DWORD FinishScan(ScanEngine* engine) {
    WaitForSingleObject(ScanGetDoneEvent(engine), 15000);
    return ScanGetStatus(engine);
}

// Every place of the image where a file of that name was found, in the image's order.
inline std::vector<std::string> FindAll(ScanEngine* engine, const char* name) {
    std::vector<std::string> found;
    char path[MAX_PATH];
    HSCANPOS position = nullptr;
    if (!ScanFindFirst(engine, name, &position, path, sizeof path)) return found;
    do
        found.push_back(path);
    while (ScanFindNext(engine, name, position, path, sizeof path));
    ScanFindClose(position);
    return found;
}

} // namespace veyra::test
