// What a scan of the machine walks: its roots, its exclusions, and its walk rule over a machine laid
// out as a real one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scan_engine.h"
#include "update_core.h"
#include "test_machine.h"

namespace veyra::update {
namespace {

constexpr char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void SetText(HKEY root, const std::string& key, const char* name, const std::string& value) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(opened);
}

class ControlScanTest : public ::testing::Test {
protected:
    // Adds fixed drives D: onwards, each a folder of the test's own.
    void AddFixedDrives(char last) {
        platform::Machine m = machine.Machine();
        for (char letter = 'D'; letter <= last; ++letter) {
            const std::string root = machine.Root() + "/" + static_cast<char>(letter - 'A' + 'a');
            std::filesystem::create_directories(root);
            m.drives[letter] = platform::Drive{DRIVE_FIXED, root};
        }
        machine.Reinstall(m);
    }
    void SetBrowserFolders() {
        SetText(HKEY_LOCAL_MACHINE, std::string(kInternetSettings) + "\\Url History", "Directory",
                "C:\\History");
        SetText(HKEY_LOCAL_MACHINE, std::string(kInternetSettings) + "\\Cache\\Paths", "Directory",
                "C:\\Cache");
        SetText(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Cache", "Cache Dir",
                "C:\\NSCache");
    }

    test::TestMachine machine;
};

TEST_F(ControlScanTest, RootsAndExclusions) {
    // A CD drive is not walked, nor its recycled folder left out.
    platform::Machine m = machine.Machine();
    m.drives['E'] = platform::Drive{DRIVE_CDROM, machine.Root()};
    machine.Reinstall(m);
    AddFixedDrives('D');
    EXPECT_EQ(ScanRoots(), "C:;D:");
    EXPECT_EQ(ScanExclusions(), (std::vector<std::string>{"C:\\TEMP", "C:\\recycled", "D:\\recycled"}));

    SetBrowserFolders();
    EXPECT_EQ(ScanExclusions(), (std::vector<std::string>{"C:\\History", "C:\\Cache", "C:\\NSCache",
                                                          "C:\\TEMP", "C:\\recycled", "D:\\recycled"}));

    // A value longer than the 261 characters read is no folder the walk could name: it is passed over.
    SetText(HKEY_LOCAL_MACHINE, std::string(kInternetSettings) + "\\Cache\\Paths", "Directory",
            "C:\\" + std::string(300, 'x'));
    EXPECT_EQ(ScanExclusions().size(), 5u);

    // Fifteen candidates (two folders of the registry, the temporary folder, twelve fixed drives): the
    // first fourteen.
    AddFixedDrives('N');
    const std::vector<std::string> many = ScanExclusions();
    ASSERT_EQ(many.size(), 14u);
    EXPECT_EQ(many.front(), "C:\\History");
    EXPECT_EQ(many.back(), "M:\\recycled");
}

TEST_F(ControlScanTest, WalkLeavesOutWhatItMust) {
    AddFixedDrives('D');
    SetBrowserFolders();
    struct Case {
        const char* file;
        DWORD folderAttributes; // of the file's folder, 0 for none
        DWORD fileAttributes;
        bool found;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Tool\\tool.exe", 0, 0, true},
        {"C:\\Program Files\\Tool\\hidden.dll", 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true},
        {"C:\\Secret\\in-hidden.exe", FILE_ATTRIBUTE_HIDDEN, 0, false},
        {"C:\\Scratch\\in-temporary.exe", FILE_ATTRIBUTE_TEMPORARY, 0, false},
        {"C:\\RECYCLED\\root-recycled.exe", 0, 0, false},
        {"C:\\Data\\Recycled\\deeper-recycled.exe", 0, 0, true},
        {"C:\\TEMP\\in-temp.exe", 0, 0, false},
        {"C:\\History\\in-history.exe", 0, 0, false},
        {"C:\\Cache\\in-cache.exe", 0, 0, false},
        {"C:\\NSCache\\in-nscache.exe", 0, 0, false},
        {"C:\\Caches\\beside-cache.exe", 0, 0, true},
        // Left out by an exclusion of its own, which a ";" in the name does not split.
        {"C:\\A;B\\in-semicolon.exe", 0, 0, false},
    };
    for (const Case& c : cases) {
        machine.WriteFile(c.file, "x");
        const std::string path(c.file);
        if (c.folderAttributes) {
            ASSERT_TRUE(SetFileAttributesA(path.substr(0, path.rfind('\\')).c_str(), c.folderAttributes));
        }
        if (c.fileAttributes) {
            ASSERT_TRUE(SetFileAttributesA(c.file, c.fileAttributes));
        }
    }
    std::filesystem::create_directories(machine.Root() + "/d/reCycled");
    std::ofstream(machine.Root() + "/d/reCycled/d-recycled.exe") << "x";

    std::vector<std::string> exclusions = ScanExclusions();
    // A folder name may hold ";": an exclusion of it is kept whole.
    exclusions.push_back("C:\\A;B");
    ScanEngine* engine = ScanCreateWithRule(ScanRoots().c_str(), WalkRuleOfListedFolders(exclusions));
    ASSERT_TRUE(ScanStart(engine));
    ASSERT_EQ(WaitForSingleObject(ScanGetDoneEvent(engine), 15000), WAIT_OBJECT_0);
    ASSERT_EQ(ScanGetStatus(engine), static_cast<DWORD>(SCAN_STATUS_DONE));
    auto found = [engine](const std::string& name) {
        char path[MAX_PATH];
        HSCANPOS position = nullptr;
        const bool any = ScanFindFirst(engine, name.c_str(), &position, path, sizeof path);
        ScanFindClose(position);
        return any;
    };
    for (const Case& c : cases) {
        const std::string path(c.file);
        EXPECT_EQ(found(path.substr(path.rfind('\\') + 1)), c.found) << c.file;
    }
    EXPECT_FALSE(found("d-recycled.exe"));
    ScanDestroy(engine);
}

} // namespace
} // namespace veyra::update
