// COM services: apartments counted per thread, class objects of in-process servers found through
// HKEY_CLASSES_ROOT, identifiers as text, task memory, bind contexts and interfaces handed between
// threads.

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel32/text.h"
#include "ole32/com_internal.h"
#include "platform/com_object.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

// ---- apartments ----

struct Apartment {
    ULONG initCount = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local Apartment t_apartment;

// ---- in-process servers ----

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

struct ServerLibrary {
    std::string path; // as the registry names it
    HMODULE module = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    CanUnloadNowFunction canUnloadNow = nullptr;
};

// The libraries COM loaded for class objects, each holding one reference of LoadLibraryA until
// CoFreeUnusedLibraries frees it. No call into a library is made while g_serverMutex is held, as a
// library may create objects of other servers.
veyra::platform::Mutex g_serverMutex;
std::vector<ServerLibrary>& Servers() REQUIRES(g_serverMutex) {
    static auto* servers = new std::vector<ServerLibrary>;
    return *servers;
}

// The server library of that path, loaded once for all its classes.
HRESULT GetServer(const std::string& path, ServerLibrary& server) {
    {
        veyra::platform::MutexLock lock(g_serverMutex);
        for (const auto& s : Servers()) {
            if (EqualNoCase(s.path, path)) {
                server = s;
                return S_OK;
            }
        }
    }
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    ServerLibrary loaded;
    loaded.path = path;
    loaded.module = module;
    // Through void (*)(), the one function type a pointer may pass through to another unremarked.
    loaded.getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    loaded.canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
    if (!loaded.getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    veyra::platform::MutexLock lock(g_serverMutex);
    for (const auto& s : Servers()) {
        if (s.module == module) {
            // The same library under another spelling of its path, or loaded meanwhile by another thread.
            FreeLibrary(module);
            server = s;
            return S_OK;
        }
    }
    Servers().push_back(loaded);
    server = loaded;
    return S_OK;
}

// ---- a stream in memory ----

class MemoryStream final
    : public com::ComObject<com::NoModule, com::Implements<IStream, IID_IStream, IID_ISequentialStream>> {
public:
    // The bytes and the lock are shared with clones, as clones of a memory stream share its memory.
    struct Shared {
        veyra::platform::Mutex lock;
        std::vector<BYTE> bytes GUARDED_BY(lock);
    };

    explicit MemoryStream(std::shared_ptr<Shared> shared = std::make_shared<Shared>(), uint64_t position = 0)
        : m_shared(std::move(shared)), m_position(position) {}

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv) return STG_E_INVALIDPOINTER;
        veyra::platform::MutexLock lock(m_shared->lock);
        ULONG n = 0;
        if (m_position < m_shared->bytes.size())
            n = static_cast<ULONG>(std::min<uint64_t>(cb, m_shared->bytes.size() - m_position));
        if (n) std::memcpy(pv, m_shared->bytes.data() + m_position, n);
        m_position += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (!pv) return STG_E_INVALIDPOINTER;
        veyra::platform::MutexLock lock(m_shared->lock);
        if (m_position + cb > m_shared->bytes.size()) m_shared->bytes.resize(m_position + cb);
        if (cb) std::memcpy(m_shared->bytes.data() + m_position, pv, cb);
        m_position += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        veyra::platform::MutexLock lock(m_shared->lock);
        int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(m_position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(m_shared->bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        int64_t target = base + move.QuadPart;
        if (target < 0) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<uint64_t>(target);
        if (newPosition) newPosition->QuadPart = m_position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        veyra::platform::MutexLock lock(m_shared->lock);
        if (size.QuadPart > UINT32_MAX) return STG_E_MEDIUMFULL;
        m_shared->bytes.resize(size.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        if (!target) return STG_E_INVALIDPOINTER;
        std::vector<BYTE> chunk;
        {
            veyra::platform::MutexLock lock(m_shared->lock);
            uint64_t n = m_position < m_shared->bytes.size()
                             ? std::min<uint64_t>(cb.QuadPart, m_shared->bytes.size() - m_position)
                             : 0;
            chunk.assign(m_shared->bytes.begin() + static_cast<ptrdiff_t>(m_position),
                         m_shared->bytes.begin() + static_cast<ptrdiff_t>(m_position + n));
            m_position += n;
        }
        ULONG done = 0;
        HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done);
        if (read) read->QuadPart = chunk.size();
        if (written) written->QuadPart = done;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        veyra::platform::MutexLock lock(m_shared->lock);
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_shared->bytes.size();
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
        if (!clone) return STG_E_INVALIDPOINTER;
        veyra::platform::MutexLock lock(m_shared->lock);
        auto* copy = new (std::nothrow) MemoryStream(m_shared, m_position);
        if (!copy) return E_OUTOFMEMORY;
        *clone = copy;
        return S_OK;
    }

private:
    const std::shared_ptr<Shared> m_shared;
    uint64_t m_position GUARDED_BY(m_shared->lock);
};

// ---- bind contexts ----

class BindContext final : public com::ComObject<com::NoModule, com::Implements<IBindCtx, IID_IBindCtx>> {
public:
    BindContext() {
        m_options.cbStruct = sizeof m_options;
        m_options.grfMode = STGM_READWRITE;
    }

    ~BindContext() override {
        ReleaseBoundObjects();
        for (auto& [key, object] : m_params)
            object->Release();
    }

    HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* punk) override {
        if (!punk) return E_INVALIDARG;
        veyra::platform::MutexLock lock(m_mutex);
        punk->AddRef();
        m_bound.push_back(punk);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* punk) override {
        bool found = false;
        {
            veyra::platform::MutexLock lock(m_mutex);
            for (auto it = m_bound.begin(); it != m_bound.end(); ++it)
                if (*it == punk) {
                    m_bound.erase(it);
                    found = true;
                    break;
                }
        }
        if (!found) return MK_E_NOTBOUND;
        punk->Release(); // outside the lock: its going may call back
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override {
        std::vector<IUnknown*> bound;
        {
            veyra::platform::MutexLock lock(m_mutex);
            bound.swap(m_bound);
        }
        for (IUnknown* object : bound)
            object->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) override {
        if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        veyra::platform::MutexLock lock(m_mutex);
        m_options = *options;
        m_options.cbStruct = sizeof m_options;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) override {
        if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        veyra::platform::MutexLock lock(m_mutex);
        DWORD size = options->cbStruct;
        *options = m_options;
        options->cbStruct = std::min<DWORD>(size, sizeof m_options);
        return S_OK;
    }
    // No running object table: every object of this platform is in-process and found by its class.
    HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** rot) override {
        if (rot) *rot = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* punk) override {
        if (!key || !punk) return E_INVALIDARG;
        punk->AddRef();
        IUnknown* old = nullptr;
        {
            veyra::platform::MutexLock lock(m_mutex);
            IUnknown*& slot = m_params[key];
            old = slot;
            slot = punk;
        }
        if (old) old->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** ppunk) override {
        if (!key || !ppunk) return E_INVALIDARG;
        veyra::platform::MutexLock lock(m_mutex);
        auto it = m_params.find(key);
        if (it == m_params.end()) {
            *ppunk = nullptr;
            return E_FAIL;
        }
        *ppunk = it->second;
        (*ppunk)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** ppenum) override {
        if (ppenum) *ppenum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) override {
        if (!key) return E_INVALIDARG;
        IUnknown* old = nullptr;
        {
            veyra::platform::MutexLock lock(m_mutex);
            auto it = m_params.find(key);
            if (it == m_params.end()) return S_FALSE;
            old = it->second;
            m_params.erase(it);
        }
        old->Release();
        return S_OK;
    }

private:
    static constexpr HRESULT MK_E_NOTBOUND = static_cast<HRESULT>(0x800401E9L);
    veyra::platform::Mutex m_mutex;
    std::vector<IUnknown*> m_bound GUARDED_BY(m_mutex);
    BIND_OPTS m_options GUARDED_BY(m_mutex){};
    std::map<std::u16string, IUnknown*> m_params GUARDED_BY(m_mutex);
};

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces included, hex digits of either case.
bool ParseGuid(std::u16string_view text, GUID& guid) {
    static constexpr char kPattern[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof kPattern - 1) return false;
    uint8_t bytes[16];
    size_t nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kPattern[i] != 'X') {
            if (text[i] != static_cast<char16_t>(kPattern[i])) return false;
            continue;
        }
        int v = HexValue(text[i]);
        if (v < 0) return false;
        if (nibble % 2 == 0)
            bytes[nibble / 2] = static_cast<uint8_t>(v << 4);
        else
            bytes[nibble / 2] |= static_cast<uint8_t>(v);
        ++nibble;
    }
    // The text writes the first three fields as numbers, most significant digit first.
    guid.Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return true;
}

} // namespace

