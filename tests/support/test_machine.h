#pragma once

// A machine for one test: a temporary folder as drive C:, empty hives, the OS version and locales the
// test chooses. Make it a fixture's first member so that it is built first and destroyed last; it
// checks that the test closed every handle it opened.
//
// In the tables' Windows build (test_machine_windows.cpp, run under Wine) the machine is the real
// system: drive C: is that of the prefix made for the run, whose top-level entries the test added are
// removed after it; HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT and HKEY_USERS are keys of
// the test's own; the temporary folder is C:\TEMP. Options that differ from the real system (another
// OS version, locale or time zone) skip the test as ours alone.

#include <windows.h>

#include <string>
#include <vector>

#include <platform/machine.h>

namespace veyra::test {

struct MachineOptions {
    DWORD platformId = 2;
    DWORD majorVersion = 5;
    DWORD minorVersion = 0;
    DWORD buildNumber = 2195;
    std::string csdVersion = "Service Pack 2";
    LCID systemLocale = 0x0409;
    LCID userLocale = 0x0409;
    LONG timeZoneBias = 0;
    std::string moduleFileName = "C:\\Program Files\\Host\\host.exe";
};

class TestMachine {
public:
    explicit TestMachine(const MachineOptions& options = {});
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    const std::string& Root() const { return m_root; }          // host folder holding drives and hives
    std::string HostPath(const std::string& windowsPath) const; // drive X: in Root()/x
    const platform::Machine& Machine() const { return m_machine; }

    // Changes the machine in place (another drive, another locale) and installs it again.
    void Reinstall(const platform::Machine& machine);

    // What a file WriteFile made reports: on our platform it is written on the host and carries no
    // stored attribute; in the Windows build it is made through CreateFileA, which marks it for archiving.
#ifdef _WIN32
    static constexpr DWORD kWrittenFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
#else
    static constexpr DWORD kWrittenFileAttributes = FILE_ATTRIBUTE_NORMAL;
#endif

    // Files for arrangement, written on the host side.
    void WriteFile(const std::string& windowsPath, const std::string& contents) const;
    std::string ReadFile(const std::string& windowsPath) const;
    void MakeFolder(const std::string& windowsPath) const;

private:
    std::string m_root;
    platform::Machine m_machine;
    size_t m_handlesAtStart = 0;
    // The Windows form's: what was on C: before the test, and the registry key standing for the hives.
    std::vector<std::string> m_entriesBefore;
    std::string m_registryKey;
};

} // namespace veyra::test
