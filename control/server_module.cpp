#include "server_module.h"

#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "LXVyCtl.h"
#include "lxvyctl_typelib.h"
#include "worker_thread.h"

namespace veyra::control {

namespace {

std::atomic<HMODULE> g_module{nullptr};
std::atomic<LONG> g_locks{0};

std::mutex g_typeInfoMutex; // guards g_typeLib and g_typeInfos
ITypeLib* g_typeLib = nullptr;
struct CachedInfo {
    GUID guid;
    ITypeInfo* info;
};
// The library's interfaces and its class: a handful, searched in order.
CachedInfo g_typeInfos[16];
size_t g_typeInfoCount = 0;

char g_eventWindowClass[32] = {};

} // namespace

const char* EventWindowClass() {
    return g_eventWindowClass;
}

void RegisterEventWindowClass() {
    // Named after the module, so that two copies of the library in one process keep their classes apart.
    std::snprintf(g_eventWindowClass, sizeof g_eventWindowClass, "%s%08X", "__EWTHW__",
                  static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(ServerModule())));
    WNDCLASSA windowClass = {};
    windowClass.style = CS_GLOBALCLASS;
    windowClass.lpfnWndProc = WorkerThread::WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = g_eventWindowClass;
    if (!RegisterClassA(&windowClass)) g_eventWindowClass[0] = '\0';
}

void UnregisterEventWindowClass() {
    if (g_eventWindowClass[0]) UnregisterClassA(g_eventWindowClass, GetModuleHandleA(nullptr));
    g_eventWindowClass[0] = '\0';
}

HMODULE ServerModule() {
    return g_module;
}

void SetServerModule(HMODULE module) {
    g_module = module;
}

void LockServer() {
    ++g_locks;
}

void UnlockServer() {
    --g_locks;
}

LONG ServerLockCount() {
    return g_locks;
}

namespace {
// A cached description, or null; the caller holds g_typeInfoMutex.
ITypeInfo* CachedLocked(REFGUID guid) {
    for (size_t i = 0; i < g_typeInfoCount; ++i)
        if (g_typeInfos[i].guid == guid) return g_typeInfos[i].info;
    return nullptr;
}
} // namespace

HRESULT CachedTypeInfo(REFGUID guid, ITypeInfo** info) {
    *info = nullptr;
    bool haveLibrary;
    {
        std::lock_guard lock(g_typeInfoMutex);
        if ((*info = CachedLocked(guid))) return S_OK;
        haveLibrary = g_typeLib != nullptr;
    }
    // The library is loaded, and a spare one released, outside the cache's lock: loading takes the
    // loader lock, which this library's detach holds when it empties the cache, in the other order.
    ITypeLib* loaded = nullptr;
    if (!haveLibrary && FAILED(LoadRegTypeLib(LIBID_LXVYCTLLib, 1, 0, 0, &loaded))) {
        loaded = nullptr;
        if (HRESULT hr = veyra::typelib::CreateTypeLib(LXVyCtlLibrary(), &loaded); FAILED(hr)) return hr;
    }
    HRESULT result = S_OK;
    {
        std::lock_guard lock(g_typeInfoMutex);
        if (loaded && !g_typeLib) {
            g_typeLib = loaded;
            loaded = nullptr;
        }
        if ((*info = CachedLocked(guid))) {
            result = S_OK;
        } else if (!g_typeLib) {
            result = E_UNEXPECTED; // emptied by an unload meanwhile
        } else if (g_typeInfoCount == std::size(g_typeInfos)) {
            result = E_OUTOFMEMORY;
        } else {
            ITypeInfo* found = nullptr;
            result = g_typeLib->GetTypeInfoOfGuid(guid, &found);
            if (SUCCEEDED(result)) {
                g_typeInfos[g_typeInfoCount++] = {guid, found};
                *info = found;
            }
        }
    }
    if (loaded) loaded->Release();
    return result;
}

void FreeCachedTypeInfo() {
    ITypeInfo* infos[std::size(g_typeInfos)];
    size_t count;
    ITypeLib* library;
    {
        std::lock_guard lock(g_typeInfoMutex);
        count = g_typeInfoCount;
        for (size_t i = 0; i < count; ++i)
            infos[i] = g_typeInfos[i].info;
        g_typeInfoCount = 0;
        library = g_typeLib;
        g_typeLib = nullptr;
    }
    for (size_t i = 0; i < count; ++i)
        infos[i]->Release();
    if (library) library->Release();
}

} // namespace veyra::control
