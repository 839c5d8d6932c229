#pragma once

#include <filesystem>

namespace veyra::tools {

// A folder of our own under the temporary folder, removed with what it holds when it goes: the
// container unpacks a database's body beside it, and the user's folder stays as it was (and may be
// read-only). Empty when it cannot be made.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

} // namespace veyra::tools
