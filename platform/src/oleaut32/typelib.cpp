// Type libraries as objects: ITypeLib and ITypeInfo over a library image, Invoke through the members'
// thunks, libraries made from descriptions, and Automation's own stdole2 built in.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "ole32/com_internal.h"
#include "oleaut32/typelib_internal.h"
#include "platform/com_object.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

using tlb::FunctionData;
using tlb::ParamData;
using tlb::TypeData;

// Member ids of enum constants, which a description does not number.
constexpr MEMBERID kFirstConstantId = 0x40000000;
// How far a walk up the bases goes: libraries of different origins could name each other's interfaces
// as bases in a circle, which no walk may follow for ever.
constexpr int kMaxBaseDepth = 64;
// Counts how many OnBase calls are open on this thread; OnBase raises it before calling into a
// base and lowers it afterwards, so the count spans nested calls made through other type info
// objects. Being per thread, walks on other threads do not count against this one.
thread_local int t_baseDepth = 0;

// Slots of IUnknown and of IDispatch in a virtual table.
constexpr WORD kUnknownSlots = 3;
// Three slots of IUnknown plus four of IDispatch. This is the vtable size reported for every
// dispinterface, and the count assumed for a base that is IDispatch itself or that is not found in
// this library.
constexpr WORD kDispatchSlots = 7;

// Names and help in descriptions are UTF-8; everything handed out through OLE is UTF-16.
std::u16string Wide(const std::string& utf8) {
    return Utf8ToUtf16(utf8);
}

// The caller owns the returned BSTR; every name and help string this file hands out is allocated
// here.
BSTR NewBstr(const std::string& utf8) {
    return AllocBstr(Wide(utf8));
}

// Only ASCII letters are folded to upper case; any other character must match exactly. The lengths
// are compared after conversion to UTF-16, so u"getItem" matches "GETITEM" but not "GetItems".
bool SameNameNoCase(std::u16string_view a, const std::string& utf8) {
    const std::u16string b = Wide(utf8);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// A retval parameter is never passed by a caller; CallFunction points it at the variant that
// becomes the result.
bool IsRetval(const ParamData& p) {
    return (p.flags & PARAMFLAG_FRETVAL) != 0;
}

// A parameter a caller supplies in DISPPARAMS. The retval and the locale parameter are filled by
// CallFunction itself, and positions of named arguments count only these parameters.
bool IsCallable(const ParamData& p) {
    return !IsRetval(p) && !(p.flags & PARAMFLAG_FLCID);
}

// An omitted optional argument arrives as VT_ERROR holding DISP_E_PARAMNOTFOUND, either directly
// or behind one by-reference variant, which is looked through when its pointer is not null.
bool IsMissing(const VARIANTARG& v) {
    const VARIANTARG* a = v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? v.pvarVal : &v;
    return a->vt == VT_ERROR && a->scode == DISP_E_PARAMNOTFOUND;
}

// A parameter's default value, written in the description as text in the form of code (a point for
// decimals whatever the locale).
HRESULT DefaultValue(const ParamData& p, VARTYPE vt, VARIANT& out) {
    // The text is wrapped in a temporary BSTR variant and cleared again on every path. A
    // VT_VARIANT parameter keeps the default as that string; any other type is converted with a
    // fixed US English locale. The caller must have checked that p.defaultValue is set, as it is
    // dereferenced.
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = NewBstr(*p.defaultValue);
    // The destination is made empty first because VariantCopy and VariantChangeTypeEx clear
    // whatever it held before writing.
    out.vt = VT_EMPTY;
    HRESULT hr = vt == VT_VARIANT ? VariantCopy(&out, &text)
                                  : VariantChangeTypeEx(&out, &text, MAKELCID(0x0409, SORT_DEFAULT), 0, vt);
    VariantClear(&text);
    return hr;
}

// Declared ahead because each type info holds its library and the library creates type infos.
class TypeLibObject;

// One of the two faces of a type: a dual interface is seen as its dispinterface, and its vtable
// interface is reached from there.
enum class View { Natural, Dispatch, Interface };

// A light view of one type of a library, naming it by index. It owns a reference on the library
// for its whole life. Every request for a type info creates a new object, so two requests for the
// same type give two distinct objects.
class TypeInfoObject final : public com::ComObject<com::NoModule, com::Implements<ITypeInfo, IID_ITypeInfo>> {
public:
    TypeInfoObject(TypeLibObject* lib, UINT index, View view);
    ~TypeInfoObject() override;

    // Valid for as long as this object lives, since the library it indexes into is held.
    const TypeData& Type() const;

    // ---- ITypeInfo ----
    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override;
    // No binding interface is offered; the out pointer is still cleared so a caller never reads
    // garbage.
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) override;
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argErr) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                                               BSTR* helpFile) override;
    // No type here is a module, so there is no DLL entry to report; all outputs are cleared before
    // the error.
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name,
                                          WORD* ordinal) override {
        if (dll) *dll = nullptr;
        if (name) *name = nullptr;
        if (ordinal) *ordinal = 0;
        return TYPE_E_BADMODULEKIND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    // As with GetDllEntry, no member has an address because no type is a module.
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* address) override {
        if (address) *address = nullptr;
        return TYPE_E_BADMODULEKIND;
    }
    // Only a coclass can be instantiated, through CoCreateInstance with the coclass's GUID, in
    // process only.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, PVOID* object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (Type().kind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
        return CoCreateInstance(Type().guid, outer, CLSCTX_INPROC_SERVER, riid, object);
    }
    // No marshalling opcodes exist; a null string is returned with success.
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* mops) override {
        if (!mops) return E_INVALIDARG;
        *mops = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    // Pairs with the plain new in GetTypeAttr.
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override;
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override;

private:
    struct Block;
    // Counts the vtable slots of every base before this type's own functions; depth stops a circle
    // of bases.
    WORD VtableSlotsOfBase(int depth = 0) const;
    // Null when the type has no code to call, which is the case for any type of an image without
    // matching thunks.
    const std::vector<veyra::typelib::Thunk>* Thunks() const;
    HRESULT BaseInfo(ITypeInfo** info);
    // Calls f on the base's type info; `none` when there is no base.
    template <class F>
    HRESULT OnBase(F&& f, HRESULT none);
    // Every node is allocated in the pool, which must outlive the returned pointer; a deque keeps
    // the addresses of earlier nodes fixed as later ones are added.
    TYPEDESC* ParamTypeDesc(const ParamData& p, bool byReference, std::deque<TYPEDESC>& pool);
    HRESULT CallFunction(size_t index, void* instance, WORD flags, DISPPARAMS* dp, VARIANT* result,
                         EXCEPINFO* exception, UINT* argErr);
    // owned tells the caller whether out holds a copy that must be cleared after the call, or
    // aliases the caller's argument.
    HRESULT CoerceArgument(const ParamData& p, const VARIANTARG& arg, VARIANTARG& out, bool& owned);

    // Holds one reference, taken in the constructor and dropped in the destructor.
    TypeLibObject* m_lib;
    // Index into the library's types and into its thunk table.
    UINT m_index;
    // After construction it is Natural only for a type that is neither a dispinterface nor an
    // interface, such as an enum or a coclass.
    View m_view;
};

// Where a FUNCDESC or VARDESC and everything it points to live, freed together when it is released.
// Standard layout with the description first, so that the description's address is the block's.
struct TypeInfoObject::Block {
    // A block holds either a function or a variable description; GetFuncDesc fills func and
    // GetVarDesc fills var, and each is freed by its own release method.
    union {
        FUNCDESC func;
        VARDESC var;
    };
    // The deques keep element addresses fixed while more are added, which matters because lptdesc
    // pointers and pparamdescex point into them; params is a vector, so its data pointer is taken
    // only after the last push.
    struct Storage {
        std::vector<ELEMDESC> params;
        std::deque<TYPEDESC> types;
        std::deque<PARAMDESCEX> defaults;
        // The value a VARDESC's lpvarValue points at.
        VARIANT constant;
    } * storage;
};

