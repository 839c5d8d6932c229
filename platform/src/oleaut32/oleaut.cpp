// Automation's storage: BSTR, VARIANT (their life, copies and references), SAFEARRAY and the
// per-thread error object.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "ole32/com_internal.h"
#include "platform/com_object.h"

namespace veyra::platform::detail {
namespace {

// A BSTR's bytes: the byte length, the text, a null character.
constexpr size_t kBstrPrefix = sizeof(DWORD);
// Example: the two-character text "ab" takes 4 + 4 + 2 = 10 bytes, and the prefix holds 4.
constexpr size_t kBstrTerminator = sizeof(OLECHAR);
// Room before a SAFEARRAY for its element type (FADF_HAVEVARTYPE keeps it in the 4 bytes before), kept
// 16 bytes so that an interface identifier would fit as Windows places one.
constexpr size_t kSafeArrayPrefix = 16;

// Lays out a BSTR and returns a pointer to its text, just past the length prefix. Null bytes give
// zero-filled text. The limit keeps both the block size and the stored length within a DWORD.
BSTR AllocBytes(const void* bytes, size_t byteLength) {
    if (byteLength > std::numeric_limits<DWORD>::max() - kBstrPrefix - kBstrTerminator) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kBstrPrefix + byteLength + kBstrTerminator));
    if (!block) return nullptr;
    const DWORD length = static_cast<DWORD>(byteLength);
    std::memcpy(block, &length, sizeof length);
    if (bytes)
        std::memcpy(block + kBstrPrefix, bytes, byteLength);
    else
        std::memset(block + kBstrPrefix, 0, byteLength);
    std::memset(block + kBstrPrefix + byteLength, 0, kBstrTerminator);
    // SysFreeString steps back by the same prefix before freeing.
    return reinterpret_cast<BSTR>(block + kBstrPrefix);
}

// Reads the prefix that AllocBytes wrote, so text must come from AllocBytes.
DWORD ByteLength(BSTR text) {
    DWORD length;
    std::memcpy(&length, reinterpret_cast<unsigned char*>(text) - kBstrPrefix, sizeof length);
    return length;
}

// The base types a VARIANT may hold, alone, by reference or in an array.
bool IsValidBase(VARTYPE base, bool alone) {
    // VT_EMPTY and VT_NULL are valid only alone, and VT_VARIANT only by reference or in an array.
    // Any type not listed is invalid in every form.
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        return alone;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD:
        return true;
    case VT_VARIANT:
        return !alone;
    default:
        return false;
    }
}

// Accepts only a base type plus the VT_BYREF and VT_ARRAY bits. Example: VT_BSTR | VT_ARRAY is
// valid, VT_VARIANT alone is not, and VT_EMPTY | VT_BYREF is not.
bool IsValidVariantType(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    if (vt & ~(VT_TYPEMASK | VT_BYREF | VT_ARRAY)) return false;
    return IsValidBase(base, !(vt & (VT_BYREF | VT_ARRAY)));
}

// ---- SAFEARRAY ----

ULONG ElementSize(VARTYPE vt) {
    // Bytes one element takes in an array. 0 marks a type arrays cannot hold, such as VT_RECORD,
    // which SafeArrayCreate and VariantCopyInd then reject.
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_ERROR:
    case VT_INT:
    case VT_UINT:
        return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    case VT_DECIMAL:
        return 16;
    default:
        return 0;
    }
}

// Each result includes FADF_HAVEVARTYPE. Strings, interfaces and variants also get the flag that
// ClearElements and the copy routines use to manage ownership.
USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR:
        return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
        return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
        return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT:
        return FADF_VARIANT | FADF_HAVEVARTYPE;
    default:
        return FADF_HAVEVARTYPE;
    }
}

