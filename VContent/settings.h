#pragma once

// What the library fixes when it is loaded: which Windows runs, whether the PC counts as domestic.

#include <windows.h>

#include "lxvcont_export.h"

// The key of every setting, under HKEY_LOCAL_MACHINE.
extern const char kSettingsKey[];

// The bit of the running system: 1 Windows 95, 2 Windows 95 " B", 4 Windows 98, 8 NT 4, 16 NT 5;
// 0 for any other.
DWORD GetOSBits();
// True when mask is 0 or shares a bit with the running system's.
bool IsOSSupported(DWORD mask);
// 1 for an English system of the home market or when "ForceDomestic" says so; 1 before load.
int IsDomestic();

struct ScanEngine;
// The content library's scan engine for the process, whose image answers "ANY_DIR"; none until the
// client database manager makes one.
ScanEngine* GetProcessScanEngine();
void SetProcessScanEngine(ScanEngine* engine);

// The locale that language checks compare against: the system default locale at load.
LCID GetLanguageLocale();

// 0 when "ShowNames" asks the scan to show file names, else 1; read anew on every call.
extern "C" LXVCONT_API int ShowDirectoriesInScan();