// An ITypeLib over one shared, read-only library image. Its type infos hold a reference on it and
// read the image through it; the only state it changes is the list of GUIDs it names from other
// libraries.
class TypeLibObject final : public com::ComObject<com::NoModule, com::Implements<ITypeLib, IID_ITypeLib>> {
public:
    TypeLibObject(std::shared_ptr<const LibraryImage> image, std::string path)
        : m_image(std::move(image)), m_path(std::move(path)) {}

    // The image is shared and never changed, so readers need no lock.
    const LibraryImage& Image() const { return *m_image; }
    const tlb::LibraryData& Data() const { return m_image->data; }

    // A linear search returning the first type with the GUID, or -1 when none matches.
    int IndexOf(const GUID& guid) const {
        for (size_t i = 0; i < Data().types.size(); ++i)
            if (Data().types[i].guid == guid) return static_cast<int>(i);
        return -1;
    }

    // References: a type of this library (in either view) or a GUID of another library.
    static constexpr HREFTYPE kExternal = 1;
    // Set on a reference to a dual interface's vtable face, made by GetRefTypeOfImplType(-1).
    static constexpr HREFTYPE kInterfaceView = 2;
    // A reference keeps an index in its upper bits and flags in the low two. Type 5 of this
    // library gives 20, its vtable face 22, and the fourth external GUID 13. Own types never take
    // the lock. An external GUID is appended once and later found again, and the list only grows,
    // so a reference stays valid and the same for the life of the library.
    HREFTYPE HrefOf(const GUID& guid) {
        if (int i = IndexOf(guid); i >= 0) return static_cast<HREFTYPE>(i) << 2;
        veyra::platform::MutexLock lock(m_mutex);
        for (size_t k = 0; k < m_external.size(); ++k)
            if (m_external[k] == guid) return (static_cast<HREFTYPE>(k) << 2) | kExternal;
        m_external.push_back(guid);
        return (static_cast<HREFTYPE>(m_external.size() - 1) << 2) | kExternal;
    }
    // An external reference is looked up by GUID across all libraries; an own reference creates a
    // fresh type info, whose constructor picks the face when the interface-view bit is clear.
    HRESULT Resolve(HREFTYPE ref, ITypeInfo** info) {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        const UINT index = ref >> 2;
        if (ref & kExternal) {
            GUID guid;
            {
                // The GUID is copied out so that the lock is not held while FindTypeInfo looks
                // through other libraries.
                veyra::platform::MutexLock lock(m_mutex);
                if (index >= m_external.size()) return TYPE_E_ELEMENTNOTFOUND;
                guid = m_external[index];
            }
            return FindTypeInfo(guid, info);
        }
        if (index >= Data().types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = new (std::nothrow)
            TypeInfoObject(this, index, (ref & kInterfaceView) ? View::Interface : View::Natural);
        return *info ? S_OK : E_OUTOFMEMORY;
    }
    // Unlike GetTypeInfoOfGuid, this falls back to the process-wide search when the GUID is not
    // one of this library's types.
    HRESULT ResolveGuid(const GUID& guid, ITypeInfo** info) {
        if (int i = IndexOf(guid); i >= 0) return GetTypeInfo(static_cast<UINT>(i), info);
        return FindTypeInfo(guid, info);
    }

    // What a referenced type is: an enum (passed as its value) or an interface (as a pointer), and
    // whether that interface is one script can call (answers IDispatch).
    struct RefKind {
        // An enum is passed and returned as a VT_I4 value.
        bool isEnum = false;
        // Decides whether a returned interface is handed back as VT_DISPATCH or as VT_UNKNOWN.
        bool isDispatch = false;
        // False when the type could not be found or its attributes read; the other two members are
        // then false as well.
        bool known = false;
    };
    // For example, an interface marked dual gives isDispatch true, a plain interface extending
    // IDispatch also does, and an enum gives isEnum true; a GUID found nowhere gives all three
    // false.
    RefKind KindOf(const GUID& guid) {
        RefKind kind;
        // The two root interfaces are answered without any lookup.
        if (guid == IID_IDispatch) return {false, true, true};
        if (guid == IID_IUnknown) return {false, false, true};
        ITypeInfo* info = nullptr;
        if (FAILED(ResolveGuid(guid, &info))) return kind;
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            kind.known = true;
            kind.isEnum = attr->typekind == TKIND_ENUM;
            kind.isDispatch = attr->typekind == TKIND_DISPATCH || (attr->wTypeFlags & TYPEFLAG_FDUAL) ||
                              (attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
            // An interface not marked dual or dispatchable still counts when its direct base is
            // IDispatch; only that one level is checked.
            if (!kind.isDispatch && attr->typekind == TKIND_INTERFACE && attr->cImplTypes > 0) {
                HREFTYPE baseRef;
                ITypeInfo* base = nullptr;
                if (SUCCEEDED(info->GetRefTypeOfImplType(0, &baseRef)) &&
                    SUCCEEDED(info->GetRefTypeInfo(baseRef, &base))) {
                    TYPEATTR* baseAttr = nullptr;
                    if (SUCCEEDED(base->GetTypeAttr(&baseAttr))) {
                        kind.isDispatch = baseAttr->guid == IID_IDispatch;
                        base->ReleaseTypeAttr(baseAttr);
                    }
                    base->Release();
                }
            }
            info->ReleaseTypeAttr(attr);
        }
        info->Release();
        return kind;
    }

    // ---- ITypeLib ----
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(Data().types.size()); }
    // Always asks for the Natural view, so the constructor decides the face; each call returns a
    // new object owned by the caller.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (index >= Data().types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = new (std::nothrow) TypeInfoObject(this, index, View::Natural);
        return *info ? S_OK : E_OUTOFMEMORY;
    }
    // A dual interface is reported as a dispinterface, matching the face its type info takes in
    // the Natural view.
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= Data().types.size()) return TYPE_E_ELEMENTNOTFOUND;
        const TypeData& t = Data().types[index];
        *kind = t.kind == TKIND_INTERFACE && (t.flags & TYPEFLAG_FDUAL) ? TKIND_DISPATCH : t.kind;
        return S_OK;
    }
    // Searches only this library, unlike ResolveGuid.
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        int i = IndexOf(guid);
        if (i < 0) return TYPE_E_ELEMENTNOTFOUND;
        return GetTypeInfo(static_cast<UINT>(i), info);
    }
    // The platform is always SYS_WIN32; the caller frees the attributes with ReleaseTLibAttr.
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = new (std::nothrow)
            TLIBATTR{Data().libid, Data().lcid, SYS_WIN32, Data().major, Data().minor, Data().flags};
        return *attr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    // Index -1 stands for the library itself. The help context is reported only for the library
    // and is 0 for a type, the help file is the library's for both, and an empty help text or help
    // file gives a null BSTR while the name is always allocated.
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                               BSTR* helpFile) override {
        const std::string* n;
        const std::string* d;
        if (index == -1) {
            n = &Data().name;
            d = &Data().help;
        } else if (index >= 0 && static_cast<size_t>(index) < Data().types.size()) {
            n = &Data().types[index].name;
            d = &Data().types[index].help;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if (name) *name = NewBstr(*n);
        if (doc) *doc = d->empty() ? nullptr : NewBstr(*d);
        if (helpContext) *helpContext = index == -1 ? Data().helpContext : 0;
        if (helpFile) *helpFile = Data().helpFile.empty() ? nullptr : NewBstr(Data().helpFile);
        return S_OK;
    }
    // The search looks at each type's name, then its functions and their parameters, then its
    // constants, and stops at the first type with a match; the hash argument is not used.
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR nameBuffer, ULONG, BOOL* found) override {
        if (!nameBuffer || !found) return E_INVALIDARG;
        *found = FALSE;
        const std::u16string_view wanted(nameBuffer);
        const std::string* match = nullptr;
        for (const TypeData& t : Data().types) {
            if (SameNameNoCase(wanted, t.name)) match = &t.name;
            for (const FunctionData& f : t.functions) {
                if (!match && SameNameNoCase(wanted, f.name)) match = &f.name;
                for (const ParamData& p : f.params)
                    if (!match && SameNameNoCase(wanted, p.name)) match = &p.name;
            }
            for (const auto& c : t.constants)
                if (!match && SameNameNoCase(wanted, c.name)) match = &c.name;
            if (match) break;
        }
        if (!match) return S_OK;
        // The caller's buffer takes the library's spelling of the name, which has its length.
        const std::u16string spelled = Wide(*match);
        // SameNameNoCase matched only names of equal UTF-16 length, so the library's spelling fits
        // exactly where the caller's name was; no terminator is written, as the caller's own stays
        // in place.
        std::memcpy(nameBuffer, spelled.data(), spelled.size() * sizeof(OLECHAR));
        *found = TRUE;
        return S_OK;
    }
    // Reports at most *count hits and at most one per type: the type's own name gives
    // MEMBERID_NIL, then a function gives its id, then a constant its numbered id. Parameters are
    // not searched here.
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR nameBuffer, ULONG, ITypeInfo** infos, MEMBERID* ids,
                                       USHORT* count) override {
        if (!nameBuffer || !infos || !ids || !count) return E_INVALIDARG;
        const std::u16string_view wanted(nameBuffer);
        USHORT found = 0;
        for (size_t i = 0; i < Data().types.size() && found < *count; ++i) {
            const TypeData& t = Data().types[i];
            MEMBERID id = MEMBERID_NIL;
            bool hit = SameNameNoCase(wanted, t.name);
            for (size_t f = 0; !hit && f < t.functions.size(); ++f)
                if (SameNameNoCase(wanted, t.functions[f].name)) {
                    hit = true;
                    id = t.functions[f].id;
                }
            for (size_t c = 0; !hit && c < t.constants.size(); ++c)
                if (SameNameNoCase(wanted, t.constants[c].name)) {
                    hit = true;
                    id = kFirstConstantId + static_cast<MEMBERID>(c);
                }
            if (!hit) continue;
            // If a type info cannot be made, the hits found so far are still reported, with
            // success.
            if (FAILED(GetTypeInfo(static_cast<UINT>(i), &infos[found]))) break;
            ids[found++] = id;
        }
        *count = found;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

private:
    std::shared_ptr<const LibraryImage> m_image;
    std::string m_path;
    veyra::platform::Mutex m_mutex;
    std::vector<GUID> m_external GUARDED_BY(m_mutex);
};