// Prefers the type stored in the 4 bytes before the descriptor. Without FADF_HAVEVARTYPE it falls
// back to the ownership flags, and VT_EMPTY means the type is unknown.
VARTYPE StoredType(const SAFEARRAY* psa) {
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        DWORD vt;
        std::memcpy(&vt, reinterpret_cast<const unsigned char*>(psa) - sizeof vt, sizeof vt);
        return static_cast<VARTYPE>(vt);
    }
    if (psa->fFeatures & FADF_BSTR) return VT_BSTR;
    if (psa->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
    if (psa->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
    if (psa->fFeatures & FADF_VARIANT) return VT_VARIANT;
    return VT_EMPTY;
}

// The product of all dimension sizes, so any empty dimension gives 0.
size_t ElementCount(const SAFEARRAY* psa) {
    size_t count = 1;
    for (USHORT d = 0; d < psa->cDims; ++d)
        count *= psa->rgsabound[d].cElements;
    return count;
}

// SAFEARRAY already holds one bound, hence dims - 1 more, so dims must be at least 1. calloc
// leaves the stored type, locks and data zero until the caller fills them, and the returned
// pointer sits kSafeArrayPrefix bytes into the block.
SAFEARRAY* AllocDescriptor(UINT dims) {
    size_t size = kSafeArrayPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<unsigned char*>(std::calloc(1, size));
    return block ? reinterpret_cast<SAFEARRAY*>(block + kSafeArrayPrefix) : nullptr;
}

// Frees only the block AllocDescriptor made; the element data is freed separately.
void FreeDescriptor(SAFEARRAY* psa) {
    std::free(reinterpret_cast<unsigned char*>(psa) - kSafeArrayPrefix);
}

// Releases what the elements own: strings, interfaces, variants.
void ClearElements(SAFEARRAY* psa) {
    // An array whose data was never allocated owns nothing.
    if (!psa->pvData) return;
    const size_t count = ElementCount(psa);
    auto* bytes = static_cast<unsigned char*>(psa->pvData);
    for (size_t i = 0; i < count; ++i) {
        void* element = bytes + i * psa->cbElements;
        if (psa->fFeatures & FADF_BSTR) {
            BSTR text;
            std::memcpy(&text, element, sizeof text);
            SysFreeString(text);
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown* object;
            std::memcpy(&object, element, sizeof object);
            if (object) object->Release();
        } else if (psa->fFeatures & FADF_VARIANT) {
            VariantClear(static_cast<VARIANT*>(element));
        }
    }
}

// Where an element sits, or null when an index is outside its dimension's bounds. The indices and the
// bounds are both stored with the leftmost dimension last, and the leftmost dimension varies fastest.
void* ElementAt(SAFEARRAY* psa, const LONG* indices) {
    // Example: a 2 x 3 array created with bounds {2,0},{3,0} stores rgsabound[1]={2,0} and
    // rgsabound[0]={3,0}. With indices[1]=1 and indices[0]=2, the offset is 1*1 + 2*2 = 5. The
    // 64-bit subtraction keeps a large negative lower bound from overflowing.
    size_t offset = 0;
    size_t stride = 1;
    for (int d = psa->cDims - 1; d >= 0; --d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[d];
        const int64_t i = static_cast<int64_t>(indices[d]) - b.lLbound;
        if (i < 0 || i >= static_cast<int64_t>(b.cElements)) return nullptr;
        offset += static_cast<size_t>(i) * stride;
        stride *= b.cElements;
    }
    return static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
}

// ---- error objects ----

class ErrorObject final : public com::ComObject<com::NoModule, com::Implements<IErrorInfo, IID_IErrorInfo>,
                                                com::Implements<ICreateErrorInfo, IID_ICreateErrorInfo>> {
public:
    // The object owns its three strings; SysFreeString ignores null, so fields that were never set
    // need no check.
    ~ErrorObject() override {
        SysFreeString(m_source);
        SysFreeString(m_description);
        SysFreeString(m_helpFile);
    }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = m_guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* text) override { return Copy(m_source, text); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return Copy(m_description, text); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* text) override { return Copy(m_helpFile, text); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
        if (!context) return E_INVALIDARG;
        *context = m_helpContext;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
        m_guid = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Set(m_source, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Set(m_description, text); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Set(m_helpFile, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        m_helpContext = context;
        return S_OK;
    }

private:
    // Gives the caller its own copy to free. An unset field comes back as null with S_OK.
    static HRESULT Copy(BSTR from, BSTR* to) {
        if (!to) return E_INVALIDARG;
        *to = from ? SysAllocStringLen(from, SysStringLen(from)) : nullptr;
        return S_OK;
    }
    // Through SysReAllocString, a null text stores an empty string rather than null.
    static HRESULT Set(BSTR& field, LPOLESTR text) {
        return SysReAllocString(&field, text) ? S_OK : E_OUTOFMEMORY;
    }

    // Filled by the thread that makes the error and read after SetErrorInfo hands it over.
    GUID m_guid = GUID_NULL;
    BSTR m_source = nullptr;
    BSTR m_description = nullptr;
    BSTR m_helpFile = nullptr;
    DWORD m_helpContext = 0;
};

// The error object of the thread, set by a failing method and taken by whoever reports the failure.
struct ThreadErrorInfo {
    // Holds one reference, which the thread-local's destructor releases when the thread ends.
    IErrorInfo* info = nullptr;
    ~ThreadErrorInfo() {
        if (info) info->Release();
    }
};
thread_local ThreadErrorInfo t_errorInfo;

} // namespace

// The length comes from the view, so the text may contain null characters.
BSTR AllocBstr(std::u16string_view text) {
    return AllocBytes(text.data(), text.size() * sizeof(OLECHAR));
}

// A null BSTR reads as an empty view.
std::u16string_view BstrView(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

// ---- BSTR ----

BSTR SysAllocString(const OLECHAR* text) {
    // Reads up to the first null character.
    if (!text) return nullptr;
    return AllocBstr(std::u16string_view(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps length * 2 within a DWORD so the byte count cannot wrap; AllocBytes checks the rest.
    if (length > std::numeric_limits<DWORD>::max() / sizeof(OLECHAR)) return nullptr;
    return AllocBytes(text, size_t{length} * sizeof(OLECHAR));
}

// The length counts bytes, so a length of 3 gives a BSTR that SysStringLen reports as 1 character.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) {
    return AllocBytes(bytes, length);
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    if (!bstr) return FALSE;
    // Made before the old one is freed: the text may lie inside it.
    BSTR fresh = text ? SysAllocString(text) : SysAllocStringLen(nullptr, 0);
    if (!fresh) return FALSE;
    SysFreeString(*bstr);
    *bstr = fresh;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
    if (!bstr) return FALSE;
    // Also made before the old string is freed; a null text yields length zero-filled characters.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) return FALSE;
    SysFreeString(*bstr);
    *bstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR text) {
    // Steps back over the length prefix to the block that AllocBytes allocated.
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - kBstrPrefix);
}

UINT SysStringLen(BSTR text) {
    // Rounds down: an odd byte length drops its last byte.
    return text ? ByteLength(text) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR text) {
    return text ? ByteLength(text) : 0;
}

// ---- VARIANT ----

void VariantInit(VARIANTARG* v) {
    if (v) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
    if (!v) return E_INVALIDARG;
    // An invalid type is reported without touching the variant.
    if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
    // A by-reference variant owns nothing, so only its type is reset.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            // A locked array makes the clear fail and leaves the variant as it was.
            if (HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr)) return hr;
        } else {
            switch (v->vt) {
            case VT_BSTR:
                SysFreeString(v->bstrVal);
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (v->punkVal) v->punkVal->Release();
                break;
            default:
                break;
            }
        }
    }
    v->vt = VT_EMPTY;
    return S_OK;
}

