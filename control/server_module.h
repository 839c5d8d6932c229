// What the in-process server keeps for the whole library: the server of the platform's kit (its module,
// the count of live objects and locks that DllCanUnloadNow answers from, the type information every
// IDispatch of the control is implemented from, the class of the hidden windows through which
// background operations reach the page's thread), and the bases of its objects.

#pragma once

#include <windows.h>
#include <oaidl.h>
#include <platform/com_object.h>
#include <platform/inproc_server.h>

namespace veyra::control {

com::InprocServer& Server();
using Module = com::ModuleOf<&Server>;
using ServerLock = com::ModuleLock<Module>;

// A COM object of the control with the IDispatch of a dual interface, and further interfaces.
template <class I, const IID& kIid, class... More>
using DispatchObject = com::ComObject<Module, com::Dispatch<Module, I, kIid>, More...>;

} // namespace veyra::control
