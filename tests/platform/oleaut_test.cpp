#include <windows.h>
#include <oleauto.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com_support.h"
#include "conformance.h"

namespace {

using veyra::test::A;
using veyra::test::Bstr;
using veyra::test::Expected;
using veyra::test::Units;
using veyra::test::Variant;
using veyra::test::Wide;

TEST(Bstr, LengthsCountUnitsAndBytesAndKeepEmbeddedZeros) {
    BSTR text = SysAllocStringLen(Wide(u"a\0b"), 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    // The layout Windows documents: the byte length in the four bytes before the text, a null
    // character after it.
    DWORD prefix;
    std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(text) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(text[1], u'\0');
    EXPECT_EQ(text[2], u'b');
    EXPECT_EQ(text[3], u'\0');
    SysFreeString(text);

    // A string of bytes: its length in bytes, half of it (rounded down) in characters.
    BSTR bytes = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    EXPECT_EQ(SysStringLen(bytes), 1u);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 3), "abc");
    EXPECT_EQ(raw[3], 0);
    EXPECT_EQ(raw[4], 0);
    SysFreeString(bytes);

    BSTR blank = SysAllocStringByteLen(nullptr, 5);
    EXPECT_EQ(SysStringByteLen(blank), 5u);
    SysFreeString(blank);

    // A null BSTR reads as empty.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR grown = SysAllocString(Wide(u"x"));
    EXPECT_TRUE(SysReAllocString(&grown, Wide(u"xyz")));
    EXPECT_EQ(std::u16string(Units(grown), SysStringLen(grown)), u"xyz");
    EXPECT_TRUE(SysReAllocStringLen(&grown, grown + 1, 1)); // from its own text
    EXPECT_EQ(std::u16string(Units(grown), SysStringLen(grown)), u"y");
    EXPECT_FALSE(SysReAllocString(nullptr, Wide(u"x")));
    SysFreeString(grown);
}

// A VARIANT for a row of the table.
struct Value {
    VARTYPE vt;
    double number = 0;
    const char* text = nullptr;

    void Fill(VARIANT& v) const {
        v.vt = vt;
        switch (vt) {
        case VT_BSTR:
            v.bstrVal = SysAllocString(Wide(veyra::test::W(text).c_str()));
            break;
        case VT_R8:
            v.dblVal = number;
            break;
        case VT_DATE:
            v.date = number;
            break;
        case VT_I2:
            v.iVal = static_cast<SHORT>(number);
            break;
        case VT_I4:
            v.lVal = static_cast<LONG>(number);
            break;
        case VT_UI4:
            v.ulVal = static_cast<ULONG>(number);
            break;
        case VT_I8:
            v.llVal = static_cast<LONGLONG>(number);
            break;
        case VT_BOOL:
            v.boolVal = number ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_ERROR:
            v.scode = static_cast<SCODE>(number);
            break;
        default:
            break;
        }
    }
    // The value as a row writes it, or "" when the types differ.
    static std::string Show(const VARIANT& v) {
        char text[64];
        switch (v.vt) {
        case VT_BSTR:
            return "\"" + A(std::u16string_view(Units(v.bstrVal), SysStringLen(v.bstrVal))) + "\"";
        case VT_R8:
            std::snprintf(text, sizeof text, "%.17g", v.dblVal);
            return text;
        case VT_DATE:
            std::snprintf(text, sizeof text, "%.17g", v.date);
            return text;
        case VT_I2:
            return std::to_string(v.iVal);
        case VT_I4:
            return std::to_string(v.lVal);
        case VT_UI4:
            return std::to_string(v.ulVal);
        case VT_I8:
            return std::to_string(v.llVal);
        case VT_BOOL:
            return v.boolVal == VARIANT_TRUE ? "TRUE" : v.boolVal == VARIANT_FALSE ? "FALSE" : "bad bool";
        case VT_EMPTY:
            return "empty";
        case VT_NULL:
            return "null";
        default:
            return "vt " + std::to_string(v.vt);
        }
    }
};