// Builds the copy before clearing dest, so a failed duplicate leaves dest untouched. A string is
// duplicated byte for byte, an interface gains a reference and an array is copied deep. A
// by-reference variant copies only its pointer.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
    if (!dest || !src) return E_INVALIDARG;
    // Copying onto itself would otherwise clear the source before it is read.
    if (dest == src) return S_OK;
    if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            if (HRESULT hr = SafeArrayCopy(src->parray, &copy.parray); FAILED(hr)) return hr;
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            copy.bstrVal =
                SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    // If dest cannot be cleared, the fresh copy is released so that nothing it owns leaks.
    if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// Copies the value that a by-reference variant points at into dest as a plain value. A variant
// that is not by reference is handled by VariantCopy.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
    if (!src->byref) return E_INVALIDARG;
    // After VT_BYREF is removed, base may still carry VT_ARRAY.
    const VARTYPE base = src->vt & ~VT_BYREF;
    VARIANT value;
    value.vt = VT_EMPTY;
    if (base == VT_VARIANT) {
        // A reference to a variant that is itself a reference to a variant is not followed further.
        if (src->pvarVal->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
        value = *src->pvarVal;
        // A referenced variant that itself holds a reference is resolved by one more call, which
        // copies what that reference points at.
        if (value.vt & VT_BYREF) {
            VARIANT inner;
            inner.vt = VT_EMPTY;
            if (HRESULT hr = VariantCopyInd(&inner, &value); FAILED(hr)) return hr;
            if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
                VariantClear(&inner);
                return hr;
            }
            *dest = inner;
            return S_OK;
        }
    } else {
        // A string or interface pointer is read into the union here as a plain value, and
        // VariantCopy below duplicates it or adds a reference.
        value.vt = base;
        if (base & VT_ARRAY)
            value.parray = *src->pparray;
        else if (ULONG size = ElementSize(base))
            std::memcpy(&value.llVal, src->byref, std::min<size_t>(size, 8));
        else
            return DISP_E_BADVARTYPE;
    }
    // Copied into a temporary first: dest may be src.
    VARIANT copy;
    copy.vt = VT_EMPTY;
    if (HRESULT hr = VariantCopy(&copy, &value); FAILED(hr)) return hr;
    if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// ---- SAFEARRAY ----

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    // Allocates the descriptor, records the element type before it, stores the bounds reversed and
    // zero-fills the data. Example: bounds {3,1},{4,0} are stored as rgsabound[0]={4,0} and
    // rgsabound[1]={3,1}, for 12 elements.
    const ULONG size = ElementSize(vt);
    if (dims == 0 || dims > 0xFFFF || !bounds || size == 0) return nullptr;
    SAFEARRAY* psa = AllocDescriptor(dims);
    if (!psa) return nullptr;
    psa->cDims = static_cast<USHORT>(dims);
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = size;
    const DWORD storedType = vt;
    std::memcpy(reinterpret_cast<unsigned char*>(psa) - sizeof storedType, &storedType, sizeof storedType);
    // The creator names the leftmost dimension first; the descriptor keeps it last.
    for (UINT d = 0; d < dims; ++d)
        psa->rgsabound[dims - 1 - d] = bounds[d];
    size_t count = ElementCount(psa);
    // Rejects a byte total that would wrap size_t.
    if (count && count > std::numeric_limits<size_t>::max() / size) {
        FreeDescriptor(psa);
        return nullptr;
    }
    // An empty array still gets one element's worth of data, so every array this returns has a
    // non-null pvData.
    psa->pvData = std::calloc(count ? count : 1, size);
    if (!psa->pvData) {
        FreeDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
    // SAFEARRAYBOUND lists the element count before the lower bound.
    SAFEARRAYBOUND bound{count, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // A locked array is left whole; SafeArrayAccessData holds such a lock until
    // SafeArrayUnaccessData.
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    ClearElements(psa);
    std::free(psa->pvData);
    FreeDescriptor(psa);
    return S_OK;
}

// Makes a deep copy. Strings are duplicated, interfaces gain a reference, variants go through
// VariantCopy, and other elements are copied byte for byte. A null source yields a null copy with
// S_OK.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!psa) return S_OK;
    SAFEARRAY* copy = AllocDescriptor(psa->cDims);
    if (!copy) return E_OUTOFMEMORY;
    // Copies the stored element type, the descriptor and all its bounds in one move.
    std::memcpy(reinterpret_cast<unsigned char*>(copy) - sizeof(DWORD),
                reinterpret_cast<unsigned char*>(psa) - sizeof(DWORD),
                sizeof(DWORD) + sizeof(SAFEARRAY) + (psa->cDims - 1) * sizeof(SAFEARRAYBOUND));
    // The copy starts unlocked and its memory comes from the heap, so flags for auto, static,
    // embedded or fixed storage are dropped.
    copy->cLocks = 0;
    copy->fFeatures &= ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE);
    const size_t count = ElementCount(psa);
    copy->pvData = std::calloc(count ? count : 1, psa->cbElements);
    if (!copy->pvData) {
        FreeDescriptor(copy);
        return E_OUTOFMEMORY;
    }
    auto* from = static_cast<unsigned char*>(psa->pvData);
    auto* to = static_cast<unsigned char*>(copy->pvData);
    // A source without data copies no elements, leaving the copy's data zero-filled.
    for (size_t i = 0; i < count && from; ++i) {
        void* a = from + i * psa->cbElements;
        void* b = to + i * psa->cbElements;
        if (psa->fFeatures & FADF_BSTR) {
            BSTR text;
            std::memcpy(&text, a, sizeof text);
            BSTR dup = text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text))
                            : nullptr;
            std::memcpy(b, &dup, sizeof dup);
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown* object;
            std::memcpy(&object, a, sizeof object);
            if (object) object->AddRef();
            std::memcpy(b, &object, sizeof object);
        } else if (psa->fFeatures & FADF_VARIANT) {
            static_cast<VARIANT*>(b)->vt = VT_EMPTY;
            if (HRESULT hr = VariantCopy(static_cast<VARIANT*>(b), static_cast<VARIANT*>(a)); FAILED(hr)) {
                // Destroying the partial copy releases the elements already copied; the later ones
                // are still zero and own nothing.
                SafeArrayDestroy(copy);
                return hr;
            }
        } else {
            std::memcpy(b, a, psa->cbElements);
        }
    }
    *out = copy;
    return S_OK;
}

