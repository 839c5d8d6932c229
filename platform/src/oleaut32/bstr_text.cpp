// Texts between BSTRs and the system's single-byte code page.

#include "platform/bstr_text.h"

#include <new>

#include "winnls.h"

namespace veyra::com {

namespace {

// Converts with the usual two calls, sizing then filling. A null or empty BSTR gives an empty
// string and true; false means the system refused or wrote a different count.
bool ToCodePage(UINT codePage, DWORD flags, BSTR text, std::string* out) {
    const int length = static_cast<int>(SysStringLen(text));
    out->clear();
    if (length == 0) return true;
    const int size = WideCharToMultiByte(codePage, flags, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    out->resize(static_cast<size_t>(size));
    return WideCharToMultiByte(codePage, flags, text, length, out->data(), size, nullptr, nullptr) == size;
}

} // namespace

HRESULT NarrowFromBstr(BSTR text, std::string* narrow) {
    const UINT length = SysStringLen(text);
    for (UINT i = 0; i < length; ++i)
        if (text[i] == 0) return E_INVALIDARG;
    try {
        if (!ToCodePage(CP_ACP, 0, text, narrow)) return E_INVALIDARG;
        // Exact when the text reads back to the same characters.
        if (length == 0) return S_OK;
        const int back =
            MultiByteToWideChar(CP_ACP, 0, narrow->data(), static_cast<int>(narrow->size()), nullptr, 0);
        if (back != static_cast<int>(length)) return E_INVALIDARG;
        std::u16string wide(static_cast<size_t>(back), u'\0');
        MultiByteToWideChar(CP_ACP, 0, narrow->data(), static_cast<int>(narrow->size()), wide.data(), back);
        // A character with no single-byte form reads back as a different one, so this comparison
        // rejects lossy conversions.
        if (wide.compare(0, wide.size(), text, length) != 0) return E_INVALIDARG;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

BSTR BstrFromNarrow(const std::string& narrow) {
    const int size = static_cast<int>(narrow.size());
    // An empty string gives a zero-length BSTR rather than null.
    const int length = size == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, nullptr, 0);
    if (length < 0) return nullptr;
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (text && length > 0) MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, text, length);
    return text;
}

bool Utf8FromBstr(BSTR text, std::string* utf8) {
    try {
        // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail the conversion instead of being
        // replaced.
        return ToCodePage(CP_UTF8, WC_ERR_INVALID_CHARS, text, utf8);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace veyra::com
