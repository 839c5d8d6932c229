#pragma once

// The parts of an HTTP request target that the update server acts on, parsed from the raw bytes a
// client sent: the path and the query's parameters, percent-decoded. Outside input: every rule is
// checked here, before a name reaches the file system.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veyra::serve {

// Parameter names compare ignoring case, as nginx finds them.
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct RequestTarget {
    std::string path; // decoded
    // decoded; a name given twice, in any case, makes the target invalid
    std::map<std::string, std::string, NameLess> params;
    std::map<std::string, std::string, NameLess> raw; // the same values as they were sent, still encoded
};

// Nothing when the target is not one: no leading '/', a bad percent escape, a zero or control byte
// after decoding, a parameter given twice.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

// A name the server may look up in its folder: one component, not hidden (no leading '.'), no
// separators, colons or control bytes, at most 255 bytes.
bool IsPlainFileName(std::string_view name);

// The components of a path below "/files/", each a plain file name; nothing when one is not.
std::optional<std::string> SafeRelativePath(std::string_view path);

// Unsigned decimal of 32 bits, digits only.
std::optional<unsigned long> ParseVersion(std::string_view text);
// What a catalogue request may give as its Version: one to ten digits, compared as written.
bool IsVersionText(std::string_view text);

} // namespace veyra::serve
