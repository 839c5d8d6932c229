#pragma once

// What every step of the update core does alike: notice the stop token, join a name to a folder, and
// download beside a file before replacing it.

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

// A download's copy beside its target, named and made when this is made, so that nothing downloaded
// replaces the target before it is checked. The copy goes with this object unless it was put in place.
class DownloadCopy {
public:
    explicit DownloadCopy(const std::string& target);
    ~DownloadCopy();
    DownloadCopy(const DownloadCopy&) = delete;
    DownloadCopy& operator=(const DownloadCopy&) = delete;

    // Empty when no copy could be made in the target's folder.
    const std::string& Path() const { return m_path; }
    // Renames the checked copy over the target. Not synced: a downloaded file can be fetched again, and
    // its reader checks it.
    bool PutInPlace();

private:
    std::string m_target;
    std::string m_path;
};

} // namespace veyra::update
