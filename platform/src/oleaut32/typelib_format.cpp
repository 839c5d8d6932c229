// The byte form of a type library. Every integer is little-endian, written byte by byte; every place
// a record names (a table, a string, a GUID) is an offset or an index the parser checks against the
// buffer before it reads.
//
//   header    80 bytes: "VTLB", format version, header size, the library's GUID, version, LCID,
//             flags, help context, its name, help and help file (string references), then the count
//             and offset of the types, the count and offset of the GUID table, and the offset and size
//             of the string pool
//   GUIDs     16 bytes each: Data1 (4), Data2 (2), Data3 (2), Data4 (8)
//   types     48 bytes each: kind, flags, name, help, GUID index, base GUID index, and count and offset
//             of its functions, constants and implemented interfaces
//   functions 24 bytes each: member id, invoke kind, flags, name, help, count and offset of its params
//   params    16 bytes each: name, VARTYPE, flags, GUID index of a user-defined type, default value
//   constants 12 bytes each: name, value, help
//   implemented 8 bytes each: GUID index, flags
//   strings   each a 16-bit byte length and UTF-8 text; a reference is an offset into the pool
//
// An absent string or GUID is 0xFFFFFFFF.

#include "oleaut32/typelib_format.h"

#include "ole32/com_internal.h"
#include "platform/byte_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veyra::platform::detail::tlb {
namespace {

// Converts a LibraryData to the byte form and back. Encode interns every string and GUID into
// Pools and writes each record kind into its own table buffer with table-relative offsets. Once
// every table size is known, it patches those offsets to absolute ones and lays out the header,
// GUID table, the five tables and the string pool. Parse drives a Parser that reads through a
// Reader, checking the header, GUID table and string pool bounds before resolving any reference
// against them. The Parser keeps running record totals across all types and stops at the first
// failure, whose reason Parse returns.
constexpr uint8_t kMagic[4] = {'V', 'T', 'L', 'B'};
constexpr uint16_t kFormatVersion = 1;
constexpr size_t kHeaderSize = 80;
constexpr size_t kGuidSize = 16;
constexpr size_t kTypeSize = 48;
constexpr size_t kFunctionSize = 24;
constexpr size_t kParamSize = 16;
constexpr size_t kConstantSize = 12;
constexpr size_t kImplementedSize = 8;
// Marks an absent string or GUID reference, so no pool offset or GUID index can take this value.
constexpr uint32_t kNone = 0xFFFFFFFF;
// The encoder cuts longer strings to this many bytes because the length prefix is 16 bits.
constexpr size_t kMaxStringLength = 0xFFFF;
// Caps the number of types the parser accepts, whatever the type table's bounds would allow.
constexpr size_t kMaxTypes = 0xFFFF;
// Parameter flags with any bit above the low seven set are rejected by the parser.
constexpr USHORT kKnownParamFlags = 0x7F;

// ---- writing ----

class Writer {
public:
    // Appends to the referenced vector, so that vector must outlive the Writer.
    explicit Writer(std::vector<uint8_t>& out) : m_out(out) {}
    void U8(uint8_t v) { bytes::PutFixed8(m_out, v); }
    void U16(uint16_t v) { bytes::PutFixed16(m_out, v); }
    void U32(uint32_t v) { bytes::PutFixed32(m_out, v); }
    void Guid(const GUID& g) { bytes::PutGuid(m_out, g); }

private:
    std::vector<uint8_t>& m_out;
};

// Collects the GUID table and string pool while Encode writes records; each returned value is what
// a record stores, a GUID index or a pool offset.
struct Pools {
    std::vector<GUID> guids;
    std::vector<uint8_t> strings;
    // Maps each text to its pool offset, so a repeated string is stored once and every record that
    // uses it gets the same offset.
    std::map<std::string, uint32_t> stringIndex;

