#include "scratch_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace veyra::tools {

ScratchFolder::ScratchFolder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "veyra-XXXXXX").string();
    if (!ec && ::mkdtemp(pattern.data())) path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

} // namespace veyra::tools
