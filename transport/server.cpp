// The component's in-process server: its resources, its classes, its event windows, and the four exports
// through which COM and registration reach it.

#include "update_transport_export.h"

#include <iterator>

#include "UpdateTransport.h"
#include "component_module.h"
#include "transport_object.h"
#include "update_transport_typelib.h"

namespace veyra::transport {

namespace {

// Registration writes the class under its own key (replaced whole), its two program identifiers, and the
// type library; unregistration removes exactly these.
const char kRegistryScript[] = R"(HKCR
{
	Veyra.UpdateTransport.1 = s 'Veyra UpdateTransport Class'
	{
		CLSID = s '{C5F0A3B9-12E4-4D67-8A3C-95B1E7D4062F}'
	}
	Veyra.UpdateTransport = s 'Veyra UpdateTransport Class'
	{
		CLSID = s '{C5F0A3B9-12E4-4D67-8A3C-95B1E7D4062F}'
		CurVer = s 'Veyra.UpdateTransport.1'
	}
	NoRemove CLSID
	{
		ForceRemove {C5F0A3B9-12E4-4D67-8A3C-95B1E7D4062F} = s 'Veyra UpdateTransport Class'
		{
			ProgID = s 'Veyra.UpdateTransport.1'
			VersionIndependentProgID = s 'Veyra.UpdateTransport'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{C5F0A3BD-12E4-4D67-8A3C-95B1E7D4062F}'
		}
	}
}
)";

const com::ServerClass kClasses[] = {{&CLSID_UpdateTransport, TransportObject::Create}};

com::ServerDescription Description() {
    com::ServerDescription d;
    d.fileName = "UpdateTransport.dll";
    d.typeLibrary = &UpdateTransportLibrary();
    d.registryScript = kRegistryScript;
    d.classes = kClasses;
    d.classCount = std::size(kClasses);
    d.eventWindowPrefix = "__UTEVW__";
    d.eventWindowProcedure = EventChannel::WindowProc;
    return d;
}

// The server is made while the library loads, as a Windows library's resources are there at once: a
// host's LoadLibraryA finds its module, and DllGetClassObject its classes.
[[maybe_unused]] const bool g_loaded = (Server(), true);

} // namespace

com::InprocServer& Server() {
    static com::InprocServer server(Description());
    return server;
}

} // namespace veyra::transport

VEYRA_INPROC_SERVER_EXPORTS(UPDATE_TRANSPORT_API, veyra::transport::Server())
