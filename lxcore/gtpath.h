#pragma once

// Path functions on Windows paths, and the host's stop flag. Results are nonzero on success.

#include <windows.h>

#include "lxcore_export.h"

// The parts of a path as gtSplitPath hands them out; every part is a terminated text.
struct GTSPLITPATH {
    char drive[3];           // "C:" or ""
    char dir[MAX_PATH];      // "\dir\sub\" or ""
    char name[MAX_PATH];     // file name without extension
    char ext[MAX_PATH];      // ".ext" or ""
    char driveDir[MAX_PATH]; // drive and folder, ending with a backslash when not empty
    char fileName[MAX_PATH]; // name and extension
};

// size is the buffer's size in bytes; 0 means MAX_PATH.
LXCORE_API int gtAppendTrailingSlash(char* path, int size);
LXCORE_API int gtRemoveTrailingSlash(char* path);
LXCORE_API int gtAllTrim(char* text, char character);
// Fails, leaving the record cleared, when a part does not fit its field.
LXCORE_API int gtSplitPath(const char* path, GTSPLITPATH* parts);
LXCORE_API int gtCopyFile(const char* destinationPath, const char* sourcePath);
LXCORE_API int gtDeleteFile(const char* path);
LXCORE_API int gtIsFileExist(const char* path);
LXCORE_API int gtIsDirExist(const char* path);
LXCORE_API int gtCreateDirEx(const char* path);
// The local last-write time as MS-DOS date and time words.
LXCORE_API int gtGetFileDateTime(const char* path, WORD* dosDate, WORD* dosTime);

// Process-wide: a host sets it from any thread to ask the running operation to stop.
LXCORE_API int GetStopRequestFlag();
LXCORE_API void SetStopRequestFlag(int stop);
