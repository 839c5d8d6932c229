#include "guid.h"

#include <string>

#include <gtest/gtest.h>

#include "error.h"
#include "memory_file.h"

namespace {

using veyra::test::MemoryFile;

TEST(GuidTest, StreamFormIsTheValueLittleEndian) {
    tkGUID id("{4C81D2E6-0A37-4f95-B6E2-7D19C03A5F48}");
    MemoryFile out;
    ASSERT_TRUE(id.Write(&out));
    const unsigned char expected[] = {0xE6, 0xD2, 0x81, 0x4C, 0x37, 0x0A, 0x95, 0x4F,
                                      0xB6, 0xE2, 0x7D, 0x19, 0xC0, 0x3A, 0x5F, 0x48};
    EXPECT_EQ(out.Bytes(), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    out.Rewind();
    tkGUID back;
    ASSERT_TRUE(back.Read(&out));
    EXPECT_STREQ(back.GetRegFormat(), "{4c81d2e6-0a37-4f95-b6e2-7d19c03a5f48}"); // made anew
    EXPECT_EQ(back, id);
    MemoryFile truncated(std::string(15, '\0'));
    EXPECT_FALSE(back.Read(&truncated));
    EXPECT_FALSE(back.Write(nullptr));
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
}

TEST(GuidTest, TextForms) {
    tkGUID zero;
    EXPECT_STREQ(zero.GetRegFormat(), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(zero.IsEmpty());
    EXPECT_TRUE(zero.IsValidData());

    const char* mixed = "{4C81D2E6-0A37-4f95-B6E2-7D19C03A5F48}";
    tkGUID id;
    EXPECT_EQ(id.Set(mixed), 0u);
    EXPECT_STREQ(id.GetRegFormat(), mixed); // kept as given
    EXPECT_EQ(id.Get().Data1, 0x4C81D2E6u);
    EXPECT_EQ(id.Get().Data2, 0x0A37);
    EXPECT_EQ(id.Get().Data3, 0x4F95);
    EXPECT_EQ(id.Get().Data4[0], 0xB6);
    EXPECT_EQ(id.Get().Data4[7], 0x48);
    tkGUID copy(id);
    EXPECT_STREQ(copy.GetRegFormat(), "{4c81d2e6-0a37-4f95-b6e2-7d19c03a5f48}");
    EXPECT_EQ(copy, id);
    tkGUID assigned;
    assigned = id;
    EXPECT_STREQ(assigned.GetRegFormat(), mixed); // assignment copies the text too

    // Characters that are no digits count as 0; braces and dashes are not checked.
    EXPECT_EQ(id.Set("x12345678x1234x5678xzz01x0203040506ZZ"), 0u);
    EXPECT_EQ(id.Get().Data1, 0x12345678u);
    EXPECT_EQ(id.Get().Data4[0], 0x00);
    EXPECT_EQ(id.Get().Data4[1], 0x01);
    EXPECT_EQ(id.Get().Data4[7], 0x00);
    // A short text is read as far as it goes.
    EXPECT_EQ(id.Set("{12"), 0u);
    EXPECT_EQ(id.Get().Data1, 0x12000000u);
    EXPECT_EQ(id.Get().Data2, 0);
    EXPECT_STREQ(id.GetRegFormat(), "{12");

    EXPECT_EQ(id.Set(""), static_cast<DWORD>(ERR_BAD_GUID_TEXT));
    EXPECT_TRUE(id.IsEmpty());
    EXPECT_EQ(id.Set(nullptr), static_cast<DWORD>(ERR_BAD_GUID_TEXT));

    const BYTE tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    id.Set(0xABCDEF01, 0x1234, 0xFEDC, tail);
    EXPECT_STREQ(id.GetRegFormat(), "{abcdef01-1234-fedc-0102-030405060708}");

    tkGUID a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    EXPECT_NE(a, b);
    EXPECT_EQ((a.Get().Data3 >> 12), 4);
}

TEST(GuidTest, CompareFieldByFieldUnsigned) {
    struct Case {
        const char* left;
        const char* right;
        int result;
    };
    const Case cases[] = {
        {"{00000001-0000-0000-0000-000000000000}", "{00000002-0000-0000-0000-000000000000}", -1},
        {"{80000000-0000-0000-0000-000000000000}", "{00000002-0000-0000-0000-000000000000}", 1},
        {"{00000001-0002-0000-0000-000000000000}", "{00000001-0001-ffff-0000-000000000000}", 1},
        {"{00000001-0001-0000-0000-000000000000}", "{00000001-0001-0001-0000-000000000000}", -1},
        {"{00000001-0001-0001-0000-000000000001}", "{00000001-0001-0001-0000-000000000000}", 1},
        {"{00000001-0001-0001-8000-000000000000}", "{00000001-0001-0001-7fff-ffffffffffff}", 1},
        {"{ABCDEF00-0001-0001-0000-000000000000}", "{abcdef00-0001-0001-0000-000000000000}", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tkGUID(c.left).Compare(tkGUID(c.right)), c.result) << c.left << " " << c.right;
        EXPECT_EQ(tkGUID(c.right).Compare(tkGUID(c.left)), -c.result) << c.left << " " << c.right;
    }
}

TEST(GuidTest, ProductAndUpdateIds) {
    tkProductId base;
    ASSERT_EQ(base.SetTKId(0), 1);
    EXPECT_STREQ(base.GetRegFormat(), "{7b2e0000-31c4-4d8a-9f16-2c5e8a40b7d3}");
    tkProductId product;
    product.SetTKId(0x1234);
    EXPECT_STREQ(product.GetRegFormat(), "{7b2e1234-31c4-4d8a-9f16-2c5e8a40b7d3}");
    EXPECT_EQ(product.GetOldId(), 0x1234);
    EXPECT_TRUE(product.IsTKId());
    EXPECT_FALSE(tkProductId("{7b2e1234-31c4-4d8a-9f16-2c5e8a40b7d4}").IsTKId());
    EXPECT_TRUE(tkProductId("{00000000-31C4-4D8A-9F16-2C5E8A40B7D3}").IsTKId());

    tkUpdateId update;
    ASSERT_EQ(update.SetTKId(5, product), 1);
    EXPECT_STREQ(update.GetRegFormat(), "{12340005-31c4-4d8a-9f16-2c5e8a40b7d3}");
    EXPECT_EQ(update.GetOldId(), 5);
    EXPECT_TRUE(update.IsTKId());

    // The update id compares with the other id on the left.
    tkUpdateId later;
    later.SetTKId(6, product);
    EXPECT_GT(update.Compare(later), 0);
    EXPECT_LT(later.Compare(update), 0);
    EXPECT_EQ(update.Compare(tkGUID("{12340005-31C4-4D8A-9F16-2C5E8A40B7D3}")), 0);
    tkUpdateId copy(update);
    EXPECT_EQ(copy.Compare(update), 0);
}

} // namespace
