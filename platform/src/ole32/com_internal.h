#pragma once

// What the COM and Automation parts of the platform share among themselves.

#include <string>
#include <string_view>

#include <oleauto.h>

namespace veyra::platform::detail {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the registry keys name them.
std::string GuidText(REFGUID guid);
bool GuidFromText(std::string_view text, GUID& guid);

// A text value under HKEY_CLASSES_ROOT (valueName null: the key's default value).
bool ReadClassesString(const std::string& subKey, const char* valueName, std::string& value);
bool ClassesKeyExists(const std::string& subKey);

// A stream in memory (as CreateStreamOnHGlobal makes one), with one reference.
IStream* NewMemoryStream();

// BSTR from and to the platform's text forms; a null BSTR reads as empty.
BSTR AllocBstr(std::u16string_view text);
std::u16string_view BstrView(BSTR text);

// The types that convert as numbers: the integers, the reals, dates and booleans.
bool IsNumeric(VARTYPE vt);

} // namespace veyra::platform::detail
