#include <windows.h>
#include <oleidl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_fixture.h"
#include "fake_page.h"

namespace {

using veyra::com::ComPtr;
using veyra::test::FakePage;

const char kPage[] = "https://update.teskar.example/scan/index.html";

enum class Opener { kNone, kUnreadable };

struct Site {
    const char* what;
    bool browser;
    std::string page;
    std::string moniker;
    std::vector<std::string> windows; // the page's top window, then its opener, and so on
    Opener lastOpener;
    bool allowed;
};

std::vector<std::string> Chain(size_t length) {
    return std::vector<std::string>(length, "https://www.teskar.example/");
}

bool Scriptable(ILXVeyra* control) {
    LXVY_SCAN_STATUS status;
    HRESULT hr = control->get_Status(&status);
    EXPECT_TRUE(hr == S_OK || hr == E_ACCESSDENIED) << std::hex << hr;
    return hr == S_OK;
}

using Gate = veyra::test::ControlTest;

TEST_F(Gate, OnlyPagesOfListedOriginsScriptTheControl) {
    const std::vector<Site> sites = {
        {"a host program, no browser", false, "", "", {}, Opener::kNone, true},
        {"page and moniker on a listed origin", true, kPage, kPage, {kPage}, Opener::kNone, true},
        {"another host",
         true,
         "https://evil.example/",
         "https://evil.example/",
         {"https://evil.example/"},
         Opener::kNone,
         false},
        {"a subdomain of a listed host",
         true,
         "https://a.update.teskar.example/",
         "https://a.update.teskar.example/",
         {"https://a.update.teskar.example/"},
         Opener::kNone,
         false},
        {"http for https",
         true,
         "http://update.teskar.example/",
         "http://update.teskar.example/",
         {"http://update.teskar.example/"},
         Opener::kNone,
         false},
        {"another port",
         true,
         "https://update.teskar.example:8443/",
         "https://update.teskar.example:8443/",
         {"https://update.teskar.example:8443/"},
         Opener::kNone,
         false},
        {"user information",
         true,
         "https://x@update.teskar.example/",
         "https://x@update.teskar.example/",
         {kPage},
         Opener::kNone,
         false},
        {"moniker on another listed origin",
         true,
         kPage,
         "https://www.teskar.example/",
         {kPage},
         Opener::kNone,
         false},
        {"the port written out",
         true,
         "https://update.teskar.example:443/a",
         kPage,
         {kPage},
         Opener::kNone,
         true},
        {"opened by an outside page",
         true,
         kPage,
         kPage,
         {kPage, "https://evil.example/"},
         Opener::kNone,
         false},
        {"an opener that cannot be read", true, kPage, kPage, {kPage}, Opener::kUnreadable, false},
        {"a chain of 255 windows", true, kPage, kPage, Chain(255), Opener::kNone, true},
        {"a chain of 256 windows", true, kPage, kPage, Chain(256), Opener::kNone, false},
        {"no document window", true, kPage, kPage, {}, Opener::kNone, false},
    };
    for (const Site& s : sites) {
        FakePage page(s.page, s.windows);
        if (s.lastOpener == Opener::kUnreadable)
            page.Window(s.windows.size() - 1)->SetFailure("opener", E_ACCESSDENIED);
        ComPtr<veyra::host::Site> site;
        site.Reset(veyra::host::Site::Create(s.browser ? page.Browser() : nullptr, s.moniker));
        ComPtr<ILXVeyra> control;
        CreateSited(control, site.get());
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Scriptable(control.get()), s.allowed) << s.what;
    }
}

TEST_F(Gate, TheSettingReplacesTheListedOrigins) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\teskar inc\\veyra\\application", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char kList[] = "http://intranet.example:8080\0https://other.example\0";
    ASSERT_EQ(RegSetValueExA(key, "AllowedSiteDomains", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kList),
                             sizeof kList),
              ERROR_SUCCESS);
    RegCloseKey(key);
    for (auto [address, allowed] : {std::pair{"http://intranet.example:8080/page", true},
                                    std::pair{"https://other.example/", true}, std::pair{kPage, false}}) {
        FakePage page(address, {address});
        ComPtr<veyra::host::Site> site;
        site.Reset(veyra::host::Site::Create(page.Browser(), address));
        ComPtr<ILXVeyra> control;
        CreateSited(control, site.get());
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Scriptable(control.get()), allowed) << address;
    }
}

TEST_F(Gate, ADeniedControlAnswersNothingAndChangesNothing) {
    FakePage page("https://evil.example/", {"https://evil.example/"});
    ComPtr<veyra::host::Site> site;
    site.Reset(veyra::host::Site::Create(page.Browser(), "https://evil.example/"));
    ComPtr<ILXVeyra> control;
    CreateSited(control, site.get());
    ASSERT_FALSE(HasFatalFailure());

    BSTR text = nullptr;
    VARIANT_BOOL flag = 1;
    DATE date = 1;
    LXVY_RESULT result = LXVY_NOT_ENOUGH_MEMORY;
    LXVY_SCAN_STATUS status = SS_FINDING_UPDATES;
    ComPtr<ILXVyProductList> list;
    veyra::host::Value url = veyra::host::Value::Text("http://a.example/");
    BSTR value = url.get().bstrVal;
    ComPtr<veyra::test::FakeObject> filter;
    filter.Reset(veyra::test::FakeObject::Create());
    const HRESULT answers[] = {
        control->get_ServerURL(&text),
        control->put_ServerURL(value),
        control->get_DataDirectory(&text),
        control->put_DataDirectory(value),
        control->get_ProductList(list.put()),
        control->get_PreviousScanAvailable(&flag),
        control->get_PreviousScanDate(&date),
        control->Scan(VARIANT_FALSE, &result),
        control->StopExecution(VARIANT_FALSE, &result),
        control->FindUpdates(&result),
        control->get_Language(&text),
        control->put_Language(value),
        control->IsVersionCompatible(1, 0, 0, &flag),
        control->get_Status(&status),
        control->AreProductsSupported(filter.get(), &result),
    };
    for (size_t i = 0; i < std::size(answers); ++i)
        EXPECT_EQ(answers[i], E_ACCESSDENIED) << "member " << i;
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(date, 1);
    EXPECT_EQ(result, LXVY_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(status, SS_FINDING_UPDATES);
    EXPECT_EQ(control->put_ProductsDB(value), E_INVALIDARG); // checked, though not gated: a path is no name
    veyra::host::Value name = veyra::host::Value::Text("other.db");
    EXPECT_EQ(control->put_ProductsDB(name.get().bstrVal), S_OK);

    // The gate is decided once: a later site does not open it.
    ComPtr<IOleObject> ole;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    ComPtr<veyra::host::Site> trusted;
    trusted.Reset(veyra::host::Site::Create());
    ASSERT_EQ(ole->SetClientSite(trusted.get()), S_OK);
    EXPECT_FALSE(Scriptable(control.get()));
}

} // namespace
