#pragma once

// What every step of the update core does alike: notice the stop token, and join a name to a folder.

#include <windows.h>

#include <string>

namespace veyra::update {

inline bool StopRequested(HANDLE stop) {
    return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}

// One backslash between folder and name, whether or not the folder ends with one ("V:\" as well as
// "C:\data").
inline std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\') return folder + name;
    return folder + "\\" + name;
}

} // namespace veyra::update
