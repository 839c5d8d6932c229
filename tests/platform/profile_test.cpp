#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "conformance.h"
#include "sync_fault.h"
#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

class Profile : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;
    void SetUp() override {
        machine.WriteFile("C:\\app.ini",
                          "; comment\r\n[Main]\r\n  Name = Veyra  \r\nQuoted=\"  padded  \"\r\n"
                          "Number=42x\r\nHex=0x1F\r\nNegative=-5\r\nbare\r\n\r\n[Other]\r\nKey=1\r\n");
    }
};

std::string Get(const char* section, const char* key, const char* def, DWORD size = 256) {
    veyra::test::Guarded<char, 256> buffer;
    DWORD n = GetPrivateProfileStringA(section, key, def, buffer, size, "C:\\app.ini");
    EXPECT_TRUE(buffer.IntactAfter(size)) << (key ? key : "(keys)");
    return std::string(buffer, n);
}

TEST_F(Profile, ReadsValuesWithWindowsRules) {
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string want;
    } cases[] = {
        {"main", "NAME", "d", "Veyra"},
        {"Main", "Quoted", "d", "  padded  "},
        {"Main", "none", "fallback  ", "fallback"},
        {"None", "x", nullptr, ""},
        {"Other", "key", "", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.section, c.key, c.def), c.want) << c.key;
    EXPECT_EQ(Get("Main", "Name", "", 4), "Vey"); // cut to the buffer, the result counts what was kept
    EXPECT_EQ(Get(nullptr, nullptr, ""), std::string("Main\0Other\0", 11));
    // A line without '=' is a key without a value; Wine leaves it out of the list.
    EXPECT_EQ(Get("main", nullptr, ""),
              veyra::test::WindowsOrWine(std::string("Name\0Quoted\0Number\0Hex\0Negative\0bare\0", 37),
                                         std::string("Name\0Quoted\0Number\0Hex\0Negative\0", 32),
                                         "the keys of a section leave out a line without '='"));
    EXPECT_EQ(Get(nullptr, nullptr, "", 8), std::string("Main\0O", 6)); // cut lists still end in two zeros
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Number", 7, "C:\\app.ini"), 42u);
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Hex", 7, "C:\\app.ini"), 31u);
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("Main", "Negative", 7, "C:\\app.ini")), -5);
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Name", 7, "C:\\app.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Missing", 7, "C:\\app.ini"), 7u);
    // Windows converts with wrap-around and gives the low 32 bits of what it got
    struct Number {
        const char* text;
        UINT value;
    } numbers[] = {
        {"-9223372036854775808", 0u},
        {"99999999999999999999", 0x630FFFFFu},
        {"4294967297", 1u},
        {"-1", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
        {"+7", 7u},
        {"0x", 0u},
        {"0xFFFFFFFFF", 0xFFFFFFFFu},
        {"2147483648", 0x80000000u},
    };
    for (const auto& n : numbers) {
        ASSERT_TRUE(WritePrivateProfileStringA("Numbers", "n", n.text, "C:\\app.ini"));
        EXPECT_EQ(GetPrivateProfileIntA("Numbers", "n", 7, "C:\\app.ini"), n.value) << n.text;
    }
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileStringA("A", "B", "def", buffer, sizeof buffer, "C:\\nowhere\\x.ini"), 3u);
}

