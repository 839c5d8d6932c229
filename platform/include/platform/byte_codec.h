#pragma once

// Every stored integer of the system is little-endian, byte by byte, whatever the host: this is the one
// place that says how, for readers and writers alike (never a struct copied whole). The fixed forms read
// and write at a pointer the caller has checked; ByteReader checks every read against the end of its
// bytes, and once a read falls short it stays failed, so a parser can read a whole record and look once.
// Header only. Not part of the Win32 subset.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "guiddef.h"

namespace veyra::bytes {

inline void EncodeFixed16(void* to, uint16_t value) {
    auto* p = static_cast<unsigned char*>(to);
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}
inline void EncodeFixed32(void* to, uint32_t value) {
    auto* p = static_cast<unsigned char*>(to);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void EncodeFixed64(void* to, uint64_t value) {
    auto* p = static_cast<unsigned char*>(to);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint16_t DecodeFixed16(const void* from) {
    const auto* p = static_cast<const unsigned char*>(from);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t DecodeFixed32(const void* from) {
    const auto* p = static_cast<const unsigned char*>(from);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t DecodeFixed64(const void* from) {
    const auto* p = static_cast<const unsigned char*>(from);
    return static_cast<uint64_t>(DecodeFixed32(p)) | static_cast<uint64_t>(DecodeFixed32(p + 4)) << 32;
}

// Most significant byte first: found only in values whose type says so (REG_DWORD_BIG_ENDIAN).
inline uint32_t DecodeBigEndian32(const void* from) {
    const auto* p = static_cast<const unsigned char*>(from);
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// A GUID as Windows stores it: Data1, Data2 and Data3 little-endian, then the eight bytes of Data4.
constexpr size_t kGuidBytes = 16;
inline void EncodeGuid(void* to, const GUID& guid) {
    auto* p = static_cast<unsigned char*>(to);
    EncodeFixed32(p, guid.Data1);
    EncodeFixed16(p + 4, guid.Data2);
    EncodeFixed16(p + 6, guid.Data3);
    std::memcpy(p + 8, guid.Data4, 8);
}
inline GUID DecodeGuid(const void* from) {
    const auto* p = static_cast<const unsigned char*>(from);
    GUID guid;
    guid.Data1 = DecodeFixed32(p);
    guid.Data2 = DecodeFixed16(p + 4);
    guid.Data3 = DecodeFixed16(p + 6);
    std::memcpy(guid.Data4, p + 8, 8);
    return guid;
}

// Appending to a growing buffer of bytes (std::string, std::vector<uint8_t>...).
template <class Out>
void PutBytes(Out& out, const void* data, size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + count);
}
template <class Out>
void PutFixed8(Out& out, uint8_t value) {
    PutBytes(out, &value, 1);
}
template <class Out>
void PutFixed16(Out& out, uint16_t value) {
    unsigned char bytes[2];
    EncodeFixed16(bytes, value);
    PutBytes(out, bytes, sizeof bytes);
}
template <class Out>
void PutFixed32(Out& out, uint32_t value) {
    unsigned char bytes[4];
    EncodeFixed32(bytes, value);
    PutBytes(out, bytes, sizeof bytes);
}
template <class Out>
void PutFixed64(Out& out, uint64_t value) {
    unsigned char bytes[8];
    EncodeFixed64(bytes, value);
    PutBytes(out, bytes, sizeof bytes);
}
template <class Out>
void PutGuid(Out& out, const GUID& guid) {
    unsigned char bytes[kGuidBytes];
    EncodeGuid(bytes, guid);
    PutBytes(out, bytes, sizeof bytes);
}

// Reads over bytes it does not own, in order or at an offset, every read within them.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size)
        : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}
    explicit ByteReader(std::string_view bytes) : ByteReader(bytes.data(), bytes.size()) {}

    size_t Size() const { return m_size; }
    size_t Offset() const { return m_at; }
    size_t Left() const { return m_size - m_at; }
    const unsigned char* Data() const { return m_data; }
    // False once any read fell short.
    bool Ok() const { return m_ok; }

    // Whether `count` bytes from `offset` lie within the bytes (without overflowing).
    bool Has(size_t offset, size_t count) const { return offset <= m_size && count <= m_size - offset; }

    // Reads at the current offset and moves past what was read; a short read reads nothing, leaves the
    // value as it was and fails the reader.
    bool U8(uint8_t& value) {
        return Take(1, [&](const unsigned char* p) { value = p[0]; });
    }
    bool U16(uint16_t& value) {
        return Take(2, [&](const unsigned char* p) { value = DecodeFixed16(p); });
    }
    bool U32(uint32_t& value) {
        return Take(4, [&](const unsigned char* p) { value = DecodeFixed32(p); });
    }
    bool U64(uint64_t& value) {
        return Take(8, [&](const unsigned char* p) { value = DecodeFixed64(p); });
    }
    bool Guid(GUID& value) {
        return Take(kGuidBytes, [&](const unsigned char* p) { value = DecodeGuid(p); });
    }
    bool Bytes(void* to, size_t count) {
        return Take(count, [&](const unsigned char* p) {
            if (count) std::memcpy(to, p, count);
        });
    }
    // The next count bytes in place, or null.
    const unsigned char* View(size_t count) {
        const unsigned char* at = nullptr;
        Take(count, [&](const unsigned char* p) { at = p; });
        return at;
    }
    bool Skip(size_t count) {
        return Take(count, [](const unsigned char*) {});
    }
    bool Seek(size_t offset) {
        if (offset > m_size) return m_ok = false;
        m_at = offset;
        return true;
    }

    // Reads at an offset, leaving the current one (and the reader's state) alone.
    bool U16At(size_t offset, uint16_t& value) const {
        if (!Has(offset, 2)) return false;
        value = DecodeFixed16(m_data + offset);
        return true;
    }
    bool U32At(size_t offset, uint32_t& value) const {
        if (!Has(offset, 4)) return false;
        value = DecodeFixed32(m_data + offset);
        return true;
    }

private:
    template <class Use>
    bool Take(size_t count, Use use) {
        if (!m_ok || !Has(m_at, count)) return m_ok = false;
        use(m_data + m_at);
        m_at += count;
        return true;
    }

    const unsigned char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
    bool m_ok = true;
};

} // namespace veyra::bytes