    // Searches linearly for an equal GUID so that each distinct GUID gets one index; e.g. a type's
    // GUID reused as another's base yields the same index both times.
    uint32_t Guid(const GUID& g) {
        for (size_t i = 0; i < guids.size(); ++i)
            if (guids[i] == g) return static_cast<uint32_t>(i);
        guids.push_back(g);
        return static_cast<uint32_t>(guids.size() - 1);
    }
    uint32_t Guid(const std::optional<GUID>& g) { return g ? Guid(*g) : kNone; }
    // Stores a 16-bit byte length followed by the text, with no terminator; the returned offset is
    // relative to the start of the pool, not the file.
    uint32_t String(const std::string& s) {
        auto it = stringIndex.find(s);
        if (it != stringIndex.end()) return it->second;
        const uint32_t offset = static_cast<uint32_t>(strings.size());
        // A longer string is stored truncated, but it is indexed under its full text.
        const size_t length = std::min(s.size(), kMaxStringLength);
        Writer w(strings);
        w.U16(static_cast<uint16_t>(length));
        strings.insert(strings.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(length));
        stringIndex.emplace(s, offset);
        return offset;
    }
    // Maps an empty string to kNone, so the parser, which clears absent optional strings, reads it
    // back as empty.
    uint32_t OptionalString(const std::string& s) { return s.empty() ? kNone : String(s); }
    uint32_t String(const std::optional<std::string>& s) { return s ? String(*s) : kNone; }
};

// ---- reading ----

class Reader {
public:
    // Keeps only a view of the caller's bytes; they must stay alive while it is used.
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Whether count records of recordSize bytes fit at offset.
    bool Fits(uint64_t offset, uint64_t count, uint64_t recordSize) const {
        // Dividing instead of multiplying avoids overflow: with 200 bytes, offset 80 and 48-byte
        // records, (200-80)/48 = 2, so at most two records fit.
        return offset <= m_size && count <= (m_size - offset) / recordSize;
    }
    // Does not check bounds; the parser calls it only after it has checked the header size.
    uint8_t U8(size_t at) const { return m_data[at]; }
    // At offsets the caller has checked with Fits.
    uint16_t U16(size_t at) const { return bytes::DecodeFixed16(m_data + at); }
    uint32_t U32(size_t at) const { return bytes::DecodeFixed32(m_data + at); }
    GUID Guid(size_t at) const { return bytes::DecodeGuid(m_data + at); }
    const uint8_t* Bytes(size_t at) const { return m_data + at; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Well-formed UTF-8 without a null character: names become BSTRs and registry text.
bool ValidUtf8(const uint8_t* s, size_t n) {
    // Smallest code point allowed for each count of continuation bytes, so overlong forms are
    // rejected.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < n) {
        const uint8_t c = s[i];
        // A null byte is rejected even though it is valid UTF-8, since it would cut the text short
        // where it is used.
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // Needs at least extra bytes after the lead byte; e.g. a lead of E2 with only one byte
        // left fails here.
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // For example, C0 80 decodes to 0, below the 0x80 minimum for two bytes, and is rejected;
        // ED A0 80 decodes to 0xD800, a surrogate, and is rejected.
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Orders GUIDs by their raw bytes; the map only needs some strict ordering, not a meaningful one.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

class Parser {
public:
    // One Parser reads one buffer; its counters and error accumulate, so it serves one Run.
    Parser(const uint8_t* data, size_t size) : m_in(data, size), m_size(size) {}

    // Checks run in a fixed order: header size, magic, versions, then the GUID table and string
    // pool bounds. String and Guid read relative to those bounds, so every string or GUID read
    // comes after them.
    bool Run(LibraryData& lib) {
        if (m_size < kHeaderSize) return Fail("shorter than its header");
        for (size_t i = 0; i < 4; ++i)
            if (m_in.U8(i) != kMagic[i]) return Fail("not a type library of this platform");
        if (m_in.U16(4) != kFormatVersion) return Fail("format version not known");
        if (m_in.U16(6) != kHeaderSize) return Fail("header size not known");
        // The GUID count and offset sit at 60 and 64, after the type count and offset at 52 and
        // 56.
        m_guidCount = m_in.U32(60);
        const uint32_t guidsOffset = m_in.U32(64);
        if (!m_in.Fits(guidsOffset, m_guidCount, kGuidSize)) return Fail("GUID table outside the bytes");
        m_guidsOffset = guidsOffset;
        m_stringsOffset = m_in.U32(68);
        m_stringsSize = m_in.U32(72);
        // Each string is checked later against this pool; the pool itself is only checked to lie
        // inside the buffer.
        if (!m_in.Fits(m_stringsOffset, m_stringsSize, 1)) return Fail("string pool outside the bytes");

        lib.libid = m_in.Guid(8);
        lib.major = m_in.U16(24);
        lib.minor = m_in.U16(26);
        lib.lcid = m_in.U32(28);
        lib.flags = m_in.U16(32);
        lib.helpContext = m_in.U32(36);
        // The library name is required and must be non-empty; help and help file may be absent,
        // which leaves them empty.
        if (!String(m_in.U32(40), lib.name, true) || !String(m_in.U32(44), lib.help, false) ||
            !String(m_in.U32(48), lib.helpFile, false))
            return false;

        const uint32_t typeCount = m_in.U32(52);
        const uint32_t typesOffset = m_in.U32(56);
        // The type count is capped first, then Fits checks that all records lie inside the buffer
        // before any type is read.
        if (typeCount > kMaxTypes || !m_in.Fits(typesOffset, typeCount, kTypeSize))
            return Fail("type table outside the bytes");
        lib.types.resize(typeCount);
        for (uint32_t t = 0; t < typeCount; ++t)
            if (!Type(typesOffset + t * kTypeSize, lib.types[t])) return false;
        // Runs only after every type is read, because it resolves base GUIDs against the whole
        // library.
        return NoCircularBase(lib);
    }

    const std::string& Error() const { return m_error; }

private:
    bool Fail(const char* why) {
        m_error = why;
        return false;
    }

    // The reference is an offset into the pool; required makes an absent or empty string an error,
    // and otherwise absent yields an empty string.
    bool String(uint32_t ref, std::string& out, bool required) {
        out.clear();
        if (ref == kNone) return required ? Fail("a required name is missing") : true;
        // The first test keeps the subtraction from wrapping; the second ensures the two-byte
        // length lies inside the pool.
        if (ref > m_stringsSize || m_stringsSize - ref < 2) return Fail("string outside the pool");
        const uint16_t length = m_in.U16(m_stringsOffset + ref);
        // Written as a subtraction from the pool size so that ref plus 2 plus length cannot
        // overflow.
        if (m_stringsSize - ref - 2 < length) return Fail("string outside the pool");
        const uint8_t* text = m_in.Bytes(m_stringsOffset + ref + 2);
        // Validity is checked before emptiness, so a required empty name fails with the emptiness
        // reason only when its zero bytes pass.
        if (!ValidUtf8(text, length)) return Fail("string is not UTF-8 text");
        if (required && length == 0) return Fail("a required name is empty");
        out.assign(reinterpret_cast<const char*>(text), length);
        return true;
    }

    // The index selects the GUID table entry; m_guidCount was already checked to fit the buffer,
    // so any index below it is in bounds.
    bool Guid(uint32_t index, GUID& out) {
        if (index >= m_guidCount) return Fail("GUID index outside the table");
        out = m_in.Guid(m_guidsOffset + size_t{index} * kGuidSize);
        return true;
    }

    // kNone yields an empty optional; any other value must be a valid index.
    bool OptionalGuid(uint32_t index, std::optional<GUID>& out) {
        out.reset();
        if (index == kNone) return true;
        GUID g;
        if (!Guid(index, g)) return false;
        out = g;
        return true;
    }

    // Records of all types together are held to what the bytes could hold, so that tables shared by
    // several types cannot make the parsed library larger than a fixed multiple of its bytes.
    bool Claim(uint64_t& total, uint64_t count, size_t recordSize) {
        total += count;
        // For example, with a 1,000-byte input, functions across all types may total at most
        // 1000/24 = 41, even if several types point at the same table.
        return total <= m_size / recordSize;
    }

    // An interface that extends itself, directly or through others of the library, has no members to
    // find: the walks up its bases would never end.
    bool NoCircularBase(const LibraryData& lib) {
        // Indexes types by their own GUID; with duplicate GUIDs emplace keeps the first type.
        std::map<GUID, size_t, GuidLess> index;
        for (size_t t = 0; t < lib.types.size(); ++t)
            index.emplace(lib.types[t].guid, t);
        for (size_t t = 0; t < lib.types.size(); ++t) {
            const TypeData* type = &lib.types[t];
            // Follows base links within the library and stops when a base is absent or names a
            // type outside the library.
            for (size_t steps = 0; type->base; ++steps) {
                auto it = index.find(*type->base);
                if (it == index.end()) break;
                // A chain of distinct types can take fewer steps than there are types, so a walk
                // that reaches the type count must have revisited one; e.g. A based on B and B on
                // A fails at step 2.
                if (steps >= lib.types.size()) return Fail("an interface extends itself");
                type = &lib.types[it->second];
            }
        }
        return true;
    }

    bool Type(size_t at, TypeData& type) {
        // Only enums, interfaces, dispatch interfaces and coclasses are accepted; other kinds fail
        // here.
        const uint16_t kind = m_in.U16(at);
        if (kind != TKIND_ENUM && kind != TKIND_INTERFACE && kind != TKIND_DISPATCH && kind != TKIND_COCLASS)
            return Fail("type kind not known");
        type.kind = static_cast<TYPEKIND>(kind);
        type.flags = m_in.U16(at + 2);
        if (!String(m_in.U32(at + 4), type.name, true) || !String(m_in.U32(at + 8), type.help, false) ||
            !Guid(m_in.U32(at + 12), type.guid) || !OptionalGuid(m_in.U32(at + 16), type.base))
            return false;
        const uint32_t functionCount = m_in.U32(at + 20), functionsOffset = m_in.U32(at + 24);
        const uint32_t constantCount = m_in.U32(at + 28), constantsOffset = m_in.U32(at + 32);
        const uint32_t implementedCount = m_in.U32(at + 36), implementedOffset = m_in.U32(at + 40);
        const bool isInterface = kind == TKIND_INTERFACE || kind == TKIND_DISPATCH;
        // Functions and a base are allowed only on interface kinds, constants only on enums, and
        // implemented interfaces only on coclasses.
        if ((functionCount && !isInterface) || (constantCount && kind != TKIND_ENUM) ||
            (implementedCount && kind != TKIND_COCLASS) || (type.base && !isInterface))
            return Fail("member of a kind its type cannot have");
        // Each table passes three checks: the per-type cap, its bounds in the buffer, and the
        // running total across all types.
        if (functionCount > kMaxFunctions || !m_in.Fits(functionsOffset, functionCount, kFunctionSize) ||
            !Claim(m_functions, functionCount, kFunctionSize))
            return Fail("function table outside the bytes");
        if (constantCount > kMaxFunctions || !m_in.Fits(constantsOffset, constantCount, kConstantSize) ||
            !Claim(m_constants, constantCount, kConstantSize))
            return Fail("constant table outside the bytes");
        if (implementedCount > kMaxFunctions ||
            !m_in.Fits(implementedOffset, implementedCount, kImplementedSize) ||
            !Claim(m_implemented, implementedCount, kImplementedSize))
            return Fail("implemented table outside the bytes");

        // Sizes the vectors from counts already checked against the buffer, so a large count
        // cannot allocate past what the bytes justify.
        type.functions.resize(functionCount);
        for (uint32_t f = 0; f < functionCount; ++f)
            if (!Function(functionsOffset + size_t{f} * kFunctionSize, type.functions[f])) return false;
        type.constants.resize(constantCount);
        for (uint32_t c = 0; c < constantCount; ++c) {
            const size_t r = constantsOffset + size_t{c} * kConstantSize;
            ConstantData& constant = type.constants[c];
            // The stored 32 bits are reinterpreted as a signed value, so 0xFFFFFFFF reads back as
            // -1.
            constant.value = static_cast<LONG>(m_in.U32(r + 4));
            if (!String(m_in.U32(r), constant.name, true) || !String(m_in.U32(r + 8), constant.help, false))
                return false;
        }
        type.implemented.resize(implementedCount);
        for (uint32_t i = 0; i < implementedCount; ++i) {
            const size_t r = implementedOffset + size_t{i} * kImplementedSize;
            if (!Guid(m_in.U32(r), type.implemented[i].iid)) return false;
            type.implemented[i].flags = static_cast<INT>(m_in.U32(r + 4));
        }
        return true;
    }

    // Reads one function record at a checked offset and then its own parameter table.
    bool Function(size_t at, FunctionData& function) {
        function.id = static_cast<MEMBERID>(m_in.U32(at));
        const uint16_t kind = m_in.U16(at + 4);
        if (kind != INVOKE_FUNC && kind != INVOKE_PROPERTYGET && kind != INVOKE_PROPERTYPUT &&
            kind != INVOKE_PROPERTYPUTREF)
            return Fail("invoke kind not known");
        function.kind = static_cast<INVOKEKIND>(kind);
        function.flags = m_in.U16(at + 6);
        if (!String(m_in.U32(at + 8), function.name, true) ||
            !String(m_in.U32(at + 12), function.help, false))
            return false;
        const uint32_t paramCount = m_in.U32(at + 16), paramsOffset = m_in.U32(at + 20);
        // The parameter count is capped per function and also totalled across all functions by
        // Claim.
        if (paramCount > kMaxParams || !m_in.Fits(paramsOffset, paramCount, kParamSize) ||
            !Claim(m_params, paramCount, kParamSize))
            return Fail("parameter table outside the bytes");
        function.params.resize(paramCount);
        for (uint32_t p = 0; p < paramCount; ++p) {
            const size_t r = paramsOffset + size_t{p} * kParamSize;
            ParamData& param = function.params[p];
            param.vt = m_in.U16(r + 4);
            param.flags = m_in.U16(r + 6);
            // Type and flags are checked before the name and GUID are resolved.
            if (!IsKnownParamType(param.vt)) return Fail("parameter type not known");
            if (param.flags & ~kKnownParamFlags) return Fail("parameter flags not known");
            if (!String(m_in.U32(r), param.name, true) || !OptionalGuid(m_in.U32(r + 8), param.type))
                return false;
            // A parameter has a type GUID exactly when its VARTYPE is VT_USERDEFINED.
            if ((param.vt == VT_USERDEFINED) != param.type.has_value())
                return Fail("user-defined parameter without its type, or a type on another");
            // kNone leaves the default absent; any other reference gives a present default, which
            // may be an empty string.
            const uint32_t defaultRef = m_in.U32(r + 12);
            if (defaultRef != kNone) {
                std::string text;
                if (!String(defaultRef, text, false)) return false;
                param.defaultValue = std::move(text);
            }
        }
        return true;
    }

    Reader m_in;
    size_t m_size;
    uint32_t m_guidCount = 0;
    size_t m_guidsOffset = 0;
    size_t m_stringsOffset = 0;
    size_t m_stringsSize = 0;
    uint64_t m_functions = 0, m_params = 0, m_constants = 0, m_implemented = 0;
    std::string m_error;
};

} // namespace

// Accepts whatever IsNumeric accepts plus the listed automation types; everything else is
// rejected.
bool IsKnownParamType(VARTYPE vt) {
    if (IsNumeric(vt)) return true;
    switch (vt) {
    case VT_BSTR:
    case VT_ERROR:
    case VT_VARIANT:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_USERDEFINED:
    case VT_PTR: // an untyped pointer, as stdole's own interfaces pass them
        return true;
    default:
        return false;
    }
}

// Does no validation of its own; any input that breaks the parser's rules is written as given and
// rejected on read.
std::vector<uint8_t> Encode(const LibraryData& lib) {
    Pools pools;
    // The tables are laid out one after the other; first their records are made with offsets
    // relative to each table, then the offsets are made absolute once every size is known.
    std::vector<uint8_t> types, functions, params, constants, implemented;
    Writer tw(types), fw(functions), pw(params), cw(constants), iw(implemented);
    struct Fixup {
        size_t at;
        int table; // 0 functions, 1 params, 2 constants, 3 implemented
        std::vector<uint8_t>* in;
    };
    std::vector<Fixup> fixups;
    // Records where the offset field sits in its buffer and which table it points into, then
    // writes the offset relative to that table for later patching.
    auto Relative = [&](Writer& w, std::vector<uint8_t>& in, int table, size_t offset) {
        fixups.push_back({in.size(), table, &in});
        w.U32(static_cast<uint32_t>(offset));
    };

    // The library name is always stored, even when empty, while empty help text becomes kNone.
    const uint32_t libName = pools.String(lib.name);
    const uint32_t libHelp = pools.OptionalString(lib.help);
    const uint32_t libHelpFile = pools.OptionalString(lib.helpFile);
    for (const TypeData& type : lib.types) {
        tw.U16(static_cast<uint16_t>(type.kind));
        tw.U16(type.flags);
        tw.U32(pools.String(type.name));
        tw.U32(pools.OptionalString(type.help));
        tw.U32(pools.Guid(type.guid));
        tw.U32(pools.Guid(type.base));
        tw.U32(static_cast<uint32_t>(type.functions.size()));
        Relative(tw, types, 0, functions.size());
        tw.U32(static_cast<uint32_t>(type.constants.size()));
        Relative(tw, types, 2, constants.size());
        tw.U32(static_cast<uint32_t>(type.implemented.size()));
        Relative(tw, types, 3, implemented.size());
        // These four zero bytes complete the 48-byte type record; the parser does not read them.
        tw.U32(0);
        for (const FunctionData& function : type.functions) {
            fw.U32(static_cast<uint32_t>(function.id));
            fw.U16(static_cast<uint16_t>(function.kind));
            fw.U16(function.flags);
            fw.U32(pools.String(function.name));
            fw.U32(pools.OptionalString(function.help));
            fw.U32(static_cast<uint32_t>(function.params.size()));
            Relative(fw, functions, 1, params.size());
            for (const ParamData& param : function.params) {
                pw.U32(pools.String(param.name));
                pw.U16(param.vt);
                pw.U16(param.flags);
                pw.U32(pools.Guid(param.type));
                // Writes kNone for an absent default, but an empty default string is stored and
                // reads back as present.
                pw.U32(pools.String(param.defaultValue));
            }
        }
        for (const ConstantData& constant : type.constants) {
            cw.U32(pools.String(constant.name));
            cw.U32(static_cast<uint32_t>(constant.value));
            cw.U32(pools.OptionalString(constant.help));
        }
        for (const ImplementedData& impl : type.implemented) {
            iw.U32(pools.Guid(impl.iid));
            iw.U32(static_cast<uint32_t>(impl.flags));
        }
    }

    // The GUID table follows the header directly, and the tables follow it in the order their
    // offsets are computed here.
    const size_t guidsOffset = kHeaderSize;
    const size_t typesOffset = guidsOffset + pools.guids.size() * kGuidSize;
    const size_t functionsOffset = typesOffset + types.size();
    const size_t paramsOffset = functionsOffset + functions.size();
    const size_t constantsOffset = paramsOffset + params.size();
    const size_t implementedOffset = constantsOffset + constants.size();
    const size_t stringsOffset = implementedOffset + implemented.size();
    const size_t tableOffsets[] = {functionsOffset, paramsOffset, constantsOffset, implementedOffset};
    // Adds each table's absolute start to the stored relative offset; e.g. with two GUIDs and two
    // types, functions start at 80+32+96 = 208, so relative 72 becomes 280.
    for (const Fixup& f : fixups) {
        std::vector<uint8_t>& in = *f.in;
        // Reads back the little-endian value Relative wrote; the top byte is widened before
        // shifting so the shift stays in range.
        uint32_t relative =
            in[f.at] | (in[f.at + 1] << 8) | (in[f.at + 2] << 16) | (uint32_t{in[f.at + 3]} << 24);
        uint32_t absolute = static_cast<uint32_t>(relative + tableOffsets[f.table]);
        for (int i = 0; i < 4; ++i)
            in[f.at + i] = static_cast<uint8_t>(absolute >> (8 * i));
    }

    std::vector<uint8_t> out;
    out.reserve(stringsOffset + pools.strings.size());
    Writer w(out);
    for (uint8_t b : kMagic)
        w.U8(b);
    w.U16(kFormatVersion);
    w.U16(static_cast<uint16_t>(kHeaderSize));
    w.Guid(lib.libid);
    w.U16(lib.major);
    w.U16(lib.minor);
    w.U32(lib.lcid);
    w.U16(lib.flags);
    // Padding after the 16-bit flags, so the help context sits at byte 36 where the parser reads
    // it.
    w.U16(0);
    w.U32(lib.helpContext);
    w.U32(libName);
    w.U32(libHelp);
    w.U32(libHelpFile);
    w.U32(static_cast<uint32_t>(lib.types.size()));
    w.U32(static_cast<uint32_t>(typesOffset));
    w.U32(static_cast<uint32_t>(pools.guids.size()));
    w.U32(static_cast<uint32_t>(guidsOffset));
    w.U32(static_cast<uint32_t>(stringsOffset));
    w.U32(static_cast<uint32_t>(pools.strings.size()));
    // Fills the header to 80 bytes; the parser does not read this field.
    w.U32(0);
    for (const GUID& g : pools.guids)
        w.Guid(g);
    // The order here must match the offsets computed above, or the patched offsets would point
    // into the wrong table.
    for (auto* table : {&types, &functions, &params, &constants, &implemented})
        out.insert(out.end(), table->begin(), table->end());
    out.insert(out.end(), pools.strings.begin(), pools.strings.end());
    return out;
}

// Parses into a local LibraryData, so a failure leaves the caller's library untouched and sets
// only the error.
bool Parse(const uint8_t* data, size_t size, LibraryData& library, std::string& error) {
    LibraryData parsed;
    Parser parser(data, size);
    if (!parser.Run(parsed)) {
        error = parser.Error();
        return false;
    }
    // Moves the result out only after the whole parse, including the circular-base check, has
    // succeeded.
    library = std::move(parsed);
    return true;
}

} // namespace veyra::platform::detail::tlb
