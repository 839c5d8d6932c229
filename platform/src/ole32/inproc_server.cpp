// An in-process COM server written once.

#include "platform/inproc_server.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "oleauto.h"
#include "olectl.h"
#include "platform/bstr_text.h"
#include "platform/registrar.h"

namespace veyra::com {

namespace {

// These are the resource numbers in the image the constructor builds: the type library that
// RegisterServer loads back through the module path, and the registry script.
constexpr UINT kTypeLibResource = 1;
constexpr UINT kRegistryResource = 101;

// Which server each registered module is: the entry point the loader calls knows only the module.
platform::Mutex g_serversLock;
// ModuleEntry adds entries and the destructor removes them; every lookup scans the whole vector
// under g_serversLock.
std::vector<std::pair<HMODULE, InprocServer*>> g_servers GUARDED_BY(g_serversLock);
// The server whose constructor is registering its module on this thread: the first attach comes before
// the module is known.
thread_local InprocServer* t_registering = nullptr;

// The first call only measures and the second converts, both with the ANSI code page; if the text
// is empty or can't be converted, the length is 0 and an empty string comes back.
std::u16string Wide(const std::string& text) {
    std::u16string wide;
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length > 0) {
        wide.resize(static_cast<size_t>(length));
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

} // namespace

// One per class, for the life of the server; it does not hold the library: a host that keeps only the
// factory lets the library go, as LockServer is there to prevent.
class InprocServer::Factory final : public IClassFactory {
public:
    // Both members are references, so the server and the description's class entry must outlive
    // the factory; the server deletes its factories in its destructor.
    Factory(InprocServer& server, const ServerClass& serverClass) : m_server(server), m_class(serverClass) {}
    const CLSID& Clsid() const { return *m_class.clsid; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The server's destructor owns the factory's lifetime, so the counts are fixed nonzero values
    // and Release never deletes.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        // The outer object, the interface id and the output pointer all go to the class's own
        // create function unchanged.
        return m_class.create(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // Nothing checks that the calls are balanced; CanUnloadNow reads the count they change.
        if (lock)
            m_server.Lock();
        else
            m_server.Unlock();
        return S_OK;
    }

private:
    InprocServer& m_server;
    const ServerClass& m_class;
};

InprocServer::InprocServer(const ServerDescription& description) : m_description(description) {
    // At load: memory that is short now makes the class unavailable, not the process end.
    for (size_t i = 0; i < description.classCount; ++i)
        if (Factory* factory = new (std::nothrow) Factory(*this, description.classes[i]))
            m_factories.push_back(factory);
    // Both entries are pushed before image.resources takes m_resources.data(), because a later
    // push could move the array that the pointer refers to.
    m_resources.push_back(typelib::TypeLibResource(*description.typeLibrary, kTypeLibResource));
    // The length comes from strlen, so the script must end in a NUL, and the terminator is not
    // part of the resource.
    m_resources.push_back(
        {"REGISTRY", kRegistryResource, description.registryScript, std::strlen(description.registryScript)});
    platform::ModuleImage image;
    image.fileName = description.fileName;
    image.strings = description.strings;
    image.stringCount = description.stringCount;
    image.resources = m_resources.data();
    image.resourceCount = m_resources.size();
    image.entry = ModuleEntry;
    // LoadModule can call ModuleEntry on this thread for the first attach, before g_servers has
    // this module; t_registering lets that call find this server, and clearing it afterwards keeps
    // later unknown modules from being given to it.
    t_registering = this;
    m_registration = platform::LoadModule(image);
    t_registering = nullptr;
}

InprocServer::~InprocServer() {
    // The module is unloaded while this server's g_servers entry still exists, so a detach that
    // reaches ModuleEntry can still find it; only then is the entry erased.
    platform::UnloadModule(m_registration);
    {
        platform::MutexLock lock(g_serversLock);
        std::erase_if(g_servers, [this](const auto& entry) { return entry.second == this; });
    }
    for (Factory* factory : m_factories)
        delete factory;
}

// The scan does not stop at a match, so the last entry for a module wins; reasons other than
// attach and detach, such as thread attach, return TRUE and do nothing.
BOOL InprocServer::ModuleEntry(HMODULE module, DWORD reason, LPVOID) {
    InprocServer* server = nullptr;
    {
        platform::MutexLock lock(g_serversLock);
        for (const auto& [known, which] : g_servers)
            if (known == module) server = which;
        if (!server && t_registering) {
            server = t_registering;
            try {
                g_servers.emplace_back(module, server);
            } catch (const std::bad_alloc&) {
                // If the entry can't be recorded, FALSE is returned, which fails the load.
                return FALSE;
            }
        }
    }
    if (!server) return FALSE;
    if (reason == DLL_PROCESS_ATTACH) server->Attach(module);
    if (reason == DLL_PROCESS_DETACH) server->Detach();
    return TRUE;
}

void InprocServer::Attach(HMODULE module) {
    m_module = module;
    RegisterEventWindowClass();
}

void InprocServer::Detach() {
    UnregisterEventWindowClass();
    FreeTypeInfo();
}

HMODULE InprocServer::Module() const {
    return m_module;
}

void InprocServer::Lock() {
    ++m_locks;
}

void InprocServer::Unlock() {
    --m_locks;
}

LONG InprocServer::LockCount() const {
    return m_locks;
}

void InprocServer::RegisterEventWindowClass() {
    if (!m_description.eventWindowPrefix || !m_description.eventWindowProcedure) return;
    // The name is the prefix followed by the low 32 bits of the module handle as eight hex digits,
    // e.g. prefix "Evt" with handle 0x10000000 gives "Evt10000000"; snprintf truncates a name
    // longer than the buffer.
    std::snprintf(m_eventWindowClass, sizeof m_eventWindowClass, "%s%08X", m_description.eventWindowPrefix,
                  static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(m_module)));
    WNDCLASSA windowClass = {};
    windowClass.style = CS_GLOBALCLASS;
    windowClass.lpfnWndProc = m_description.eventWindowProcedure;
    // The class is registered under the process's main executable handle rather than m_module, and
    // UnregisterEventWindowClass passes the same handle.
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = m_eventWindowClass;
    // An empty name marks the failure: EventWindowClass then returns "", and
    // UnregisterEventWindowClass skips the call.
    if (!RegisterClassA(&windowClass)) m_eventWindowClass[0] = '\0';
}

void InprocServer::UnregisterEventWindowClass() {
    if (m_eventWindowClass[0]) UnregisterClassA(m_eventWindowClass, GetModuleHandleA(nullptr));
    // The name is cleared every time, so a second Detach does not unregister the class again.
    m_eventWindowClass[0] = '\0';
}

const char* InprocServer::EventWindowClass() const {
    return m_eventWindowClass;
}

// Each GUID is cached once, and callers get the cached pointer itself with no AddRef here; the
// cache's reference is released only in FreeTypeInfo.
HRESULT InprocServer::TypeInfo(REFGUID guid, ITypeInfo** info) {
    *info = nullptr;
    {
        platform::MutexLock lock(m_typeInfoLock);
        for (const CachedInfo& cached : m_typeInfos)
            if (cached.guid == guid) {
                *info = cached.info;
                return S_OK;
            }
    }
    // Made outside the lock: another thread may be first, and then this one's goes.
    ITypeInfo* made = nullptr;
    // If the type library has no entry for the GUID, its failure code is returned and *info stays
    // null.
    if (HRESULT hr = typelib::GetTypeInfoOf(*m_description.typeLibrary, guid, &made); FAILED(hr)) return hr;
    ITypeInfo* spare = nullptr;
    HRESULT result = S_OK;
    {
        platform::MutexLock lock(m_typeInfoLock);
        // The cache is searched again under the lock; a hit makes the freshly built info the
        // spare.
        for (const CachedInfo& cached : m_typeInfos)
            if (cached.guid == guid) *info = cached.info;
        if (*info) {
            spare = made;
        } else {
            try {
                m_typeInfos.push_back({guid, made});
                *info = made;
            } catch (const std::bad_alloc&) {
                // If the push fails, the new info is released and E_OUTOFMEMORY comes back with
                // *info still null.
                spare = made;
                result = E_OUTOFMEMORY;
            }
        }
    }
    // The spare is released after the lock is let go, so Release never runs while m_typeInfoLock
    // is held.
    if (spare) spare->Release();
    return result;
}

void InprocServer::FreeTypeInfo() {
    std::vector<CachedInfo> infos;
    {
        platform::MutexLock lock(m_typeInfoLock);
        // The cache is swapped out under the lock and released outside it; m_typeInfos is left
        // empty, so a later TypeInfo builds its entries again.
        infos.swap(m_typeInfos);
    }
    for (const CachedInfo& cached : infos)
        cached.info->Release();
}

HRESULT InprocServer::CanUnloadNow() {
    // Only LockServer calls count: two LockServer(TRUE) calls and one LockServer(FALSE) leave 1,
    // which gives S_FALSE.
    return LockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT InprocServer::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The first factory with a matching CLSID answers, and an unknown riid gets E_NOINTERFACE from
    // it; a class whose factory couldn't be allocated gets CLASS_E_CLASSNOTAVAILABLE.
    for (Factory* factory : m_factories)
        if (factory->Clsid() == rclsid) return factory->QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

namespace {

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH * 2] = {};
    // The length returned is what was copied, so a failure gives 0 and an empty string.
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, length);
}

} // namespace

