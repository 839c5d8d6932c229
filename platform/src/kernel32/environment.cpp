// Environment variables: the block a process of the machine starts with, and the expansion of
// %NAME% references in it.

#include "kernel32/environment.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "machine/current.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
    return folded;
}

void SetMachineFacts(const Machine& machine, Environment& env) {
    env.Set("SystemRoot", machine.windowsDirectory);
    env.Set("windir", machine.windowsDirectory);
    if (machine.windowsDirectory.size() >= 2 && machine.windowsDirectory[1] == ':')
        env.Set("SystemDrive", machine.windowsDirectory.substr(0, 2));
    if (!machine.userProfile.empty()) env.Set("USERPROFILE", machine.userProfile);
}

void AddValues(const std::vector<EnvironmentValue>& values, bool appendsPath, Environment& env) {
    for (const auto& v : values) {
        std::string value = v.expand ? env.Expand(v.value) : v.value;
        // A user's Path adds to the system's rather than hiding it, as Windows builds it at logon.
        if (appendsPath && EqualNoCase(v.name, "Path")) {
            const std::string* system = env.Find("Path");
            if (system && !system->empty() && !value.empty()) value = *system + ";" + value;
        }
        env.Set(v.name, std::move(value));
    }
}

// The values of one key through the registry functions, so that an overlay is read as everything
// else is. A key that is missing or cannot be read adds nothing.
std::vector<EnvironmentValue> ValuesOf(HKEY root, const char* path) {
    std::vector<EnvironmentValue> values;
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                     nullptr, nullptr);
    std::string name(maxName + 1, '\0');
    std::string data(maxData + 1, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()),
              type = 0;
        LONG status = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        values.push_back({std::string(name.data(), nameSize),
                          std::string(data.data(), strnlen(data.data(), dataSize)), type == REG_EXPAND_SZ});
    }
    RegCloseKey(key);
    return values;
}

veyra::platform::Mutex g_environmentMutex;
// The machine the environment was made for.
std::shared_ptr<const Machine> g_environmentMachine GUARDED_BY(g_environmentMutex);
Environment g_environment GUARDED_BY(g_environmentMutex);

Environment CurrentEnvironment() {
    auto machine = Current();
    veyra::platform::MutexLock lock(g_environmentMutex);
    if (g_environmentMachine != machine) {
        EnvironmentSources sources{ValuesOf(HKEY_LOCAL_MACHINE, kSystemEnvironmentKey),
                                   ValuesOf(HKEY_CURRENT_USER, kVolatileEnvironmentKey),
                                   ValuesOf(HKEY_CURRENT_USER, kUserEnvironmentKey)};
        g_environment = MakeEnvironment(*machine, sources);
        g_environmentMachine = machine;
    }
    return g_environment;
}

} // namespace

const std::string* Environment::Find(std::string_view name) const {
    const std::string folded = Folded(name);
    auto it = std::lower_bound(m_variables.begin(), m_variables.end(), folded,
                               [](const Variable& v, const std::string& f) { return v.folded < f; });
    return it != m_variables.end() && it->folded == folded ? &it->value : nullptr;
}

void Environment::Set(std::string_view name, std::string value) {
    std::string folded = Folded(name);
    auto it = std::lower_bound(m_variables.begin(), m_variables.end(), folded,
                               [](const Variable& v, const std::string& f) { return v.folded < f; });
    if (it != m_variables.end() && it->folded == folded)
        it->value = std::move(value); // the first spelling stays
    else
        m_variables.insert(it, {std::move(folded), std::string(name), std::move(value)});
}

std::string Environment::Expand(std::string_view text) const {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            i = open;
            break;
        }
        std::string_view name = text.substr(open + 1, close - open - 1);
        const std::string* value = name.empty() ? nullptr : Find(name);
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Not a variable: the text stays, and its closing '%' may open the next name.
            out.append(text.substr(open, close - open));
            i = close;
        }
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

Environment MakeRegistryEnvironment(const Machine& machine, const EnvironmentSources& sources) {
    Environment env;
    SetMachineFacts(machine, env);
    AddValues(sources.system, false, env);
    AddValues(sources.volatileUser, false, env);
    AddValues(sources.user, true, env);
    return env;
}

Environment MakeEnvironment(const Machine& machine, const EnvironmentSources& sources) {
    Environment env = MakeRegistryEnvironment(machine, sources);
    SetMachineFacts(machine, env);
    std::string temp = machine.tempPath;
    if (temp.size() > 3 && temp.back() == '\\') temp.pop_back();
    env.Set("TEMP", temp);
    env.Set("TMP", temp);
    return env;
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (!name) return Fail(ERROR_ENVVAR_NOT_FOUND, 0u);
    Environment env = CurrentEnvironment();
    const std::string* value = env.Find(name);
    if (!value) return Fail(ERROR_ENVVAR_NOT_FOUND, 0u);
    if (value->empty()) {
        // Found, yet the count is 0 as for a failure: the cleared last error tells the two apart.
        if (buffer && size) buffer[0] = '\0';
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    return CopyOut(*value, buffer, size);
}

// Counts the terminator both when the text fits and when it does not: a caller allocates what a
// first call with no buffer answered.
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
    if (!source) return Fail(ERROR_INVALID_PARAMETER, 0u);
    std::string expanded = CurrentEnvironment().Expand(source);
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (!destination || size < needed) return needed;
    std::memcpy(destination, expanded.c_str(), needed);
    return needed;
}

} // extern "C"
