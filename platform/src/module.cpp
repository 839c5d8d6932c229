// Modules: the process's executable and the libraries that register themselves, with their string
// tables.

#include <cstring>
#include <vector>

#include "internal.h"
#include "platform/module.h"

namespace veyra::platform {
namespace {

struct Module {
    HMODULE handle;
    std::string fileName;
    const StringResource* strings;
    size_t count;
    ModuleEntry entry;
};

// The process's executable sits where Windows loads one by default.
const HMODULE kProcessModule = reinterpret_cast<HMODULE>(0x400000);

std::mutex g_moduleMutex;
std::vector<Module> g_modules;
uintptr_t g_nextModule = 0x10000000;

std::string FolderOfProcess() {
    const std::string& exe = detail::Current()->moduleFileName;
    size_t slash = exe.rfind('\\');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// The table for the thread's language, then one for its primary language (neutral or of another
// country: a Swiss German thread reads the German table), then neutral, the user's and the system's
// default languages, US English, and at last any table that has the string.
const StringResource* FindString(const Module& module, UINT id, LANGID threadLanguage) {
    auto find = [&](auto&& accepts) -> const StringResource* {
        for (size_t i = 0; i < module.count; ++i)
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

bool NameMatches(const std::string& fileName, std::string_view wanted) {
    if (detail::EqualNoCase(fileName, wanted)) return true;
    size_t dot = fileName.rfind('.');
    return wanted.find('.') == std::string_view::npos && dot != std::string::npos &&
           detail::EqualNoCase(std::string_view(fileName).substr(0, dot), wanted);
}

} // namespace

HMODULE RegisterModule(const char* fileName, const StringResource* strings, size_t count, ModuleEntry entry) {
    std::lock_guard lock(g_moduleMutex);
    for (auto& m : g_modules) {
        if (detail::EqualNoCase(m.fileName, fileName)) {
            m.strings = strings;
            m.count = count;
            m.entry = entry;
            return m.handle;
        }
    }
    HMODULE handle = reinterpret_cast<HMODULE>(g_nextModule);
    g_nextModule += 0x100000;
    g_modules.push_back({handle, fileName, strings, count, entry});
    return handle;
}

namespace {
ModuleEntry EntryOf(HMODULE module) {
    std::lock_guard lock(g_moduleMutex);
    for (const auto& m : g_modules)
        if (m.handle == module) return m.entry;
    return nullptr;
}
} // namespace

HMODULE LoadModule(const char* fileName, const StringResource* strings, size_t count, ModuleEntry entry) {
    HMODULE module = RegisterModule(fileName, strings, count, entry);
    // The entry point runs outside the lock: it loads its own strings.
    if (entry) entry(module, DLL_PROCESS_ATTACH, nullptr);
    return module;
}

void UnloadModule(HMODULE module) {
    if (ModuleEntry entry = EntryOf(module)) entry(module, DLL_PROCESS_DETACH, nullptr);
    UnregisterModule(module);
}

BOOL AttachModuleAgain(HMODULE module) {
    ModuleEntry entry = EntryOf(module);
    if (!entry) return FALSE;
    return entry(module, DLL_PROCESS_ATTACH, nullptr);
}

void UnregisterModule(HMODULE module) {
    std::lock_guard lock(g_moduleMutex);
    std::erase_if(g_modules, [&](const Module& m) { return m.handle == module; });
}

} // namespace veyra::platform

using namespace veyra::platform;
using veyra::platform::detail::Fail;

extern "C" {

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    if (!module || module == kProcessModule) {
        path = detail::Current()->moduleFileName;
    } else {
        std::lock_guard lock(g_moduleMutex);
        auto it = std::find_if(g_modules.begin(), g_modules.end(),
                               [&](const Module& m) { return m.handle == module; });
        if (it == g_modules.end()) return Fail(ERROR_MOD_NOT_FOUND, 0u);
        path = it->fileName;
    }
    if (module && module != kProcessModule) path = FolderOfProcess() + path;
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
    std::string_view wanted(moduleName);
    size_t slash = wanted.rfind('\\');
    if (slash != std::string_view::npos) wanted = wanted.substr(slash + 1);
    const std::string& exe = detail::Current()->moduleFileName;
    if (NameMatches(exe.substr(exe.rfind('\\') + 1), wanted)) return kProcessModule;
    std::lock_guard lock(g_moduleMutex);
    for (const auto& m : g_modules)
        if (NameMatches(m.fileName, wanted)) return m.handle;
    return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) return Fail(ERROR_INVALID_PARAMETER, 0);
    buffer[0] = '\0';
    std::string text;
    {
        std::lock_guard lock(g_moduleMutex);
        auto it = std::find_if(g_modules.begin(), g_modules.end(),
                               [&](const Module& m) { return m.handle == instance; });
        if (it == g_modules.end()) return Fail(ERROR_RESOURCE_DATA_NOT_FOUND, 0);
        const StringResource* s = FindString(*it, id, LANGIDFROMLCID(GetThreadLocale()));
        if (!s) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
        text = detail::Utf16ToAnsi(detail::Utf8ToUtf16(s->text));
    }
    size_t n = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // extern "C"