// The library is held before Type() is read, since Type() goes through it.
TypeInfoObject::TypeInfoObject(TypeLibObject* lib, UINT index, View view)
    : m_lib(lib), m_index(index), m_view(view) {
    m_lib->AddRef();
    // A dispinterface and a dual interface take the Dispatch face, a plain interface the Interface
    // face, and anything else stays Natural.
    if (m_view == View::Natural) {
        const TypeData& t = Type();
        m_view = t.kind == TKIND_DISPATCH || (t.kind == TKIND_INTERFACE && (t.flags & TYPEFLAG_FDUAL))
                     ? View::Dispatch
                 : t.kind == TKIND_INTERFACE ? View::Interface
                                             : View::Natural;
    }
}

// Drops the reference taken in the constructor.
TypeInfoObject::~TypeInfoObject() {
    m_lib->Release();
}

const TypeData& TypeInfoObject::Type() const {
    return m_lib->Data().types[m_index];
}

// The thunk table has one vector per type, and an empty vector means the type has nothing to call.
const std::vector<veyra::typelib::Thunk>* TypeInfoObject::Thunks() const {
    const auto& all = m_lib->Image().thunks;
    return m_index < all.size() && !all[m_index].empty() ? &all[m_index] : nullptr;
}

// The base a view extends: the described base, or IDispatch for a dispinterface that names none.
HRESULT TypeInfoObject::BaseInfo(ITypeInfo** info) {
    *info = nullptr;
    // A described base is resolved through a reference, which may add its GUID to the library's
    // list of external GUIDs.
    const TypeData& t = Type();
    if (t.base) return m_lib->Resolve(m_lib->HrefOf(*t.base), info);
    // A dispinterface without a described base is given IDispatch, which comes from the built-in
    // stdole library.
    if (m_view == View::Dispatch) return FindTypeInfo(IID_IDispatch, info);
    return TYPE_E_ELEMENTNOTFOUND;
}

// The depth is checked first, so a circle of bases ends with TYPE_E_CIRCULARTYPE once 64 calls are
// open on this thread. No base, or one that cannot be resolved, gives the caller's `none` result
// instead.
template <class F>
HRESULT TypeInfoObject::OnBase(F&& f, HRESULT none) {
    if (t_baseDepth >= kMaxBaseDepth) return TYPE_E_CIRCULARTYPE;
    ITypeInfo* base = nullptr;
    if (!Type().base && m_view != View::Dispatch) return none;
    if (FAILED(BaseInfo(&base))) return none;
    ++t_baseDepth;
    HRESULT hr = f(base);
    --t_baseDepth;
    base->Release();
    return hr;
}

// Sums the functions of each base found in this library, down to IUnknown or IDispatch. For a type
// whose base B has two functions and B's base is IDispatch, this gives 7 + 2 = 9 slots. A base
// from another library is counted as IDispatch's seven slots.
WORD TypeInfoObject::VtableSlotsOfBase(int depth) const {
    const TypeData& t = Type();
    if (!t.base || depth > kMaxBaseDepth) return 0;
    if (*t.base == IID_IUnknown) return kUnknownSlots;
    if (*t.base == IID_IDispatch) return kDispatchSlots;
    int i = m_lib->IndexOf(*t.base);
    if (i < 0) return kDispatchSlots;
    // A temporary view of the base, used only for this count and destroyed when the call returns.
    TypeInfoObject base(m_lib, static_cast<UINT>(i), View::Interface);
    return static_cast<WORD>(base.VtableSlotsOfBase(depth + 1) + base.Type().functions.size());
}

// The caller frees the result with ReleaseTypeAttr. The kind reported follows the view, so a dual
// interface shows as TKIND_DISPATCH or TKIND_INTERFACE depending on how it was reached.
HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** out) {
    if (!out) return E_INVALIDARG;
    auto* attr = new (std::nothrow) TYPEATTR{};
    if (!attr) return E_OUTOFMEMORY;
    const TypeData& t = Type();
    attr->guid = t.guid;
    attr->lcid = m_lib->Data().lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = m_view == View::Dispatch    ? TKIND_DISPATCH
                     : m_view == View::Interface ? TKIND_INTERFACE
                                                 : t.kind;
    // Counts every function of the description whatever the view.
    attr->cFuncs = static_cast<WORD>(t.functions.size());
    // Constants are the only variables a type has.
    attr->cVars = static_cast<WORD>(t.constants.size());
    attr->wTypeFlags = t.flags;
    attr->wMajorVerNum = m_lib->Data().major;
    attr->wMinorVerNum = m_lib->Data().minor;
    attr->tdescAlias.vt = VT_EMPTY;
    switch (attr->typekind) {
    // A dispinterface always implements one type, its base or IDispatch, and is reported with
    // IDispatch's seven slots.
    case TKIND_DISPATCH:
        attr->cImplTypes = 1;
        attr->cbSizeVft = kDispatchSlots * sizeof(void*);
        attr->cbSizeInstance = sizeof(void*);
        attr->cbAlignment = alignof(void*);
        attr->wTypeFlags |= TYPEFLAG_FDISPATCHABLE;
        break;
    case TKIND_INTERFACE:
        attr->cImplTypes = t.base ? 1 : 0;
        // For instance, three functions on an IUnknown base give (3 + 3) slots, 48 bytes with
        // 8-byte pointers.
        attr->cbSizeVft = static_cast<WORD>((VtableSlotsOfBase() + t.functions.size()) * sizeof(void*));
        attr->cbSizeInstance = sizeof(void*);
        attr->cbAlignment = alignof(void*);
        break;
    case TKIND_COCLASS:
        attr->cImplTypes = static_cast<WORD>(t.implemented.size());
        attr->cbSizeInstance = sizeof(void*);
        attr->cbAlignment = alignof(void*);
        break;
    // Any other kind, such as an enum, is sized as the LONG its values are passed as.
    default:
        attr->cbSizeInstance = sizeof(LONG);
        attr->cbAlignment = alignof(LONG);
        break;
    }
    *out = attr;
    return S_OK;
}

