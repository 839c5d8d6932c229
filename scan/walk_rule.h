#pragma once

// Which folders a walk leaves out. Each caller gives its rule when it creates its engine; the two rules
// the system's walks use are made here.

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "scan_export.h"

class VEYRA_SCAN_API WalkRule {
public:
    virtual ~WalkRule();
    // Whether the folder at path (with the attributes its listing gave: a root has only
    // FILE_ATTRIBUTE_DIRECTORY) is walked. Called on the walk's thread.
    virtual bool Enters(const std::string& path, DWORD attributes) const = 0;
};

// The content library's walk: a folder is left out when its path contains one of the exclusion texts
// (trimmed of blanks and tabs; an empty one is ignored), without regard to case. Hidden, system and
// temporary folders are walked like any other. Null when memory is short, as for the other rule.
VEYRA_SCAN_API std::shared_ptr<const WalkRule>
WalkRuleOfExclusionTexts(const std::vector<std::string>& exclusions);

// The control's walk: hidden and temporary folders are left out (a browser's cache and history, a
// program's scratch space, nothing a product is installed in), as is every folder whose full path is
// one of the exclusions, compared without regard to case. Files are taken whatever their attributes.
VEYRA_SCAN_API std::shared_ptr<const WalkRule>
WalkRuleOfListedFolders(const std::vector<std::string>& exclusions);
