#pragma once

// The system settings the library fixes at load and offers its hosts: the display of the scan, and the
// gates by which a product or update is judged for the running system.

#include <windows.h>

#include "lxvcont_export.h"

// 0 when "ShowNames" asks the scan to show file names, else 1; read anew on every call.
extern "C" LXVCONT_API int ShowDirectoriesInScan();

// The bit of the running system: 1 Windows 95, 2 Windows 95 " B", 4 Windows 98, 8 NT 4, 16 NT 5;
// 0 for any other.
LXVCONT_API DWORD GetOSBits();
// True when mask is 0 or shares a bit with the running system's.
LXVCONT_API bool IsOSSupported(DWORD mask);
// 1 for an English system of the home market or when "ForceDomestic" says so; 1 before load.
LXVCONT_API int IsDomestic();
