#pragma once

// Which update a person names to `veyra install`.

#include <string>

namespace veyra::tools {

// An update as named on the command line: "P0000005/U0000001" (the update's number within the
// product's), or any other text, which is an update's name.
struct UpdateReference {
    int product = -1; // -1: by name
    int update = -1;
    std::string name;
};
UpdateReference ParseUpdateReference(const std::string& text);

} // namespace veyra::tools
