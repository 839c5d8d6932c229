/*
 * Checks the control's registered type library from a client's side. It loads the library by LIBID
 * at version 1.0, compares its attributes and documentation, and walks its fifteen type
 * descriptions in index order. It then looks up chosen members by name, in the case a script might
 * use, and compares each member's DISPID, invoke kind, flags, parameter count and help string.
 * Last, it calls Invoke on a sited control with good and bad DISPPARAMS and checks the HRESULT,
 * the argument index and the exception code it reports. The tests share only the ControlTest
 * fixture and Text, which turns each BSTR from the library into narrow text.
 */
#include <windows.h>
#include <oleauto.h>

#include <string>

#include <gtest/gtest.h>

#include "control_fixture.h"

namespace {

using veyra::com::ComPtr;

// Takes ownership of the BSTR and frees it, so each BSTR a call fills must be passed here exactly
// once. Each UTF-16 unit is cut to a char, so only ASCII text compares as written. A null BSTR
// gives empty text, because SysStringLen of null is 0.
std::string Text(BSTR text) {
    std::string out;
    for (UINT i = 0; i < SysStringLen(text); ++i)
        out += static_cast<char>(text[i]);
    SysFreeString(text);
    return out;
}

using TypeInformation = veyra::test::ControlTest;

TEST_F(TypeInformation, TheLibraryHoldsItsFifteenDescriptionsInOrder) {
    ComPtr<ITypeLib> library;
    // Fails unless a library with this LIBID is registered at version 1.0 for the neutral locale.
    ASSERT_EQ(LoadRegTypeLib(LIBID_LXVYCTLLib, 1, 0, 0, library.put()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_LXVYCTLLib);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    library->ReleaseTLibAttr(attr);
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks for the library's own name and help string rather than those of one of its
    // types.
    ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "LXVYCTLLib");
    EXPECT_EQ(Text(help), "LXVyCtl 1.0 Type Library");

    // The flags a dual interface's dispatch view carries. The events dispinterface carries only
    // FDISPATCHABLE, and the coclass only FCANCREATE.
    constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    struct Expected {
        const char* name;
        const GUID& guid;
        TYPEKIND kind; // a dual interface shows as its dispinterface
        WORD flags;
        const char* help;
    } expected[] = {
        {"tagLXVY_RESULT", GUID_tagLXVY_RESULT, TKIND_ENUM, 0, ""},
        {"tagLXVY_SCAN_RESULT", GUID_tagLXVY_SCAN_RESULT, TKIND_ENUM, 0, ""},
        {"tagLXVY_EVENT", GUID_tagLXVY_EVENT, TKIND_ENUM, 0, ""},
        {"tagLXVY_PROGRESS_CODE", GUID_tagLXVY_PROGRESS_CODE, TKIND_ENUM, 0, ""},
        {"tagLXVY_SCAN_STATUS", GUID_tagLXVY_SCAN_STATUS, TKIND_ENUM, 0, ""},
        {"tagLXVY_UPDATE_STATUS", GUID_tagLXVY_UPDATE_STATUS, TKIND_ENUM, 0, ""},
        {"ILXVyProduct", IID_ILXVyProduct, TKIND_DISPATCH, kDual, "ILXVyProduct Interface"},
        {"ILXVyProductList", IID_ILXVyProductList, TKIND_DISPATCH, kDual, "ILXVyProductList Interface"},
        {"ILXVyUpdate", IID_ILXVyUpdate, TKIND_DISPATCH, kDual, "ILXVyUpdate Interface"},
        {"ILXVyUpdateList", IID_ILXVyUpdateList, TKIND_DISPATCH, kDual, "ILXVyUpdateList Interface"},
        {"ILXVyUrl", IID_ILXVyUrl, TKIND_DISPATCH, kDual, "ILXVyUrl Interface"},
        {"ILXVyUrlList", IID_ILXVyUrlList, TKIND_DISPATCH, kDual, "ILXVyUrlList Interface"},
        {"ILXVeyra", IID_ILXVeyra, TKIND_DISPATCH, kDual, "ILXVeyra Interface"},
        {"_ILXVeyraEvents", DIID__ILXVeyraEvents, TKIND_DISPATCH, TYPEFLAG_FDISPATCHABLE,
         "_ILXVeyraEvents Interface"},
        {"LXVeyra", CLSID_LXVeyra, TKIND_COCLASS, TYPEFLAG_FCANCREATE, "Ulmat PC Ostara Veyra Class"},
    };
    // An exact count, so an added or removed type fails here before the loop indexes expected by
    // position.
    ASSERT_EQ(library->GetTypeInfoCount(), std::size(expected));
    for (UINT i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        // GetDocumentation by index names the i-th type. The six enums have an empty help string.
        ASSERT_EQ(library->GetDocumentation(static_cast<INT>(i), &name, &help, nullptr, nullptr), S_OK);
        EXPECT_EQ(Text(name), e.name) << i;
        EXPECT_EQ(Text(help), e.help) << e.name;
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfo(i, info.put()), S_OK);
        TYPEATTR* type = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
        EXPECT_EQ(type->guid, e.guid) << e.name;
        EXPECT_EQ(type->typekind, e.kind) << e.name;
        EXPECT_EQ(type->wTypeFlags, e.flags) << e.name;
        // Frees what GetTypeAttr allocated. Each type's attributes are released before the next
        // one is read.
        info->ReleaseTypeAttr(type);
    }
}

