#include "settings.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "lxvcont_internal.h"
#include "scan_engine.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::ContentMachine;
using veyra::test::MachineOptions;

TEST(Settings, SystemBitOfEachWindows) {
    struct Case {
        DWORD platformId, major, minor;
        const char* csd;
        DWORD bit;
    };
    const Case cases[] = {
        {1, 4, 0, " B", 2},  {1, 4, 0, " C", 1}, {1, 4, 0, "", 1},
        {1, 4, 10, " A", 4}, {1, 4, 90, "", 0},  {2, 4, 0, "Service Pack 6", 8},
        {2, 5, 0, "", 16},   {2, 5, 1, "", 16},  {2, 6, 0, "", 0},
        {2, 3, 51, "", 0},
    };
    for (const Case& c : cases) {
        MachineOptions options;
        options.platformId = c.platformId;
        options.majorVersion = c.major;
        options.minorVersion = c.minor;
        options.csdVersion = c.csd;
        ContentMachine content(options);
        EXPECT_EQ(GetOSBits(), c.bit)
            << c.platformId << " " << c.major << "." << c.minor << " '" << c.csd << "'";
        EXPECT_TRUE(IsOSSupported(0));
        EXPECT_EQ(IsOSSupported(0xFFFFFFFF), c.bit != 0);
        EXPECT_EQ(IsOSSupported(~c.bit), false);
    }
}

TEST(Settings, DomesticFlag) {
    struct Case {
        LCID systemLocale;
        bool force;
        int domestic;
    };
    const Case cases[] = {
        {0x0409, false, 1}, {0x1009, false, 1}, {0x2009, false, 1}, {0x2409, false, 1},
        {0x0809, false, 0}, {0x0C09, false, 0}, {0x0407, false, 0}, {0x0407, true, 1},
    };
    for (const Case& c : cases) {
        MachineOptions options;
        options.systemLocale = c.systemLocale;
        veyra::test::TestMachine machine(options);
        if (c.force) {
            DWORD one = 1;
            veyra::test::SetContentSetting("ForceDomestic", REG_DWORD, &one, sizeof one);
        }
        veyra::test::ReloadContentLibrary();
        EXPECT_EQ(IsDomestic(), c.domestic) << std::hex << c.systemLocale << " " << c.force;
        EXPECT_EQ(GetLanguageLocale(), c.systemLocale);
    }
}

TEST(Settings, ShowNamesIsReadOnEveryCall) {
    ContentMachine content;
    EXPECT_EQ(ShowDirectoriesInScan(), 1);
    DWORD one = 1;
    veyra::test::SetContentSetting("ShowNames", REG_DWORD, &one, sizeof one);
    EXPECT_EQ(ShowDirectoriesInScan(), 0);
    DWORD zero = 0;
    veyra::test::SetContentSetting("ShowNames", REG_DWORD, &zero, sizeof zero);
    EXPECT_EQ(ShowDirectoriesInScan(), 1);
}

TEST(Settings, DebugLevelSetsTheOperatingMode) {
    veyra::test::TestMachine machine;
    machine.MakeFolder(veyra::test::kHostFolder);
    const BYTE level[] = {6, 0, 0, 0};
    veyra::test::SetContentSetting("Vcontent Debug Level", REG_BINARY, level, sizeof level);
    veyra::test::ReloadContentLibrary();
    SetError("f.cpp", 3, ERR_FILE_READ, nullptr);
    EXPECT_EQ(machine.ReadFile(veyra::test::kLogPath), "Error: Error reading from file\t(f.cpp (3))");
    SetContentOperatingMode(0);
}

// Level 10 logs trace texts (not errors) and switches the drive scan's traces on.
TEST(Settings, DebugLevelTenTracesTheScan) {
    veyra::test::TestMachine machine;
    machine.MakeFolder(veyra::test::kHostFolder);
    machine.WriteFile("C:\\walk\\seen.txt", "");
    const BYTE level[] = {10};
    veyra::test::SetContentSetting("Vcontent Debug Level", REG_BINARY, level, sizeof level);
    veyra::test::ReloadContentLibrary();
    SetError("f.cpp", 3, ERR_FILE_READ, nullptr);
    LogTrace("traced\r\n");
    EXPECT_EQ(machine.ReadFile(veyra::test::kLogPath), "traced\r\n");
    ScanEngine* engine = ScanCreate("C:\\walk", "", 0, 0);
    ASSERT_TRUE(ScanStart(engine));
    while (ScanGetStatus(engine) == SCAN_STATUS_SCANNING)
        Sleep(5);
    ScanDestroy(engine);
    ScanSetTraceFlags(0);
    SetContentOperatingMode(0);
    std::string trace;
    for (const auto& e : std::filesystem::directory_iterator(machine.HostPath(veyra::test::kHostFolder)))
        if (e.path().filename().string().rfind("SCN", 0) == 0)
            trace +=
                machine.ReadFile(std::string(veyra::test::kHostFolder) + "\\" + e.path().filename().string());
    EXPECT_EQ(trace, "SCAN: C:\\walk\\seen.txt\r\n");
}

} // namespace
