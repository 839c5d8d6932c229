#pragma once

// Which update a person names to `veyra install`, and which addresses it downloads from.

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

// Whether a download address may be used: https, or http to a loopback address (127.0.0.0/8,
// localhost, [::1]) or when allowHttp; false with the reason.
bool IsAllowedDownloadUrl(const std::string& url, bool allowHttp, std::string& why);

} // namespace veyra::tools
