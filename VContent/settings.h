#pragma once

// The scan display setting the library offers its hosts.

#include <windows.h>

#include "lxvcont_export.h"

// 0 when "ShowNames" asks the scan to show file names, else 1; read anew on every call.
extern "C" LXVCONT_API int ShowDirectoriesInScan();
