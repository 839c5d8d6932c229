#include "scan_engine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_wait.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

using veyra::test::FindAll;
using veyra::test::TestMachine;

class ScanTest : public ::testing::Test {
protected:
    void TearDown() override {
        ScanDestroy(engine);
        engine = nullptr;
    }
    // Drive D: beside C:, in the machine's folder.
    void AddDriveD() {
        auto m = machine.Machine();
        fs::create_directories(machine.Root() + "/d");
        m.drives['D'] = veyra::platform::Drive{DRIVE_FIXED, machine.Root() + "/d"};
        machine.Reinstall(m);
    }
    void Files(const std::string& hostFolder, int folders, const char* fileName) {
        for (int i = 0; i < folders; ++i) {
            fs::create_directories(hostFolder + "/f" + std::to_string(i));
            std::ofstream(hostFolder + "/f" + std::to_string(i) + "/" + fileName);
        }
    }
    DWORD Walk(const char* roots, const char* exclusions = "") {
        ScanDestroy(engine);
        engine = ScanCreate(roots, exclusions, 0, 0);
        EXPECT_TRUE(ScanStart(engine));
        return veyra::test::FinishScan(engine);
    }

    TestMachine machine;
    ScanEngine* engine = nullptr;
};

TEST_F(ScanTest, FindsEveryPlaceInWalkOrderWithoutRegardToCase) {
    machine.WriteFile("C:\\t\\a\\Readme.TXT", "");
    machine.WriteFile("C:\\t\\b\\deeper\\README.txt", "");
    machine.WriteFile("C:\\t\\b\\other.txt", "");
    ASSERT_EQ(Walk("C:\\t"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "readme.txt"),
              (std::vector<std::string>{"C:\\t\\a\\Readme.TXT", "C:\\t\\b\\deeper\\README.txt"}));
    EXPECT_TRUE(FindAll(engine, "readme").empty());
    EXPECT_TRUE(FindAll(engine, "zzz").empty());
    EXPECT_EQ(FindAll(engine, "OTHER.TXT"), std::vector<std::string>{"C:\\t\\b\\other.txt"});
    EXPECT_STREQ(ScanGetLastFile(engine), "C:\\t\\b\\other.txt");
    EXPECT_STREQ(ScanGetCurrentDirectory(engine), "C:\\t\\b\\deeper"); // the last folder listed
    // A root given with its closing backslash reports the same paths.
    ASSERT_EQ(Walk("C:\\t\\"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_STREQ(ScanGetLastFile(engine), "C:\\t\\b\\other.txt");
    EXPECT_STREQ(ScanGetCurrentDirectory(engine), "C:\\t\\b\\deeper");
    EXPECT_EQ(FindAll(engine, "other.txt"), std::vector<std::string>{"C:\\t\\b\\other.txt"});

    // Only whole paths: an occurrence too long for the buffer is passed over.
    char small[20];
    HSCANPOS position = reinterpret_cast<HSCANPOS>(1);
    EXPECT_TRUE(ScanFindFirst(engine, "readme.txt", &position, small, 18));
    EXPECT_STREQ(small, "C:\\t\\a\\Readme.TXT");
    EXPECT_FALSE(ScanFindNext(engine, "readme.txt", position, small, 18));
    ScanFindClose(position);
    EXPECT_FALSE(ScanFindFirst(engine, "readme.txt", &position, small, 17));
    EXPECT_EQ(position, nullptr);
}

TEST_F(ScanTest, TwoRootsAndStops) {
    AddDriveD();
    machine.WriteFile("C:\\c.txt", "");
    std::ofstream(machine.Root() + "/d/d.txt");
    ASSERT_EQ(Walk("C:;D:"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "c.txt"), std::vector<std::string>{"C:\\c.txt"});
    EXPECT_EQ(FindAll(engine, "d.txt"), std::vector<std::string>{"D:\\d.txt"});

    // A stop while C: is walked ends the walk before D: is started.
    Files(machine.HostPath("C:\\big"), 3000, "x.txt");
    Files(machine.Root() + "/d/big", 3000, "y.txt");
    engine = (ScanDestroy(engine), ScanCreate("C:;D:", nullptr, 0, 0));
    ASSERT_TRUE(ScanStart(engine));
    while (ScanGetPercent(engine) < 2 && ScanGetStatus(engine) == SCAN_STATUS_SCANNING)
        Sleep(0);
    ScanStop(engine);
    ASSERT_EQ(veyra::test::FinishScan(engine), static_cast<DWORD>(SCAN_STATUS_STOPPED));
    EXPECT_LT(ScanGetPercent(engine), 600u);
    EXPECT_TRUE(FindAll(engine, "d.txt").empty());
    EXPECT_TRUE(FindAll(engine, "y.txt").empty());

    // A stop while D: is walked ends as stopped too.
    ASSERT_TRUE(ScanStart(engine));
    while (ScanGetCurrentDirectory(engine)[0] != 'D' && ScanGetStatus(engine) == SCAN_STATUS_SCANNING)
        Sleep(0);
    ScanStop(engine);
    EXPECT_EQ(veyra::test::FinishScan(engine), static_cast<DWORD>(SCAN_STATUS_STOPPED));
    EXPECT_EQ(FindAll(engine, "x.txt").size(), 3000u);
    EXPECT_LT(FindAll(engine, "y.txt").size(), 3000u);

    // A stop before the first root is reached.
    ASSERT_TRUE(ScanStart(engine));
    ScanStop(engine);
    EXPECT_EQ(veyra::test::FinishScan(engine), static_cast<DWORD>(SCAN_STATUS_STOPPED));
}

TEST_F(ScanTest, ExclusionsInAnyCase) {
    machine.WriteFile("C:\\Recycled\\a.txt", "");
    machine.WriteFile("C:\\x\\RECYCLED\\b.txt", "");
    machine.WriteFile("C:\\x\\recycledbin\\c.txt", "");
    machine.WriteFile("C:\\keep\\d.txt", "");
    ASSERT_EQ(Walk("C:", " \\recycled\t;   ;"), static_cast<DWORD>(SCAN_STATUS_DONE));
    for (const char* gone : {"a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(FindAll(engine, gone).empty()) << gone;
    EXPECT_EQ(FindAll(engine, "d.txt").size(), 1u);
    ASSERT_EQ(Walk("C:", "   "), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "a.txt").size(), 1u);
}

TEST_F(ScanTest, UnlistableAndOverlongFoldersAreSkipped) {
    // A folder whose name has no form in the ANSI code page cannot be named, so not listed.
    machine.WriteFile("C:\\ok\\a.txt", "");
    fs::create_directories(machine.HostPath("C:\\ok") + "/\xe6\x97\xa5\xe6\x9c\xac");
    std::ofstream(machine.HostPath("C:\\ok") + "/\xe6\x97\xa5\xe6\x9c\xac/hidden.txt");
    // Paths beyond 259 characters are beyond the engine.
    std::string deep = "C:\\deep";
    for (int i = 0; i < 6; ++i)
        deep += "\\" + std::string(50, static_cast<char>('a' + i));
    fs::create_directories(machine.HostPath(deep));
    std::ofstream(machine.HostPath(deep) + "/far.txt");
    ASSERT_EQ(Walk("C:"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "a.txt"), std::vector<std::string>{"C:\\ok\\a.txt"});
    EXPECT_TRUE(FindAll(engine, "hidden.txt").empty());
    EXPECT_TRUE(FindAll(engine, "far.txt").empty());
}

// A product installed behind a link (a junction or a linked folder) is found where the link is; each
// real folder is walked once, and a link back up the tree ends.
TEST_F(ScanTest, LinkedFoldersAreWalkedOnceEach) {
    AddDriveD();
    machine.WriteFile("C:\\ok\\a.txt", "");
    machine.WriteFile("C:\\other\\b.txt", "");
    machine.WriteFile("D:\\real\\app\\app.exe", "");
    machine.WriteFile("D:\\real\\app\\sub\\c.txt", "");
    fs::create_directories(machine.HostPath("C:\\apps"));
    auto link = [this](const char* target, const char* at) {
        fs::create_directory_symlink(machine.HostPath(target), machine.HostPath(at));
    };
    link("C:\\ok", "C:\\ok\\loop");           // up the tree, within the walk's root
    link("C:\\other", "C:\\ok\\other");       // to a folder the walk reaches where it is
    link("D:\\real\\app", "C:\\apps\\app");   // to a folder of a drive not walked
    link("D:\\real\\app", "C:\\apps\\again"); // the same folder a second time
    link("D:\\real\\app\\sub", "C:\\zz");     // into that folder
    ASSERT_EQ(Walk("C:"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "a.txt"), std::vector<std::string>{"C:\\ok\\a.txt"});
    EXPECT_EQ(FindAll(engine, "b.txt"), std::vector<std::string>{"C:\\other\\b.txt"});
    // Through whichever link the listing gave first, once.
    const std::vector<std::string> app = FindAll(engine, "app.exe");
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].rfind("C:\\apps\\", 0), 0u) << app[0];
    EXPECT_EQ(FindAll(engine, "c.txt").size(), 1u);
    // The current drive as an empty root is a root all the same: the link up the tree is not followed.
    ASSERT_EQ(Walk(""), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "a.txt").size(), 1u);
    // Both drives walked: each link leads within a root, and nothing is walked twice.
    ASSERT_EQ(Walk("C:;D:"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "app.exe"), std::vector<std::string>{"D:\\real\\app\\app.exe"});
}

