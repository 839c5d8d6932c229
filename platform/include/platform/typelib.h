#pragma once

// Type libraries described in C++: a server writes its interfaces, enums and classes once, as constant
// arrays of the structures below, and gets from them the type library (ITypeLib, ITypeInfo), the bytes
// of its "TYPELIB" resource that LoadTypeLib reads back, and IDispatch: DispInvoke reaches each member
// through a thunk made here from the member function itself, never through a computed slot.
//
//     inline constexpr veyra::typelib::Param kAddParams[] = {
//         {"a", VT_I4}, {"b", VT_I4}, {"sum", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
//     inline constexpr veyra::typelib::Function kCalculatorFunctions[] = {
//         veyra::typelib::Method<&ICalculator::Add>("Add", 1, kAddParams, "Adds two numbers"),
//         veyra::typelib::PropertyGet<&ICalculator::get_Name>("Name", 2, kNameParams),
//     };
//
// Method<> checks at compile time that the described parameters fit the member's signature.
// Not part of the Win32 subset.

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <oleauto.h>

#include "platform/export.h"
#include "platform/module.h"

namespace veyra::typelib {

// Calls one member on the interface pointer `object`. args holds the member's parameters in the order
// they are declared (not DISPPARAMS' reverse order), already of the described types; an [out]
// parameter, the [retval] one included, comes as a VT_BYREF reference to where its value goes.
using Thunk = HRESULT (*)(void* object, VARIANTARG* args);

struct Param {
    const char* name;
    VARTYPE vt;                   // VT_I4, VT_BSTR, VT_VARIANT, ..., or VT_USERDEFINED
    USHORT flags = PARAMFLAG_FIN; // PARAMFLAG_FOUT | PARAMFLAG_FRETVAL for the value a call answers
    const GUID* type = nullptr;   // VT_USERDEFINED: the interface or enum of this library or of stdole
    // [defaultvalue]: a text coerced to vt when the argument is left out; makes the parameter optional.
    const char* defaultValue = nullptr;
};

struct Function {
    const char* name;
    DISPID id;
    INVOKEKIND kind;
    const Param* params = nullptr;
    UINT paramCount = 0;
    const char* help = nullptr;
    WORD flags = 0;        // FUNCFLAG_*
    Thunk thunk = nullptr; // none for the members of an outgoing (source) interface: the sink has them
};

// A member of an enum.
struct Constant {
    const char* name;
    LONG value;
    const char* help = nullptr;
};

// An interface a class implements: IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE.
struct Implemented {
    const GUID* iid;
    INT flags = 0;
};

struct Type {
    // TKIND_INTERFACE (with TYPEFLAG_FDUAL or TYPEFLAG_FOLEAUTOMATION), TKIND_DISPATCH, TKIND_COCLASS or
    // TKIND_ENUM. A dual interface shows as its dispinterface, its vtable side one reference away.
    TYPEKIND kind;
    const char* name;
    const GUID* guid;
    const char* help = nullptr;
    WORD flags = 0;             // TYPEFLAG_*
    const GUID* base = nullptr; // the interface this one extends: &IID_IDispatch for a dual interface
    const Function* functions = nullptr;
    UINT functionCount = 0;
    const Constant* constants = nullptr;
    UINT constantCount = 0;
    const Implemented* implemented = nullptr;
    UINT implementedCount = 0;
};

struct Library {
    const GUID* libid;
    const char* name;
    const char* help = nullptr;
    WORD major = 1;
    WORD minor = 0;
    LCID lcid = 0;
    WORD flags = 0; // LIBFLAG_*
    const char* helpFile = nullptr;
    const Type* types = nullptr;
    UINT typeCount = 0;
};

// The library as ITypeLib, with a reference; the same object for the same description. Its type infos
// call the members through their thunks.
VEYRA_PLATFORM_API HRESULT CreateTypeLib(const Library& library, ITypeLib** typeLib);
// The type information of one interface or class of the library (the dispinterface of a dual one),
// with a reference: what a server's IDispatch answers from GetTypeInfo and hands to DispInvoke.
VEYRA_PLATFORM_API HRESULT GetTypeInfoOf(const Library& library, REFGUID guid, ITypeInfo** typeInfo);
// The library in the byte form of a "TYPELIB" resource, which LoadTypeLib parses back.
VEYRA_PLATFORM_API std::vector<uint8_t> Encode(const Library& library);
// A server's "TYPELIB" resource: the bytes, made once and kept for the life of the process, and the
// description remembered, so that type infos LoadTypeLib reads from those bytes call the members too.
VEYRA_PLATFORM_API platform::Resource TypeLibResource(const Library& library, UINT id = 1);

// ---- thunks and the checks of a description against the member it describes ----
// These need C++20; a host that only reads described libraries compiles the rest with C++17.
#if __cplusplus >= 202002L

namespace detail {

template <class T>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};

template <class T>
inline constexpr bool kIsInterfacePointer = std::is_pointer_v<T>&& std::is_class_v<std::remove_pointer_t<T>>&&
    std::is_base_of_v<IUnknown, std::remove_cv_t<std::remove_pointer_t<T>>>;

template <class T>
inline constexpr bool kIsText = std::is_same_v<T, BSTR> || std::is_same_v<T, LPCOLESTR>;

// The value an [in] argument of type T takes from its (already coerced) VARIANT.
template <class T>
T ArgumentOf(VARIANTARG& v) {
    if constexpr (std::is_same_v<T, VARIANT>)
        return v;
    else if constexpr (std::is_same_v<T, VARIANT*>)
        return v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
    else if constexpr (kIsText<T>)
        return v.bstrVal;
    else if constexpr (kIsInterfacePointer<T>)
        return static_cast<T>(v.punkVal);
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(v.byref);
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>(v.lVal);
    else if constexpr (std::is_same_v<T, double>)
        return v.dblVal;
    else if constexpr (std::is_same_v<T, float>)
        return v.fltVal;
    else if constexpr (sizeof(T) == 8 && std::is_signed_v<T>)
        return v.llVal;
    else if constexpr (sizeof(T) == 8)
        return v.ullVal;
    else if constexpr (sizeof(T) == 4 && std::is_signed_v<T>)
        return v.lVal;
    else if constexpr (sizeof(T) == 4)
        return v.ulVal;
    else if constexpr (sizeof(T) == 2 && std::is_signed_v<T>)
        return v.iVal;
    else if constexpr (sizeof(T) == 2)
        return v.uiVal;
    else if constexpr (std::is_signed_v<T>)
        return v.cVal;
    else
        return v.bVal;
}

template <auto M>
HRESULT CallMember(void* object, VARIANTARG* args) {
    using Traits = MemberTraits<decltype(M)>;
    auto* self = static_cast<typename Traits::Class*>(object);
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return (self->*M)(ArgumentOf<std::tuple_element_t<I, typename Traits::Args>>(args[I])...);
    }
    (std::make_index_sequence<Traits::arity>{});
}

