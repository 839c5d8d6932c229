#pragma once

// The process's environment block, made from the machine and its registry the way Windows makes it
// at logon. Windows copies it into a process when the process starts; here, when a machine is first
// asked for it, so that later registry changes reach the next machine, not the running one.

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace veyra::platform::detail {

constexpr const char* kSystemEnvironmentKey =
    "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kUserEnvironmentKey = "Environment";
constexpr const char* kVolatileEnvironmentKey = "Volatile Environment";

struct EnvironmentValue {
    std::string name;
    std::string value;   // ANSI
    bool expand = false; // REG_EXPAND_SZ: its %NAME% references are expanded as it is added
};

// The values of the registry keys a block is made from, each in its key's order.
struct EnvironmentSources {
    std::vector<EnvironmentValue> system;       // HKEY_LOCAL_MACHINE\...\Session Manager\Environment
    std::vector<EnvironmentValue> volatileUser; // HKEY_CURRENT_USER\Volatile Environment
    std::vector<EnvironmentValue> user;         // HKEY_CURRENT_USER\Environment
};

// Variables by name without regard to case, as Windows finds them.
class Environment {
public:
    const std::string* Find(std::string_view name) const;
    void Set(std::string_view name, std::string value);
    // Replaces each %NAME% of a defined variable by its value; any other text stays as it is.
    std::string Expand(std::string_view text) const;

private:
    struct Variable {
        std::string folded; // the name as names are compared
        std::string name;
        std::string value;
    };
    std::vector<Variable> m_variables; // in the order of their folded names
};

// The machine's facts (SystemRoot, windir, SystemDrive, USERPROFILE), then the registry's values:
// the system's, the volatile ones, the user's (whose Path is appended to the system's). Without the
// temporary folder, which LoadWinePrefix finds in it.
Environment MakeRegistryEnvironment(const Machine& machine, const EnvironmentSources& sources);
// The block a process of the machine starts with: the above, and the machine's own facts and
// temporary folder (TEMP, TMP) over what the registry says.
Environment MakeEnvironment(const Machine& machine, const EnvironmentSources& sources);

} // namespace veyra::platform::detail
