#include "tkURL.h"

#include <string>

#include <gtest/gtest.h>

#include "memory_file.h"

namespace {

TEST(UrlTest, StreamFormByHand) {
    tkUrl url("http://x/a.exe");
    url.SetChecksum(-2);
    url.SetSpaceRequired(0x01020304);
    url.SetLastModificationDateTime({2001, 2, 0, 3, 4, 5, 6, 0});
    veyra::test::MemoryFile out;
    ASSERT_TRUE(url.Write(&out));
    const std::string expected =
        std::string("\xfe\xff\xff\xff\x04\x03\x02\x01", 8) +
        std::string("\xd1\x07\x02\x00\x00\x00\x03\x00\x04\x00\x05\x00\x06\x00\x00\x00", 16) +
        std::string("\x0f\x00\x00\x00http://x/a.exe\x00", 19) + std::string(4, '\0');
    EXPECT_EQ(out.Bytes(), expected);

    // The reserved text is read and dropped, whatever it holds.
    std::string stored = expected.substr(0, expected.size() - 4) + std::string("\x02\x00\x00\x00z\x00", 6);
    veyra::test::MemoryFile in(stored);
    tkUrl back;
    ASSERT_TRUE(back.Read(&in));
    EXPECT_STREQ(back.GetUrl(), "http://x/a.exe");
    EXPECT_EQ(back.GetChecksum(), -2);
    EXPECT_EQ(back.GetSpaceRequired(), 0x01020304u);
    EXPECT_EQ(back.GetLastModificationDateTime().wMinute, 5);
    veyra::test::MemoryFile again;
    back.Write(&again);
    EXPECT_EQ(again.Bytes(), expected);

    veyra::test::MemoryFile truncated(expected.substr(0, 30));
    EXPECT_FALSE(tkUrl().Read(&truncated));
    EXPECT_FALSE(url.Read(nullptr));
}

TEST(UrlTest, ComparedByAddressAlone) {
    tkUrl a("http://x/a.exe"), b("http://x/a.exe"), c("http://x/b.exe");
    a.SetChecksum(1);
    b.SetChecksum(2);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < c);
    EXPECT_EQ(a.SetUrl(""), static_cast<DWORD>(0x3001));
    EXPECT_EQ(a.SetUrl(nullptr), static_cast<DWORD>(0x3001));
    EXPECT_STREQ(a.GetUrl(), "http://x/a.exe");
    EXPECT_TRUE(a.IsValidData());
    EXPECT_FALSE(tkUrl().IsValidData());
}

} // namespace
