#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "test_machine.h"

namespace {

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
    char buffer[256];
    DWORD n = GetPrivateProfileStringA(section, key, def, buffer, size, "C:\\app.ini");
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
    EXPECT_EQ(Get("main", nullptr, ""), std::string("Name\0Quoted\0Number\0Hex\0Negative\0bare\0", 37));
    EXPECT_EQ(Get(nullptr, nullptr, "", 8), std::string("Main\0O", 6)); // cut lists still end in two zeros
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Number", 7, "C:\\app.ini"), 42u);
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Hex", 7, "C:\\app.ini"), 31u);
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("Main", "Negative", 7, "C:\\app.ini")), -5);
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Name", 7, "C:\\app.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Missing", 7, "C:\\app.ini"), 7u);
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileStringA("A", "B", "def", buffer, sizeof buffer, "C:\\nowhere\\x.ini"), 3u);
}

TEST_F(Profile, WritesChangeOneLineAndKeepTheRest) {
    EXPECT_TRUE(WritePrivateProfileStringA("main", "name", "Other", "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Added", "yes", "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Number", nullptr, "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, "C:\\app.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("New", "k", "v", "C:\\app.ini"));
    EXPECT_EQ(machine.ReadFile("C:\\app.ini"), "; comment\r\n[Main]\r\nname=Other\r\nQuoted=\"  padded  "
                                               "\"\r\nHex=0x1F\r\nNegative=-5\r\nbare\r\nAdded=yes\r\n"
                                               "\r\n[New]\r\nk=v\r\n");
    // a bare name is a file in the Windows folder
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "veyra.ini"));
    EXPECT_EQ(machine.ReadFile("C:\\WINNT\\veyra.ini"), "[S]\r\nk=v\r\n");
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\no\\where.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

} // namespace