TEST_F(TypeInformation, MembersByNameIgnoringCaseWithTheirIdsKindsAndHelp) {
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_LXVYCTLLib, 1, 0, 0, library.put()), S_OK);
    struct Member {
        const GUID& type;
        const char16_t* lookup; // as script may spell it
        const char* name;
        DISPID id;
        INVOKEKIND kind; // of the member's first description
        WORD flags;
        SHORT params;
        const char* help;
    } members[] = {
        {IID_ILXVeyra, u"serverurl", "ServerURL", 1, INVOKE_PROPERTYGET, 0, 0, "property ServerURL"},
        {IID_ILXVeyra, u"DATADIRECTORY", "DataDirectory", 2, INVOKE_PROPERTYGET, 0, 0,
         "property DataDirectory"},
        {IID_ILXVeyra, u"ProductList", "ProductList", 3, INVOKE_PROPERTYGET, 0, 0, "property ProductList"},
        {IID_ILXVeyra, u"PreviousScanAvailable", "PreviousScanAvailable", 4, INVOKE_PROPERTYGET, 0, 0,
         "property PreviousScanAvailable"},
        {IID_ILXVeyra, u"PreviousScanDate", "PreviousScanDate", 5, INVOKE_PROPERTYGET, 0, 0,
         "property PreviousScanDate"},
        {IID_ILXVeyra, u"scan", "Scan", 6, INVOKE_FUNC, 0, 1, "method Scan"},
        {IID_ILXVeyra, u"StopExecution", "StopExecution", 7, INVOKE_FUNC, 0, 1, "method StopExecution"},
        {IID_ILXVeyra, u"FindUpdates", "FindUpdates", 8, INVOKE_FUNC, 0, 0, "method FindUpdates"},
        {IID_ILXVeyra, u"Language", "Language", 9, INVOKE_PROPERTYGET, 0, 0, "property Language"},
        {IID_ILXVeyra, u"IsVersionCompatible", "IsVersionCompatible", 10, INVOKE_FUNC, 0, 3,
         "method IsVersionCompatible"},
        {IID_ILXVeyra, u"Status", "Status", 11, INVOKE_PROPERTYGET, 0, 0, "property Status"},
        {IID_ILXVeyra, u"AreProductsSupported", "AreProductsSupported", 12, INVOKE_FUNC, 0, 1,
         "method AreProductsSupported"},
        {IID_ILXVeyra, u"productsdb", "ProductsDB", 13, INVOKE_PROPERTYPUT, 0, 1, "property ProductsDB"},
        {IID_ILXVyProductList, u"_newenum", "_NewEnum", DISPID_NEWENUM, INVOKE_PROPERTYGET,
         FUNCFLAG_FRESTRICTED, 0, "property _NewEnum"},
        {IID_ILXVyProductList, u"ItemByIndex", "ItemByIndex", 10, INVOKE_FUNC, 0, 1, "property ItemByIndex"},
        {IID_ILXVyProductList, u"Item", "Item", DISPID_VALUE, INVOKE_PROPERTYGET, 0, 1, "property Item"},
        {IID_ILXVyProduct, u"FindUpdate", "FindUpdate", 10, INVOKE_FUNC, 0, 1, "method FindUpdate"},
        {IID_ILXVyUrl, u"LastModifiedDate", "LastModifiedDate", 4, INVOKE_PROPERTYGET, 0, 0,
         "property LastModifiedDate"},
        {DIID__ILXVeyraEvents, u"onscanning", "OnScanning", 1, INVOKE_FUNC, 0, 1, "method OnScanning"},
        {DIID__ILXVeyraEvents, u"OnLoadingScanResult", "OnLoadingScanResult", 2, INVOKE_FUNC, 0, 0,
         "method OnLoadingScanResult"},
        {DIID__ILXVeyraEvents, u"OnProgress", "OnProgress", 8, INVOKE_FUNC, 0, 2, "method OnProgress"},
        {DIID__ILXVeyraEvents, u"OnUpdateAvailable", "OnUpdateAvailable", 9, INVOKE_FUNC, 0, 1,
         "method OnUpdateAvailable"},
    };
    for (const Member& m : members) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfoOfGuid(m.type, info.put()), S_OK);
        // Seeded with a value no member uses, so a lookup that succeeds without writing the id
        // shows as a wrong id.
        DISPID id = 12345;
        LPOLESTR names[] = {const_cast<LPOLESTR>(m.lookup)};
        ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK) << m.name;
        EXPECT_EQ(id, m.id) << m.name;
        BSTR name = nullptr, help = nullptr;
        // Documentation looked up by id returns the name in its declared case, so the lookup
        // "serverurl" must come back as "ServerURL".
        ASSERT_EQ(info->GetDocumentation(id, &name, &help, nullptr, nullptr), S_OK) << m.name;
        EXPECT_EQ(Text(name), m.name);
        EXPECT_EQ(Text(help), m.help) << m.name;
        TYPEATTR* type = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
        bool found = false;
        // A property's get and put share one memid in separate FUNCDESCs. The loop stops at the
        // first match, which is why kind is the kind of the first description: ServerURL's is
        // PROPERTYGET, ProductsDB's is PROPERTYPUT.
        for (UINT i = 0; i < type->cFuncs && !found; ++i) {
            FUNCDESC* func = nullptr;
            ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
            if (func->memid == m.id) {
                found = true;
                EXPECT_EQ(func->invkind, m.kind) << m.name;
                EXPECT_EQ(func->wFuncFlags, m.flags) << m.name;
                // Parameters as script passes them: the dispatch view leaves out the [retval].
                EXPECT_EQ(func->cParams, m.params) << m.name;
            }
            // Released for every description read, matched or not.
            info->ReleaseFuncDesc(func);
        }
        info->ReleaseTypeAttr(type);
        EXPECT_TRUE(found) << m.name;
    }
}

