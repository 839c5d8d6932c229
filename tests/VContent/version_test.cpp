#include "version.h"

#include <string>

#include <gtest/gtest.h>

#include "error.h"
#include "memory_file.h"

namespace {

TEST(VersionTest, PartsAndActualText) {
    struct Case {
        const char* text;
        const char* actual;
    };
    const Case cases[] = {
        {"4.0.1381", "4.0.1381"},
        {"2.1a", "2.1.a"},
        {"x5-02 beta", "x.5.02.b.e.t.a"},
        {"..1", "1"},
        {"5.00.2134.1", "5.00.2134.1"},
        {"(1)_2\xe9"
         "3",
         "1.2.3"},
        {"-.-", ""},
        {"", "0.00"},
    };
    for (const Case& c : cases) {
        tkVersion v(c.text);
        EXPECT_STREQ(v.GetScreenVersion(), *c.text ? c.text : "0.00") << c.text;
        EXPECT_STREQ(v.GetActualVersion() ? v.GetActualVersion() : "", c.actual) << c.text;
    }
    tkVersion none(nullptr);
    EXPECT_STREQ(none.GetScreenVersion(), "0.00");
    EXPECT_STREQ(none.GetActualVersion(), "0.00");
    std::string longText;
    for (int i = 0; i < 200; ++i)
        longText += "12.";
    EXPECT_EQ(std::string(tkVersion(longText.c_str()).GetActualVersion()).size(), 259u);
}

TEST(VersionTest, Ordering) {
    struct Case {
        const char* left;
        const char* right;
        int result;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.2", "1.2.0.0", 0},
        {"1.2", "1.2.1", -1},
        {"1.10", "1.9", 1},
        {"1.2a", "1.2.5", 1},
        {"1.02", "1.2", 0},
        {"a", "b", -1},
        {"z", "a", 1},
        {"Z", "a", -1},
        {"", "0.0", 0},
        {"", "0.1", -1},
        {"007", "7", 0},
        {"5.00.2195.1", "5.0.2195.10", -1},
        {"99999999999999999999999", "99999999999999999999998", 0}, // both beyond 64 bits: equal weight
        {"4294967296", "4294967295", 1},
    };
    for (const Case& c : cases) {
        tkVersion a(c.left), b(c.right);
        EXPECT_EQ(a.Compare(&b), c.result) << c.left << " vs " << c.right;
        EXPECT_EQ(b.Compare(&a), -c.result) << c.right << " vs " << c.left;
    }
    EXPECT_TRUE(tkVersion("1.2") < tkVersion("1.3"));
    EXPECT_TRUE(tkVersion("1.3") >= tkVersion("1.3.0"));
    EXPECT_TRUE(tkVersion() == tkVersion("0"));
}

TEST(VersionTest, CopiesOwnTheirParts) {
    tkVersion* original = new tkVersion("3.1.4");
    tkVersion copy(*original);
    tkVersion assigned;
    assigned = *original;
    delete original;
    EXPECT_EQ(copy.Compare(&assigned), 0);
    EXPECT_STREQ(copy.GetActualVersion(), "3.1.4");
    EXPECT_TRUE(copy > tkVersion("3.1.3"));
}

TEST(VersionTest, StreamFormIsTheScreenText) {
    veyra::test::MemoryFile out;
    ASSERT_TRUE(tkVersion("2.1a").Write(&out));
    EXPECT_EQ(out.Bytes(), std::string("\x05\x00\x00\x00"
                                       "2.1a\x00",
                                       9));
    out.Rewind();
    tkVersion back;
    ASSERT_TRUE(back.Read(&out));
    EXPECT_STREQ(back.GetActualVersion(), "2.1.a");
    EXPECT_FALSE(back.Read(nullptr));
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
}

} // namespace
