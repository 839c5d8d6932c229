#pragma once

// What the component's library keeps for its whole life: the in-process server (its module, the count
// of live objects, the type information its objects dispatch through, the class of the hidden windows
// that carry events to a client's thread), and the bases of its objects.

#include <windows.h>
#include <oleauto.h>
#include <platform/com_object.h>
#include <platform/inproc_server.h>

namespace veyra::transport {

com::InprocServer& Server();
using Module = com::ModuleOf<&Server>;

// A COM object of this library with the IDispatch of a dual interface, and further interfaces.
template <class I, const IID& kIid, class... More>
using DispatchObject = com::ComObject<Module, com::Dispatch<Module, I, kIid>, More...>;

} // namespace veyra::transport
