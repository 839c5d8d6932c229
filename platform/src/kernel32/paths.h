#pragma once

// Windows paths: their names and patterns, short names, the drive map they resolve through, and the
// current directories.

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "platform/machine.h"

namespace veyra::platform::detail {

bool HasWildcards(std::string_view name);
// Windows' matching of a find pattern (after Win32's rewriting of '?', '.' and '*') against a name.
bool MatchPattern(std::string_view pattern, std::string_view name);
// The 8.3 alternate name Windows would give `name` among `siblings`, or "" when name is already 8.3.
bool IsValidShortName(std::string_view name);
std::string ShortNameBase(std::string_view name); // "PROGRA" + ".EXT" parts, before numbering
std::vector<std::string> AssignShortNames(const std::vector<std::string>& names);

struct ResolvedPath {
    std::string windows; // the full Windows path, normalised
    std::string host;    // the host path it maps to
    bool exists = false; // whether the last component exists
    bool isDriveRoot = false;
    bool isDirectory = false; // what the last component is, when it exists
    unsigned mode = 0;        // its host st_mode, when it exists
};
// Makes a Windows path absolute and tidy: current directory, drive-relative forms, "." and "..".
bool FullWindowsPath(std::string_view path, std::string& full, DWORD& error);
// Resolves every component through the drive map, case-insensitively and by short names. The last
// component may be missing; a missing parent gives ERROR_PATH_NOT_FOUND.
bool Resolve(const char* path, ResolvedPath& out, DWORD& error);
std::string HostNameToWindows(std::string_view hostName); // lossy for names with no ANSI form
// Tells the folder look-ups of a name the platform adds or removes at hostPath, so that a folder it
// fills or empties need not be listed again for each change. Made before the change, whose success
// Added or Removed then reports; a change that failed reports nothing.
class FolderChange {
public:
    explicit FolderChange(const std::string& hostPath);
    void Added() { Done(true); }
    void AddedFolder(); // a folder made empty
    void Removed() { Done(false); }

private:
    void Done(bool added);
    std::string m_folder, m_name;
    bool m_current = false; // the folder's index was up to date just before the change
};

void ResetCurrentDirectories(const Machine& machine);
// The current directory of a drive (upper-case letter), or "X:\" when none was set.
std::string DriveCurrentDirectory(char drive);

// Copies text into a caller's buffer the way the folder functions do: length without the terminator
// on success, the size needed with it when the buffer is too small.
DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD size);

} // namespace veyra::platform::detail
