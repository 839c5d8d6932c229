#pragma once

// What the rest of the platform asks of the registry.

#include <cstddef>

namespace veyra::platform::detail {

// Forgets the loaded hives, as a new machine is installed.
void ResetRegistry();
size_t RegistryKeyCount(); // the open keys

} // namespace veyra::platform::detail
