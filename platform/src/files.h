#pragma once

#include "internal.h"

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

} // namespace veyra::platform::detail
