#include "zfile.h"

#include <string>

#include <gtest/gtest.h>

#include "test_machine.h"

namespace {

using veyra::test::TestMachine;

class ZNativeFileTest : public ::testing::Test {
protected:
    TestMachine machine;
};

// Records are written field by field; thousands of small writes must come back in order across the
// stream's internal buffer.
TEST_F(ZNativeFileTest, SmallFieldsRoundTripAcrossTheBuffer) {
    ZNativeFile file("C:\\TEMP\\fields.bin");
    ASSERT_FALSE(file.IsExist());
    ASSERT_TRUE(file.Create(ZFILE_WRITE));
    for (DWORD i = 0; i < 50000; ++i)
        ASSERT_EQ(file.Write(&i, sizeof i, 1), static_cast<LONG>(sizeof i));
    std::string big(200000, 'x');
    ASSERT_EQ(file.Write(big.data(), static_cast<LONG>(big.size()), 1), static_cast<LONG>(big.size()));
    EXPECT_EQ(file.GetLength(), 400000);
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.IsExist());
    EXPECT_EQ(machine.ReadFile("C:\\TEMP\\fields.bin").size(), 400000u);

    ASSERT_TRUE(file.Open(ZFILE_READ));
    for (DWORD i = 0; i < 50000; ++i) {
        DWORD v = 0;
        ASSERT_EQ(file.Read(&v, sizeof v), static_cast<LONG>(sizeof v));
        ASSERT_EQ(v, i);
    }
    std::string back(big.size(), '\0');
    EXPECT_EQ(file.Read(back.data(), static_cast<LONG>(back.size())), static_cast<LONG>(back.size()));
    EXPECT_TRUE(back == big);
    EXPECT_EQ(file.GetPosition(), 400000);
    char c;
    EXPECT_EQ(file.Read(&c, 1), 0);
    file.Close();
}

TEST_F(ZNativeFileTest, ShortReadAtTheEndFails) {
    machine.WriteFile("C:\\TEMP\\short.bin", "abc");
    ZNativeFile file("c:\\temp\\SHORT.BIN");
    ASSERT_TRUE(file.Open(ZFILE_READ));
    char buffer[8] = {};
    EXPECT_LE(file.Read(buffer, 4), 0);
    file.Close();
}

TEST_F(ZNativeFileTest, OpenForWritingStartsAFreshFile) {
    machine.WriteFile("C:\\TEMP\\old.bin", "a long old content");
    ZNativeFile file("C:\\TEMP\\old.bin");
    ASSERT_TRUE(file.Open(ZFILE_WRITE));
    file.Write("new", 3, 1);
    file.Close();
    EXPECT_EQ(machine.ReadFile("C:\\TEMP\\old.bin"), "new");
}

TEST_F(ZNativeFileTest, MissingFilesAndRebinding) {
    ZNativeFile file("C:\\TEMP\\none.bin");
    SetLastError(0);
    EXPECT_FALSE(file.Open(ZFILE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(file.Open(ZFILE_WRITE)); // writing opens only what exists; Create makes files
    EXPECT_FALSE(file.Create(ZFILE_READ));
    char c;
    EXPECT_LE(file.Read(&c, 1), 0);
    EXPECT_LE(file.Write("x", 1, 1), 0);

    machine.WriteFile("C:\\TEMP\\other.bin", "x");
    file.Init();
    EXPECT_STREQ(file.GetName(), "");
    ASSERT_TRUE(file.SetName("C:\\TEMP\\other.bin"));
    EXPECT_TRUE(file.IsExist());
    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(file.IsExist());
    machine.MakeFolder("C:\\TEMP\\folder");
    file.SetName("C:\\TEMP\\folder");
    EXPECT_FALSE(file.IsExist());
}

TEST_F(ZNativeFileTest, DestructorClosesAndKeepsWhatWasWritten) {
    {
        ZNativeFile file("C:\\TEMP\\kept.bin");
        ASSERT_TRUE(file.Create(ZFILE_WRITE));
        file.Write("kept", 4, 1);
    }
    EXPECT_EQ(machine.ReadFile("C:\\TEMP\\kept.bin"), "kept");
}

} // namespace
