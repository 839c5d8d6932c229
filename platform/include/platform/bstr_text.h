#pragma once

// Texts between BSTRs and the single-byte texts of the system's code page, as every COM face of the
// system converts them. Not part of the Win32 subset.

#include <string>

#include "oleauto.h"
#include "platform/export.h"

namespace veyra::com {

// The text of a BSTR in the system code page. E_INVALIDARG for a text that holds a zero or that does
// not convert exactly (a character the code page lacks, or one it only approximates): a caller would
// otherwise have the system act on another text than the one it passed. A null BSTR is empty.
VEYRA_PLATFORM_API HRESULT NarrowFromBstr(BSTR text, std::string* narrow);

// A new BSTR of a text in the system code page; null when out of memory.
VEYRA_PLATFORM_API BSTR BstrFromNarrow(const std::string& narrow);

// A BSTR's text as UTF-8, for addresses: their parser judges the bytes itself. False for a text that is
// not valid UTF-16.
VEYRA_PLATFORM_API bool Utf8FromBstr(BSTR text, std::string* utf8);

// A new BSTR of a text in the system code page that goes with its scope; get() is null when out of
// memory.
class Bstr {
public:
    explicit Bstr(const std::string& narrow) : m_text(BstrFromNarrow(narrow)) {}
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_text; }
    bool ok() const { return m_text != nullptr; }

private:
    BSTR m_text;
};

} // namespace veyra::com
