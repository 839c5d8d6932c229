#include <cctype>
#include "test_machine.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace veyra::test {

TestMachine::TestMachine(const MachineOptions& options) {
    std::string pattern = (fs::temp_directory_path() / "veyra-machine-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a test machine folder");
    m_root = pattern;
    fs::create_directories(fs::path(m_root) / "c" / "WINNT" / "system32");
    fs::create_directories(fs::path(m_root) / "c" / "TEMP");
    for (const char* hive : {"system.reg", "user.reg"}) {
        std::ofstream(fs::path(m_root) / hive)
            << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n";
    }
    m_machine.platformId = options.platformId;
    m_machine.majorVersion = options.majorVersion;
    m_machine.minorVersion = options.minorVersion;
    m_machine.buildNumber = options.buildNumber;
    m_machine.csdVersion = options.csdVersion;
    m_machine.systemLocale = options.systemLocale;
    m_machine.userLocale = options.userLocale;
    m_machine.timeZoneBias = options.timeZoneBias;
    m_machine.windowsDirectory = "C:\\WINNT";
    m_machine.systemDirectory = "C:\\WINNT\\system32";
    m_machine.tempPath = "C:\\TEMP\\";
    m_machine.drives['C'] = platform::Drive{3, (fs::path(m_root) / "c").string()};
    m_machine.machineHive = (fs::path(m_root) / "system.reg").string();
    m_machine.userHive = (fs::path(m_root) / "user.reg").string();
    m_machine.moduleFileName = options.moduleFileName;
    m_machine.currentDirectory = "C:\\";
    platform::InstallMachine(m_machine);
    m_handlesAtStart = platform::OpenHandleCount();
}

TestMachine::~TestMachine() {
    size_t open = platform::OpenHandleCount();
    if (open != m_handlesAtStart)
        ADD_FAILURE() << "the test left " << (open - m_handlesAtStart) << " handle(s) open";
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void TestMachine::Reinstall(const platform::Machine& machine) {
    m_machine = machine;
    platform::InstallMachine(m_machine);
}

std::string TestMachine::HostPath(const std::string& windowsPath) const {
    std::string rest = windowsPath.substr(windowsPath.size() >= 3 ? 3 : windowsPath.size());
    for (char& c : rest)
        if (c == '\\') c = '/';
    // Each drive a test adds lives in the folder of its lower-case letter, as drive C does.
    const bool lettered = windowsPath.size() >= 2 && windowsPath[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(windowsPath[0]));
    const std::string drive(
        1, lettered ? static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0]))) : 'c');
    return (fs::path(m_root) / drive / rest).string();
}

void TestMachine::WriteFile(const std::string& windowsPath, const std::string& contents) const {
    fs::path p = HostPath(windowsPath);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
}

std::string TestMachine::ReadFile(const std::string& windowsPath) const {
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void TestMachine::MakeFolder(const std::string& windowsPath) const {
    fs::create_directories(HostPath(windowsPath));
}

} // namespace veyra::test
