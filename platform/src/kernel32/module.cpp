// Modules: the process's executable, the libraries that register themselves with their string tables
// and resources, the libraries LoadLibraryA opens through the drive map, and the platform's own
// built-in libraries.

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kernel32/last_error.h"
#include "kernel32/library.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "machine/current.h"
#include "platform/module.h"
#include "platform/mutex.h"

namespace veyra::platform {
namespace {

struct Module {
    HMODULE handle = nullptr;
    std::string fileName; // as the library names itself ("lxvcont.dll")
    std::string path;     // the Windows path it was loaded from; empty: the process's folder + fileName
    const StringResource* strings = nullptr;
    size_t stringCount = 0;
    const Resource* resources = nullptr;
    size_t resourceCount = 0;
    ModuleEntry entry = nullptr;
    void* library = nullptr; // the shared object, once known
    const detail::BuiltinLibrary* builtin = nullptr;
    // A library the process was linked with stays loaded for good; LoadLibraryA counts the others.
    bool counted = false;
    unsigned loadCount = 0;
    // False once freed: the handle is then invalid, but the record is kept, as the code stays mapped
    // and a later load finds it again.
    bool loaded = true;
    bool attached = false;
    BOOL attachResult = TRUE;
};

// The process's executable sits where Windows loads one by default.
const HMODULE kProcessModule = reinterpret_cast<HMODULE>(0x400000);
// Handles are 32-bit values, as a Windows module's base address is to the code that stores one.
constexpr uintptr_t kFirstModule = 0x10000000;
constexpr uintptr_t kModuleSpacing = 0x100000;

// The table outlives static destruction: a library's destructor unregisters it at exit, after the
// platform's own statics may be gone.
veyra::platform::Mutex g_moduleMutex;
std::vector<std::unique_ptr<Module>>& Modules() REQUIRES(g_moduleMutex) {
    static auto* modules = new std::vector<std::unique_ptr<Module>>;
    return *modules;
}
uintptr_t g_nextModule GUARDED_BY(g_moduleMutex) = kFirstModule;

// The loader lock: one load or free at a time, entry points included, as on Windows. Recursive, as an
// entry point may load another library. It guards nothing of the table (g_moduleMutex does) but keeps
// a load's steps together.
std::recursive_mutex& LoaderLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// The load under way on this thread: the library's constructor registers itself while dlopen runs, and
// its registration is the module that LoadLibraryA answers. Libraries it depends on may register
// themselves first, from their own constructors; the file a registration comes from tells them apart.
struct PendingLoad {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    HMODULE module = nullptr;
};

// Whether the registration whose file name text is at `name` comes from the library being loaded.
bool FromPendingLibrary(const PendingLoad& pending, const void* name) {
    Dl_info info;
    struct stat st;
    return dladdr(name, &info) && info.dli_fname && ::stat(info.dli_fname, &st) == 0 &&
           st.st_dev == pending.device && st.st_ino == pending.inode;
}
thread_local PendingLoad* t_pendingLoad = nullptr;

std::string FolderOfProcess() {
    const std::string& exe = detail::Current()->moduleFileName;
    size_t slash = exe.rfind('\\');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string_view LastComponent(std::string_view path) {
    size_t slash = path.find_last_of("\\:");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path GetModuleFileNameA answers.
std::string PathOf(const Module& m) {
    if (!m.path.empty()) return m.path;
    if (m.builtin) return detail::Current()->systemDirectory + "\\" + m.builtin->fileName;
    return FolderOfProcess() + m.fileName;
}

Module* Find(HMODULE handle) REQUIRES(g_moduleMutex) {
    for (auto& m : Modules())
        if (m->handle == handle) return m.get();
    return nullptr;
}

Module* FindLoaded(HMODULE handle) REQUIRES(g_moduleMutex) {
    Module* m = Find(handle);
    return m && m->loaded ? m : nullptr;
}

HMODULE NextHandle() REQUIRES(g_moduleMutex) {
    HMODULE handle = reinterpret_cast<HMODULE>(g_nextModule);
    g_nextModule += kModuleSpacing;
    return handle;
}

// The table for the thread's language, then one for its primary language (neutral or of another
// country: a Swiss German thread reads the German table), then neutral, the user's and the system's
// default languages, US English, and at last any table that has the string.
const StringResource* FindString(const Module& module, UINT id, LANGID threadLanguage) {
    auto find = [&](auto&& accepts) -> const StringResource* {
        for (size_t i = 0; i < module.stringCount; ++i)
            if (module.strings[i].id == id && accepts(module.strings[i].language)) return &module.strings[i];
        return nullptr;
    };
    const LANGID primary = PRIMARYLANGID(threadLanguage);
    if (auto* s = find([&](LANGID l) { return l == threadLanguage; })) return s;
    if (auto* s = find([&](LANGID l) { return l == MAKELANGID(primary, SUBLANG_NEUTRAL); })) return s;
    if (auto* s = find([&](LANGID l) { return PRIMARYLANGID(l) == primary; })) return s;
    for (LANGID wanted :
         {static_cast<LANGID>(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)), GetUserDefaultLangID(),
          GetSystemDefaultLangID(), static_cast<LANGID>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))})
        if (auto* s = find([&](LANGID l) { return l == wanted; })) return s;
    return find([](LANGID) { return true; });
}

bool NameMatches(std::string_view fileName, std::string_view wanted) {
    if (detail::EqualNoCase(fileName, wanted)) return true;
    size_t dot = fileName.rfind('.');
    return wanted.find('.') == std::string_view::npos && dot != std::string_view::npos &&
           detail::EqualNoCase(fileName.substr(0, dot), wanted);
}

HMODULE Register(const ModuleImage& image) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    Module* m = nullptr;
    if (t_pendingLoad && !t_pendingLoad->module && FromPendingLibrary(*t_pendingLoad, image.fileName)) {
        // A library that LoadLibraryA is opening: its module is the one of that path.
        for (auto& existing : Modules())
            if (!existing->builtin && detail::EqualNoCase(existing->path, t_pendingLoad->path))
                m = existing.get();
        if (!m) {
            Modules().push_back(std::make_unique<Module>());
            m = Modules().back().get();
            m->handle = NextHandle();
        }
        m->path = t_pendingLoad->path;
        m->counted = true;
        t_pendingLoad->module = m->handle;
    } else {
        for (auto& existing : Modules())
            if (existing->path.empty() && !existing->builtin &&
                detail::EqualNoCase(existing->fileName, image.fileName))
                m = existing.get();
        if (!m) {
            Modules().push_back(std::make_unique<Module>());
            m = Modules().back().get();
            m->handle = NextHandle();
        }
    }
    m->fileName = image.fileName;
    m->strings = image.strings;
    m->stringCount = image.strings ? image.stringCount : 0;
    m->resources = image.resources;
    m->resourceCount = image.resources ? image.resourceCount : 0;
    m->entry = image.entry;
    m->loaded = true;
    return m->handle;
}

