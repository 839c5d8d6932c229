#pragma once

// Open files, their attributes and times, and files written whole.

#include <memory>
#include <string>
#include <string_view>

#include <windows.h>

#include "kernel32/handles.h"

struct stat;
struct timespec;

namespace veyra::platform::detail {

constexpr DWORD kCreatableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                       FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_TEMPORARY;

struct File : Object {
    ~File() override;
    int fd = -1;
    std::string hostPath;
    bool canRead = false;
    bool canWrite = false;
    bool isDirectory = false;
    bool deleteOnClose = false;
};

std::shared_ptr<File> LookupFile(HANDLE handle);

DWORD AttributesOf(const std::string& hostPath, const struct stat& st);
// The hidden, system, archive and temporary bits kept in the file's extended attribute.
DWORD StoredAttributes(const std::string& hostPath);
bool StoreDosAttributes(const std::string& hostPath, DWORD attributes);
FILETIME FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(const FILETIME& ft);

// Writes data to a temporary file beside hostPath and renames it over; the old file stays whole on
// failure.
bool ReplaceFileAtomically(const std::string& hostPath, std::string_view data, DWORD& error);
bool ReadWholeFile(const std::string& hostPath, std::string& data, DWORD& error);

} // namespace veyra::platform::detail