// An interface parameter becomes VT_PTR to VT_USERDEFINED, an enum just VT_USERDEFINED, and a
// plain VT_PTR becomes a pointer to VT_VOID. byReference adds one more VT_PTR, so an out interface
// gives PTR, PTR, USERDEFINED.
TYPEDESC* TypeInfoObject::ParamTypeDesc(const ParamData& p, bool byReference, std::deque<TYPEDESC>& pool) {
    auto Node = [&](VARTYPE vt) -> TYPEDESC* {
        pool.push_back(TYPEDESC{});
        pool.back().vt = vt;
        return &pool.back();
    };
    TYPEDESC* base;
    if (p.vt == VT_USERDEFINED && p.type) {
        TYPEDESC* named = Node(VT_USERDEFINED);
        // Naming the type here registers an external GUID when the type belongs to another
        // library.
        named->hreftype = m_lib->HrefOf(*p.type);
        // An interface is passed as a pointer to it, an enum as its value.
        if (m_lib->KindOf(*p.type).isEnum) {
            base = named;
        } else {
            base = Node(VT_PTR);
            base->lptdesc = named;
        }
    } else if (p.vt == VT_PTR) {
        base = Node(VT_PTR);
        base->lptdesc = Node(VT_VOID);
    } else {
        base = Node(p.vt);
    }
    if (!byReference) return base;
    TYPEDESC* pointer = Node(VT_PTR);
    pointer->lptdesc = base;
    return pointer;
}

// Builds a FUNCDESC whose every pointer refers into one Block, freed together by ReleaseFuncDesc.
// The dispatch face describes a member as script sees it; the vtable face describes the real call,
// returning HRESULT at its slot.
HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const TypeData& t = Type();
    if (index >= t.functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    const FunctionData& f = t.functions[index];
    auto* block = new (std::nothrow) Block;
    if (!block) return E_OUTOFMEMORY;
    block->storage = new (std::nothrow) Block::Storage;
    if (!block->storage) {
        delete block;
        return E_OUTOFMEMORY;
    }
    auto& s = *block->storage;
    FUNCDESC& d = block->func;
    std::memset(&d, 0, sizeof d);
    d.memid = f.id;
    // The funckind follows the view, not the type's kind, so the two faces of a dual interface
    // differ here.
    d.funckind = m_view == View::Dispatch ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    d.invkind = f.kind;
    d.callconv = CC_STDCALL;
    d.wFuncFlags = f.flags;
    const bool dispatch = m_view == View::Dispatch;
    for (const ParamData& p : f.params) {
        // The dispinterface leaves out what a caller never passes: the result and the locale.
        if (dispatch && !IsCallable(p)) continue;
        ELEMDESC e{};
        // Out and retval parameters are described by reference, since the callee writes through
        // them.
        e.tdesc = *ParamTypeDesc(p, (p.flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) != 0, s.types);
        e.paramdesc.wParamFlags = p.flags;
        if (p.defaultValue) {
            // The entry is added first so that the default is converted straight into the deque
            // element whose address the parameter then keeps.
            s.defaults.push_back(PARAMDESCEX{sizeof(PARAMDESCEX), {}});
            // An enum default is converted as the VT_I4 its value travels as.
            if (SUCCEEDED(DefaultValue(p, p.vt == VT_USERDEFINED ? VARTYPE{VT_I4} : p.vt,
                                       s.defaults.back().varDefaultValue))) {
                e.paramdesc.pparamdescex = &s.defaults.back();
                e.paramdesc.wParamFlags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
            } else {
                // A default that cannot be converted is dropped, and the parameter keeps only the
                // flags of its description.
                s.defaults.pop_back();
            }
        } else if (p.flags & PARAMFLAG_FOPT) {
            // Only optional parameters without a default are counted in cParamsOpt.
            ++d.cParamsOpt;
        }
        s.params.push_back(e);
    }
    d.cParams = static_cast<SHORT>(s.params.size());
    // Taken only after the last push, as the vector may reallocate while it grows.
    d.lprgelemdescParam = s.params.empty() ? nullptr : s.params.data();
    if (dispatch) {
        d.elemdescFunc.tdesc.vt = VT_VOID;
        for (const ParamData& p : f.params)
            if (IsRetval(p)) d.elemdescFunc.tdesc = *ParamTypeDesc(p, false, s.types);
    } else {
        d.elemdescFunc.tdesc.vt = VT_HRESULT;
        // The slot offset counts the bases' slots; for example, the second function after IUnknown
        // sits at slot 4.
        d.oVft = static_cast<SHORT>((VtableSlotsOfBase() + index) * sizeof(void*));
    }
    *out = &block->func;
    return S_OK;
}

// Only a pointer from GetFuncDesc may be passed here. Default values may hold BSTRs, so they are
// cleared before their storage is deleted.
void TypeInfoObject::ReleaseFuncDesc(FUNCDESC* desc) {
    if (!desc) return;
    auto* block = reinterpret_cast<Block*>(desc);
    for (auto& d : block->storage->defaults)
        VariantClear(&d.varDefaultValue);
    delete block->storage;
    delete block;
}

// Every constant is a VT_I4 value whose member id counts up from kFirstConstantId, so the third
// constant gets 0x40000002.
HRESULT TypeInfoObject::GetVarDesc(UINT index, VARDESC** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const TypeData& t = Type();
    if (index >= t.constants.size()) return TYPE_E_ELEMENTNOTFOUND;
    auto* block = new (std::nothrow) Block;
    if (!block) return E_OUTOFMEMORY;
    block->storage = new (std::nothrow) Block::Storage;
    if (!block->storage) {
        delete block;
        return E_OUTOFMEMORY;
    }
    VARDESC& d = block->var;
    std::memset(&d, 0, sizeof d);
    d.memid = kFirstConstantId + static_cast<MEMBERID>(index);
    d.varkind = VAR_CONST;
    block->storage->constant.vt = VT_I4;
    block->storage->constant.lVal = t.constants[index].value;
    d.lpvarValue = &block->storage->constant;
    d.elemdescVar.tdesc.vt = VT_I4;
    *out = &block->var;
    return S_OK;
}

// The constant is a VT_I4 and needs no clearing.
void TypeInfoObject::ReleaseVarDesc(VARDESC* desc) {
    if (!desc) return;
    auto* block = reinterpret_cast<Block*>(desc);
    delete block->storage;
    delete block;
}

// A function gives its own name and then those of its callable parameters, up to maxNames; a
// constant gives only its name. With maxNames 0 a member is still found, with a count of 0. An
// unknown id is looked up in the base.
HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    const TypeData& t = Type();
    for (const FunctionData& f : t.functions) {
        if (f.id != memid) continue;
        if (maxNames > 0) names[(*count)++] = NewBstr(f.name);
        for (const ParamData& p : f.params)
            if (IsCallable(p) && *count < maxNames) names[(*count)++] = NewBstr(p.name);
        return S_OK;
    }
    for (size_t c = 0; c < t.constants.size(); ++c) {
        if (kFirstConstantId + static_cast<MEMBERID>(c) != memid) continue;
        if (maxNames > 0) names[(*count)++] = NewBstr(t.constants[c].name);
        return S_OK;
    }
    return OnBase([&](ITypeInfo* base) { return base->GetNames(memid, names, maxNames, count); },
                  TYPE_E_ELEMENTNOTFOUND);
}