ModuleEntry EntryOf(HMODULE module) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    Module* m = Find(module);
    return m ? m->entry : nullptr;
}

// Runs the entry point outside the table's lock (it loads its own strings) and notes the result.
BOOL RunEntry(HMODULE module, DWORD reason) {
    ModuleEntry entry = EntryOf(module);
    BOOL result = entry ? entry(module, reason, nullptr) : TRUE;
    veyra::platform::MutexLock lock(g_moduleMutex);
    if (Module* m = Find(module)) {
        m->attached = reason == DLL_PROCESS_ATTACH;
        if (reason == DLL_PROCESS_ATTACH) m->attachResult = result;
    }
    return result;
}

bool HasFileExtension(std::string_view name) {
    std::string_view last = LastComponent(name);
    return last.find('.') != std::string_view::npos;
}

// Why a shared object could not be opened, as the Win32 error LoadLibraryA reports: a file that is not
// a library of this machine's kind is a bad image; otherwise something it needs is missing.
DWORD LoadError(const std::string& hostPath) {
    char magic[4] = {};
    if (FILE* f = std::fopen(hostPath.c_str(), "rb")) {
        size_t n = std::fread(magic, 1, sizeof magic, f);
        std::fclose(f);
        if (n != sizeof magic || std::memcmp(magic,
                                             "\x7f"
                                             "ELF",
                                             4) != 0)
            return ERROR_BAD_EXE_FORMAT;
    }
    const char* why = dlerror();
    if (why && (std::strstr(why, "wrong ELF class") || std::strstr(why, "invalid ELF header")))
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_MOD_NOT_FOUND;
}

// A module once its entry point refused to attach: detached, freed, and the load reported as failed.
HMODULE RefuseLoad(HMODULE module) {
    RunEntry(module, DLL_PROCESS_DETACH);
    veyra::platform::MutexLock lock(g_moduleMutex);
    if (Module* m = Find(module)) {
        m->loaded = false;
        m->loadCount = 0;
        if (m->library) dlclose(m->library);
    }
    return detail::Fail(ERROR_DLL_INIT_FAILED, HMODULE{nullptr});
}