TEST(Variant, ChangeTypeAsTable) {
    veyra::test::TestMachine machine; // en-US: "." for decimals, "," for thousands, M/d/yyyy
    struct Case {
        Value from;
        VARTYPE to;
        USHORT flags;
        Expected<HRESULT> hr;
        const char* result; // as Value::Show writes it
        LCID lcid = LOCALE_USER_DEFAULT;
    } cases[] = {
        // numbers to text and back
        {{VT_I4, 5}, VT_BSTR, 0, {S_OK}, "\"5\""},
        {{VT_I4, -123}, VT_BSTR, 0, {S_OK}, "\"-123\""},
        {{VT_R8, 1.5}, VT_BSTR, 0, {S_OK}, "\"1.5\""},
        {{VT_R8, 0.1}, VT_BSTR, 0, {S_OK}, "\"0.1\""},
        {{VT_R8, 1e20}, VT_BSTR, 0, {S_OK}, "\"1E+20\""},
        {{VT_R8, 1.0 / 3}, VT_BSTR, 0, {S_OK}, "\"0.333333333333333\""},
        {{VT_R8, 1.5}, VT_BSTR, 0, {S_OK}, "\"1,5\"", 0x0407},
        {{VT_BSTR, 0, "12"}, VT_I4, 0, {S_OK}, "12"},
        {{VT_BSTR, 0, " 42 "}, VT_I4, 0, {S_OK}, "42"},
        {{VT_BSTR, 0, "1,234"}, VT_I4, 0, {S_OK}, "1234"},
        {{VT_BSTR, 0, "&H1F"}, VT_I4, 0, {S_OK}, "31"},
        {{VT_BSTR, 0, "2.5"}, VT_I4, 0, {S_OK}, "2"},
        {{VT_BSTR, 0, "1.5"}, VT_R8, 0, {S_OK}, "1.5"},
        {{VT_BSTR, 0, "1,5"}, VT_R8, 0, {S_OK}, "1.5", 0x0407},
        {{VT_BSTR, 0, "abc"}, VT_I4, 0, {DISP_E_TYPEMISMATCH}, ""},
        {{VT_BSTR, 0, ""}, VT_I4, 0, {DISP_E_TYPEMISMATCH}, ""},
        {{VT_BSTR, 0, "99999999999"}, VT_I4, 0, {DISP_E_OVERFLOW}, ""},
        // rounding half to even, and ranges
        {{VT_R8, 2.5}, VT_I4, 0, {S_OK}, "2"},
        {{VT_R8, 3.5}, VT_I4, 0, {S_OK}, "4"},
        {{VT_R8, -2.5}, VT_I4, 0, {S_OK}, "-2"},
        {{VT_R8, 2.5000001}, VT_I4, 0, {S_OK}, "3"},
        {{VT_R8, 3e9}, VT_I4, 0, {DISP_E_OVERFLOW}, ""},
        {{VT_I4, 70000}, VT_I2, 0, {DISP_E_OVERFLOW}, ""},
        {{VT_I4, -1},
         VT_UI4,
         0,
         {DISP_E_OVERFLOW, {}, nullptr, S_OK, "VariantChangeTypeEx takes -1 as 4294967295 for VT_UI4"},
         "4294967295"}, // what Wine makes of it
        {{VT_I8, 5e9}, VT_I4, 0, {DISP_E_OVERFLOW}, ""},
        {{VT_I4, 7}, VT_I8, 0, {S_OK}, "7"},
        {{VT_I4, 12}, VT_R8, 0, {S_OK}, "12"},
        // booleans: true is -1, and text only with VARIANT_ALPHABOOL
        {{VT_BOOL, 1}, VT_I4, 0, {S_OK}, "-1"},
        {{VT_BOOL, 0}, VT_I4, 0, {S_OK}, "0"},
        {{VT_I4, 5}, VT_BOOL, 0, {S_OK}, "TRUE"},
        {{VT_R8, 0}, VT_BOOL, 0, {S_OK}, "FALSE"},
        {{VT_BOOL, 1}, VT_BSTR, 0, {S_OK}, "\"-1\""},
        {{VT_BOOL, 1}, VT_BSTR, VARIANT_ALPHABOOL, {S_OK}, "\"True\""},
        {{VT_BOOL, 0}, VT_BSTR, VARIANT_ALPHABOOL, {S_OK}, "\"False\""},
        {{VT_BSTR, 0, "True"}, VT_BOOL, 0, {S_OK}, "TRUE"},
        {{VT_BSTR, 0, "false"}, VT_BOOL, 0, {S_OK}, "FALSE"},
        {{VT_BSTR, 0, "0"}, VT_BOOL, 0, {S_OK}, "FALSE"},
        {{VT_BSTR, 0, "yes"}, VT_BOOL, 0, {DISP_E_TYPEMISMATCH}, ""},
        // dates: a date alone, a time alone, or both, as the locale writes them
        {{VT_DATE, 37623.0}, VT_BSTR, 0, {S_OK}, "\"1/2/2003\""},
        {{VT_DATE, 37623.5}, VT_BSTR, 0, {S_OK}, "\"1/2/2003 12:00:00 PM\""},
        {{VT_DATE, 0.25}, VT_BSTR, 0, {S_OK}, "\"6:00:00 AM\""},
        // a locale that has no pictures here, and one no system knows: no text is no success
        {{VT_DATE, 0.0},
         VT_BSTR,
         0,
         {S_OK, E_INVALIDARG, "our platform carries no date and time pictures for Japanese"},
         "\"0:00:00\"",
         0x0411},
        {{VT_DATE, 0.0}, VT_BSTR, 0, {E_INVALIDARG}, "", 0x1234},
        {{VT_DATE, 37623.5}, VT_R8, 0, {S_OK}, "37623.5"},
        {{VT_BSTR, 0, "1/2/2003"}, VT_DATE, 0, {S_OK}, "37623"},
        {{VT_BSTR, 0, "2003-01-02 12:00"}, VT_DATE, 0, {S_OK}, "37623.5"},
        {{VT_BSTR, 0, "2/1/2003"}, VT_DATE, 0, {S_OK}, "37623", 0x0809}, // day first in Britain
        // empty, null and errors
        {{VT_EMPTY}, VT_I4, 0, {S_OK}, "0"},
        {{VT_EMPTY}, VT_BSTR, 0, {S_OK}, "\"\""},
        {{VT_EMPTY}, VT_BOOL, 0, {S_OK}, "FALSE"},
        {{VT_NULL}, VT_I4, 0, {DISP_E_TYPEMISMATCH}, ""},
        {{VT_NULL}, VT_BSTR, 0, {DISP_E_TYPEMISMATCH}, ""},
        {{VT_NULL}, VT_NULL, 0, {S_OK}, "null"},
        {{VT_ERROR, static_cast<double>(DISP_E_PARAMNOTFOUND)}, VT_I4, 0, {DISP_E_TYPEMISMATCH}, ""},
    };
    for (const auto& c : cases) {
        Variant from, to;
        c.from.Fill(from);
        const std::string what = Value::Show(from) + " to vt " + std::to_string(c.to);
        HRESULT hr = VariantChangeTypeEx(&to, &from, c.lcid, c.flags, c.to);
        EXPECT_EQ(hr, c.hr.Value()) << what;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(to.vt, c.to) << what;
            EXPECT_EQ(Value::Show(to), c.result) << what;
        } else {
            EXPECT_EQ(to.vt, VT_EMPTY) << what; // the destination is left as it was
        }
    }
}

