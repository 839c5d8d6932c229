// The install database.

#include "installDB.h"

tkInstallDB::tkInstallDB() : tkClientDB(DB_INSTALL, nullptr) {}