HMODULE LoadShared(const std::string& windowsPath, const std::string& hostPath) {
    PendingLoad pending{windowsPath};
    struct stat st;
    if (::stat(hostPath.c_str(), &st) == 0) {
        pending.device = st.st_dev;
        pending.inode = st.st_ino;
    }
    PendingLoad* outer = t_pendingLoad;
    t_pendingLoad = &pending;
    // The code stays mapped after the last FreeLibrary, so that pointers a host kept into the library
    // stay good, as they do on Windows for as long as nothing else is loaded there.
    void* library = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    t_pendingLoad = outer;
    if (!library) return detail::Fail(LoadError(hostPath), HMODULE{nullptr});

    HMODULE handle = nullptr;
    bool attachAgain = false;
    {
        veyra::platform::MutexLock lock(g_moduleMutex);
        Module* m = pending.module ? Find(pending.module) : nullptr;
        if (m) {
            // The constructor registered the library and ran its entry point.
            m->library = library;
            m->loadCount = 1;
            handle = m->handle;
        } else {
            for (auto& existing : Modules())
                if (existing->library == library) m = existing.get();
            if (m && m->loaded) {
                // The same object under another name (a link to it): one more reference to it.
                dlclose(library);
                if (m->counted) ++m->loadCount;
                return m->handle;
            }
            if (m) {
                // Freed before, still mapped: the constructor does not run again, so the entry point
                // is run here, as Windows runs it on every load.
                m->loaded = true;
                m->loadCount = 1;
                m->path = windowsPath;
                attachAgain = true;
            } else {
                // A shared object that does not register itself.
                Modules().push_back(std::make_unique<Module>());
                m = Modules().back().get();
                m->handle = NextHandle();
                m->fileName = std::string(LastComponent(windowsPath));
                m->path = windowsPath;
                m->library = library;
                m->counted = true;
                m->loadCount = 1;
            }
            handle = m->handle;
        }
    }
    if (attachAgain) {
        if (!RunEntry(handle, DLL_PROCESS_ATTACH)) return RefuseLoad(handle);
    } else {
        bool refused;
        {
            veyra::platform::MutexLock lock(g_moduleMutex);
            Module* m = Find(handle);
            refused = m && m->entry && !m->attachResult;
        }
        if (refused) return RefuseLoad(handle);
    }
    return handle;
}

HMODULE LoadBuiltin(const detail::BuiltinLibrary* builtin) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    for (auto& m : Modules()) {
        if (m->builtin == builtin) {
            m->loaded = true;
            return m->handle;
        }
    }
    Modules().push_back(std::make_unique<Module>());
    Module* m = Modules().back().get();
    m->handle = NextHandle();
    m->fileName = builtin->fileName;
    m->builtin = builtin;
    return m->handle;
}

// A module already loaded under this name or path, with one more reference.
HMODULE FindAlreadyLoaded(std::string_view name, bool byPath) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    for (auto& m : Modules()) {
        if (!m->loaded) continue;
        bool same = byPath ? detail::EqualNoCase(PathOf(*m), name)
                           : detail::EqualNoCase(LastComponent(PathOf(*m)), name) ||
                                 (m->path.empty() && detail::EqualNoCase(m->fileName, name));
        if (same) {
            if (m->counted) ++m->loadCount;
            return m->handle;
        }
    }
    return nullptr;
}

// Where Windows looks for a library named without a folder: the program's folder, the system folder,
// the Windows folder and the current directory.
bool SearchLibrary(const std::string& name, std::string& windowsPath, std::string& hostPath) {
    auto machine = detail::Current();
    char current[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof current, current);
    std::string folders[] = {FolderOfProcess(), machine->systemDirectory, machine->windowsDirectory,
                             n && n < sizeof current ? std::string(current, n) : std::string()};
    for (std::string folder : folders) {
        if (folder.empty()) continue;
        if (folder.back() != '\\') folder += '\\';
        detail::ResolvedPath resolved;
        DWORD error = 0;
        if (detail::Resolve((folder + name).c_str(), resolved, error) && resolved.exists &&
            !resolved.isDirectory) {
            windowsPath = resolved.windows;
            hostPath = resolved.host;
            return true;
        }
    }
    return false;
}

std::string ResourceTypeKey(LPCSTR type) {
    if (IS_INTRESOURCE(type)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(type));
    return type;
}

bool ResourceId(LPCSTR name, UINT& id) {
    if (IS_INTRESOURCE(name)) {
        id = static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
        return true;
    }
    if (name[0] != '#' || !name[1]) return false;
    id = 0;
    for (const char* p = name + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || id > 0xFFFF) return false;
        id = id * 10 + static_cast<UINT>(*p - '0');
    }
    return id <= 0xFFFF;
}