// Every 64-bit integer written as text reads back as it was, to the last digit and at both ends of
// each type; one past an end is an overflow.
TEST(Variant, SixtyFourBitIntegersReadBackFromTheirText) {
    veyra::test::TestMachine machine;
    struct Case {
        VARTYPE vt;
        ULONGLONG bits; // the value's 64 bits
    } cases[] = {
        {VT_I8, 1234567890123456789ull},
        {VT_I8, static_cast<ULONGLONG>(INT64_MAX)},
        {VT_I8, static_cast<ULONGLONG>(INT64_MIN)},
        {VT_I8, static_cast<ULONGLONG>(-1234567890123456789ll)},
        {VT_UI8, UINT64_MAX},
        {VT_UI8, 10000000000000000001ull},
    };
    for (const auto& c : cases) {
        Variant value, text, back;
        value.vt = c.vt;
        value.ullVal = c.bits;
        ASSERT_EQ(VariantChangeType(&text, &value, 0, VT_BSTR), S_OK);
        const std::string written = Value::Show(text);
        ASSERT_EQ(VariantChangeType(&back, &text, 0, c.vt), S_OK) << written;
        EXPECT_EQ(back.ullVal, c.bits) << written;
    }
    struct Over {
        const char* text;
        VARTYPE vt;
    } overs[] = {{"9223372036854775808", VT_I8},
                 {"-9223372036854775809", VT_I8},
                 {"18446744073709551616", VT_UI8},
                 {"-1", VT_UI8}};
    for (const auto& o : overs) {
        Variant text, to;
        Variant::Str(text, o.text);
        EXPECT_EQ(VariantChangeType(&to, &text, 0, o.vt), DISP_E_OVERFLOW) << o.text;
        EXPECT_EQ(to.vt, VT_EMPTY) << o.text;
    }
}

