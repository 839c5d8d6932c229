// The one codec of stored integers: layouts against bytes written out by hand, and the reader's bounds.

#include <gtest/gtest.h>

#include <platform/byte_codec.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace veyra::bytes;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TEST(ByteCodec, FixedFormsAreLittleEndianByteByByte) {
    std::string out;
    PutFixed8(out, 0x01);
    PutFixed16(out, 0x0302);
    PutFixed32(out, 0x07060504);
    PutFixed64(out, 0x0F0E0D0C0B0A0908ULL);
    EXPECT_EQ(Hex(out), "0102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(DecodeFixed16(out.data() + 1), 0x0302);
    EXPECT_EQ(DecodeFixed32(out.data() + 3), 0x07060504u);
    EXPECT_EQ(DecodeFixed64(out.data() + 7), 0x0F0E0D0C0B0A0908ULL);
    // The top bit survives: no sign extension of a byte on the way.
    const unsigned char high[] = {0xFF, 0xFE, 0xFD, 0x80};
    EXPECT_EQ(DecodeFixed32(high), 0x80FDFEFFu);
    EXPECT_EQ(DecodeBigEndian32(high), 0xFFFEFD80u);
}

TEST(ByteCodec, GuidAsWindowsStoresIt) {
    const GUID guid = {0x7B2E0000, 0x31C4, 0x4D8A, {0x9F, 0x16, 0x2C, 0x5E, 0x8A, 0x40, 0xB7, 0xD3}};
    std::vector<uint8_t> out;
    PutGuid(out, guid);
    EXPECT_EQ(Hex(std::string(out.begin(), out.end())), "00002e7bc4318a4d9f162c5e8a40b7d3");
    const GUID back = DecodeGuid(out.data());
    EXPECT_EQ(std::memcmp(&back, &guid, sizeof guid), 0);
}

TEST(ByteCodec, ReaderStaysWithinItsBytesAndStaysFailed) {
    const unsigned char bytes[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA};
    ByteReader reader(bytes, sizeof bytes);
    uint16_t a = 0;
    uint32_t b = 0, c = 0xDEAD;
    EXPECT_TRUE(reader.U16(a));
    EXPECT_TRUE(reader.U32(b));
    EXPECT_EQ(a, 0x1234);
    EXPECT_EQ(b, 0x12345678u);
    EXPECT_FALSE(reader.U32(c)); // one byte left
    EXPECT_EQ(c, 0xDEADu);       // untouched
    EXPECT_FALSE(reader.Ok());
    uint8_t d = 0;
    EXPECT_FALSE(reader.U8(d)); // failed once, failed for good: a record is looked at once
    EXPECT_EQ(reader.Offset(), 6u);

    uint32_t at = 0;
    EXPECT_TRUE(reader.U32At(2, at));
    EXPECT_EQ(at, 0x12345678u);
    EXPECT_FALSE(reader.U32At(4, at));
    EXPECT_FALSE(reader.Has(SIZE_MAX, 2)); // an offset near the top does not wrap around
    EXPECT_FALSE(reader.Has(2, SIZE_MAX));
}

} // namespace
