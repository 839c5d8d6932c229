#pragma once

// COM services.

#include "windef.h"
#include "winerror.h"

// A new random identifier (version 4, RFC 4122 variant).
STDAPI CoCreateGuid(GUID* pguid);