TEST(Variant, ReferencesAreReadThroughAndInPlaceConversionWorks) {
    veyra::test::TestMachine machine;
    LONG number = 7;
    Variant byRef;
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &number;
    Variant text;
    ASSERT_EQ(VariantChangeType(&text, &byRef, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Value::Show(text), "\"7\"");

    // What script passes: a reference to a variant of its own.
    Variant inner;
    Variant::Str(inner, "12");
    Variant outer;
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &inner;
    Variant value;
    ASSERT_EQ(VariantChangeType(&value, &outer, 0, VT_I4), S_OK);
    EXPECT_EQ(value.lVal, 12);

    Variant same;
    Variant::Str(same, "3.5");
    ASSERT_EQ(VariantChangeType(&same, &same, 0, VT_R8), S_OK);
    EXPECT_EQ(same.vt, VT_R8);
    EXPECT_EQ(same.dblVal, 3.5);

    Variant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &outer), S_OK);
    EXPECT_EQ(Value::Show(copy), "\"12\"");
    EXPECT_NE(copy.bstrVal, inner.bstrVal); // a copy of its own
    Variant loop;
    loop.vt = VT_BYREF | VT_VARIANT;
    loop.pvarVal = &outer;
    EXPECT_EQ(VariantCopyInd(&copy, &loop), E_INVALIDARG);
    outer.vt = VT_EMPTY; // it owned nothing
    loop.vt = VT_EMPTY;
    byRef.vt = VT_EMPTY;

    Variant bad;
    bad.vt = 0x7F;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    bad.vt = VT_EMPTY;
}

// An object whose value (DISPID_VALUE) is 42.
class Valued final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_I4;
        result->lVal = 42;
        return S_OK;
    }
};

TEST(Variant, ObjectsAreCoercedThroughTheirValue) {
    veyra::test::TestMachine machine;
    Valued object;
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = &object;
    Variant text;
    EXPECT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Value::Show(text), "\"42\"");
    Variant refused;
    EXPECT_EQ(VariantChangeType(&refused, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    Variant unknown;
    EXPECT_EQ(VariantChangeType(&unknown, &v, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unknown.punkVal, static_cast<IUnknown*>(&object));
}

TEST(SafeArray, CopiesOfArraysAreDeep) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array), sizeof(VARIANT));
    LONG bound = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, 3);
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &bound), DISP_E_BADINDEX);
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);

    Variant text, number;
    Variant::Str(text, "first");
    Variant::I4(number, 2);
    LONG index = 1;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &text), S_OK);
    index = 2;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &number), S_OK);
    index = 4;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &number), DISP_E_BADINDEX);
    index = 0;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &number), DISP_E_BADINDEX);

    Variant original, copy;
    original.vt = VT_ARRAY | VT_VARIANT;
    original.parray = array;
    ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
    ASSERT_NE(copy.parray, array);
    // Changing the original leaves the copy as it was.
    Variant changed;
    Variant::Str(changed, "changed");
    index = 1;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &changed), S_OK);
    Variant element;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &element), S_OK);
    EXPECT_EQ(Value::Show(element), "\"first\"");
    index = 2;
    Variant second;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &second), S_OK);
    EXPECT_EQ(Value::Show(second), "2");
    EXPECT_EQ(VariantChangeType(&element, &copy, 0, VT_BSTR), DISP_E_TYPEMISMATCH);

    SafeArrayLock(array);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    SafeArrayUnlock(array);

    // Strings are put as themselves and come back as copies.
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    Bstr word("word");
    index = 0;
    ASSERT_EQ(SafeArrayPutElement(strings, &index, word.get()), S_OK);
    Bstr back;
    ASSERT_EQ(SafeArrayGetElement(strings, &index, back.put()), S_OK);
    EXPECT_EQ(back.Text(), "word");
    EXPECT_NE(back.get(), word.get());
    SAFEARRAY* stringsCopy = nullptr;
    ASSERT_EQ(SafeArrayCopy(strings, &stringsCopy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(strings), S_OK);
    Bstr kept;
    ASSERT_EQ(SafeArrayGetElement(stringsCopy, &index, kept.put()), S_OK);
    EXPECT_EQ(kept.Text(), "word");
    EXPECT_EQ(SafeArrayDestroy(stringsCopy), S_OK);
}

TEST(ErrorInfo, TheThreadsErrorObjectIsTakenOnce) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(Wide(u"It broke")));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    EXPECT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();
    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    Bstr description;
    taken->GetDescription(description.put());
    EXPECT_EQ(description.Text(), "It broke");
    taken->Release();
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
    EXPECT_EQ(taken, nullptr);
}

} // namespace