// Whether a value of C++ type T can hold an Automation value of type vt.
template <class T>
constexpr bool Holds(VARTYPE vt) {
    switch (vt) {
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        return (std::is_integral_v<T> || std::is_enum_v<T>)&&sizeof(T) == 4 && std::is_signed_v<T>;
    case VT_UI4:
    case VT_UINT:
        return std::is_integral_v<T> && sizeof(T) == 4 && std::is_unsigned_v<T>;
    case VT_I2:
    case VT_BOOL:
        return std::is_integral_v<T> && sizeof(T) == 2 && std::is_signed_v<T>;
    case VT_UI2:
        return std::is_integral_v<T> && sizeof(T) == 2 && std::is_unsigned_v<T>;
    case VT_I1:
        return std::is_integral_v<T> && sizeof(T) == 1 && std::is_signed_v<T>;
    case VT_UI1:
        return std::is_integral_v<T> && sizeof(T) == 1 && std::is_unsigned_v<T>;
    case VT_I8:
        return std::is_integral_v<T> && sizeof(T) == 8 && std::is_signed_v<T>;
    case VT_UI8:
        return std::is_integral_v<T> && sizeof(T) == 8 && std::is_unsigned_v<T>;
    case VT_R4:
        return std::is_same_v<T, float>;
    case VT_R8:
    case ::VT_DATE: // Automation's, whatever else a user of this header names so
        return std::is_same_v<T, double>;
    case VT_BSTR:
        return kIsText<T>;
    case VT_VARIANT:
        return std::is_same_v<T, VARIANT>;
    case VT_DISPATCH:
        return kIsInterfacePointer<T> &&
               std::is_base_of_v<IDispatch, std::remove_cv_t<std::remove_pointer_t<T>>>;
    case VT_UNKNOWN:
        return kIsInterfacePointer<T>;
    case VT_USERDEFINED:
        return kIsInterfacePointer<T> || ((std::is_enum_v<T> || std::is_integral_v<T>)&&sizeof(T) == 4);
    default:
        return false;
    }
}

