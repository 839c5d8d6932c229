#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "conformance.h"
#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;
constexpr const char* kSystemEnvironment = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";

void SetValue(HKEY root, const char* path, const char* name, DWORD type, const char* value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>(std::strlen(value) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::string Get(const char* name) {
    char buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n ? std::string(buffer, n) : "<none>";
}

// A machine whose registry holds environment values as Windows keeps them; the block is made when the
// machine is installed again, as a process takes its block when it starts. The Windows build has the
// block of the process it runs in and sets the few variables the answers stand on.
class Environment : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;

    void SetUp() override {
#ifdef _WIN32
        SetEnvironmentVariableA("OS", "Windows_NT");
        SetEnvironmentVariableA("Empty", "");
        SetEnvironmentVariableA("Share", "100%");
        return;
#endif
        SetValue(HKEY_LOCAL_MACHINE, kSystemEnvironment, "ComSpec", REG_EXPAND_SZ,
                 "%SystemRoot%\\system32\\cmd.exe");
        SetValue(HKEY_LOCAL_MACHINE, kSystemEnvironment, "OS", REG_SZ, "Windows_NT");
        SetValue(HKEY_LOCAL_MACHINE, kSystemEnvironment, "Path", REG_EXPAND_SZ,
                 "%SystemRoot%\\system32;%SystemRoot%");
        SetValue(HKEY_LOCAL_MACHINE, kSystemEnvironment, "TEMP", REG_EXPAND_SZ, "%SystemRoot%\\TEMP");
        SetValue(HKEY_CURRENT_USER, "Environment", "PATH", REG_SZ, "C:\\Tools");
        SetValue(HKEY_CURRENT_USER, "Environment", "Empty", REG_SZ, "");
        SetValue(HKEY_CURRENT_USER, "Environment", "Share", REG_SZ, "100%");
        SetValue(HKEY_CURRENT_USER, "Environment", "Docs", REG_EXPAND_SZ, "%USERPROFILE%\\My Documents");
        SetValue(HKEY_CURRENT_USER, "Volatile Environment", "USERNAME", REG_SZ, "alice");
        auto m = machine.Machine();
        m.userProfile = "C:\\Documents and Settings\\alice";
        machine.Reinstall(m);
    }
};

TEST_F(Environment, VariablesComeFromTheMachineAndItsRegistry) {
    VEYRA_OURS_ALONE("the environment block is made from the registry of the machine it installs");
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"SystemRoot", "C:\\WINNT"},
        {"WINDIR", "C:\\WINNT"}, // names match without regard to case
        {"SystemDrive", "C:"},
        {"USERPROFILE", "C:\\Documents and Settings\\alice"},
        {"TEMP", "C:\\TEMP"}, // the machine's temporary folder over the registry's
        {"tmp", "C:\\TEMP"},
        {"ComSpec", "C:\\WINNT\\system32\\cmd.exe"},
        {"OS", "Windows_NT"},
        {"Path", "C:\\WINNT\\system32;C:\\WINNT;C:\\Tools"}, // the user's Path follows the system's
        {"USERNAME", "alice"},
        {"Docs", "C:\\Documents and Settings\\alice\\My Documents"},
        {"Share", "100%"},
        {"HOME", "<none>"}, // the host's own environment is not the machine's
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.name), c.value) << c.name;

    // the block is the process's from its start: a registry change reaches the next machine only
    SetValue(HKEY_CURRENT_USER, "Environment", "Later", REG_SZ, "1");
    EXPECT_EQ(Get("Later"), "<none>");
    machine.Reinstall(machine.Machine());
    EXPECT_EQ(Get("Later"), "1");
}

TEST_F(Environment, GetEnvironmentVariableAnswersAsWindowsDoes) {
    struct Case {
        const char* name;
        DWORD size;
        DWORD result;
        DWORD error; // kSentinel: left as it was
        const char* text;
    } cases[] = {
        {"OS", 11, 10, kSentinel, "Windows_NT"},
        {"os", 64, 10, kSentinel, "Windows_NT"},
        {"OS", 10, 11, kSentinel, nullptr}, // too small: the size needed, with the terminator
        {"OS", 0, 11, kSentinel, nullptr},
        {"NoSuchVariable", 64, 0, ERROR_ENVVAR_NOT_FOUND, nullptr},
        {"OS=", 64, 0, ERROR_ENVVAR_NOT_FOUND, nullptr},
        // found but empty: 0, told apart by the last error
        {"Empty", 64, 0,
         veyra::test::WindowsOrWine<DWORD>(ERROR_SUCCESS, kSentinel,
                                           "GetEnvironmentVariableA leaves the last error alone for an empty variable"),
         ""},
    };
    for (const auto& c : cases) {
        veyra::test::Guarded<char, 64> buffer;
        SetLastError(kSentinel);
        EXPECT_EQ(GetEnvironmentVariableA(c.name, c.size ? buffer.data() : nullptr, c.size), c.result)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        if (c.text) {
            EXPECT_STREQ(buffer.data(), c.text) << c.name;
        }
        EXPECT_TRUE(buffer.IntactAfter(c.text ? std::strlen(c.text) + 1 : 0)) << c.name;
    }
}

TEST_F(Environment, ExpandEnvironmentStringsAnswersAsWindowsDoes) {
    const std::string windows = machine.Machine().windowsDirectory;
    struct Case {
        const char* source;
        std::string expanded;
    } cases[] = {
        {"%SystemRoot%\\system32\\x.dll", windows + "\\system32\\x.dll"},
        {"%systemroot%", windows},
        {"%UNKNOWN%", "%UNKNOWN%"},
        {"%UNKNOWN%\\%OS%", "%UNKNOWN%\\Windows_NT"},
        // a name that is not there gives back its '%' signs, the second of which may begin the next name
        {"50% of %OS%", veyra::test::WindowsOrWine<std::string>(
                            "50% of Windows_NT", "50% of %OS%",
                            "ExpandEnvironmentStringsA does not look again at the '%' that closed a name it did "
                            "not find")},
        {"100%", "100%"},
        {"%Share%", "100%"}, // a value is not expanded again
        {"%%", "%%"},
        {"%OS%%OS%", "Windows_NTWindows_NT"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const DWORD needed = static_cast<DWORD>(c.expanded.size() + 1);
        EXPECT_EQ(ExpandEnvironmentStringsA(c.source, nullptr, 0), needed) << c.source;
        veyra::test::Guarded<char, 64> buffer;
        EXPECT_EQ(ExpandEnvironmentStringsA(c.source, buffer, needed), needed) << c.source;
        EXPECT_EQ(std::string(buffer.data()), c.expanded);
        EXPECT_TRUE(buffer.IntactAfter(needed)) << c.source;
        // too small: the size needed, and nothing written past the size given
        buffer.Refill();
        EXPECT_EQ(ExpandEnvironmentStringsA(c.source, buffer, needed - 1), needed) << c.source;
        EXPECT_TRUE(buffer.IntactAfter(needed - 1)) << c.source;
    }
}

} // namespace
