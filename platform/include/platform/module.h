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

// A library's entry point, called with DLL_PROCESS_ATTACH when it is loaded and DLL_PROCESS_DETACH
// when it is unloaded, as the Windows loader does.
using ModuleEntry = BOOL (*)(HMODULE module, DWORD reason, LPVOID reserved);

// Registers a library under its file name ("lxvcont.dll"); the table must outlive the registration.
// The module's path is the file name in the folder of the process's executable.
VEYRA_PLATFORM_API HMODULE RegisterModule(const char* fileName, const StringResource* strings, size_t count,
                                          ModuleEntry entry = nullptr);
VEYRA_PLATFORM_API void UnregisterModule(HMODULE module);

// Loading and unloading as a library's constructor and destructor do it: register, then run the entry
// point for DLL_PROCESS_ATTACH; run it for DLL_PROCESS_DETACH, then unregister.
VEYRA_PLATFORM_API HMODULE LoadModule(const char* fileName, const StringResource* strings, size_t count,
                                      ModuleEntry entry);
VEYRA_PLATFORM_API void UnloadModule(HMODULE module);

// Runs a loaded module's entry point for DLL_PROCESS_ATTACH once more, so that a test can make the
// library read the settings of the machine it installed. FALSE when the module has no entry point.
VEYRA_PLATFORM_API BOOL AttachModuleAgain(HMODULE module);

} // namespace veyra::platform
