// What the in-process server keeps for the whole library: its module handle, the count of live objects
// and locks that DllCanUnloadNow answers from, and the type information every IDispatch of the control
// is implemented from.

#pragma once

#include <windows.h>
#include <oaidl.h>

namespace veyra::control {

HMODULE ServerModule();
void SetServerModule(HMODULE module);

// Raised for each live object of the library and by IClassFactory::LockServer.
void LockServer();
void UnlockServer();
LONG ServerLockCount();

// The type information of an interface or class of the control's type library, without a reference of
// the caller's: cached for the life of the loaded library. The library is loaded once by its identifier
// and version from the registry, as registration left it; when it is not registered, from the
// description compiled in.
HRESULT CachedTypeInfo(REFGUID guid, ITypeInfo** info);
void FreeCachedTypeInfo();

// The class of the hidden windows through which background operations reach the page's thread:
// registered when the library is loaded, unregistered when it is unloaded. Empty when registration
// failed; no operation can start then.
const char* EventWindowClass();
void RegisterEventWindowClass();
void UnregisterEventWindowClass();

// An object that holds the server while it lives.
class ServerLock {
public:
    ServerLock() { LockServer(); }
    ~ServerLock() { UnlockServer(); }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;
};

} // namespace veyra::control