// Index -1 is accepted only from the dispatch face of a dual interface, and leads to the same type
// in its vtable face: type 4 gives (4 << 2) | 2 = 18.
HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
    if (!ref) return E_INVALIDARG;
    const TypeData& t = Type();
    if (index == static_cast<UINT>(-1)) {
        // From a dual interface's dispinterface to its vtable interface.
        if (m_view != View::Dispatch || t.kind != TKIND_INTERFACE) return TYPE_E_ELEMENTNOTFOUND;
        *ref = (static_cast<HREFTYPE>(m_index) << 2) | TypeLibObject::kInterfaceView;
        return S_OK;
    }
    // A coclass lists its implemented interfaces by the description's order.
    if (t.kind == TKIND_COCLASS) {
        if (index >= t.implemented.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ref = m_lib->HrefOf(t.implemented[index].iid);
        return S_OK;
    }
    // An interface or dispinterface implements at most one type: its described base or, for a
    // dispinterface, IDispatch.
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    if (t.base) {
        *ref = m_lib->HrefOf(*t.base);
        return S_OK;
    }
    if (m_view == View::Dispatch) {
        *ref = m_lib->HrefOf(IID_IDispatch);
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

// Only a coclass carries flags; for any other type the flags are 0 wherever GetRefTypeOfImplType
// finds an implemented type.
HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* flags) {
    if (!flags) return E_INVALIDARG;
    const TypeData& t = Type();
    if (t.kind == TKIND_COCLASS) {
        if (index >= t.implemented.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = t.implemented[index].flags;
        return S_OK;
    }
    HREFTYPE ref;
    if (FAILED(GetRefTypeOfImplType(index, &ref))) return TYPE_E_ELEMENTNOTFOUND;
    *flags = 0;
    return S_OK;
}

// References are resolved by the library, so a reference taken from one type info can be used on
// any other of the same library.
HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
    return m_lib->Resolve(ref, info);
}

// The caller receives a new reference on the library.
HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib) return E_INVALIDARG;
    m_lib->AddRef();
    *lib = m_lib;
    if (index) *index = m_index;
    return S_OK;
}

// MEMBERID_NIL documents the type itself. Functions are searched first and the first with the id
// wins, then constants; anything else is asked of the base. The help context is always 0 and the
// help file is the library's.
HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                                         BSTR* helpFile) {
    const TypeData& t = Type();
    const std::string* n = nullptr;
    const std::string* d = nullptr;
    if (memid == MEMBERID_NIL) {
        n = &t.name;
        d = &t.help;
    } else {
        for (const FunctionData& f : t.functions)
            if (!n && f.id == memid) {
                n = &f.name;
                d = &f.help;
            }
        for (size_t c = 0; !n && c < t.constants.size(); ++c)
            if (kFirstConstantId + static_cast<MEMBERID>(c) == memid) {
                n = &t.constants[c].name;
                d = &t.constants[c].help;
            }
    }
    if (!n) {
        return OnBase(
            [&](ITypeInfo* base) { return base->GetDocumentation(memid, name, doc, helpContext, helpFile); },
            TYPE_E_ELEMENTNOTFOUND);
    }
    if (name) *name = NewBstr(*n);
    if (doc) *doc = d->empty() ? nullptr : NewBstr(*d);
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = m_lib->Data().helpFile.empty() ? nullptr : NewBstr(m_lib->Data().helpFile);
    return S_OK;
}

