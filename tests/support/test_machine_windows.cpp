// The test machine of the tables' Windows build, which ./run wine-tables runs under Wine: the machine
// is the real system, and what the platform's TestMachine makes in a folder and in hive files is made
// here with Win32 calls on the system itself.

#include <windows.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/module.h>

#include "conformance.h"
#include "test_machine.h"

namespace veyra::test {

namespace {

// The keys of the test's own that the predefined keys stand for while it runs.
struct Override {
    HKEY predefined;
    const char* subKey;
};
const Override kOverrides[] = {
    {HKEY_LOCAL_MACHINE, "Machine"},
    {HKEY_CLASSES_ROOT, "Machine\\Software\\Classes"},
    {HKEY_CURRENT_USER, "User"},
    {HKEY_USERS, "Users"},
};

void SkipAsOursAlone(const std::string& why) {
    ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                      ("ours alone: " + why).c_str()) = ::testing::Message();
}

std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        if (std::string(data.cFileName) != "." && std::string(data.cFileName) != "..")
            names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    FindClose(h);
    return names;
}

// Removes a file or a folder with everything in it, read-only entries included.
void RemoveTree(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const std::string& name : EntriesOf(path))
            RemoveTree(path + "\\" + name);
        RemoveDirectoryA(path.c_str());
    } else {
        DeleteFileA(path.c_str());
    }
}

void MakeFolders(const std::string& windowsPath) {
    for (size_t at = windowsPath.find('\\', 3); at != std::string::npos; at = windowsPath.find('\\', at + 1))
        CreateDirectoryA(windowsPath.substr(0, at).c_str(), nullptr);
    CreateDirectoryA(windowsPath.c_str(), nullptr);
}

std::string Folder(UINT (*get)(LPSTR, UINT)) {
    char buffer[MAX_PATH];
    UINT n = get(buffer, sizeof buffer);
    return std::string(buffer, n);
}

// What Reinstall may be asked to keep: the parts of a machine the real system has one of.
std::string Identity(const platform::Machine& m) {
    std::string text = std::to_string(m.platformId) + "." + std::to_string(m.majorVersion) + "." +
                       std::to_string(m.minorVersion) + "." + std::to_string(m.buildNumber) + m.csdVersion +
                       "|" + std::to_string(m.systemLocale) + "|" + std::to_string(m.userLocale) + "|" +
                       std::to_string(m.ansiCodePage) + "|" + std::to_string(m.oemCodePage) + "|" +
                       m.windowsDirectory + "|" + m.systemDirectory + "|" + m.tempPath + "|" + m.userProfile +
                       "|" + std::to_string(m.timeZoneBias.value_or(0)) + "|" + m.moduleFileName;
    for (const auto& [letter, drive] : m.drives)
        text += std::string("|") + letter + std::to_string(drive.type) + drive.hostRoot;
    return text;
}

} // namespace

bool UnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

void NoteWineDifference(const char* why) {
    // Each reason once per test, however many rows of a loop meet it.
    static const ::testing::TestInfo* test = nullptr;
    static std::set<std::string> noted;
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    if (current != test) {
        test = current;
        noted.clear();
    }
    if (!noted.insert(why).second) return;
    ::testing::Test::RecordProperty("wine_differs_" + std::to_string(noted.size()), why);
}

bool WineRunsAsRoot() {
    return UnderWine() && std::getenv("VEYRA_WINE_AS_ROOT");
}

void NoteRestOursAlone(const char* why) {
    ::testing::Test::RecordProperty("ours_alone_rest", why);
}