TEST_F(ScanTest, EmptyRootsWalkTheCurrentDrive) {
    machine.WriteFile("C:\\sub\\dup.txt", "");
    machine.WriteFile("C:\\dup.txt", "");
    ASSERT_EQ(Walk(""), static_cast<DWORD>(SCAN_STATUS_DONE));
    // The empty folder path gives paths without a drive: the root's files are bare names.
    EXPECT_EQ(FindAll(engine, "dup.txt"), (std::vector<std::string>{"dup.txt", "sub\\dup.txt"}));
    ASSERT_EQ(Walk("C:\\sub;"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(FindAll(engine, "dup.txt"),
              (std::vector<std::string>{"C:\\sub\\dup.txt", "dup.txt", "sub\\dup.txt"}));
}

TEST_F(ScanTest, PercentCountsFolders) {
    Files(machine.HostPath("C:\\tree"), 199, "f.txt"); // 199 folders and the tree itself
    ASSERT_EQ(Walk("C:"), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_EQ(ScanGetPercent(engine), 40u);
    EXPECT_EQ(FindAll(engine, "f.txt").size(), 199u);
}

TEST_F(ScanTest, FlatFolderAndOverlappingRoots) {
    // One folder of many files: each listing entry becomes a node of its own, found where it is.
    const int kFiles = 5000;
    machine.WriteFile("C:\\flat\\sub\\f1.txt", "");
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(machine.HostPath("C:\\flat") + "/f" + std::to_string(i) + ".txt");
    ASSERT_EQ(Walk("C:\\flat"), static_cast<DWORD>(SCAN_STATUS_DONE));
    DWORD nodes = 0;
    ScanGetImageSize(engine, &nodes, nullptr);
    EXPECT_EQ(nodes, static_cast<DWORD>(2 + kFiles + 2)); // C:, flat, the files, sub and its file
    EXPECT_EQ(FindAll(engine, "F4999.TXT"), std::vector<std::string>{"C:\\flat\\f4999.txt"});
    EXPECT_EQ(FindAll(engine, "f1.txt").size(), 2u);

    // A root inside another is walked again onto the same nodes: its files are indexed twice, as the
    // walk met them twice, but the tree holds each path once.
    ASSERT_EQ(Walk("C:\\flat;C:\\flat\\sub"), static_cast<DWORD>(SCAN_STATUS_DONE));
    ScanGetImageSize(engine, &nodes, nullptr);
    EXPECT_EQ(nodes, static_cast<DWORD>(2 + kFiles + 2));
    EXPECT_EQ(
        FindAll(engine, "f1.txt"),
        (std::vector<std::string>{"C:\\flat\\f1.txt", "C:\\flat\\sub\\f1.txt", "C:\\flat\\sub\\f1.txt"}));
}

// The threads of this process, as the kernel lists them.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST_F(ScanTest, DestroyWaitsForEveryThreadItStarted) {
    Files(machine.HostPath("C:\\tree"), 200, "f.txt");
    // A sanitizer's runtime may start a thread of its own with the process's first one: let it start,
    // and let the first engine's thread go, before counting.
    ScanEngine* first = ScanCreate("C:\\tree", nullptr, 0, 0);
    ASSERT_TRUE(ScanStart(first));
    ScanDestroy(first);
    size_t before = ThreadCount();
    for (int i = 0; i < 200; ++i, Sleep(1))
        before = std::min(before, ThreadCount());
    for (int round = 0; round < 10; ++round) {
        // The export takes the image between two roots of the walk and ends while the walk goes on.
        ScanEngine* e = ScanCreate("C:\\tree;C:\\tree;C:\\tree;C:\\tree", nullptr, 0, 0);
        ASSERT_TRUE(ScanStart(e));
        ASSERT_TRUE(ScanExportImage(e, "C:\\scan.db"));
        while (ScanGetStatus(e) == SCAN_STATUS_EXPORTING)
            Sleep(0);
        ScanDestroy(e);
        // Both threads have ended by now; the kernel lets go of a thread a moment after its end.
        size_t after = ThreadCount();
        for (int i = 0; i < 200 && after > before; ++i, after = ThreadCount())
            Sleep(1);
        ASSERT_EQ(after, before) << "round " << round;
    }
}

TEST(ScanEngineTest, NullEngineAndCreation) {
    EXPECT_EQ(ScanGetStatus(nullptr), static_cast<DWORD>(SCAN_STATUS_NO_ENGINE));
    EXPECT_FALSE(ScanStart(nullptr));
    EXPECT_EQ(ScanGetPercent(nullptr), 0u);
    EXPECT_EQ(ScanGetLastFile(nullptr), nullptr);
    EXPECT_FALSE(ScanExportImage(nullptr, "C:\\x"));
    HSCANPOS position;
    char buffer[10];
    EXPECT_FALSE(ScanFindFirst(nullptr, "x", &position, buffer, sizeof buffer));
    ScanStop(nullptr);
    ScanCleanUp(nullptr);
    ScanDestroy(nullptr);
    SetLastError(0);
    EXPECT_EQ(ScanCreate("C:", "", 1, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    ScanEngine* engine = ScanCreate(nullptr, nullptr, 0, 0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(ScanGetStatus(engine), static_cast<DWORD>(SCAN_STATUS_IDLE));
    EXPECT_STREQ(ScanGetLastFile(engine), "");
    ScanDestroy(engine);
}

} // namespace
