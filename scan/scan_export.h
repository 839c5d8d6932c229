#pragma once

// The scan engine is one shared library, so that a process holds one engine code and one process-wide
// engine whoever walks; everything it offers is exported through this macro.
#define VEYRA_SCAN_API __attribute__((visibility("default")))
