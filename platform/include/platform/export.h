#pragma once

// The platform is one shared library so that every library above it sees one handle table, one
// registry cache and one machine; everything it offers is exported through this macro.
#define VEYRA_PLATFORM_API __attribute__((visibility("default")))
