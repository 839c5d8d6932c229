// The libraries of the system folder that the platform provides itself, and what GetProcAddress finds
// in them: the functions of theirs that the platform implements.

#include <oleauto.h>
#include <wininet.h>

#include <iterator>
#include <string_view>

#include "kernel32/library.h"
#include "kernel32/text.h"

namespace veyra::platform::detail {
namespace {

// Through void (*)(), the one function type a pointer may pass through to another unremarked.
// clang-format off
#define VEYRA_EXPORT(function) {#function, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&function))}
// clang-format on

const BuiltinExport kOleAut32[] = {
    VEYRA_EXPORT(SysAllocString),
    VEYRA_EXPORT(SysAllocStringLen),
    VEYRA_EXPORT(SysAllocStringByteLen),
    VEYRA_EXPORT(SysReAllocString),
    VEYRA_EXPORT(SysReAllocStringLen),
    VEYRA_EXPORT(SysFreeString),
    VEYRA_EXPORT(SysStringLen),
    VEYRA_EXPORT(SysStringByteLen),
    VEYRA_EXPORT(VariantInit),
    VEYRA_EXPORT(VariantClear),
    VEYRA_EXPORT(VariantCopy),
    VEYRA_EXPORT(VariantCopyInd),
    VEYRA_EXPORT(VariantChangeType),
    VEYRA_EXPORT(VariantChangeTypeEx),
    VEYRA_EXPORT(SafeArrayCreate),
    VEYRA_EXPORT(SafeArrayCreateVector),
    VEYRA_EXPORT(SafeArrayDestroy),
    VEYRA_EXPORT(SafeArrayCopy),
    VEYRA_EXPORT(SafeArrayGetElement),
    VEYRA_EXPORT(SafeArrayPutElement),
    VEYRA_EXPORT(SafeArrayPtrOfIndex),
    VEYRA_EXPORT(SafeArrayGetDim),
    VEYRA_EXPORT(SafeArrayGetElemsize),
    VEYRA_EXPORT(SafeArrayGetLBound),
    VEYRA_EXPORT(SafeArrayGetUBound),
    VEYRA_EXPORT(SafeArrayGetVartype),
    VEYRA_EXPORT(SafeArrayLock),
    VEYRA_EXPORT(SafeArrayUnlock),
    VEYRA_EXPORT(SafeArrayAccessData),
    VEYRA_EXPORT(SafeArrayUnaccessData),
    VEYRA_EXPORT(LoadTypeLib),
    VEYRA_EXPORT(LoadTypeLibEx),
    VEYRA_EXPORT(LoadRegTypeLib),
    VEYRA_EXPORT(QueryPathOfRegTypeLib),
    VEYRA_EXPORT(RegisterTypeLib),
    VEYRA_EXPORT(UnRegisterTypeLib),
    VEYRA_EXPORT(DispGetIDsOfNames),
    VEYRA_EXPORT(DispInvoke),
    VEYRA_EXPORT(SetErrorInfo),
    VEYRA_EXPORT(GetErrorInfo),
    VEYRA_EXPORT(CreateErrorInfo),
    VEYRA_EXPORT(SystemTimeToVariantTime),
    VEYRA_EXPORT(VariantTimeToSystemTime),
    VEYRA_EXPORT(DosDateTimeToVariantTime),
    VEYRA_EXPORT(VariantTimeToDosDateTime),
};

// As in the table above, each entry's name is the function's identifier exactly as written, made
// by the macro's # operator, paired with the address of the platform's own function of that name.
const BuiltinExport kWinInet[] = {
    VEYRA_EXPORT(InternetCrackUrlA),
};

#undef VEYRA_EXPORT

// The file names carry their extensions, which the stem match in FindBuiltinLibrary strips; each
// count comes from std::size of its table, so adding an export line needs no other change.
const BuiltinLibrary kLibraries[] = {
    {"oleaut32.dll", kOleAut32, std::size(kOleAut32)},
    {"WININET.DLL", kWinInet, std::size(kWinInet)},
};

} // namespace

// Returns the entry whose file name equals fileName without regard to case or, when fileName has
// no dot, whose name less its last extension equals it: "wininet" and "OLEAUT32.DLL" both match,
// while "wininet.exe" matches nothing. The pointer is into a static table.
const BuiltinLibrary* FindBuiltinLibrary(std::string_view fileName) {
    for (const auto& library : kLibraries) {
        std::string_view name(library.fileName);
        if (EqualNoCase(name, fileName)) return &library;
        // rfind finds the last dot, so "oleaut32.dll" is compared as "oleaut32"; a table name
        // without a dot would be compared whole.
        if (fileName.find('.') == std::string_view::npos &&
            EqualNoCase(name.substr(0, name.rfind('.')), fileName))
            return &library;
    }
    // No match, a name with a folder in front included, gives nullptr.
    return nullptr;
}

} // namespace veyra::platform::detail