// Returns the element's address without copying or locking.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** data) {
    if (!psa || !indices || !data) return E_INVALIDARG;
    void* element = ElementAt(psa, indices);
    if (!element) return DISP_E_BADINDEX;
    *data = element;
    return S_OK;
}

// The caller gets its own copy to free or release. A variant out parameter is set to empty first,
// so VariantCopy does not clear whatever it held.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value) {
    if (!psa || !indices || !value) return E_INVALIDARG;
    void* element = ElementAt(psa, indices);
    if (!element) return DISP_E_BADINDEX;
    if (psa->fFeatures & FADF_BSTR) {
        BSTR text;
        std::memcpy(&text, element, sizeof text);
        BSTR dup =
            text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text)) : nullptr;
        if (text && !dup) return E_OUTOFMEMORY;
        std::memcpy(value, &dup, sizeof dup);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* object;
        std::memcpy(&object, element, sizeof object);
        if (object) object->AddRef();
        std::memcpy(value, &object, sizeof object);
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* out = static_cast<VARIANT*>(value);
        out->vt = VT_EMPTY;
        return VariantCopy(out, static_cast<VARIANT*>(element));
    } else {
        std::memcpy(value, element, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value) {
    if (!psa || !indices) return E_INVALIDARG;
    void* element = ElementAt(psa, indices);
    if (!element) return DISP_E_BADINDEX;
    // Strings and interfaces are passed as themselves, everything else by its address.
    if (psa->fFeatures & FADF_BSTR) {
        BSTR text = static_cast<BSTR>(value);
        BSTR dup =
            text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text)) : nullptr;
        if (text && !dup) return E_OUTOFMEMORY;
        BSTR old;
        std::memcpy(&old, element, sizeof old);
        SysFreeString(old);
        std::memcpy(element, &dup, sizeof dup);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* object = static_cast<IUnknown*>(value);
        // The new reference is taken before the old one is released, so storing the object already
        // in the slot keeps it alive.
        if (object) object->AddRef();
        IUnknown* old;
        std::memcpy(&old, element, sizeof old);
        if (old) old->Release();
        std::memcpy(element, &object, sizeof object);
    } else if (psa->fFeatures & FADF_VARIANT) {
        if (!value) return E_INVALIDARG;
        // VariantCopy clears the element's old variant only after its copy succeeds.
        return VariantCopy(static_cast<VARIANT*>(element), static_cast<VARIANT*>(value));
    } else {
        if (!value) return E_INVALIDARG;
        std::memcpy(element, value, psa->cbElements);
    }
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

