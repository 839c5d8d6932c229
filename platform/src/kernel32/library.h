#pragma once

// Libraries the platform itself provides: LoadLibraryA finds them by name in the system folder, and
// GetProcAddress answers their functions from a table.

#include <cstddef>
#include <string>
#include <string_view>

#include <windows.h>

namespace veyra::platform::detail {

struct BuiltinExport {
    const char* name;
    FARPROC address;
};

struct BuiltinLibrary {
    const char* fileName; // as Windows spells it in the system folder
    const BuiltinExport* exports;
    size_t count;
};

// The built-in library of that file name (no folder; ".dll" may be left off), or null.
const BuiltinLibrary* FindBuiltinLibrary(std::string_view fileName);

// The text of a string in a loaded module's tables, in the machine's ANSI code page, in the language
// nearest the one asked for; else the error LoadStringA reports.
DWORD FindModuleString(HINSTANCE instance, UINT id, LANGID language, std::string& text);

} // namespace veyra::platform::detail