HRESULT InprocServer::RegisterServer() {
    try {
        const std::string path = ModulePath(m_module);
        const char* script = m_description.registryScript;
        // The script is registered first, and a failure there returns before the type library is
        // touched.
        if (HRESULT hr = platform::RegisterScript(script, std::strlen(script), path); FAILED(hr)) return hr;
        // The type library is read back from the module's own resource, as a Windows server registers it.
        ITypeLib* library = nullptr;
        const std::u16string file = Wide(path);
        if (HRESULT hr = LoadTypeLib(file.c_str(), &library); FAILED(hr)) return hr;
        // The folder is the path up to its last backslash, e.g. "C:\lib\srv.dll" gives "C:\lib";
        // with no backslash it is empty and is passed to RegisterTypeLib as a null help directory.
        const size_t slash = path.rfind('\\');
        const std::u16string folder = Wide(path.substr(0, slash == std::string::npos ? 0 : slash));
        const HRESULT hr = RegisterTypeLib(library, file.c_str(), folder.empty() ? nullptr : folder.c_str());
        // The library is released whether or not registration succeeded.
        library->Release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT InprocServer::UnregisterServer() {
    try {
        const char* script = m_description.registryScript;
        if (HRESULT hr = platform::UnregisterScript(script, std::strlen(script), ModulePath(m_module));
            FAILED(hr))
            return hr;
        const typelib::Library& library = *m_description.typeLibrary;
        // Unregistration does not load the module; it names the library by the libid, version and
        // locale in the description, on the SYS_WIN32 platform.
        const HRESULT hr =
            UnRegisterTypeLib(*library.libid, library.major, library.minor, library.lcid, SYS_WIN32);
        // Already gone is what was asked.
        return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace veyra::com
