#pragma once

// Everything the core library offers is exported through this macro; the rest stays hidden.
#define LXCORE_API __attribute__((visibility("default")))
