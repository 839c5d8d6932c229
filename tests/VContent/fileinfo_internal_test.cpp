// "ANY_DIR" locations, answered by the process's scan engine, which only the library itself sets.

#include "FileInfo.h"

#include <string>

#include <gtest/gtest.h>

#include "lxvcont_internal.h"
#include "scan_engine.h"
#include "vcontent_machine.h"

namespace {

std::string Text(const char* s) {
    return s ? s : "<null>";
}

class FileInfoScanTest : public ::testing::Test {
protected:
    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();
};

TEST_F(FileInfoScanTest, AnyDirAsksTheScan) {
    machine.WriteFile("C:\\Scanned\\Here\\found.dll", "x");
    tkFileInfo file("ANY_DIR", "FOUND.DLL");
    EXPECT_EQ(file.SetActualLocation(nullptr, nullptr), 1);
    EXPECT_EQ(Text(file.GetActualLocation()), "<null>"); // no scan: nothing found
    EXPECT_EQ(file.IsValid(), 0);

    ScanEngine* engine = ScanCreate("C:\\Scanned", "", 0, 0);
    ASSERT_TRUE(ScanStart(engine));
    for (int i = 0; i < 500 && ScanGetStatus(engine) == SCAN_STATUS_SCANNING; ++i)
        Sleep(10);
    ASSERT_EQ(ScanGetStatus(engine), static_cast<DWORD>(SCAN_STATUS_DONE));
    ScanSetProcessEngine(engine);
    EXPECT_EQ(file.SetActualLocation(nullptr, nullptr), 1);
    EXPECT_STREQ(file.GetActualLocation(), "C:\\Scanned\\Here");
    EXPECT_EQ(file.IsValid(), 1);
    tkFileInfo sub("ANY_DIR\\bin", "found.dll");
    sub.SetActualLocation(nullptr, nullptr);
    EXPECT_STREQ(sub.GetActualLocation(), "C:\\Scanned\\Here\\bin");
    ScanSetProcessEngine(nullptr); // destroys the engine
}

} // namespace