TestMachine::TestMachine(const MachineOptions& options) {
    // The machine writes on drive C: and in the registry of the system it runs on, which is only right
    // in a prefix made for the run.
    if (!std::getenv("VEYRA_WINE_TABLES"))
        throw std::runtime_error("the tables' Windows build changes drive C: and the registry of the system "
                                 "it runs on: run it through ./run wine-tables, in a prefix of its own");
    m_root = "C:\\";
    m_entriesBefore = EntriesOf("C:");
    if (options.systemLocale != GetSystemDefaultLCID() || options.userLocale != GetUserDefaultLCID())
        SkipAsOursAlone("the test's machine has other locales than the system it runs on");

    CreateDirectoryA("C:\\TEMP", nullptr);
    SetEnvironmentVariableA("TMP", "C:\\TEMP");
    SetEnvironmentVariableA("TEMP", "C:\\TEMP");
    SetCurrentDirectoryA("C:\\");

    static int serial = 0;
    m_registryKey =
        "Software\\Veyra Tables\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    for (const Override& o : kOverrides) {
        HKEY key = nullptr;
        const std::string path = m_registryKey + "\\" + o.subKey;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS ||
            RegOverridePredefKey(o.predefined, key) != ERROR_SUCCESS)
            throw std::runtime_error("cannot give the test a registry of its own under " + path);
        RegCloseKey(key);
    }

    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version));
    m_machine.platformId = version.dwPlatformId;
    m_machine.majorVersion = version.dwMajorVersion;
    m_machine.minorVersion = version.dwMinorVersion;
    m_machine.buildNumber = version.dwBuildNumber;
    m_machine.csdVersion = version.szCSDVersion;
    m_machine.systemLocale = GetSystemDefaultLCID();
    m_machine.userLocale = GetUserDefaultLCID();
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    m_machine.timeZoneBias = zone.Bias;
    m_machine.windowsDirectory = Folder(GetWindowsDirectoryA);
    m_machine.systemDirectory = Folder(GetSystemDirectoryA);
    m_machine.tempPath = "C:\\TEMP\\";
    m_machine.drives['C'] = platform::Drive{DRIVE_FIXED, "C:\\"};
    char module[MAX_PATH];
    m_machine.moduleFileName = std::string(module, GetModuleFileNameA(nullptr, module, sizeof module));
    m_machine.currentDirectory = "C:\\";
    m_handlesAtStart = platform::OpenHandleCount();
}

TestMachine::~TestMachine() {
    size_t open = platform::OpenHandleCount();
    if (open > m_handlesAtStart)
        ADD_FAILURE() << "the test left " << (open - m_handlesAtStart) << " handle(s) open";
    for (const Override& o : kOverrides)
        RegOverridePredefKey(o.predefined, nullptr);
    RegDeleteTreeA(HKEY_CURRENT_USER, m_registryKey.c_str());
    SetCurrentDirectoryA("C:\\");
    const std::set<std::string> before(m_entriesBefore.begin(), m_entriesBefore.end());
    for (const std::string& name : EntriesOf("C:"))
        if (!before.count(name)) RemoveTree("C:\\" + name);
}

void TestMachine::Reinstall(const platform::Machine& machine) {
    // The registry and the files are the system's, with no cache to drop: installing the same machine
    // again changes nothing. Another machine is a profile of ours.
    if (Identity(machine) != Identity(m_machine))
        ADD_FAILURE() << "the test installs another machine, which only our platform can: mark it "
                         "VEYRA_OURS_ALONE";
}

std::string TestMachine::HostPath(const std::string& windowsPath) const {
    return windowsPath;
}

void TestMachine::WriteFile(const std::string& windowsPath, const std::string& contents) const {
    MakeFolders(windowsPath.substr(0, windowsPath.rfind('\\')));
    HANDLE h = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot write " << windowsPath;
        return;
    }
    DWORD written = 0;
    ::WriteFile(h, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    CloseHandle(h);
}

std::string TestMachine::ReadFile(const std::string& windowsPath) const {
    HANDLE h = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::string contents;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read)
        contents.append(buffer, read);
    CloseHandle(h);
    return contents;
}

void TestMachine::MakeFolder(const std::string& windowsPath) const {
    MakeFolders(windowsPath);
}

} // namespace veyra::test

// Stand-ins for the platform's own extensions, which a table calls only on our platform: under Wine
// a call means a test that is ours alone runs unmarked.
namespace veyra::platform {

namespace {
void OursAloneCalled(const char* what) {
    ADD_FAILURE() << what << " is our platform's own: mark the test VEYRA_OURS_ALONE";
}
} // namespace

size_t OpenHandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

void InstallMachine(const Machine&) {
    OursAloneCalled("InstallMachine");
}
void UninstallMachine() {
    OursAloneCalled("UninstallMachine");
}
bool LoadMachineProfile(const std::string&, Machine&, std::string&, std::vector<std::string>*) {
    OursAloneCalled("LoadMachineProfile");
    return false;
}
std::string CheckHiveFile(const std::string&) {
    OursAloneCalled("CheckHiveFile");
    return "";
}
void SetMessageBoxHandler(MessageBoxHandler) {
    OursAloneCalled("SetMessageBoxHandler");
}
void SetDebugOutputHandler(DebugOutputHandler) {
    OursAloneCalled("SetDebugOutputHandler");
}
HMODULE RegisterModule(const char*, const StringResource*, size_t, ModuleEntry) {
    OursAloneCalled("RegisterModule");
    return nullptr;
}
void UnregisterModule(HMODULE) {
    OursAloneCalled("UnregisterModule");
}

} // namespace veyra::platform
