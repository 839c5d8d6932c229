#pragma once

// A type library as the platform holds it, and its byte form: what a server's "TYPELIB" resource
// carries and LoadTypeLib parses back. The parser reads outside bytes and trusts none of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <oleauto.h>

namespace veyra::platform::detail::tlb {

struct ParamData {
    std::string name;
    VARTYPE vt = VT_EMPTY;
    USHORT flags = 0;
    std::optional<GUID> type; // VT_USERDEFINED: the interface or enum named
    std::optional<std::string> defaultValue;

    bool operator==(const ParamData&) const = default;
};

struct FunctionData {
    std::string name;
    std::string help;
    MEMBERID id = 0;
    INVOKEKIND kind = INVOKE_FUNC;
    WORD flags = 0;
    std::vector<ParamData> params;

    bool operator==(const FunctionData&) const = default;
};

struct ConstantData {
    std::string name;
    std::string help;
    LONG value = 0;

    bool operator==(const ConstantData&) const = default;
};

struct ImplementedData {
    GUID iid{};
    INT flags = 0;

    bool operator==(const ImplementedData&) const = default;
};

struct TypeData {
    TYPEKIND kind = TKIND_INTERFACE;
    WORD flags = 0;
    std::string name;
    std::string help;
    GUID guid{};
    std::optional<GUID> base;
    std::vector<FunctionData> functions;
    std::vector<ConstantData> constants;
    std::vector<ImplementedData> implemented;

    bool operator==(const TypeData&) const = default;
};

struct LibraryData {
    GUID libid{};
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    WORD flags = 0;
    DWORD helpContext = 0;
    std::string name;
    std::string help;
    std::string helpFile;
    std::vector<TypeData> types;

    bool operator==(const LibraryData&) const = default;
};

// The limits a library in bytes is held to, beyond which it is refused: counts a WORD of TYPEATTR or
// FUNCDESC can carry.
constexpr size_t kMaxFunctions = 0xFFFF;
constexpr size_t kMaxParams = 0x7FFF;

std::vector<uint8_t> Encode(const LibraryData& library);
// False, with the reason in error, when the bytes are not a library of this form.
bool Parse(const uint8_t* data, size_t size, LibraryData& library, std::string& error);

// Whether a parameter's type is one the byte form and Invoke know.
bool IsKnownParamType(VARTYPE vt);

} // namespace veyra::platform::detail::tlb