const Resource* ResourceOf(const Module& m, HRSRC info) {
    for (size_t i = 0; i < m.resourceCount; ++i)
        if (reinterpret_cast<HRSRC>(const_cast<Resource*>(&m.resources[i])) == info) return &m.resources[i];
    return nullptr;
}

} // namespace

HMODULE RegisterModule(const char* fileName, const StringResource* strings, size_t count, ModuleEntry entry) {
    ModuleImage image;
    image.fileName = fileName;
    image.strings = strings;
    image.stringCount = count;
    image.entry = entry;
    return Register(image);
}

HMODULE LoadModule(const ModuleImage& image) {
    HMODULE module = Register(image);
    if (image.entry) RunEntry(module, DLL_PROCESS_ATTACH);
    return module;
}

HMODULE LoadModule(const char* fileName, const StringResource* strings, size_t count, ModuleEntry entry) {
    ModuleImage image;
    image.fileName = fileName;
    image.strings = strings;
    image.stringCount = count;
    image.entry = entry;
    return LoadModule(image);
}

void UnloadModule(HMODULE module) {
    bool attached = false;
    {
        veyra::platform::MutexLock lock(g_moduleMutex);
        Module* m = Find(module);
        attached = m && m->attached;
    }
    // A library freed by FreeLibrary was detached then; its destructor at exit does not detach twice.
    if (attached) RunEntry(module, DLL_PROCESS_DETACH);
    UnregisterModule(module);
}

BOOL AttachModuleAgain(HMODULE module) {
    if (!EntryOf(module)) return FALSE;
    return RunEntry(module, DLL_PROCESS_ATTACH);
}

void UnregisterModule(HMODULE module) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    std::erase_if(Modules(), [&](const std::unique_ptr<Module>& m) { return m->handle == module; });
}

namespace detail {

DWORD FindModuleString(HINSTANCE instance, UINT id, LANGID language, std::string& text) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    Module* m = FindLoaded(instance);
    if (!m) return ERROR_RESOURCE_DATA_NOT_FOUND;
    const StringResource* s = FindString(*m, id, language);
    if (!s) return ERROR_RESOURCE_NAME_NOT_FOUND;
    text = Utf16ToAnsi(Utf8ToUtf16(s->text));
    return ERROR_SUCCESS;
}

} // namespace detail

} // namespace veyra::platform

using namespace veyra::platform;
using veyra::platform::detail::Fail;

