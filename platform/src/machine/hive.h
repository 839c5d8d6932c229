#pragma once

// A registry hive in memory and its text file in Wine's format ("WINE REGISTRY Version 2").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace veyra::platform::detail {

struct RegValue {
    std::u16string name; // empty: the key's default value
    DWORD type = REG_NONE;
    std::string data; // as Windows keeps it: strings in UTF-16LE
    // What an ANSI caller receives, made on first use: a search reads the same values again and again.
    // A value is replaced whole when it changes, and a new machine (another code page) reads its hives
    // anew, so these never go stale.
    mutable std::optional<std::string> ansiName;
    mutable std::optional<std::string> ansiData;
};

// Keys are shared so that an open handle reaches its key directly and keeps it alive after it is
// deleted, to answer ERROR_KEY_DELETED as Windows does.
// What RegQueryInfoKeyA answers of a key, kept until the registry next changes.
struct RegKeyInfo {
    uint64_t revision = ~0ull;
    DWORD maxSubKey = 0, maxClass = 0, maxValueName = 0, maxValueData = 0;
};

struct RegKey {
    std::u16string name;
    std::u16string folded; // the name as names are compared: subkeys are ordered and found by it
    mutable std::optional<std::string> ansiName; // as RegValue's
    mutable RegKeyInfo info;
    std::u16string className;
    uint64_t modified = 0;                        // FILETIME ticks
    size_t depth = 0;                             // names from the hive's root to this key
    bool deleted = false;                         // taken out of its hive
    std::vector<std::string> metaLines;           // other "#..." lines of the key, kept as read
    std::vector<std::shared_ptr<RegKey>> subkeys; // in the order of their folded names
    std::vector<RegValue> values;                 // in the order they were made

    const std::shared_ptr<RegKey>* Find(std::u16string_view child) const;
    const std::shared_ptr<RegKey>& Add(std::u16string child, uint64_t now);
    RegValue* FindValue(std::u16string_view valueName);
    const RegValue* FindValue(std::u16string_view valueName) const;
};

// Windows keeps a registry tree at most this many levels deep; a deeper key is neither read nor made.
constexpr size_t kMaxKeyDepth = 512;

bool EqualNoCase16(std::u16string_view a, std::u16string_view b);
std::u16string Folded16(std::u16string_view text);
// The names of a key path, without the empty ones that doubled or trailing backslashes leave.
std::vector<std::u16string> SplitKeyPath(std::u16string_view path);

// Parses a hive file; false with a message naming the line when the text is not a hive.
bool ParseHive(std::string_view text, RegKey& root, std::vector<std::string>& header, std::string& error);
std::string WriteHive(const RegKey& root, const std::vector<std::string>& header);

// ---- overlays ----
// A hive file the platform must only read (a Wine prefix's) is shown through an overlay: a hive file of
// the same format that holds what differs from it. The overlay's keys and values stand over the read
// hive's; what was deleted from a key the read hive holds is kept as a tombstone line of the overlay's
// key that names it: #deleted-key="name" for a subkey (and all below it), #deleted-value="name" for a
// value ("" the default value). A key deleted and made again is a tombstone beside the new key.
constexpr std::string_view kDeletedKeyLine = "#deleted-key=\"";
constexpr std::string_view kDeletedValueLine = "#deleted-value=\"";

std::shared_ptr<RegKey> CloneTree(const RegKey& root);
// Lays an overlay read from its file over a tree read from the hive file below it.
void ApplyOverlay(RegKey& tree, const RegKey& overlay);
// The overlay that, laid over base, gives tree: keys, values, classes and stamps. False when tree is
// base as it was read, so that there is nothing to keep.
bool DiffOverlay(const RegKey& base, const RegKey& tree, RegKey& overlay);

} // namespace veyra::platform::detail
