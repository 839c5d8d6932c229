#pragma once

// Modules and their compiled-in resources: what a Windows library finds in its own image.

#include <cstddef>

#include "platform/export.h"
#include "windef.h"

namespace veyra::platform {

// One entry of a string table: the language it is marked for, its identifier and its text in UTF-8
// (converted to the machine's ANSI code page when loaded).
struct StringResource {
    LANGID language;
    UINT id;
    const char* text;
};

// Registers a library under its file name ("lxvcont.dll"); the table must outlive the registration.
// The module's path is the file name in the folder of the process's executable.
VEYRA_PLATFORM_API HMODULE RegisterModule(const char* fileName, const StringResource* strings, size_t count);
VEYRA_PLATFORM_API void UnregisterModule(HMODULE module);

} // namespace veyra::platform