bool ReadClassesString(const std::string& subKey, const char* valueName, std::string& value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char buffer[1024];
    DWORD type = 0, size = sizeof buffer;
    LONG status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    value.assign(buffer, size);
    while (!value.empty() && value.back() == '\0')
        value.pop_back();
    return true;
}

bool ClassesKeyExists(const std::string& subKey) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string GuidText(REFGUID guid) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool GuidFromText(std::string_view text, GUID& guid) {
    return ParseGuid(Utf8ToUtf16(text), guid);
}

IStream* NewMemoryStream() {
    return new (std::nothrow) MemoryStream;
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

HRESULT CoCreateGuid(GUID* guid) {
    if (!guid) return E_INVALIDARG;
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return E_FAIL;
        }
        got += static_cast<size_t>(n);
    }
    std::memcpy(&guid->Data1, bytes, 4);
    std::memcpy(&guid->Data2, bytes + 4, 2);
    std::memcpy(&guid->Data3, bytes + 6, 2);
    std::memcpy(guid->Data4, bytes + 8, 8);
    guid->Data3 = static_cast<WORD>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (reserved) return E_INVALIDARG;
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (t_apartment.initCount > 0) {
        if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
        ++t_apartment.initCount;
        return S_FALSE;
    }
    t_apartment.initCount = 1;
    t_apartment.model = model;
    return S_OK;
}

