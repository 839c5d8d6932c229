#include <windows.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <platform/machine.h>
#include <platform/module.h>

#include "conformance.h"
#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

TEST(System, VersionRecordOfEachFamily) {
    VEYRA_OURS_ALONE("it installs machines of each Windows family");
    struct Case {
        DWORD platform, major, minor, build;
        const char* csd;
        DWORD reportedBuild;
    } cases[] = {
        {2, 5, 0, 2195, "Service Pack 2", 2195},
        {2, 4, 0, 1381, "Service Pack 6", 1381},
        {1, 4, 10, 2222, " A ", 0x040A08AE}, // the 95 family puts the version in the high word
    };
    for (const auto& c : cases) {
        veyra::test::MachineOptions o;
        o.platformId = c.platform;
        o.majorVersion = c.major;
        o.minorVersion = c.minor;
        o.buildNumber = c.build;
        o.csdVersion = c.csd;
        veyra::test::TestMachine machine(o);
        OSVERSIONINFOEXA info{};
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
        EXPECT_EQ(info.dwPlatformId, c.platform);
        EXPECT_EQ(info.dwMajorVersion, c.major);
        EXPECT_EQ(info.dwMinorVersion, c.minor);
        EXPECT_EQ(info.dwBuildNumber, c.reportedBuild);
        EXPECT_STREQ(info.szCSDVersion, c.csd);
        info.dwOSVersionInfoSize = 100;
        SetLastError(kSentinel);
        EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
}

TEST(System, LocalesOfTheMachine) {
    VEYRA_OURS_ALONE("it installs a machine with German and Australian locales");
    veyra::test::MachineOptions o;
    o.systemLocale = 0x0407;
    o.userLocale = 0x0C09;
    veyra::test::TestMachine machine(o);
    char text[16];
    EXPECT_EQ(GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_ILANGUAGE, text, sizeof text), 5);
    EXPECT_STREQ(text, "0407");
    EXPECT_EQ(
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE | LOCALE_NOUSEROVERRIDE, text, sizeof text), 5);
    EXPECT_STREQ(text, "0c09");
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, nullptr, 0), 5);
    SetLastError(kSentinel);
    veyra::test::Guarded<char, 16> guarded;
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, guarded, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(guarded.IntactAfter(3));
    SetLastError(kSentinel);
    EXPECT_EQ(GetLocaleInfoA(0x0411, LOCALE_ILANGUAGE, text, sizeof text), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetSystemDefaultLCID(), 0x0407u);
    EXPECT_EQ(GetUserDefaultLCID(), 0x0C09u);
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 850u);
    EXPECT_EQ(GetThreadLocale(), 0x0C09u);
    ASSERT_TRUE(SetThreadLocale(0x040C));
    EXPECT_EQ(GetThreadLocale(), 0x040Cu);
    EXPECT_FALSE(SetThreadLocale(0x0411));
    SetThreadLocale(LOCALE_USER_DEFAULT);
}

