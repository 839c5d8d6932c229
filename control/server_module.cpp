// The control's in-process server: its resources, its classes and its event windows.

#include "server_module.h"

#include <iterator>

#include "LXVyCtl.h"
#include "control_object.h"
#include "lxvyctl_typelib.h"
#include "worker_thread.h"

namespace veyra::control {

namespace {

constexpr UINT kProjectNameString = 100;

const char kRegistryScript[] = R"(HKCR
{
	Ulmat.PCO.VY.Veyra.1 = s 'Ulmat PC Ostara Veyra Class'
	{
		CLSID = s '{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}'
	}
	Ulmat.PCO.VY.Veyra = s 'Ulmat PC Ostara Veyra Class'
	{
		CLSID = s '{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}'
		CurVer = s 'Ulmat.PCO.VY.Veyra.1'
	}
	NoRemove CLSID
	{
		ForceRemove {2D6B8E19-7C39-4A05-9E61-B3F7D08254C1} = s 'Ulmat PC Ostara Veyra Class'
		{
			ProgID = s 'Ulmat.PCO.VY.Veyra.1'
			VersionIndependentProgID = s 'Ulmat.PCO.VY.Veyra'
			ForceRemove 'Programmable'
			ForceRemove 'Control'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{2D6B8E1A-7C39-4A05-9E61-B3F7D08254C1}'
		}
	}
}
)";

const platform::StringResource kStrings[] = {
    {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), kProjectNameString, "LXVyCtl"}};

const com::ServerClass kClasses[] = {{&CLSID_LXVeyra, ControlObject::Create}};

com::ServerDescription Description() {
    com::ServerDescription d;
    d.fileName = "LXVyCtl.dll";
    d.typeLibrary = &LXVyCtlLibrary();
    d.registryScript = kRegistryScript;
    d.classes = kClasses;
    d.classCount = std::size(kClasses);
    d.strings = kStrings;
    d.stringCount = std::size(kStrings);
    d.eventWindowPrefix = "__EWTHW__";
    d.eventWindowProcedure = WorkerThread::WindowProcedure;
    return d;
}

} // namespace

com::InprocServer& Server() {
    // Made by the library's load (server.cpp); a program built of the control's objects makes it when
    // it first asks for it.
    static com::InprocServer server(Description());
    return server;
}

} // namespace veyra::control
