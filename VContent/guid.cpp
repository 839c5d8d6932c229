// 128-bit identifiers.

#include "guid.h"

#include <cstring>

#include <platform/byte_codec.h>

#include "lxvcont_internal.h"

const GUID kTKBaseId = {0x7b2e0000, 0x31c4, 0x4d8a, {0x9f, 0x16, 0x2c, 0x5e, 0x8a, 0x40, 0xb7, 0xd3}};

namespace {

unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

// Digits from a fixed place; places past the end of a short text count as 0.
DWORD HexAt(const char* text, size_t length, size_t start, size_t digits) {
    DWORD value = 0;
    for (size_t i = start; i < start + digits; ++i)
        value = (value << 4) | (i < length ? HexValue(text[i]) : 0);
    return value;
}

bool SameTail(const GUID& a, const GUID& b) {
    return a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}

} // namespace

tkGUID::tkGUID() {
    std::memset(&m_value, 0, sizeof m_value);
    MakeRegFormat();
}

tkGUID::tkGUID(const tkGUID& other) : m_value(other.m_value) {
    MakeRegFormat();
}

tkGUID::tkGUID(const char* text) : tkGUID() {
    Set(text);
}

tkGUID& tkGUID::operator=(const tkGUID& other) {
    m_value = other.m_value;
    m_regFormat = other.m_regFormat;
    return *this;
}

void tkGUID::MakeRegFormat() {
    // "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", written by hand: ids are made by the
    // thousand when a catalogue is read.
    static const char kDigits[] = "0123456789abcdef";
    char text[39];
    char* p = text;
    auto hex = [&p](DWORD value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *p++ = kDigits[(value >> shift) & 0xF];
    };
    *p++ = '{';
    hex(m_value.Data1, 8);
    *p++ = '-';
    hex(m_value.Data2, 4);
    *p++ = '-';
    hex(m_value.Data3, 4);
    *p++ = '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) *p++ = '-';
        hex(m_value.Data4[i], 2);
    }
    *p++ = '}';
    *p = '\0';
    m_regFormat.Set(text);
}

DWORD tkGUID::Set(const char* text) {
    std::memset(&m_value, 0, sizeof m_value);
    if (!text || !*text) {
        MakeRegFormat();
        return ERR_BAD_GUID_TEXT;
    }
    const size_t length = std::strlen(text);
    m_value.Data1 = HexAt(text, length, 1, 8);
    m_value.Data2 = static_cast<WORD>(HexAt(text, length, 10, 4));
    m_value.Data3 = static_cast<WORD>(HexAt(text, length, 15, 4));
    const size_t pairs[] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i)
        m_value.Data4[i] = static_cast<BYTE>(HexAt(text, length, pairs[i], 2));
    m_regFormat.Set(text);
    return 0;
}

void tkGUID::Set(const tkGUID& other) {
    m_value = other.m_value;
    MakeRegFormat();
}

void tkGUID::Set(DWORD data1, WORD data2, WORD data3, const BYTE data4[8]) {
    m_value.Data1 = data1;
    m_value.Data2 = data2;
    m_value.Data3 = data3;
    std::memcpy(m_value.Data4, data4, 8);
    MakeRegFormat();
}

int tkGUID::Create() {
    GUID value;
    if (FAILED(CoCreateGuid(&value))) return 0;
    m_value = value;
    MakeRegFormat();
    return 1;
}

int tkGUID::Compare(const tkGUID& other) const {
    const GUID& a = m_value;
    const GUID& b = other.m_value;
    if (a.Data1 != b.Data1) return a.Data1 > b.Data1 ? 1 : -1;
    if (a.Data2 != b.Data2) return a.Data2 > b.Data2 ? 1 : -1;
    if (a.Data3 != b.Data3) return a.Data3 > b.Data3 ? 1 : -1;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] > b.Data4[i] ? 1 : -1;
    return 0;
}

bool tkGUID::IsEmpty() const {
    static const GUID kZero = {};
    return std::memcmp(&m_value, &kZero, sizeof kZero) == 0;
}

int tkGUID::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    BYTE bytes[veyra::bytes::kGuidBytes];
    veyra::bytes::EncodeGuid(bytes, m_value);
    return file->Write(bytes, sizeof bytes, 1) > 0 ? 1 : 0;
}

int tkGUID::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    BYTE bytes[veyra::bytes::kGuidBytes];
    if (file->Read(bytes, sizeof bytes) <= 0) return 0;
    m_value = veyra::bytes::DecodeGuid(bytes);
    MakeRegFormat();
    return 1;
}

// ---- product and update ids ----

tkProductId::tkProductId() = default;

tkProductId::tkProductId(const char* text) : tkGUID(text) {}

int tkProductId::SetTKId(WORD oldId) {
    tkGUID::Set((kTKBaseId.Data1 & 0xFFFF0000u) | oldId, kTKBaseId.Data2, kTKBaseId.Data3, kTKBaseId.Data4);
    return 1;
}

bool tkProductId::IsTKId() const {
    return SameTail(m_value, kTKBaseId);
}

tkUpdateId::tkUpdateId() = default;

tkUpdateId::tkUpdateId(const tkUpdateId& other) : tkGUID(other) {}

tkUpdateId::tkUpdateId(const char* text) : tkGUID(text) {}

int tkUpdateId::SetTKId(WORD oldId, const tkProductId& productId) {
    const GUID& product = productId.Get();
    tkGUID::Set((static_cast<DWORD>(productId.GetOldId()) << 16) | oldId, product.Data2, product.Data3,
                product.Data4);
    return 1;
}

bool tkUpdateId::IsTKId() const {
    return SameTail(m_value, kTKBaseId);
}

int tkUpdateId::Compare(const tkGUID& other) const {
    tkGUID mine(GetRegFormat());
    tkGUID theirs(other.GetRegFormat());
    return theirs.Compare(mine);
}
