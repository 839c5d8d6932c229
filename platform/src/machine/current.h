#pragma once

// The machine the calls of this process answer from, as the profile or a host installed it.

#include <memory>
#include <string>

#include "platform/machine.h"

namespace veyra::platform::detail {

std::shared_ptr<const Machine> Current();
// Why the machine could not be loaded, or "" when it was; calls that need it then fail.
std::string MachineError();
// $XDG_DATA_HOME/veyra, else ~/.local/share/veyra; "" when neither variable is set.
std::string DefaultDataFolder();

} // namespace veyra::platform::detail
