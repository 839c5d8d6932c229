#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>

#include <gtest/gtest.h>

#include "control_fixture.h"
#include "fake_page.h"

namespace {

using veyra::com::ComPtr;
using veyra::host::Value;

const char kDataFolder[] = "C:\\WINNT\\ulbin\\vy\\vydata";

std::string Text(BSTR text) {
    std::string out;
    for (UINT i = 0; i < SysStringLen(text); ++i)
        out += static_cast<char>(text[i]);
    SysFreeString(text);
    return out;
}

class Members : public veyra::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        CreateSited(control);
    }
    void TearDown() override {
        control.Reset();
        ControlTest::TearDown();
    }
    ComPtr<ILXVeyra> control;
};

TEST_F(Members, AFreshControl) {
    BSTR text = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(control->get_ServerURL(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(control->get_Language(&text), S_OK);
    EXPECT_EQ(Text(text), "0409");
    ASSERT_EQ(control->get_DataDirectory(&text), S_OK);
    EXPECT_EQ(Text(text), kDataFolder);
    // Made by the first operation that writes into it: creating the control leaves the Windows folder.
    EXPECT_FALSE(std::filesystem::exists(machine.HostPath(kDataFolder)));
    LXVY_SCAN_STATUS status;
    ASSERT_EQ(control->get_Status(&status), S_OK);
    EXPECT_EQ(status, SS_NO_SCAN_IN_PROGRESS);
    ComPtr<ILXVyProductList> list;
    ASSERT_EQ(control->get_ProductList(list.put()), S_OK);
    EXPECT_EQ(list.get(), nullptr);
    VARIANT_BOOL available = VARIANT_TRUE;
    DATE date = 1;
    ASSERT_EQ(control->get_PreviousScanAvailable(&available), S_OK);
    ASSERT_EQ(control->get_PreviousScanDate(&date), S_OK);
    EXPECT_EQ(available, VARIANT_FALSE);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(control->get_Status(nullptr), E_POINTER);
}

TEST_F(Members, IsVersionCompatible) {
    struct Case {
        SHORT major, minor, build;
        bool compatible;
    } cases[] = {{1, 0, 15, true},  {1, 0, 0, true},  {0, 0, 99, true}, {0, 0, 7, true}, {-1, -5, 400, true},
                 {1, 0, 16, false}, {1, 1, 0, false}, {0, 5, 0, false}, {2, 0, 0, false}};
    for (const Case& c : cases) {
        VARIANT_BOOL result = 7;
        ASSERT_EQ(control->IsVersionCompatible(c.major, c.minor, c.build, &result), S_OK);
        EXPECT_EQ(result, c.compatible ? VARIANT_TRUE : VARIANT_FALSE)
            << c.major << "." << c.minor << "." << c.build;
    }
}

TEST_F(Members, TextPropertiesRefuseWhatThePageCannotMean) {
    using Put = HRESULT (STDMETHODCALLTYPE ILXVeyra::*)(BSTR);
    using Get = HRESULT (STDMETHODCALLTYPE ILXVeyra::*)(BSTR*);
    struct Property {
        const char* name;
        Put put;
        Get get;
        size_t maxLength;
    } properties[] = {
        {"ServerURL", &ILXVeyra::put_ServerURL, &ILXVeyra::get_ServerURL, 2083},
        {"DataDirectory", &ILXVeyra::put_DataDirectory, &ILXVeyra::get_DataDirectory, 259},
        {"Language", &ILXVeyra::put_Language, &ILXVeyra::get_Language, 2083},
    };
    for (const Property& p : properties) {
        Value good = Value::Text("C:\\kept");
        ASSERT_EQ((control.get()->*p.put)(good.get().bstrVal), S_OK) << p.name;
        const std::u16string refused[] = {u"", std::u16string(u"a\0b", 3), u"\u4e00",
                                          std::u16string(p.maxLength + 1, u'x')};
        EXPECT_EQ((control.get()->*p.put)(nullptr), E_INVALIDARG) << p.name;
        for (const auto& text : refused) {
            Value v = Value::Text16(text);
            EXPECT_EQ((control.get()->*p.put)(v.get().bstrVal), E_INVALIDARG) << p.name << " " << text.size();
        }
        Value longest = Value::Text16(std::u16string(p.maxLength, u'x'));
        EXPECT_EQ((control.get()->*p.put)(longest.get().bstrVal), S_OK) << p.name;
        BSTR text = nullptr;
        ASSERT_EQ((control.get()->*p.get)(&text), S_OK);
        EXPECT_EQ(SysStringLen(text), p.maxLength) << p.name;
        SysFreeString(text);
        Value latin = Value::Text16(u"caf\u00e9"); // in the machine's code page
        EXPECT_EQ((control.get()->*p.put)(latin.get().bstrVal), S_OK) << p.name;
    }
}

TEST_F(Members, ProductsDbTakesOnlyAFileNameOfTheDataFolder) {
    struct Case {
        std::u16string name;
        HRESULT expected;
    } cases[] = {
        {u"products.db", S_OK},
        {u"other catalogue.db", S_OK},
        {std::u16string(263, u'p'), S_OK},
        {std::u16string(264, u'p'), E_INVALIDARG},
        {u"..\\..\\x", E_INVALIDARG},
        {u"..", E_INVALIDARG},
        {u"sub\\products.db", E_INVALIDARG},
        {u"sub/products.db", E_INVALIDARG},
        {u"C:products.db", E_INVALIDARG},
        {u"products.db:stream", E_INVALIDARG},
        {u"products.db.", E_INVALIDARG},
        {u"line\nbreak", E_INVALIDARG},
        {std::u16string(u"a\0b", 3), E_INVALIDARG},
        {u"", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Value v = Value::Text16(c.name);
        EXPECT_EQ(control->put_ProductsDB(v.get().bstrVal), c.expected) << c.name.size();
    }
    EXPECT_EQ(control->put_ProductsDB(nullptr), E_POINTER);
}

TEST_F(Members, PreviousScanFollowsTheDataFolder) {
    machine.WriteFile("C:\\Scans\\scan.db", "an image");
    machine.MakeFolder("C:\\Empty");
    struct Step {
        const char* folder;
        bool available;
    } steps[] = {{"C:\\Scans", true}, {"C:\\Empty", false}, {"C:\\Scans", true}, {"C:\\Missing", false}};
    for (const Step& s : steps) {
        Value folder = Value::Text(s.folder);
        ASSERT_EQ(control->put_DataDirectory(folder.get().bstrVal), S_OK);
        VARIANT_BOOL available = 7;
        DATE date = -1;
        ASSERT_EQ(control->get_PreviousScanAvailable(&available), S_OK);
        ASSERT_EQ(control->get_PreviousScanDate(&date), S_OK);
        EXPECT_EQ(available, s.available ? VARIANT_TRUE : VARIANT_FALSE) << s.folder;
        EXPECT_EQ(date > 0, s.available) << s.folder;
    }
}

TEST_F(Members, ANewControlSeesAScanImageOfTheDefaultFolder) {
    machine.WriteFile(std::string(kDataFolder) + "\\scan.db", "an image");
    ComPtr<ILXVeyra> other;
    CreateSited(other);
    ASSERT_FALSE(HasFatalFailure());
    VARIANT_BOOL available = VARIANT_FALSE;
    ASSERT_EQ(other->get_PreviousScanAvailable(&available), S_OK);
    EXPECT_EQ(available, VARIANT_TRUE);
}

TEST_F(Members, OperationsWhileIdle) {
    LXVY_RESULT result = LXVY_NOT_ENOUGH_MEMORY;
    EXPECT_EQ(control->StopExecution(VARIANT_FALSE, &result), S_OK);
    EXPECT_EQ(result, LXVY_NOERROR);
    EXPECT_EQ(control->StopExecution(VARIANT_TRUE, nullptr), E_POINTER);
    // A scan starts; while it runs, no other operation does and the running one goes on.
    EXPECT_EQ(control->Scan(VARIANT_TRUE, &result), S_OK);
    EXPECT_EQ(result, LXVY_NOERROR);
    LXVY_SCAN_STATUS status;
    ASSERT_EQ(control->get_Status(&status), S_OK);
    EXPECT_EQ(status, SS_SCANNING_PRODUCTS);
    EXPECT_EQ(control->Scan(VARIANT_FALSE, &result), S_OK);
    EXPECT_EQ(result, LXVY_ERROR);
    result = LXVY_NOERROR;
    EXPECT_EQ(control->FindUpdates(&result), S_OK);
    EXPECT_EQ(result, LXVY_ERROR);
    EXPECT_EQ(control->AreProductsSupported(nullptr, &result), E_POINTER);
    EXPECT_EQ(control->StopExecution(VARIANT_FALSE, &result), S_OK);
    ASSERT_EQ(control->get_Status(&status), S_OK);
    EXPECT_EQ(status, SS_NO_SCAN_IN_PROGRESS);
    // After the stop a search needs a new scan; a filter without the filter's interface starts nothing.
    EXPECT_EQ(control->FindUpdates(&result), S_OK);
    EXPECT_EQ(result, LXVY_ERROR);
    ComPtr<veyra::test::FakeObject> filter;
    filter.Reset(veyra::test::FakeObject::Create());
    result = LXVY_NOERROR;
    EXPECT_EQ(control->AreProductsSupported(filter.get(), &result), S_OK);
    EXPECT_EQ(result, LXVY_ERROR);
    ASSERT_EQ(control->get_Status(&status), S_OK);
    EXPECT_EQ(status, SS_NO_SCAN_IN_PROGRESS);
}

TEST_F(Members, TheOtherInterfacesErrorCodes) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_ILXVeyra, point.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__ILXVeyraEvents, point.put()), S_OK);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(found[0], point.get());
    found[0]->Release();

    DWORD cookie = 5;
    ComPtr<veyra::test::FakeObject> plain; // IDispatch, but not the events' interface
    plain.Reset(veyra::test::FakeObject::Create());
    EXPECT_EQ(point->Advise(plain.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    ComPtr<veyra::host::EventSink> sink;
    sink.Reset(veyra::host::EventSink::Create(DIID__ILXVeyraEvents));
    ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);

    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, classInfo.put_void()), S_OK);
    GUID guid = IID_ILXVeyra;
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
    EXPECT_EQ(guid, DIID__ILXVeyraEvents);
    EXPECT_EQ(classInfo->GetGUID(2, &guid), E_FAIL);
    EXPECT_EQ(guid, GUID_NULL);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(classInfo->GetClassInfo(coclass.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_LXVeyra);
    coclass->ReleaseTypeAttr(attr);

    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(control->QueryInterface(IID_IObjectSafety, safety.put_void()), S_OK);
    DWORD supported = 0, enabled = 9;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA});
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IClassFactory, 1, 1), E_NOINTERFACE);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER});

    ComPtr<IOleObject> ole;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    ComPtr<IMoniker> moniker;
    EXPECT_EQ(ole->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, moniker.put()), E_NOTIMPL);
    EXPECT_EQ(moniker.get(), nullptr);
    DWORD misc = 5;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), E_NOTIMPL);
    EXPECT_EQ(misc, 0u);
    EXPECT_EQ(ole->SetHostNames(u"host", nullptr), S_OK);
    ComPtr<IOleClientSite> site;
    EXPECT_EQ(ole->GetClientSite(site.put()), S_OK);
    ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(ole->GetClientSite(site.put()), E_NOINTERFACE);
    EXPECT_EQ(site.get(), nullptr);
}

} // namespace