TEST(System, StringTablesFollowTheThreadLanguage) {
    VEYRA_OURS_ALONE("its string tables are registered through our platform's module registration");
    veyra::test::TestMachine machine;
    static const veyra::platform::StringResource kStrings[] = {
        {0x0409, 4097, "Error reading from file"},
        {0x0407, 4097, "Fehler beim Lesen von der Datei"},
        {0x040C, 4097, "Opération accomplie."},
        {0x0409, 20001, "Finished - %s"},
    };
    HMODULE module = veyra::platform::RegisterModule("lxtest.dll", kStrings, std::size(kStrings));
    EXPECT_EQ(GetModuleHandleA("LXTEST"), module);
    char path[MAX_PATH];
    GetModuleFileNameA(module, path, sizeof path);
    EXPECT_STREQ(path, "C:\\Program Files\\Host\\lxtest.dll");
    struct Case {
        LCID thread;
        UINT id;
        std::string text;
    } cases[] = {
        {0x0409, 4097, "Error reading from file"},
        {0x0407, 4097, "Fehler beim Lesen von der Datei"},
        {0x0807, 4097, "Fehler beim Lesen von der Datei"}, // Swiss German takes the German table
        {0x040C, 4097, "Op\xe9ration accomplie."},         // in the ANSI code page
        {0x0410, 4097, "Error reading from file"},         // no Italian table: the user's default
        {0x0407, 20001, "Finished - %s"},
    };
    char buffer[64];
    for (const auto& c : cases) {
        ASSERT_TRUE(SetThreadLocale(c.thread));
        int n = LoadStringA(module, c.id, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text) << std::hex << c.thread;
    }
    SetThreadLocale(LOCALE_USER_DEFAULT);
    veyra::test::Guarded<char, 64> guarded;
    EXPECT_EQ(LoadStringA(module, 4097, guarded, 6), 5);
    EXPECT_STREQ(guarded, "Error");
    EXPECT_TRUE(guarded.IntactAfter(6));
    SetLastError(kSentinel);
    EXPECT_EQ(LoadStringA(module, 4103, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_STREQ(buffer, "");
    veyra::platform::UnregisterModule(module);
}

TEST(System, MessagesBoxesAndDebugOutput) {
    veyra::test::TestMachine machine;
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
    const char* wording = "the system's message texts are Wine's own wording";
    EXPECT_EQ(std::string(text), veyra::test::WindowsOrWine<std::string>(
                                     "The system cannot find the file specified.\r\n", "File not found.\r\n",
                                     wording));
    EXPECT_EQ(n, strlen(text));
    char* allocated = nullptr;
    ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                             ERROR_NO_MORE_FILES, 0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr),
              0u);
    EXPECT_EQ(std::string(allocated), veyra::test::WindowsOrWine<std::string>("There are no more files.\r\n",
                                                                              "No more files.\r\n", wording));
    LocalFree(allocated);
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>("a.txt"), 7};
    FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 has %2!d! lines%n%0", 0, 0,
                   text, sizeof text, reinterpret_cast<va_list*>(inserts));
    EXPECT_STREQ(text, "a.txt has 7 lines\r\n");
    SetLastError(kSentinel);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345, 0, text, sizeof text, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));

    VEYRA_REST_OURS_ALONE("it takes over message boxes and debug output through our platform's handlers");
    std::vector<std::string> shown;
    veyra::platform::SetMessageBoxHandler([&](HWND, const char* body, const char* caption, UINT type) {
        shown.push_back(std::string(caption) + "|" + body + "|" + std::to_string(type));
        return IDOK;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Error: x", "VCONTENT", MB_OK), IDOK);
    veyra::platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"VCONTENT|Error: x|0"});
    std::string debug;
    veyra::platform::SetDebugOutputHandler([&](const char* t) { debug += t; });
    OutputDebugStringA("trace");
    veyra::platform::SetDebugOutputHandler(nullptr);
    EXPECT_EQ(debug, "trace");
}

DWORD WINAPI SeeAndSetLastError(LPVOID parameter) {
    *static_cast<DWORD*>(parameter) = GetLastError();
    SetLastError(22);
    return 0;
}

// Through CreateThread and a wait, which leave the caller's last error alone when they succeed: a C++
// runtime's join may set it (the Windows one does).
TEST(System, LastErrorBelongsToEachThread) {
    DWORD seen = kSentinel;
    HANDLE thread = CreateThread(nullptr, 0, SeeAndSetLastError, &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    SetLastError(11);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 11u);
    CloseHandle(thread);
}

// Machine profiles are a file of our own, read and installed by our platform alone.
#ifndef _WIN32
TEST(MachineProfile, ReadsTheProfileFile) {
    veyra::test::TestMachine machine;
    std::string folder = machine.Root();
    std::ofstream(folder + "/pc.ini") << "[System]\n"
                                         "PlatformId=1              ; 1 Windows 95 family\n"
                                         "MajorVersion=4\nMinorVersion=10\nBuildNumber=2222\n"
                                         "CSDVersion= A \nSystemLocale=0407\nUserLocale=0409\n"
                                         "WindowsDirectory=C:\\WINDOWS\nSystemDirectory=C:\\WINDOWS\\SYSTEM\n"
                                         "TempPath=C:\\WINDOWS\\TEMP\\\nTimeZoneBias=-60\n"
                                         "[Drives]\nC=fixed,c\nd=cdrom,/srv/cd\n"
                                         "[Registry]\nMachine=system.reg\nUser=user.reg\n"
                                         "[Process]\nModuleFileName=C:\\Tools\\host.exe\n"
                                         "[Programs]\nC:\\WINNT\\RUNDLL.EXE = rundll-stub  -q \n"
                                         "Setup.exe=\"tools/my setup\" \"a b\" ; a comment\n";
    veyra::platform::Machine m;
    std::string error;
    ASSERT_TRUE(veyra::platform::LoadMachineProfile(folder + "/pc.ini", m, error)) << error;
    EXPECT_EQ(m.platformId, 1u);
    EXPECT_EQ(m.minorVersion, 10u);
    EXPECT_EQ(m.csdVersion, "A");
    EXPECT_EQ(m.systemLocale, 0x0407u);
    EXPECT_EQ(m.drives.at('C').hostRoot, folder + "/c");
    EXPECT_EQ(m.drives.at('D').type, static_cast<UINT>(DRIVE_CDROM));
    EXPECT_EQ(m.drives.at('D').hostRoot, "/srv/cd");
    EXPECT_EQ(m.machineHive, folder + "/system.reg");
    EXPECT_EQ(m.moduleFileName, "C:\\Tools\\host.exe");
    EXPECT_EQ(*m.timeZoneBias, -60);
    const std::map<std::string, std::vector<std::string>> programs = {
        {"C:\\WINNT\\RUNDLL.EXE", {"rundll-stub", "-q"}},   // a bare host name: found in PATH
        {"Setup.exe", {folder + "/tools/my setup", "a b"}}, // a relative one: in the profile's folder
    };
    EXPECT_EQ(m.programs, programs);

    struct Bad {
        const char* text;
        const char* complaint;
    } bad[] = {
        {"[System]\nPlatformId=3\n", "PlatformId"},          {"[System]\nSystemLocale=zz\n", "SystemLocale"},
        {"[System]\nSystemLocale=0411\n", "unknown locale"}, {"[Drives]\nC=floppy,x\n", "[Drives] C"},
        {"[Drives]\nCD=fixed,x\n", "[Drives] CD"},           {"[Programs]\nx.exe=\n", "[Programs] x.exe"},
        {"[Programs]\nx.exe=\"\"\n", "[Programs] x.exe"},
    };
    for (const auto& b : bad) {
        std::ofstream(folder + "/bad.ini") << b.text;
        EXPECT_FALSE(veyra::platform::LoadMachineProfile(folder + "/bad.ini", m, error)) << b.text;
        EXPECT_NE(error.find(b.complaint), std::string::npos) << error;
    }
    EXPECT_FALSE(veyra::platform::LoadMachineProfile(folder + "/none.ini", m, error));
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// What the first use of the machine writes to standard error.
std::string StandardErrorOf(const std::function<void()>& use) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(capture), 2);
    use();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