void CoUninitialize(void) {
    if (t_apartment.initCount > 0) --t_apartment.initCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (serverInfo) return E_INVALIDARG;
    if (t_apartment.initCount == 0) return CO_E_NOTINITIALIZED;
    // Only in-process servers exist here; a class asked for in another context is not registered for it.
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    const std::string key = "CLSID\\" + GuidText(clsid);
    std::string path;
    if (!ReadClassesString(key + "\\InprocServer32", nullptr, path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    ServerLibrary server;
    if (HRESULT hr = GetServer(path, server); FAILED(hr)) return hr;
    return server.getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

void CoFreeUnusedLibraries(void) {
    std::vector<ServerLibrary> servers;
    {
        veyra::platform::MutexLock lock(g_serverMutex);
        servers = Servers();
    }
    for (const auto& server : servers) {
        // A library without DllCanUnloadNow cannot say it is unused, and stays.
        if (!server.canUnloadNow || server.canUnloadNow() != S_OK) continue;
        // Two threads may both find it unused: only the one that takes it off the list frees COM's
        // reference.
        size_t removed = 0;
        {
            veyra::platform::MutexLock lock(g_serverMutex);
            removed =
                std::erase_if(Servers(), [&](const ServerLibrary& s) { return s.module == server.module; });
        }
        if (removed) FreeLibrary(server.module);
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    std::string name = Utf16ToAnsi(progId);
    // A version-independent name without a CLSID of its own names its current version; the chain is
    // followed a few steps, never round a loop.
    for (int step = 0; step < 8 && !name.empty(); ++step) {
        std::string text;
        if (ReadClassesString(name + "\\CLSID", nullptr, text)) {
            if (!ParseGuid(Utf8ToUtf16(text), *clsid)) return CO_E_CLASSSTRING;
            return S_OK;
        }
        std::string next;
        if (!ReadClassesString(name + "\\CurVer", nullptr, next) || EqualNoCase(next, name)) break;
        name = next;
    }
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!clsid) return E_INVALIDARG;
    if (!text) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    if (ParseGuid(text, *clsid)) return S_OK;
    // A ProgID is accepted too; the answer for a text that is neither stays the class-string error.
    if (text[0] != u'{' && SUCCEEDED(CLSIDFromProgID(text, clsid))) return S_OK;
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
    if (!iid) return E_INVALIDARG;
    if (!text) {
        *iid = GUID_NULL;
        return S_OK;
    }
    if (!ParseGuid(text, *iid)) {
        *iid = GUID_NULL;
        return E_INVALIDARG;
    }
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax) {
    const std::string ascii = GuidText(guid);
    if (!text || cchMax < static_cast<int>(ascii.size() + 1)) return 0;
    for (size_t i = 0; i < ascii.size(); ++i)
        text[i] = static_cast<OLECHAR>(ascii[i]);
    text[ascii.size()] = 0;
    return static_cast<int>(ascii.size() + 1);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    return std::realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

HRESULT CreateBindCtx(DWORD reserved, LPBC* ppbc) {
    if (!ppbc) return E_INVALIDARG;
    *ppbc = nullptr;
    if (reserved) return E_INVALIDARG;
    *ppbc = new (std::nothrow) BindContext;
    return *ppbc ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN unknown, LPSTREAM* stream) {
    if (!unknown || !stream) return E_INVALIDARG;
    *stream = nullptr;
    void* itf = nullptr;
    if (HRESULT hr = unknown->QueryInterface(riid, &itf); FAILED(hr)) return hr;
    // The stream holds the pointer and the reference QueryInterface gave it, to be taken once.
    IStream* s = NewMemoryStream();
    if (!s) {
        static_cast<IUnknown*>(itf)->Release();
        return E_OUTOFMEMORY;
    }
    s->Write(&itf, sizeof itf, nullptr);
    LARGE_INTEGER start{};
    s->Seek(start, STREAM_SEEK_SET, nullptr);
    *stream = s;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID iid, LPVOID* ppv) {
    if (!stream || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    void* itf = nullptr;
    ULONG read = 0;
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    HRESULT hr = stream->Read(&itf, sizeof itf, &read);
    stream->Release();
    if (FAILED(hr) || read != sizeof itf || !itf) return E_INVALIDARG;
    IUnknown* unknown = static_cast<IUnknown*>(itf);
    hr = unknown->QueryInterface(iid, ppv);
    unknown->Release();
    return hr;
}

} // extern "C"
