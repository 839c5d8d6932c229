// The DISPIDs of the control's events, expanded from the one table that defines them: what the control
// fires and what its hosts' sinks look for.

#pragma once

#include <oleauto.h>

#include "lxvyctl_table.h"

namespace veyra::control {

// clang-format off
#define LXVY_EVENT_DISPID(id, name, ...) k##name = id,
#define LXVY_NO_PARAM(...)
enum EventDispid : DISPID { LXVY_EVENTS(LXVY_EVENT_DISPID, LXVY_NO_PARAM, LXVY_NO_PARAM, LXVY_NO_PARAM) };
#undef LXVY_NO_PARAM
#undef LXVY_EVENT_DISPID
// clang-format on

} // namespace veyra::control