TEST_F(Profile, WritesChangeOneLineAndKeepTheRest) {
    EXPECT_TRUE(WritePrivateProfileStringA("main", "name", "Other", "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Added", "yes", "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Number", nullptr, "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("New", "k", "v", "C:\\app.ini"));
    // How a rewritten line spells its key, and whether a blank line comes before a new section, is not
    // documented.
    EXPECT_EQ(machine.ReadFile("C:\\app.ini"),
              veyra::test::WindowsOrWine<std::string>(
                  "; comment\r\n[Main]\r\nname=Other\r\nQuoted=\"  padded  \"\r\nHex=0x1F\r\nNegative=-5\r\n"
                  "bare\r\nAdded=yes\r\n\r\n[New]\r\nk=v\r\n",
                  "; comment\r\n[Main]\r\nName=Other\r\nQuoted=\"  padded  \"\r\nHex=0x1F\r\nNegative=-5\r\n"
                  "bare\r\nAdded=yes\r\n[New]\r\nk=v\r\n",
                  "a rewritten key keeps the case the file had, and a new section follows without a blank line"));
    // a bare name is a file in the Windows folder
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "veyra.ini"));
    EXPECT_EQ(machine.ReadFile(machine.Machine().windowsDirectory + "\\veyra.ini"), "[S]\r\nk=v\r\n");
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\no\\where.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Profile, AWriteKeepsTheFilesAttributesAndMode) {
    machine.WriteFile("C:\\Folder\\desktop.ini", "[.ShellClassInfo]\r\nIconIndex=0\r\n");
    ASSERT_TRUE(SetFileAttributesA("C:\\Folder\\desktop.ini", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // The host's file mode is ours alone: Windows has none.
    if (!veyra::test::kWindowsBuild)
        std::filesystem::permissions(machine.HostPath("C:\\Folder\\desktop.ini"), std::filesystem::perms(0640));
    ASSERT_TRUE(WritePrivateProfileStringA(".ShellClassInfo", "IconIndex", "3", "C:\\Folder\\desktop.ini"));
    EXPECT_EQ(GetFileAttributesA("C:\\Folder\\desktop.ini"),
              veyra::test::WindowsOrWine<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
                                                "Wine reports every file with FILE_ATTRIBUTE_ARCHIVE"));
    if (!veyra::test::kWindowsBuild) {
        EXPECT_EQ(std::filesystem::status(machine.HostPath("C:\\Folder\\desktop.ini")).permissions(),
                  std::filesystem::perms(0640));
    }
    EXPECT_EQ(machine.ReadFile("C:\\Folder\\desktop.ini"), "[.ShellClassInfo]\r\nIconIndex=3\r\n");
    // a read-only file is not written, as Windows opens it for writing and is refused
    ASSERT_TRUE(SetFileAttributesA("C:\\app.ini", FILE_ATTRIBUTE_READONLY));
    SetLastError(kSentinel);
    const bool written = veyra::test::WindowsOrWineAsRoot(
        false, true, "Wine leaves a read-only file to the host's write permission, which binds no process of root's");
    EXPECT_EQ(WritePrivateProfileStringA("Main", "Name", "x", "C:\\app.ini") != FALSE, written);
    if (!written) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Number", 7, "C:\\app.ini"), 42u);
}

// A write is durable only once the folder holding the new name is synced; a failed sync is reported
// with its own error, and before the rename it leaves the old file whole.
TEST_F(Profile, AWriteIsSyncedAndItsFailureReported) {
    VEYRA_OURS_ALONE("it makes our platform's syncs fail");
    const std::string before = machine.ReadFile("C:\\app.ini");
    g_folderSyncs = 0;
    ASSERT_TRUE(WritePrivateProfileStringA("Main", "Synced", "1", "C:\\app.ini"));
    EXPECT_GT(g_folderSyncs.load(), 0);
    const std::string written = machine.ReadFile("C:\\app.ini");

    struct Case {
        SyncFault fault;
        bool fileChanged;
    } cases[] = {{SyncFault::Files, false}, {SyncFault::Folders, true}};
    for (const auto& c : cases) {
        g_syncFault = c.fault;
        errno = ENOSPC; // an earlier error must not stand in for the sync's own
        SetLastError(kSentinel);
        EXPECT_FALSE(WritePrivateProfileStringA("Main", "Synced", "2", "C:\\app.ini"));
        g_syncFault = SyncFault::None;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
        EXPECT_EQ(machine.ReadFile("C:\\app.ini") != written, c.fileChanged);
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(machine.HostPath("C:\\")))
            files += e.is_regular_file();
        EXPECT_EQ(files, 1u); // no temporary file left beside it
        ASSERT_TRUE(WritePrivateProfileStringA("Main", "Synced", "1", "C:\\app.ini"));
    }
    EXPECT_NE(before, written);
}

} // namespace
