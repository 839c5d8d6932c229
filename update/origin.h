// The origin of a page address: scheme, host and port, read from the address's bytes. The control lets a
// page script it only when the page comes from an origin the PC's settings name.

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "update_export.h"

namespace veyra::update {

struct Origin {
    std::string scheme; // "http" or "https"
    std::string host;   // in lower case; an IPv6 address keeps its brackets
    unsigned port = 0;  // the scheme's own port when the address names none

    bool operator==(const Origin&) const = default;
};

// Reads the origin of an absolute http or https address. There is none for an address of another
// scheme, one with user information, a backslash, a percent sign or a byte outside printable ASCII
// before its path, or a control byte anywhere: browsers and parsers disagree on where the host of such
// an address is, and a page could pass one for another.
VEYRA_UPDATE_API bool ParseOrigin(const char* data, size_t size, Origin* origin);
VEYRA_UPDATE_API bool ParseOrigin(const std::string& address, Origin* origin);

// Whether a host (as an Origin holds it) is this machine by name or address alone: "localhost",
// "[::1]", or four dotted decimal numbers up to 255 of which the first is 127. "127.0.0.1.example" is
// another machine's name.
VEYRA_UPDATE_API bool IsLoopbackHost(const std::string& host);

// The origins named by a setting: entries separated by blanks, commas or semicolons (or one per string
// of a multi-string value), each an address whose origin is taken. Entries without one are skipped.
VEYRA_UPDATE_API std::vector<Origin> ParseOriginList(const std::string& text);

} // namespace veyra::update