template <class T>
constexpr bool Fits(const Param& p) {
    if (p.flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) {
        // An [out] parameter is a pointer to where the value goes; a variant one is VARIANT*.
        if constexpr (std::is_pointer_v<T> && !kIsText<T> && !kIsInterfacePointer<T>) {
            using Pointee = std::remove_pointer_t<T>;
            return p.vt == VT_VARIANT ? std::is_same_v<Pointee, VARIANT> : Holds<Pointee>(p.vt);
        } else {
            return false;
        }
    }
    if (p.flags & PARAMFLAG_FLCID) return std::is_integral_v<T> && sizeof(T) == 4;
    if (p.vt == VT_VARIANT && std::is_same_v<T, VARIANT*>) return true;
    return Holds<T>(p.vt);
}

// Called only when a description does not fit its member: not a constant expression, so the compiler
// stops on it and names it.
inline void DescribedParametersDoNotMatchTheMember() {}

template <auto M>
consteval Thunk CheckedThunk(const Param* params, UINT count) {
    using Traits = MemberTraits<decltype(M)>;
    if (count != Traits::arity) DescribedParametersDoNotMatchTheMember();
    bool fits = [&]<size_t... I>(std::index_sequence<I...>) {
        return (Fits<std::tuple_element_t<I, typename Traits::Args>>(params[I]) && ...);
    }
    (std::make_index_sequence<Traits::arity>{});
    if (!fits) DescribedParametersDoNotMatchTheMember();
    return &CallMember<M>;
}

template <auto M, INVOKEKIND Kind, size_t N>
consteval Function Member(const char* name, DISPID id, const Param (&params)[N], const char* help,
                          WORD flags) {
    return Function{name, id, Kind, params, static_cast<UINT>(N), help, flags, CheckedThunk<M>(params, N)};
}

template <auto M, INVOKEKIND Kind>
consteval Function Member(const char* name, DISPID id, const char* help, WORD flags) {
    return Function{name, id, Kind, nullptr, 0, help, flags, CheckedThunk<M>(nullptr, 0)};
}

} // namespace detail

template <auto M, size_t N>
consteval Function Method(const char* name, DISPID id, const Param (&params)[N], const char* help = nullptr,
                          WORD flags = 0) {
    return detail::Member<M, INVOKE_FUNC>(name, id, params, help, flags);
}
template <auto M>
consteval Function Method(const char* name, DISPID id, const char* help = nullptr, WORD flags = 0) {
    return detail::Member<M, INVOKE_FUNC>(name, id, help, flags);
}
template <auto M, size_t N>
consteval Function PropertyGet(const char* name, DISPID id, const Param (&params)[N],
                               const char* help = nullptr, WORD flags = 0) {
    return detail::Member<M, INVOKE_PROPERTYGET>(name, id, params, help, flags);
}
template <auto M, size_t N>
consteval Function PropertyPut(const char* name, DISPID id, const Param (&params)[N],
                               const char* help = nullptr, WORD flags = 0) {
    return detail::Member<M, INVOKE_PROPERTYPUT>(name, id, params, help, flags);
}
template <auto M, size_t N>
consteval Function PropertyPutRef(const char* name, DISPID id, const Param (&params)[N],
                                  const char* help = nullptr, WORD flags = 0) {
    return detail::Member<M, INVOKE_PROPERTYPUTREF>(name, id, params, help, flags);
}

// A member of an outgoing interface: described, but called by firing it on a sink's IDispatch.
template <size_t N>
consteval Function Event(const char* name, DISPID id, const Param (&params)[N], const char* help = nullptr) {
    return Function{name, id, INVOKE_FUNC, params, static_cast<UINT>(N), help, 0, nullptr};
}
consteval Function Event(const char* name, DISPID id, const char* help = nullptr) {
    return Function{name, id, INVOKE_FUNC, nullptr, 0, help, 0, nullptr};
}

#endif // C++20

} // namespace veyra::typelib