// Every id starts as DISPID_UNKNOWN, so each name left unmatched reads that.
HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    // Without a first name there is nothing to match.
    if (!names[0]) return E_INVALIDARG;
    const TypeData& t = Type();
    const std::u16string_view wanted(names[0]);
    for (const FunctionData& f : t.functions) {
        if (!SameNameNoCase(wanted, f.name)) continue;
        ids[0] = f.id;
        // The names after the first are of the member's parameters: their positions.
        HRESULT hr = S_OK;
        // A parameter's position counts only callable parameters, as in DISPPARAMS: for parameters
        // (a, locale, b), b has position 1.
        for (UINT i = 1; i < count; ++i) {
            MEMBERID position = 0;
            bool found = false;
            for (const ParamData& p : f.params) {
                if (!IsCallable(p)) continue;
                if (names[i] && SameNameNoCase(names[i], p.name)) {
                    found = true;
                    break;
                }
                ++position;
            }
            // An unknown parameter name leaves DISPID_UNKNOWN in its slot; the others are still
            // filled, and the call reports DISP_E_UNKNOWNNAME.
            if (found)
                ids[i] = position;
            else
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    for (size_t c = 0; c < t.constants.size(); ++c) {
        if (!SameNameNoCase(wanted, t.constants[c].name)) continue;
        ids[0] = kFirstConstantId + static_cast<MEMBERID>(c);
        // A constant has no parameters, so any further name makes the call fail.
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    // A name found nowhere in this type is looked up in its base, with the same arrays.
    return OnBase([&](ITypeInfo* base) { return base->GetIDsOfNames(names, count, ids); },
                  DISP_E_UNKNOWNNAME);
}

// Checks that the arguments are consistent, then calls the first function whose id matches and
// whose kind is among the flags; DISPATCH_METHOD | DISPATCH_PROPERTYGET accepts either a method or
// a getter. When no function of this type fits, the described base is tried on the same instance.
HRESULT TypeInfoObject::Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* dp, VARIANT* result,
                               EXCEPINFO* exception, UINT* argErr) {
    if (!instance || !dp) return E_INVALIDARG;
    if ((dp->cArgs && !dp->rgvarg) || dp->cNamedArgs > dp->cArgs ||
        (dp->cNamedArgs && !dp->rgdispidNamedArgs))
        return E_INVALIDARG;
    const TypeData& t = Type();
    for (size_t i = 0; i < t.functions.size(); ++i) {
        const FunctionData& f = t.functions[i];
        if (f.id != memid) continue;
        const bool accepted = ((flags & DISPATCH_METHOD) && f.kind == INVOKE_FUNC) ||
                              ((flags & DISPATCH_PROPERTYGET) && f.kind == INVOKE_PROPERTYGET) ||
                              ((flags & DISPATCH_PROPERTYPUT) && f.kind == INVOKE_PROPERTYPUT) ||
                              ((flags & DISPATCH_PROPERTYPUTREF) && f.kind == INVOKE_PROPERTYPUTREF);
        if (accepted) return CallFunction(i, instance, flags, dp, result, exception, argErr);
    }
    // A member of the interface this one extends is called on the same pointer.
    if (!t.base) return DISP_E_MEMBERNOTFOUND;
    return OnBase(
        [&](ITypeInfo* base) { return base->Invoke(instance, memid, flags, dp, result, exception, argErr); },
        DISP_E_MEMBERNOTFOUND);
}

// Out parameters and variants alias the caller's argument and are not owned; converted values and
// interface pointers from QueryInterface are owned copies. An enum is converted to VT_I4; VT_PTR,
// and a user type with no GUID, cannot be made from a variant.
HRESULT TypeInfoObject::CoerceArgument(const ParamData& p, const VARIANTARG& arg, VARIANTARG& out,
                                       bool& owned) {
    owned = false;
    out.vt = VT_EMPTY;
    if (p.flags & PARAMFLAG_FOUT) {
        // The caller passes where the value goes: a reference of the parameter's type, or to a variant.
        if (p.vt == VT_VARIANT) {
            if (arg.vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
            out = arg;
            return S_OK;
        }
        if (arg.vt == (VT_BYREF | p.vt)) {
            out = arg;
            return S_OK;
        }
        // A reference to a variant that already holds exactly the parameter's type is turned into
        // a reference to that variant's value, which llVal's storage begins.
        if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal && arg.pvarVal->vt == p.vt) {
            out.vt = VT_BYREF | p.vt;
            out.byref = &arg.pvarVal->llVal;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (p.vt == VT_VARIANT) {
        // Passed as it came, references included, as the member's own copy is its business.
        out = arg;
        return S_OK;
    }
    VARTYPE vt = p.vt;
    if (vt == VT_USERDEFINED && p.type) {
        const TypeLibObject::RefKind kind = m_lib->KindOf(*p.type);
        if (kind.isEnum) {
            vt = VT_I4;
        } else {
            VARIANT value;
            value.vt = VT_EMPTY;
            // The argument is copied, looking through references, so that its interface pointer
            // can be read whatever form it came in.
            if (FAILED(VariantCopyInd(&value, &arg))) return DISP_E_TYPEMISMATCH;
            HRESULT hr = S_OK;
            out.vt = VT_UNKNOWN;
            out.punkVal = nullptr;
            // An empty variant passes a null interface; a non-null one must answer QueryInterface
            // for the parameter's IID with exactly S_OK.
            if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
                if (value.punkVal) {
                    void* itf = nullptr;
                    hr = value.punkVal->QueryInterface(*p.type, &itf) == S_OK ? S_OK : DISP_E_TYPEMISMATCH;
                    out.punkVal = static_cast<IUnknown*>(itf);
                }
            } else if (value.vt != VT_EMPTY) {
                hr = DISP_E_TYPEMISMATCH;
            }
            VariantClear(&value);
            if (FAILED(hr)) {
                out.vt = VT_EMPTY;
                return hr;
            }
            owned = true;
            return S_OK;
        }
    }
    if (vt == VT_PTR || vt == VT_USERDEFINED) return DISP_E_TYPEMISMATCH;
    // Conversion uses the user's locale, unlike defaults, which come from fixed text.
    HRESULT hr = VariantChangeTypeEx(&out, &arg, LOCALE_USER_DEFAULT, 0, vt);
    if (FAILED(hr)) {
        out.vt = VT_EMPTY;
        // Any failure other than overflow or a bad type is reported as a type mismatch.
        return hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE ? hr : DISP_E_TYPEMISMATCH;
    }
    owned = true;
    return S_OK;
}

// Fills the exception a failed member raised: its HRESULT, and what it said through the thread's
// error object.
void FillException(EXCEPINFO& e, HRESULT hr) {
    // Everything not filled below is left zero, including the deferred fill function.
    std::memset(&e, 0, sizeof e);
    e.scode = hr;
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the thread's error object, clearing it; when there is none only the
    // HRESULT is reported. The EXCEPINFO strings then belong to the caller.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&e.bstrSource);
        info->GetDescription(&e.bstrDescription);
        info->GetHelpFile(&e.bstrHelpFile);
        info->GetHelpContext(&e.dwHelpContext);
        info->Release();
    }
}

// Builds one VARIANTARG per parameter of the description, in its order, including the locale and
// the retval, and hands the array to the member's thunk with the instance.
HRESULT TypeInfoObject::CallFunction(size_t index, void* instance, WORD flags, DISPPARAMS* dp,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argErr) {
    const FunctionData& f = Type().functions[index];
    const auto* thunks = Thunks();
    // A member known only by its description (a source interface, or stdole's) has nothing to call.
    if (!thunks || index >= thunks->size() || !(*thunks)[index]) return DISP_E_MEMBERNOTFOUND;
    // Lets the error paths always write an argument index without checking the caller's pointer.
    UINT ignoredArgErr = 0;
    if (!argErr) argErr = &ignoredArgErr;

    const size_t n = f.params.size();
    std::vector<VARIANTARG> args(n);
    std::vector<bool> owned(n, false);
    // Every slot starts empty so that Cleanup and the thunk never see garbage in one left
    // unfilled.
    for (auto& a : args)
        a.vt = VT_EMPTY;
    // Clears only the copies this call made; out references and variants passed through still
    // belong to the caller.
    auto Cleanup = [&] {
        for (size_t i = 0; i < n; ++i)
            if (owned[i]) VariantClear(&args[i]);
    };

    std::vector<size_t> callable;
    int retval = -1;
    for (size_t i = 0; i < n; ++i) {
        if (IsCallable(f.params[i]))
            callable.push_back(i);
        else if (IsRetval(f.params[i]))
            retval = static_cast<int>(i);
        else {
            // The locale parameter is filled here with the user's default locale as a VT_I4.
            args[i].vt = VT_I4;
            args[i].lVal = static_cast<LONG>(LOCALE_USER_DEFAULT);
        }
    }

    // Which argument of rgvarg fills each parameter a caller passes: named ones by position, the value
    // of a property put by DISPID_PROPERTYPUT, the rest in order (rgvarg holds them last first).
    std::vector<int> source(callable.size(), -1);
    // Named arguments sit at rgvarg[0 .. cNamedArgs - 1], and named argument k is rgvarg[k].
    const bool isPut = f.kind == INVOKE_PROPERTYPUT || f.kind == INVOKE_PROPERTYPUTREF;
    size_t positionalSlots = callable.size();
    for (UINT k = 0; k < dp->cNamedArgs; ++k) {
        const DISPID id = dp->rgdispidNamedArgs[k];
        // The value of a property put fills the last callable parameter and is not counted among
        // positional slots.
        if (id == DISPID_PROPERTYPUT && isPut && !callable.empty()) {
            source[callable.size() - 1] = static_cast<int>(k);
            positionalSlots = callable.size() - 1;
        } else if (id >= 0 && static_cast<size_t>(id) < callable.size()) {
            source[static_cast<size_t>(id)] = static_cast<int>(k);
        } else {
            *argErr = k;
            return DISP_E_PARAMNOTFOUND;
        }
    }
    // For three callable parameters and two positional arguments, parameter 0 reads rgvarg[1] and
    // parameter 1 reads rgvarg[0]; the third stays unfilled. For a put with one index, the index
    // reads rgvarg[1] and the value rgvarg[0].
    const UINT positional = dp->cArgs - dp->cNamedArgs;
    // More positional arguments than slots is a count error, even if a named one could have been
    // left out.
    if (positional > positionalSlots) return DISP_E_BADPARAMCOUNT;
    for (UINT j = 0; j < positional; ++j) {
        if (source[j] >= 0) return DISP_E_BADPARAMCOUNT; // given both by name and by position
        source[j] = static_cast<int>(dp->cArgs - 1 - j);
    }

    for (size_t s = 0; s < callable.size(); ++s) {
        const size_t i = callable[s];
        const ParamData& p = f.params[i];
        const int r = source[s];
        const VARIANTARG* arg = r >= 0 ? &dp->rgvarg[r] : nullptr;
        if (!arg || IsMissing(*arg)) {
            HRESULT hr = S_OK;
            // A default from the description is converted as the parameter's type, an enum's as
            // VT_I4.
            if (p.defaultValue) {
                hr = DefaultValue(p, p.vt == VT_USERDEFINED ? VARTYPE{VT_I4} : p.vt, args[i]);
                owned[i] = SUCCEEDED(hr);
            } else if (p.flags & PARAMFLAG_FOPT) {
                // An optional variant keeps the missing marker so the callee can tell it was
                // omitted.
                if (p.vt == VT_VARIANT) {
                    args[i].vt = VT_ERROR;
                    args[i].scode = DISP_E_PARAMNOTFOUND;
                } else {
                    VARIANT empty;
                    empty.vt = VT_EMPTY;
                    // Converting an empty variant gives the type's empty value, such as 0 for
                    // VT_I4.
                    hr = VariantChangeType(&args[i], &empty, 0, p.vt);
                    owned[i] = SUCCEEDED(hr);
                }
            } else if (!arg) {
                hr = DISP_E_BADPARAMCOUNT;
            } else {
                *argErr = static_cast<UINT>(r);
                hr = DISP_E_PARAMNOTOPTIONAL;
            }
            if (FAILED(hr)) {
                Cleanup();
                return hr;
            }
            continue;
        }
        bool isOwned = false;
        if (HRESULT hr = CoerceArgument(p, *arg, args[i], isOwned); FAILED(hr)) {
            Cleanup();
            *argErr = static_cast<UINT>(r);
            return hr;
        }
        owned[i] = isOwned;
    }

    VARIANT out;
    out.vt = VT_EMPTY;
    // The result is written through the retval slot straight into out. An enum comes back as
    // VT_I4, and an interface as VT_DISPATCH or VT_UNKNOWN by KindOf.
    if (retval >= 0) {
        const ParamData& p = f.params[static_cast<size_t>(retval)];
        VARTYPE vt = p.vt;
        if (vt == VT_USERDEFINED && p.type) {
            const auto kind = m_lib->KindOf(*p.type);
            vt = kind.isEnum ? VT_I4 : kind.isDispatch ? VT_DISPATCH : VT_UNKNOWN;
        }
        VARIANTARG& slot = args[static_cast<size_t>(retval)];
        if (vt == VT_VARIANT) {
            slot.vt = VT_BYREF | VT_VARIANT;
            slot.pvarVal = &out;
        } else {
            // The type is set and llVal zeroed before the call, so whatever width the thunk
            // writes, out holds that value alone.
            out.vt = vt;
            out.llVal = 0;
            slot.vt = VT_BYREF | vt;
            slot.byref = &out.llVal;
        }
    }

    // Cleanup runs right after the call; only out survives it.
    HRESULT hr = (*thunks)[index](instance, args.data());
    Cleanup();
    // A failed member has its partial result cleared. Without an EXCEPINFO its HRESULT is
    // returned; with one, the failure is described there and DISP_E_EXCEPTION returned.
    if (FAILED(hr)) {
        VariantClear(&out);
        if (!exception) return hr;
        FillException(*exception, hr);
        return DISP_E_EXCEPTION;
    }
    // A property put discards any result; otherwise out is moved to the caller, who must clear it.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        VariantClear(&out);
    } else if (result) {
        *result = out;
    } else {
        VariantClear(&out);
    }
    return hr;
}

