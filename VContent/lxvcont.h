#pragma once

// The content library: every exported class and function.

#include "baseob.h"
#include "clntdb.h"
#include "error.h"
#include "FileInfo.h"
#include "guid.h"
#include "installDB.h"
#include "settings.h"
#include "tklist.h"
#include "tkURL.h"
#include "version.h"
