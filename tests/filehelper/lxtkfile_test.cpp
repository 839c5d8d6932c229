#include <LXTKFILE.h>

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_machine.h"

namespace {

class FileHelper : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;
    void SetUp() override {
        struct Entry {
            const char* name;
            DWORD attributes;
        } entries[] = {{"plain.txt", FILE_ATTRIBUTE_NORMAL},
                       {"readonly.txt", FILE_ATTRIBUTE_READONLY},
                       {"archive.txt", FILE_ATTRIBUTE_ARCHIVE},
                       {"hidden.txt", FILE_ATTRIBUTE_HIDDEN},
                       {"system.txt", FILE_ATTRIBUTE_SYSTEM}};
        for (const auto& e : entries) {
            std::string path = std::string("C:\\f\\") + e.name;
            machine.WriteFile(path, "x");
            SetFileAttributesA(path.c_str(), e.attributes);
        }
        machine.MakeFolder("C:\\f\\sub");
    }
    std::set<std::string> Find(const char* pattern, int mask, int* result = nullptr) {
        std::set<std::string> names;
        TKFX_FINDRECORD record;
        int h = TKFX_FindFirstFile(pattern, mask, &record);
        if (result) *result = h;
        if (h == -1) return names;
        do
            names.insert(record.findData.cFileName);
        while (TKFX_FindNextFile(h, &record));
        EXPECT_EQ(TKFX_FindClose(h), 1);
        return names;
    }
};

TEST_F(FileHelper, AttributeMasksFilterAsMsDosDid) {
    using Names = std::set<std::string>;
    const Names files = {"plain.txt", "readonly.txt", "archive.txt"};
    struct Case {
        int mask;
        Names names;
    } cases[] = {
        {0, files},
        {0x02, {"plain.txt", "readonly.txt", "archive.txt", "hidden.txt"}},
        {0x04, {"plain.txt", "readonly.txt", "archive.txt", "system.txt"}},
        {0x10, {".", "..", "plain.txt", "readonly.txt", "archive.txt", "sub"}},
        {0x16, {".", "..", "plain.txt", "readonly.txt", "archive.txt", "hidden.txt", "system.txt", "sub"}},
        {0x01, files}, // read-only and archive never filter anything out
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find("C:\\f\\*", c.mask), c.names) << c.mask;

    int result = 0;
    SetLastError(0);
    EXPECT_TRUE(Find("C:\\f\\su*", 0, &result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(Find("Q:\\*", 0, &result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(TKFX_FindFirstFile("C:\\f\\*", 0, nullptr), -1);
}

TEST_F(FileHelper, RecordCarriesMsDosWordsOfLocalTime) {
    SYSTEMTIME st{2024, 3, 0, 15, 13, 30, 46, 0}; // UTC; the test machine's zone is UTC
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    HANDLE h = CreateFileA("C:\\f\\plain.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    TKFX_FINDRECORD record;
    int handle = TKFX_FindFirstFile("C:\\f\\plain.txt", 0, &record);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(record.dosDate, 0x586F);
    EXPECT_EQ(record.dosTime, (13 << 11) | (30 << 5) | 23);
    EXPECT_EQ(record.attributeMask, 0);
    TKFX_FindClose(handle);
}

TEST_F(FileHelper, CopiesBetweenCodePages) {
    char* ansi = reinterpret_cast<char*>(1);
    WCHAR* wide = nullptr;
    EXPECT_EQ(TKFX_CopyAnsiToOem(&ansi, "caf\xe9"), 0);
    EXPECT_STREQ(ansi, "caf\x82");
    TKFX_DeleteOemCopy(ansi);
    EXPECT_EQ(TKFX_CopyAnsiToOem(&ansi, ""), 0);
    EXPECT_STREQ(ansi, "");
    TKFX_DeleteOemCopy(ansi);
    EXPECT_EQ(TKFX_CopyAnsiToUnicode(&wide, "\x80 x"), 0);
    EXPECT_EQ(std::u16string(wide), u"\u20ac x");
    TKFX_DeleteUnicodeCopy(wide);
    EXPECT_EQ(TKFX_CopyUnicodeToAnsi(&ansi, u"e\u0301t\u00e9"), 0);
    EXPECT_STREQ(ansi, "\xe9t\xe9");
    TKFX_DeleteAnsiCopy(ansi);
    SetLastError(0);
    EXPECT_EQ(TKFX_CopyUnicodeToAnsi(&ansi, u"\u0100"), 4);
    EXPECT_EQ(ansi, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // null arguments: 1 writes nothing, 2 sets the output to null
    EXPECT_EQ(TKFX_CopyAnsiToOem(nullptr, "x"), 1);
    EXPECT_EQ(TKFX_CopyAnsiToUnicode(nullptr, "x"), 1);
    EXPECT_EQ(TKFX_CopyUnicodeToAnsi(nullptr, u"x"), 1);
    ansi = reinterpret_cast<char*>(1);
    EXPECT_EQ(TKFX_CopyAnsiToOem(&ansi, nullptr), 2);
    EXPECT_EQ(ansi, nullptr);
    TKFX_DeleteAnsiCopy(nullptr);
}

TEST_F(FileHelper, CurrentDirectoryOfEachDrive) {
    machine.MakeFolder("C:\\Work");
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
    char buffer[256];
    EXPECT_EQ(TKFX_getcurdir(0, buffer), 0);
    EXPECT_STREQ(buffer, "C:\\Work");
    EXPECT_EQ(TKFX_getcurdir(3, buffer), 0);
    EXPECT_STREQ(buffer, "C:\\Work");
    EXPECT_EQ(TKFX_getcurdir(4, buffer), -1); // no drive D:
    EXPECT_EQ(TKFX_getcurdir(0, nullptr), -1);
}

} // namespace
