#pragma once

// A throw-away PC for benchmarks: drive C: and the hives in a temporary folder, removed at exit.

#include <windows.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <platform/machine.h>

namespace veyra::bench {

struct BenchMachine {
    std::string root;
    BenchMachine() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veyra-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root + "/c");
        platform::Machine m;
        m.drives['C'] = platform::Drive{DRIVE_FIXED, root + "/c"};
        m.machineHive = root + "/system.reg";
        m.userHive = root + "/user.reg";
        m.moduleFileName = "C:\\host.exe";
        platform::InstallMachine(m);
    }
    ~BenchMachine() { std::filesystem::remove_all(root); }
    std::string Host(const std::string& relative) const { return root + "/c/" + relative; }
};

} // namespace veyra::bench
