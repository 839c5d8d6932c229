#pragma once

#include <cstddef>

#include "platform/module.h"

// The string table the library registers with the platform at load.
const veyra::platform::StringResource* VContentStrings(size_t& count);