TEST_F(TypeInformation, InvokeAnswersAsDispInvokeDoes) {
    ComPtr<ILXVeyra> control;
    CreateSited(control);
    // An ASSERT inside CreateSited returns only from the helper, so this check is what ends the
    // test when creation failed.
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<veyra::host::Value> args; // in DISPPARAMS' order, last argument first
        bool put;
        bool otherIid;
        HRESULT expected;
        UINT argError; // when the expected result names an argument
        HRESULT exception;
    };
    using veyra::host::Value;
    // Worked cases: DISPID 10 takes three parameters, so a single argument gives
    // DISP_E_BADPARAMCOUNT. Because args run last argument first, the "x" in the middle is
    // argument index 1. The text "15" stands last, so it is the first argument and is coerced to a
    // number. DISPID 7 succeeds with its optional argument left out. A riid other than IID_NULL
    // gives DISP_E_UNKNOWNINTERFACE.
    const std::vector<Case> cases = {
        {"unknown member", 99, DISPATCH_METHOD, {}, false, false, DISP_E_MEMBERNOTFOUND, 0, S_OK},
        {"a method as a property",
         6,
         DISPATCH_PROPERTYGET,
         {Value::Bool(false)},
         false,
         false,
         DISP_E_MEMBERNOTFOUND,
         0,
         S_OK},
        {"too few arguments",
         10,
         DISPATCH_METHOD,
         {Value::Short(0)},
         false,
         false,
         DISP_E_BADPARAMCOUNT,
         0,
         S_OK},
        {"an argument of no number",
         10,
         DISPATCH_METHOD,
         {Value::Short(0), Value::Text("x"), Value::Short(0)},
         false,
         false,
         DISP_E_TYPEMISMATCH,
         1,
         S_OK},
        {"another interface", 9, DISPATCH_PROPERTYGET, {}, false, true, DISP_E_UNKNOWNINTERFACE, 0, S_OK},
        {"the member's own failure",
         1,
         DISPATCH_PROPERTYPUT,
         {Value::Text("")},
         true,
         false,
         DISP_E_EXCEPTION,
         0,
         E_INVALIDARG},
        {"an optional argument left out", 7, DISPATCH_METHOD, {}, false, false, S_OK, 0, S_OK},
        {"a number passed as text",
         10,
         DISPATCH_METHOD,
         {Value::Text("15"), Value::Short(0), Value::Short(1)},
         false,
         false,
         S_OK,
         0,
         S_OK},
    };
    for (const Case& c : cases) {
        std::vector<VARIANTARG> args;
        for (const auto& a : c.args)
            args.push_back(a.get());
        // A property put marks its value with the single named argument DISPID_PROPERTYPUT, which
        // is how DISPPARAMS tells the right-hand side apart.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {args.data(), c.put ? &named : nullptr, static_cast<UINT>(args.size()),
                             c.put ? 1u : 0u};
        Value result;
        EXCEPINFO exception = {};
        // Seeded so an index Invoke never wrote is caught. It is compared only for the two results
        // that name an argument.
        UINT argError = 77;
        HRESULT hr = control->Invoke(c.id, c.otherIid ? IID_ILXVeyra : IID_NULL, LOCALE_USER_DEFAULT, c.flags,
                                     &params, result.put(), &exception, &argError);
        EXPECT_EQ(hr, c.expected) << c.what;
        if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) {
            EXPECT_EQ(argError, c.argError) << c.what;
        }
        // When the member itself fails, Invoke reports DISP_E_EXCEPTION and carries the member's
        // own HRESULT, here E_INVALIDARG, in scode.
        if (hr == DISP_E_EXCEPTION) {
            EXPECT_EQ(exception.scode, c.exception) << c.what;
        }
        // SysFreeString accepts null, so all three strings can be freed each round whether or not
        // Invoke filled EXCEPINFO.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
}

} // namespace
