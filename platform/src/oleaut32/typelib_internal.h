#pragma once

// What the type library objects and the loading and registration functions share.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <platform/typelib.h>

#include "oleaut32/typelib_format.h"

namespace veyra::platform::detail {

// A library of type information and the thunks of its members where they are known (described by a
// server of this process), one list per type. Immutable once made; shared by every object over it.
struct LibraryImage {
    tlb::LibraryData data;
    std::vector<std::vector<veyra::typelib::Thunk>> thunks;
};

// The ITypeLib of an image, with one reference. path is where it was loaded from ("" for one made
// from a description).
ITypeLib* NewTypeLib(std::shared_ptr<const LibraryImage> image, std::string path);

// A library parsed from bytes, with the thunks of a description of the same library that a server of
// this process made its resource from.
std::shared_ptr<const LibraryImage> ImageFromBytes(const uint8_t* data, size_t size, HRESULT& hr);

// Automation's own library (stdole2.tlb), built in: one reference.
ITypeLib* StdOleLibrary();
extern const GUID kStdOleLibid;
bool IsStdOlePath(std::string_view path);

// The type info of a type the process knows by GUID: of a described library, of stdole, or of a
// registered library that Interface\{IID}\TypeLib names.
HRESULT FindTypeInfo(const GUID& guid, ITypeInfo** info);
HRESULT LoadRegisteredTypeInfo(const GUID& iid, ITypeInfo** info);

} // namespace veyra::platform::detail