// ---- libraries made from descriptions ----

tlb::LibraryData DataOf(const veyra::typelib::Library& desc) {
    // Absent text in a description reads as an empty string.
    auto Text = [](const char* s) { return s ? std::string(s) : std::string(); };
    tlb::LibraryData lib;
    // A description must give its libid, each type's GUID and each implemented interface's IID, as
    // these are dereferenced without a check.
    lib.libid = *desc.libid;
    lib.major = desc.major;
    lib.minor = desc.minor;
    lib.lcid = desc.lcid;
    lib.flags = desc.flags;
    lib.name = Text(desc.name);
    lib.help = Text(desc.help);
    lib.helpFile = Text(desc.helpFile);
    for (UINT t = 0; t < desc.typeCount; ++t) {
        const veyra::typelib::Type& dt = desc.types[t];
        TypeData type;
        type.kind = dt.kind;
        type.flags = dt.flags;
        type.name = Text(dt.name);
        type.help = Text(dt.help);
        type.guid = *dt.guid;
        if (dt.base) type.base = *dt.base;
        for (UINT f = 0; f < dt.functionCount; ++f) {
            const veyra::typelib::Function& df = dt.functions[f];
            FunctionData function;
            function.name = Text(df.name);
            function.help = Text(df.help);
            function.id = df.id;
            function.kind = df.kind;
            function.flags = df.flags;
            for (UINT p = 0; p < df.paramCount; ++p) {
                const veyra::typelib::Param& dp = df.params[p];
                ParamData param;
                param.name = Text(dp.name);
                param.vt = dp.vt;
                param.flags = dp.flags;
                if (dp.type) param.type = *dp.type;
                // A default value makes the parameter optional with a default, whatever flags its
                // description gave.
                if (dp.defaultValue) {
                    param.defaultValue = dp.defaultValue;
                    param.flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
                }
                function.params.push_back(std::move(param));
            }
            type.functions.push_back(std::move(function));
        }
        for (UINT c = 0; c < dt.constantCount; ++c)
            type.constants.push_back(
                {Text(dt.constants[c].name), Text(dt.constants[c].help), dt.constants[c].value});
        for (UINT i = 0; i < dt.implementedCount; ++i)
            type.implemented.push_back({*dt.implemented[i].iid, dt.implemented[i].flags});
        lib.types.push_back(std::move(type));
    }
    return lib;
}

// One vector per type and one entry per function, in the description's order, so the function at
// index i is called through thunk i.
std::vector<std::vector<veyra::typelib::Thunk>> ThunksOf(const veyra::typelib::Library& desc) {
    std::vector<std::vector<veyra::typelib::Thunk>> thunks(desc.typeCount);
    for (UINT t = 0; t < desc.typeCount; ++t)
        for (UINT f = 0; f < desc.types[t].functionCount; ++f)
            thunks[t].push_back(desc.types[t].functions[f].thunk);
    return thunks;
}

// The descriptions of this process, each with its image and its ITypeLib (holding one reference for the
// life of the process, as the description itself lives that long).
struct Described {
    // Entries are found by this address, so one description is described only once.
    const veyra::typelib::Library* desc;
    // Shared with the library object, and read by ImageFromBytes to borrow thunks.
    std::shared_ptr<const LibraryImage> image;
    // The list's reference, never released.
    ITypeLib* typeLib;
};
// Guards the list of described libraries; FindTypeInfo and ImageFromBytes hold it while reading.
veyra::platform::Mutex g_describedMutex;
// Callers must hold g_describedMutex. The list is allocated once and never deleted, so it stays
// usable while the process exits.
std::deque<Described>& DescribedLibraries() REQUIRES(g_describedMutex) {
    static auto* list = new std::deque<Described>;
    return *list;
}

// The first call for a description builds its image and library; later calls return the same
// entry. Entries are only appended to a deque, so a returned pointer stays valid. Null is returned
// when the library cannot be allocated, and nothing is then recorded.
const Described* Describe(const veyra::typelib::Library& desc) {
    veyra::platform::MutexLock lock(g_describedMutex);
    for (const auto& d : DescribedLibraries())
        if (d.desc == &desc) return &d;
    auto image = std::make_shared<LibraryImage>();
    image->data = DataOf(desc);
    image->thunks = ThunksOf(desc);
    // A library made from a description has no path.
    ITypeLib* lib = NewTypeLib(image, std::string());
    if (!lib) return nullptr;
    DescribedLibraries().push_back({&desc, image, lib});
    return &DescribedLibraries().back();
}

// ---- stdole2 ----

