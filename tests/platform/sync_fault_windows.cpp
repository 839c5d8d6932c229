#include "sync_fault.h"

// On Windows the syncs are the system's own and cannot be made to fail; the rows that ask for a fault
// run on our platform alone.
std::atomic<SyncFault> g_syncFault{SyncFault::None};
std::atomic<int> g_folderSyncs{0};
