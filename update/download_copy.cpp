/*
 * Names and makes a temporary file beside a download's target; the destructor deletes it unless
 * PutInPlace has renamed it over the target first.
 */
#include "flow_support.h"

namespace veyra::update {

DownloadCopy::DownloadCopy(const std::string& target) : m_target(target) {
    const size_t slash = target.find_last_of('\\');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    char path[MAX_PATH];
    if (GetTempFileNameA(folder.c_str(), "dl", 0, path)) m_path = path;
}

DownloadCopy::~DownloadCopy() {
    if (!m_path.empty()) DeleteFileA(m_path.c_str());
}

bool DownloadCopy::PutInPlace() {
    if (m_path.empty() || !MoveFileExA(m_path.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return false;
    // Cleared so that the destructor does not delete the file that now sits at the target.
    m_path.clear();
    return true;
}

} // namespace veyra::update
