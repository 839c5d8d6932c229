#pragma once

// Resources of a PE image held in memory. Every offset, count and size is checked against the
// image before it is read, so a truncated or hostile file yields "not found", never a read outside it.

#include <cstddef>

#include <windows.h>

namespace veyra::platform::detail {

struct PeResource {
    const BYTE* data = nullptr;
    DWORD size = 0;
    WORD language = 0;
};

// The resource of the given type and name (name 0: the first of the type), in the first language of
// the preference order that it has, else its first language. False with ERROR_BAD_EXE_FORMAT when the
// bytes are no PE image, or with ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_ / _LANG_ when it lacks one.
bool FindPeResource(const BYTE* image, size_t size, WORD type, WORD name, const LANGID* languages,
                    size_t languageCount, PeResource& out, DWORD& error);

} // namespace veyra::platform::detail
