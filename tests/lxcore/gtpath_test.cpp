#include "gtpath.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_machine.h"

namespace {

using veyra::test::TestMachine;

TEST(GtPath, SplitPath) {
    struct Case {
        const char* path;
        const char* driveDir;
        const char* fileName;
        const char* drive;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"C:\\WINNT\\system32\\kernel32.dll", "C:\\WINNT\\system32\\", "kernel32.dll", "C:", "kernel32",
         ".dll"},
        {"C:\\file", "C:\\", "file", "C:", "file", ""},
        {"C:file.a.b", "C:\\", "file.a.b", "C:", "file.a", ".b"},
        {"\\dir\\", "\\dir\\", "", "", "", ""},
        {"name.txt", "", "name.txt", "", "name", ".txt"},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        GTSPLITPATH parts;
        ASSERT_TRUE(gtSplitPath(c.path, &parts)) << c.path;
        EXPECT_STREQ(parts.driveDir, c.driveDir) << c.path;
        EXPECT_STREQ(parts.fileName, c.fileName) << c.path;
        EXPECT_STREQ(parts.drive, c.drive) << c.path;
        EXPECT_STREQ(parts.name, c.name) << c.path;
        EXPECT_STREQ(parts.ext, c.ext) << c.path;
    }
    GTSPLITPATH parts;
    std::string tooLong = "C:\\" + std::string(300, 'a');
    EXPECT_FALSE(gtSplitPath(tooLong.c_str(), &parts));
    EXPECT_STREQ(parts.fileName, "");
}

TEST(GtPath, SlashesAndTrim) {
    char path[MAX_PATH] = "C:\\dir";
    EXPECT_TRUE(gtAppendTrailingSlash(path, 0));
    EXPECT_STREQ(path, "C:\\dir\\");
    EXPECT_TRUE(gtAppendTrailingSlash(path, 0)); // one, never two
    EXPECT_STREQ(path, "C:\\dir\\");
    EXPECT_TRUE(gtRemoveTrailingSlash(path));
    EXPECT_STREQ(path, "C:\\dir");
    EXPECT_TRUE(gtRemoveTrailingSlash(path));
    EXPECT_STREQ(path, "C:\\dir");

    char small[7] = "C:\\dir";
    EXPECT_FALSE(gtAppendTrailingSlash(small, sizeof small));
    EXPECT_STREQ(small, "C:\\dir");

    char text[] = "   two words  ";
    EXPECT_TRUE(gtAllTrim(text, ' '));
    EXPECT_STREQ(text, "two words");
    char blanks[] = "   ";
    EXPECT_TRUE(gtAllTrim(blanks, ' '));
    EXPECT_STREQ(blanks, "");
}

TEST(GtPath, FilesAndFolders) {
    TestMachine machine;
    EXPECT_TRUE(gtCreateDirEx("C:\\a\\b\\c\\"));
    EXPECT_TRUE(gtIsDirExist("c:\\A\\B\\C"));
    EXPECT_FALSE(gtIsFileExist("C:\\a\\b\\c"));
    EXPECT_TRUE(gtCreateDirEx("C:\\a\\b")); // already there

    machine.WriteFile("C:\\a\\f.txt", "x");
    EXPECT_FALSE(gtCreateDirEx("C:\\a\\f.txt\\d"));
    EXPECT_TRUE(gtIsFileExist("C:\\a\\F.TXT"));
    EXPECT_TRUE(gtCopyFile("C:\\a\\b\\g.txt", "C:\\a\\f.txt"));
    EXPECT_EQ(machine.ReadFile("C:\\a\\b\\g.txt"), "x");
    EXPECT_TRUE(gtDeleteFile("C:\\a\\f.txt"));
    EXPECT_FALSE(gtIsFileExist("C:\\a\\f.txt"));
    EXPECT_FALSE(gtDeleteFile("C:\\a\\f.txt"));
    EXPECT_FALSE(gtIsFileExist("Q:\\x"));

    HANDLE h = CreateFileA("C:\\a\\dated.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SYSTEMTIME local = {2003, 1, 0, 2, 14, 5, 8, 0};
    FILETIME lt, utc;
    SystemTimeToFileTime(&local, &lt);
    LocalFileTimeToFileTime(&lt, &utc);
    SetFileTime(h, nullptr, nullptr, &utc);
    CloseHandle(h);
    WORD date = 0, time = 0;
    ASSERT_TRUE(gtGetFileDateTime("C:\\a\\dated.txt", &date, &time));
    EXPECT_EQ(date, ((2003 - 1980) << 9) | (1 << 5) | 2);
    EXPECT_EQ(time, (14 << 11) | (5 << 5) | (8 / 2));
    EXPECT_FALSE(gtGetFileDateTime("C:\\a\\none.txt", &date, &time));
}

TEST(GtPath, StopFlagIsSeenAcrossThreads) {
    SetStopRequestFlag(0);
    EXPECT_EQ(GetStopRequestFlag(), 0);
    std::thread([] { SetStopRequestFlag(1); }).join();
    EXPECT_NE(GetStopRequestFlag(), 0);
    SetStopRequestFlag(0);
}

} // namespace