TEST(MachineProfile, AMachineThatCannotBeLoadedSaysWhereOnceAndFailsItsCalls) {
    veyra::test::TestMachine machine;
    const std::string bad = machine.Root() + "/bad.ini";
    std::ofstream(bad) << "[System]\nPlatformId=2\n\n[Drives]\nC=floppy,c\n";
    struct Case {
        std::string profile;
        std::string where;
    } cases[] = {{bad, bad + ":5: [Drives] C"}, {machine.Root() + "/none.ini", machine.Root() + "/none.ini"}};
    for (const auto& c : cases) {
        ScopedEnv env("VEYRA_MACHINE", c.profile.c_str());
        veyra::platform::UninstallMachine();
        std::string said = StandardErrorOf([] {
            for (int round = 0; round < 2; ++round) {
                SetLastError(kSentinel);
                EXPECT_EQ(GetFileAttributesA("C:\\"), INVALID_FILE_ATTRIBUTES);
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
                HKEY key;
                EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_BADDB);
                EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                          &key, nullptr),
                          ERROR_BADDB);
                EXPECT_EQ(
                    RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
                    ERROR_BADDB);
            }
        });
        EXPECT_NE(said.find(c.where), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    machine.Reinstall(machine.Machine());
}

TEST(MachineProfile, TheDefaultMachineMakesTheFoldersItNames) {
    veyra::test::TestMachine machine;
    const std::string data = machine.Root() + "/data";
    ScopedEnv home("XDG_DATA_HOME", data.c_str());
    {
        ScopedEnv none("VEYRA_MACHINE", nullptr);
        veyra::platform::UninstallMachine();
        EXPECT_EQ(GetFileAttributesA("C:\\Program Files\\Veyra"),
                  static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        const std::string c = data + "/veyra/machine/c/";
        for (const char* folder : {"WINDOWS", "WINDOWS/SYSTEM32", "TEMP", "Program Files/Veyra"})
            EXPECT_TRUE(std::filesystem::is_directory(c + folder)) << folder;
    }
    // a profile's folders are made on its fixed drives, and only where the drive's folder exists
    const std::string profile = machine.Root() + "/pc.ini";
    std::ofstream(profile) << "[System]\nWindowsDirectory=C:\\WINNT\nSystemDirectory=C:\\WINNT\\system32\n"
                              "TempPath=D:\\TEMP\\\n[Drives]\nC=fixed,pc\nD=fixed,missing\n"
                              "[Process]\nCurrentDirectory=C:\\Work\\Here\n";
    std::filesystem::create_directories(machine.Root() + "/pc");
    ScopedEnv named("VEYRA_MACHINE", profile.c_str());
    veyra::platform::UninstallMachine();
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    EXPECT_STREQ(current, "C:\\Work\\Here");
    for (const char* folder : {"pc/WINNT/system32", "pc/Work/Here"})
        EXPECT_TRUE(std::filesystem::is_directory(machine.Root() + "/" + folder)) << folder;
    EXPECT_FALSE(std::filesystem::exists(machine.Root() + "/missing"));
    machine.Reinstall(machine.Machine());
}

#endif // _WIN32

} // namespace