extern "C" {

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    if (!module || module == kProcessModule) {
        path = detail::Current()->moduleFileName;
    } else {
        veyra::platform::MutexLock lock(g_moduleMutex);
        Module* m = FindLoaded(module);
        if (!m) return Fail(ERROR_MOD_NOT_FOUND, 0u);
        path = PathOf(*m);
    }
    if (!fileName || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, 0u);
    if (path.size() >= size) {
        // Cut and terminated, with the size as the result, as since Windows Vista.
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        return Fail(ERROR_INSUFFICIENT_BUFFER, size);
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName) return kProcessModule;
    std::string_view wanted = LastComponent(moduleName);
    const std::string& exe = detail::Current()->moduleFileName;
    if (NameMatches(LastComponent(exe), wanted)) return kProcessModule;
    veyra::platform::MutexLock lock(g_moduleMutex);
    for (const auto& m : Modules())
        if (m->loaded && (NameMatches(LastComponent(PathOf(*m)), wanted) || NameMatches(m->fileName, wanted)))
            return m->handle;
    return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    if (!fileName) return Fail(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
    if (!*fileName) return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    std::lock_guard<std::recursive_mutex> loader(LoaderLock());
    std::string name = fileName;
    // Windows adds ".dll" to a name without an extension; a trailing dot says there is none.
    if (name.back() == '.')
        name.pop_back();
    else if (!HasFileExtension(name))
        name += ".dll";

    const bool hasFolder = name.find_first_of("\\:") != std::string::npos;
    std::string windowsPath, hostPath;
    if (!hasFolder) {
        if (auto* builtin = detail::FindBuiltinLibrary(name)) return LoadBuiltin(builtin);
        if (HMODULE loaded = FindAlreadyLoaded(name, false)) return loaded;
        if (!SearchLibrary(name, windowsPath, hostPath)) return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    } else {
        detail::ResolvedPath resolved;
        DWORD error = 0;
        std::string full;
        if (!detail::FullWindowsPath(name, full, error)) return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
        // The system folder holds the built-in libraries, though no file stands for them there.
        std::string_view folder(full);
        folder = folder.substr(0, folder.size() - LastComponent(full).size());
        if (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
        if (detail::EqualNoCase(folder, detail::Current()->systemDirectory))
            if (auto* builtin = detail::FindBuiltinLibrary(LastComponent(full))) return LoadBuiltin(builtin);
        if (!detail::Resolve(full.c_str(), resolved, error) || !resolved.exists || resolved.isDirectory)
            return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
        windowsPath = resolved.windows;
        hostPath = resolved.host;
    }
    if (HMODULE loaded = FindAlreadyLoaded(windowsPath, true)) return loaded;
    return LoadShared(windowsPath, hostPath);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    std::lock_guard<std::recursive_mutex> loader(LoaderLock());
    {
        veyra::platform::MutexLock lock(g_moduleMutex);
        Module* m = FindLoaded(module);
        if (!m) return Fail(ERROR_MOD_NOT_FOUND, FALSE);
        if (!m->counted || m->builtin) return TRUE;
        if (m->loadCount > 1) {
            --m->loadCount;
            return TRUE;
        }
    }
    RunEntry(module, DLL_PROCESS_DETACH);
    veyra::platform::MutexLock lock(g_moduleMutex);
    if (Module* m = Find(module)) {
        m->loaded = false;
        m->loadCount = 0;
        if (m->library) dlclose(m->library); // the code stays mapped (RTLD_NODELETE)
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!procName) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
    void* library = nullptr;
    {
        veyra::platform::MutexLock lock(g_moduleMutex);
        Module* m = FindLoaded(module);
        if (!m) return Fail(ERROR_MOD_NOT_FOUND, FARPROC{nullptr});
        // No library of ours exports by ordinal.
        if (IS_INTRESOURCE(procName)) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
        if (m->builtin) {
            for (size_t i = 0; i < m->builtin->count; ++i)
                if (std::strcmp(m->builtin->exports[i].name, procName) == 0)
                    return m->builtin->exports[i].address;
            return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
        }
        if (!m->library && m->entry) {
            // A library the process was linked with: its shared object is the one holding its entry.
            Dl_info info;
            if (dladdr(reinterpret_cast<void*>(m->entry), &info) && info.dli_fname)
                m->library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        }
        library = m->library;
    }
    if (!library) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
    void* symbol = dlsym(library, procName);
    // dlsym also searches what the library depends on; a Windows library exports only its own.
    struct link_map* own = nullptr;
    struct link_map* holder = nullptr;
    Dl_info info;
    if (!symbol || dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
        !dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own)
        return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
    return reinterpret_cast<FARPROC>(symbol);
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!name || !type) return Fail(ERROR_INVALID_PARAMETER, HRSRC{nullptr});
    veyra::platform::MutexLock lock(g_moduleMutex);
    Module* m = module ? FindLoaded(module) : nullptr;
    if (module && !m) return Fail(ERROR_MOD_NOT_FOUND, HRSRC{nullptr});
    if (!m || m->resourceCount == 0) return Fail(ERROR_RESOURCE_DATA_NOT_FOUND, HRSRC{nullptr});
    const std::string typeKey = ResourceTypeKey(type);
    UINT id = 0;
    const bool numbered = ResourceId(name, id);
    bool typeFound = false;
    for (size_t i = 0; i < m->resourceCount; ++i) {
        const Resource& r = m->resources[i];
        if (!r.type || !detail::EqualNoCase(r.type, typeKey)) continue;
        typeFound = true;
        if (numbered && r.id == id) return reinterpret_cast<HRSRC>(const_cast<Resource*>(&r));
    }
    return Fail(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND, HRSRC{nullptr});
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC info) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    Module* m = module ? FindLoaded(module) : nullptr;
    const Resource* r = m ? ResourceOf(*m, info) : nullptr;
    if (!r) return Fail(ERROR_RESOURCE_DATA_NOT_FOUND, HGLOBAL{nullptr});
    return const_cast<void*>(r->data);
}

LPVOID WINAPI LockResource(HGLOBAL data) {
    return data;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC info) {
    veyra::platform::MutexLock lock(g_moduleMutex);
    Module* m = module ? FindLoaded(module) : nullptr;
    const Resource* r = m ? ResourceOf(*m, info) : nullptr;
    if (!r) return Fail(ERROR_RESOURCE_DATA_NOT_FOUND, 0u);
    return static_cast<DWORD>(r->size);
}

} // extern "C"