// dim counts from 1 at the leftmost dimension, which the descriptor keeps last: with 3 dimensions,
// dim 1 reads rgsabound[2].
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
    if (!psa || !bound) return E_INVALIDARG;
    if (dim == 0 || dim > psa->cDims) return DISP_E_BADINDEX;
    *bound = psa->rgsabound[psa->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
    if (!psa || !bound) return E_INVALIDARG;
    if (dim == 0 || dim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - dim];
    *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!psa || !vt) return E_INVALIDARG;
    *vt = StoredType(psa);
    // An array whose type cannot be told reports E_INVALIDARG.
    return *vt == VT_EMPTY ? E_INVALIDARG : S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // Locks nest as a count, and each needs its own unlock before the array can be destroyed.
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (!psa || !data) return E_INVALIDARG;
    // The lock keeps SafeArrayDestroy from freeing the data while the caller holds the pointer.
    SafeArrayLock(psa);
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

// ---- error objects ----

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
    if (reserved) return E_INVALIDARG;
    // The new object gains a reference before the old one is released, so setting the current
    // object again is harmless. A null info clears the slot.
    if (info) info->AddRef();
    IErrorInfo* old = t_errorInfo.info;
    t_errorInfo.info = info;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
    if (reserved || !info) return E_INVALIDARG;
    *info = t_errorInfo.info;
    t_errorInfo.info = nullptr;
    return *info ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    // A failed allocation leaves *info null.
    auto* object = new (std::nothrow) ErrorObject;
    *info = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

} // extern "C"
