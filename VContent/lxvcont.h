#pragma once

// The content library: every exported class and function.

#include "DateCheck.h"
#include "DirExistsCheck.h"
#include "FileExistsCheck.h"
#include "FileSizeCheck.h"
#include "ResouceCheck.h"
#include "ResourceReader.h"
#include "StringIDCheck.h"
#include "TimeStampCheck.h"
#include "Verification.h"
#include "VersionCheck.h"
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
