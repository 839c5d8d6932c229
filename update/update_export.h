#pragma once

// The update core is one shared library under the control and the tool; everything it offers them is
// exported through this macro.
#define VEYRA_UPDATE_API __attribute__((visibility("default")))