const veyra::typelib::Param kQueryInterfaceParams[] = {{"riid", VT_PTR}, {"ppvObj", VT_PTR, PARAMFLAG_FOUT}};
// Shared by AddRef and Release, whose only parameter is the count they return.
const veyra::typelib::Param kCountResult[] = {{"count", VT_UI4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// Each type numbers its own members, so the same ids may recur in another type, as IDispatch and
// IEnumVARIANT do below.
const veyra::typelib::Function kUnknownFunctions[] = {
    {"QueryInterface", 0x60000000, INVOKE_FUNC, kQueryInterfaceParams, 2, nullptr, FUNCFLAG_FRESTRICTED},
    {"AddRef", 0x60000001, INVOKE_FUNC, kCountResult, 1, nullptr, FUNCFLAG_FRESTRICTED},
    {"Release", 0x60000002, INVOKE_FUNC, kCountResult, 1, nullptr, FUNCFLAG_FRESTRICTED},
};
const veyra::typelib::Param kGetTypeInfoCountParams[] = {{"pctinfo", VT_UINT, PARAMFLAG_FOUT}};
const veyra::typelib::Param kGetTypeInfoParams[] = {
    {"itinfo", VT_UINT}, {"lcid", VT_UI4}, {"pptinfo", VT_PTR, PARAMFLAG_FOUT}};
const veyra::typelib::Param kGetIDsOfNamesParams[] = {{"riid", VT_PTR},
                                                      {"rgszNames", VT_PTR},
                                                      {"cNames", VT_UINT},
                                                      {"lcid", VT_UI4},
                                                      {"rgdispid", VT_I4, PARAMFLAG_FOUT}};
const veyra::typelib::Param kInvokeParams[] = {{"dispidMember", VT_I4},
                                               {"riid", VT_PTR},
                                               {"lcid", VT_UI4},
                                               {"wFlags", VT_UI2},
                                               {"pdispparams", VT_PTR},
                                               {"pvarResult", VT_VARIANT, PARAMFLAG_FOUT},
                                               {"pexcepinfo", VT_PTR, PARAMFLAG_FOUT},
                                               {"puArgErr", VT_UINT, PARAMFLAG_FOUT}};
const veyra::typelib::Function kDispatchFunctions[] = {
    {"GetTypeInfoCount", 0x60010000, INVOKE_FUNC, kGetTypeInfoCountParams, 1, nullptr, FUNCFLAG_FRESTRICTED},
    {"GetTypeInfo", 0x60010001, INVOKE_FUNC, kGetTypeInfoParams, 3, nullptr, FUNCFLAG_FRESTRICTED},
    {"GetIDsOfNames", 0x60010002, INVOKE_FUNC, kGetIDsOfNamesParams, 5, nullptr, FUNCFLAG_FRESTRICTED},
    {"Invoke", 0x60010003, INVOKE_FUNC, kInvokeParams, 8, nullptr, FUNCFLAG_FRESTRICTED},
};
const veyra::typelib::Param kNextParams[] = {
    {"celt", VT_UI4}, {"rgvar", VT_VARIANT, PARAMFLAG_FIN}, {"pceltFetched", VT_UI4, PARAMFLAG_FOUT}};
const veyra::typelib::Param kSkipParams[] = {{"celt", VT_UI4}};
const veyra::typelib::Param kCloneParams[] = {{"ppenum", VT_USERDEFINED, PARAMFLAG_FOUT, &IID_IEnumVARIANT}};
const veyra::typelib::Function kEnumVariantFunctions[] = {
    {"Next", 0x60010000, INVOKE_FUNC, kNextParams, 3, nullptr, FUNCFLAG_FRESTRICTED},
    {"Skip", 0x60010001, INVOKE_FUNC, kSkipParams, 1, nullptr, FUNCFLAG_FRESTRICTED},
    {"Reset", 0x60010002, INVOKE_FUNC, nullptr, 0, nullptr, FUNCFLAG_FRESTRICTED},
    {"Clone", 0x60010003, INVOKE_FUNC, kCloneParams, 1, nullptr, FUNCFLAG_FRESTRICTED},
};
// IUnknown has no base, and the other two extend it, so IDispatch's vtable face counts three slots
// before its own four.
const veyra::typelib::Type kStdOleTypes[] = {
    {TKIND_INTERFACE, "IUnknown", &IID_IUnknown, nullptr, TYPEFLAG_FHIDDEN, nullptr, kUnknownFunctions, 3},
    {TKIND_INTERFACE, "IDispatch", &IID_IDispatch, nullptr, TYPEFLAG_FRESTRICTED, &IID_IUnknown,
     kDispatchFunctions, 4},
    {TKIND_INTERFACE, "IEnumVARIANT", &IID_IEnumVARIANT, nullptr, TYPEFLAG_FHIDDEN, &IID_IUnknown,
     kEnumVariantFunctions, 4},
};
// The library names no help file, so its type infos report none.
const veyra::typelib::Library kStdOle = {&kStdOleLibid, "stdole",     "OLE Automation",       2, 0, 0, 0,
                                         nullptr,       kStdOleTypes, std::size(kStdOleTypes)};

} // namespace

// Outside the unnamed namespace, so it has external linkage; kStdOle above takes its address.
const GUID kStdOleLibid = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Null when the object cannot be allocated.
ITypeLib* NewTypeLib(std::shared_ptr<const LibraryImage> image, std::string path) {
    return new (std::nothrow) TypeLibObject(std::move(image), std::move(path));
}

// stdole is described on first use; each call returns a new reference the caller must release.
ITypeLib* StdOleLibrary() {
    const Described* d = Describe(kStdOle);
    if (!d) return nullptr;
    d->typeLib->AddRef();
    return d->typeLib;
}

// Only the part after the last backslash is compared, ignoring case: "C:\\Windows\\STDOLE2.TLB"
// matches, while a path with forward slashes is compared whole.
bool IsStdOlePath(std::string_view path) {
    size_t slash = path.rfind('\\');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return EqualNoCase(name, "stdole2.tlb");
}

// Parses the bytes into a new image. On failure, bytes that begin with the format's magic are
// reported as bad data and anything else as an unknown format.
std::shared_ptr<const LibraryImage> ImageFromBytes(const uint8_t* data, size_t size, HRESULT& hr) {
    auto image = std::make_shared<LibraryImage>();
    std::string error;
    if (!tlb::Parse(data, size, image->data, error)) {
        hr = size >= 4 && std::memcmp(data, "VTLB", 4) == 0 ? TYPE_E_INVDATAREAD : TYPE_E_UNSUPFORMAT;
        return nullptr;
    }
    // The thunks of a description of the same library, where its members agree with the bytes.
    veyra::platform::MutexLock lock(g_describedMutex);
    // The first described library with the same libid, version and type count lends its thunks,
    // type by type. A type is matched when its GUID and every function's id, kind and parameters
    // agree; any other type gets no thunks and cannot be invoked. With no such library the image
    // has no thunks at all.
    for (const Described& d : DescribedLibraries()) {
        const tlb::LibraryData& known = d.image->data;
        if (!(known.libid == image->data.libid) || known.major != image->data.major ||
            known.minor != image->data.minor || known.types.size() != image->data.types.size())
            continue;
        std::vector<std::vector<veyra::typelib::Thunk>> thunks(image->data.types.size());
        for (size_t t = 0; t < known.types.size(); ++t) {
            const TypeData& a = known.types[t];
            const TypeData& b = image->data.types[t];
            if (!(a.guid == b.guid) || a.functions.size() != b.functions.size()) continue;
            bool same = true;
            for (size_t f = 0; f < a.functions.size() && same; ++f)
                same = a.functions[f].id == b.functions[f].id && a.functions[f].kind == b.functions[f].kind &&
                       a.functions[f].params == b.functions[f].params;
            if (same) thunks[t] = d.image->thunks[t];
        }
        image->thunks = std::move(thunks);
        break;
    }
    hr = S_OK;
    return image;
}

// info must not be null. stdole is asked first, then each described library in order, then the
// registered libraries.
HRESULT FindTypeInfo(const GUID& guid, ITypeInfo** info) {
    *info = nullptr;
    if (ITypeLib* stdole = StdOleLibrary()) {
        HRESULT hr = stdole->GetTypeInfoOfGuid(guid, info);
        stdole->Release();
        if (SUCCEEDED(hr)) return hr;
    }
    {
        veyra::platform::MutexLock lock(g_describedMutex);
        for (const Described& d : DescribedLibraries())
            if (SUCCEEDED(d.typeLib->GetTypeInfoOfGuid(guid, info))) return S_OK;
    }
    return LoadRegisteredTypeInfo(guid, info);
}

} // namespace veyra::platform::detail

namespace veyra::typelib {

using namespace veyra::platform::detail;

// The same description always gives the same library object; the caller receives a new reference.
HRESULT CreateTypeLib(const Library& library, ITypeLib** typeLib) {
    if (!typeLib) return E_INVALIDARG;
    *typeLib = nullptr;
    const Described* d = Describe(library);
    if (!d) return E_OUTOFMEMORY;
    d->typeLib->AddRef();
    *typeLib = d->typeLib;
    return S_OK;
}

// Searches only the library of this description.
HRESULT GetTypeInfoOf(const Library& library, REFGUID guid, ITypeInfo** typeInfo) {
    if (!typeInfo) return E_INVALIDARG;
    *typeInfo = nullptr;
    const Described* d = Describe(library);
    if (!d) return E_OUTOFMEMORY;
    return d->typeLib->GetTypeInfoOfGuid(guid, typeInfo);
}

// Encodes straight from the description, without describing it for the process.
std::vector<uint8_t> Encode(const Library& library) {
    return tlb::Encode(DataOf(library));
}

// The bytes are encoded once per description address; the id is not part of the lookup, only of
// the returned resource. They come from the described image when Describe succeeded, or straight
// from the description otherwise.
platform::Resource TypeLibResource(const Library& library, UINT id) {
    const Described* d = Describe(library);
    // The bytes live as long as the process, as a resource compiled into a library does.
    static veyra::platform::Mutex mutex; // held for the list of encoded libraries
    static auto* encoded = new std::vector<std::pair<const Library*, std::vector<uint8_t>>>;
    veyra::platform::MutexLock lock(mutex);
    for (const auto& [desc, bytes] : *encoded)
        if (desc == &library) return {"TYPELIB", id, bytes.data(), bytes.size()};
    encoded->emplace_back(&library, d ? tlb::Encode(d->image->data) : Encode(library));
    return {"TYPELIB", id, encoded->back().second.data(), encoded->back().second.size()};
}

} // namespace veyra::typelib

extern "C" {

// A plain forward to the type info, which validates the arrays itself.
HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!typeInfo) return E_INVALIDARG;
    return typeInfo->GetIDsOfNames(names, count, ids);
}

// The object is passed as the instance the member's thunk receives; the type info validates the
// parameters.
HRESULT DispInvoke(void* object, ITypeInfo* typeInfo, DISPID member, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argErr) {
    if (!object || !typeInfo) return E_INVALIDARG;
    return typeInfo->Invoke(object, member, flags, params, result, exception, argErr);
}

} // extern "C"
