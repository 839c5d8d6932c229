// The four exports through which COM and registration reach the control's in-process server.

#include "lxvyctl_export.h"

#include "server_module.h"

namespace {

// The server is made while the library loads, as a Windows library's resources are there at once: a
// host's LoadLibraryA finds its module, and DllGetClassObject its classes.
[[maybe_unused]] const bool g_loaded = (veyra::control::Server(), true);

} // namespace

VEYRA_INPROC_SERVER_EXPORTS(LXVYCTL_API, veyra::control::Server())
