#pragma once

// The drive scan engine: walks folders on a thread of its own and records every file's path in a
// scan image, which can be saved to a file and loaded again. Every operation accepts a null engine
// and then does nothing.

#include <windows.h>

#include <cstddef>
#include <memory>

#include "scan_export.h"
#include "scan_status.h"
#include "walk_rule.h"

struct ScanEngine;
typedef struct ScanPosition* HSCANPOS;

// roots and exclusions: texts separated by ";" (up to 1023 characters each are kept); the walk leaves out
// the folders whose path contains an exclusion (WalkRuleOfExclusionTexts). Null when memory is short
// (last error 14) or a reserved value is not 0 (last error 120, not implemented).
VEYRA_SCAN_API ScanEngine* ScanCreate(const char* roots, const char* exclusions, int reserved1,
                                      int reserved2);
VEYRA_SCAN_API BOOL ScanStart(ScanEngine* engine);
VEYRA_SCAN_API void ScanStop(ScanEngine* engine);
VEYRA_SCAN_API DWORD ScanGetStatus(ScanEngine* engine);
VEYRA_SCAN_API DWORD ScanGetPercent(ScanEngine* engine);
// The folder being walked and the last file added. The text is a copy made for the calling thread,
// valid until that thread asks again.
VEYRA_SCAN_API const char* ScanGetCurrentDirectory(ScanEngine* engine);
VEYRA_SCAN_API const char* ScanGetLastFile(ScanEngine* engine);
// The places where a file of that name was found, ignoring case, in the order they were recorded.
// Only whole paths are handed out: an occurrence whose path does not fit the buffer is passed over.
// Not while a walk, import or clean-up runs.
VEYRA_SCAN_API BOOL ScanFindFirst(ScanEngine* engine, const char* fileName, HSCANPOS* position, char* buffer,
                                  DWORD size);
VEYRA_SCAN_API BOOL ScanFindNext(ScanEngine* engine, const char* fileName, HSCANPOS position, char* buffer,
                                 DWORD size);
VEYRA_SCAN_API void ScanFindClose(HSCANPOS position);
VEYRA_SCAN_API BOOL ScanExportImage(ScanEngine* engine, const char* fileName);
VEYRA_SCAN_API BOOL ScanImportImage(ScanEngine* engine, const char* fileName);
VEYRA_SCAN_API void ScanCleanUp(ScanEngine* engine);
// Stops and waits for the engine's threads, cleans up and frees the engine.
VEYRA_SCAN_API void ScanDestroy(ScanEngine* engine);
VEYRA_SCAN_API void ScanSetTraceFlags(DWORD flags);

// ---- beyond the engine's own operations ----

// An engine whose walk enters the folders the rule admits (the roots as for ScanCreate). Null when
// memory is short (last error 14) or there is no rule (last error 87).
VEYRA_SCAN_API ScanEngine* ScanCreateWithRule(const char* roots, std::shared_ptr<const WalkRule> rule);

// A manual-reset event, signalled whenever no walk, import or export runs and reset while one does:
// what a caller waits on for the end of an operation it started, instead of asking the status again
// and again. Owned by the engine; valid until it is destroyed.
VEYRA_SCAN_API HANDLE ScanGetDoneEvent(ScanEngine* engine);

// The engine of the process: the one a host's manager walks with and whose image resolves the
// locations found anywhere on the drives. Replacing it destroys the former one (waiting for its
// threads) once no caller holds it any more.
VEYRA_SCAN_API std::shared_ptr<ScanEngine> ScanGetProcessEngine();
VEYRA_SCAN_API void ScanSetProcessEngine(ScanEngine* engine);

// The files and folders an image file holds, from its bytes: a record followed by a deeper one is a
// folder, any other a file, since a walk records a folder only on the way to a file. FALSE when the
// bytes are no whole image.
VEYRA_SCAN_API BOOL ScanCountImage(const void* bytes, size_t size, size_t* files, size_t* folders);

// For measurements: the image's node count and the bytes it holds in memory.
VEYRA_SCAN_API void ScanGetImageSize(ScanEngine* engine, DWORD* nodes, size_t* bytes);
