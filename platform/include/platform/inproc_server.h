#pragma once

// An in-process COM server written once: the library's module with its resources (the type library,
// the registration script, its strings), the count of live objects and locks that DllCanUnloadNow
// answers from, a class factory per class, registration through the platform's registrar, the type
// information its objects dispatch through, and the class of the hidden windows that carry its objects'
// work to the thread that made them. A server defines one InprocServer and its four exports with
// VEYRA_INPROC_SERVER_EXPORTS. Not part of the Win32 subset.

#include <atomic>
#include <cstddef>
#include <vector>

#include "oaidl.h"
#include "objbase.h"
#include "platform/export.h"
#include "platform/module.h"
#include "platform/mutex.h"
#include "platform/typelib.h"
#include "winuser.h"

namespace veyra::com {

struct ServerClass {
    const CLSID* clsid;
    HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
};

struct ServerDescription {
    const char* fileName;                // as Windows names the library: "LXVyCtl.dll"
    const typelib::Library* typeLibrary; // compiled in: registered, and what the objects dispatch through
    const char* registryScript;          // what registration writes and unregistration removes
    const ServerClass* classes = nullptr;
    size_t classCount = 0;
    const platform::StringResource* strings = nullptr;
    size_t stringCount = 0;
    // The class of the event windows: this prefix and the module handle ("%s%08X"), so that two copies
    // of a library in one process keep their classes apart. No class when null.
    const char* eventWindowPrefix = nullptr;
    WNDPROC eventWindowProcedure = nullptr;
};

class VEYRA_PLATFORM_API InprocServer {
public:
    // Registers the library's module with its resources and attaches it, as the loader does when the
    // library is loaded; the loader attaches it again when a host loads the library anew.
    explicit InprocServer(const ServerDescription& description);
    ~InprocServer();
    InprocServer(const InprocServer&) = delete;
    InprocServer& operator=(const InprocServer&) = delete;

    HMODULE Module() const;
    // Raised by each live object of the library and by IClassFactory::LockServer.
    void Lock();
    void Unlock();
    LONG LockCount() const;

    // The type information of an interface or class of the server's library, without a reference for the
    // caller: made from the compiled-in description, the one the server registers, and kept until the
    // library is detached. A registration of another build cannot change what the objects answer.
    HRESULT TypeInfo(REFGUID guid, ITypeInfo** info);

    // Empty when the class could not be registered, or the server has none.
    const char* EventWindowClass() const;

    // The four exports.
    HRESULT CanUnloadNow();
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    HRESULT RegisterServer();
    HRESULT UnregisterServer();

private:
    class Factory;

    // The entry point of every server's module: the server is found by its module. On attach, the
    // module is noted and the event window class registered; on detach, the class is unregistered and
    // the type information let go.
    static BOOL ModuleEntry(HMODULE module, DWORD reason, LPVOID reserved);
    void Attach(HMODULE module);
    void Detach();
    struct CachedInfo {
        GUID guid;
        ITypeInfo* info;
    };

    void RegisterEventWindowClass();
    void UnregisterEventWindowClass();
    void FreeTypeInfo();

    const ServerDescription m_description;
    std::vector<platform::Resource> m_resources;
    std::vector<Factory*> m_factories;
    HMODULE m_module = nullptr;
    HMODULE m_registration = nullptr;
    std::atomic<LONG> m_locks{0};
    char m_eventWindowClass[40] = {};
    platform::Mutex m_typeInfoLock;
    std::vector<CachedInfo> m_typeInfos GUARDED_BY(m_typeInfoLock);
};

// The lock and type information of the server that `server` returns, for the object bases.
template <InprocServer& (*kServer)()>
struct ModuleOf {
    static void Lock() { kServer().Lock(); }
    static void Unlock() { kServer().Unlock(); }
    static HRESULT TypeInfo(REFGUID guid, ITypeInfo** info) { return kServer().TypeInfo(guid, info); }
};

// IDispatch of a dual interface, from the server's type information of kIid; answers QueryInterface for
// kIid (and, through the object base, for IDispatch).
template <class Module, class I, const IID& kIid>
class Dispatch : public I {
public:
    using Interface = I;
    static bool Answers(REFIID riid) { return riid == kIid; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        if (HRESULT hr = Module::TypeInfo(kIid, info); FAILED(hr)) return hr;
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info;
        if (HRESULT hr = Module::TypeInfo(kIid, &info); FAILED(hr)) return hr;
        return DispGetIDsOfNames(info, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info;
        if (HRESULT hr = Module::TypeInfo(kIid, &info); FAILED(hr)) return hr;
        return DispInvoke(static_cast<I*>(this), info, id, flags, params, result, exception, argError);
    }
};

} // namespace veyra::com

// The four exports of an in-process server, each the server's own call, marked with the library's own
// export macro.
#define VEYRA_INPROC_SERVER_EXPORTS(API, server)                                                             \
    EXTERN_C API HRESULT STDAPICALLTYPE DllCanUnloadNow(void) {                                              \
        return (server).CanUnloadNow();                                                                      \
    }                                                                                                        \
    EXTERN_C API HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {       \
        return (server).GetClassObject(rclsid, riid, ppv);                                                   \
    }                                                                                                        \
    EXTERN_C API HRESULT STDAPICALLTYPE DllRegisterServer(void) {                                            \
        return (server).RegisterServer();                                                                    \
    }                                                                                                        \
    EXTERN_C API HRESULT STDAPICALLTYPE DllUnregisterServer(void) {                                          \
        return (server).UnregisterServer();                                                                  \
    }
