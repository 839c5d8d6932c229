#pragma once

// The content library: every exported class and function.

#include "baseob.h"
#include "clntdb.h"
#include "error.h"
#include "guid.h"
#include "settings.h"
#include "tklist.h"
