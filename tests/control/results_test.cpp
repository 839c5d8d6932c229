#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "result_objects.h"
#include "result_records.h"
#include "test_machine.h"

namespace {

using namespace veyra::control;
namespace records = veyra::test::records;
namespace com = veyra::com;
using records::AddFile;
using records::NewUpdate;

constexpr LONG kLongMin = std::numeric_limits<LONG>::min();
constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
constexpr ULONG kUlongMax = std::numeric_limits<ULONG>::max();
constexpr char kDataDir[] = "C:\\data";
constexpr char kServerDir[] = "C:\\server";
constexpr DWORD kNoSystem = 1; // a systems mask that admits Windows 95 only: never the test machine

SYSTEMTIME Day(WORD year, WORD month, WORD day) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    return t;
}

// Downloads by copying from the test's server folder, and lets a test act while one runs.
class FakeDownload final : public veyra::update::Downloader {
public:
    veyra::update::Result Download(const std::string& source, const std::string& target, HANDLE cancel,
                                   unsigned long long,
                                   const std::function<void(LONG, LONG)>&) const override {
        sources.push_back(source);
        targets.push_back(target);
        if (during) during(cancel);
        if (fails) return {veyra::update::Outcome::Unreachable, "the server answered HTTP 404"};
        // The product folder is the address's second-last part.
        size_t end = source.rfind('/');
        size_t start = source.rfind('/', end - 1) + 1;
        std::string from =
            std::string(kServerDir) + "\\" + source.substr(start, end - start) + "\\updates.db";
        if (!CopyFileA(from.c_str(), target.c_str(), FALSE))
            return {veyra::update::Outcome::Failed, "no file"};
        return {veyra::update::Outcome::Done, {}};
    }
    mutable std::vector<std::string> sources, targets;
    std::function<void(HANDLE)> during;
    bool fails = false;
};

class Results : public ::testing::Test {
protected:
    void SetUp() override {
        m_locks = Server().LockCount();
        download = std::make_shared<FakeDownload>();
        ASSERT_TRUE(CreateDirectoryA(kDataDir, nullptr));
        ASSERT_TRUE(CreateDirectoryA(kServerDir, nullptr));
        database = records::NewDatabase();
        list.Reset(ProductListObject::Create(Context("http://srv/upd")));
        ASSERT_NE(list.get(), nullptr);
    }
    void TearDown() override {
        for (ILXVyProduct* p : owned)
            if (p) p->Release();
        owned.clear();
        list.put();
        database.reset();
        EXPECT_EQ(Server().LockCount(), m_locks) << "a result object was not released";
    }

    std::shared_ptr<const ResultContext> Context(const std::string& base) {
        auto c = std::make_shared<ResultContext>();
        c->dataDirectory = kDataDir;
        c->updatesBaseUrl = base;
        c->language = "0407";
        c->download = download;
        return c;
    }
    tkProduct* NewProduct(const char* name, WORD id, const char* location = nullptr) {
        return records::NewProduct(database.get(), name, id, location);
    }
    void Serve(WORD productId, std::vector<tkUpdate*> updates) {
        ASSERT_TRUE(records::Serve(kServerDir, productId, updates));
    }
    ILXVyProduct* Add(tkProduct* p, bool supported = true) {
        ILXVyProduct* added = nullptr;
        EXPECT_EQ(list->AddProduct(database, p, supported, &added), S_OK);
        owned.push_back(added);
        return added;
    }

    veyra::test::TestMachine machine;
    std::shared_ptr<FakeDownload> download;
    std::shared_ptr<tkProductsDB> database;
    com::ComPtr<ProductListObject> list;
    std::vector<ILXVyProduct*> owned;

private:
    LONG m_locks = 0;
};

std::u16string Text(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : u"(null)";
    SysFreeString(b);
    return s;
}

std::u16string NameOf(ILXVyProduct* p) {
    if (!p) return u"(none)";
    BSTR name = nullptr;
    p->get_Name(&name);
    p->Release();
    return Text(name);
}

std::u16string NameOf(ILXVyUpdate* u) {
    if (!u) return u"(none)";
    BSTR name = nullptr;
    u->get_Name(&name);
    u->Release();
    return Text(name);
}

std::u16string NameOf(ILXVyUrl* u) {
    if (!u) return u"(none)";
    BSTR name = nullptr;
    u->get_Location(&name);
    u->Release();
    return Text(name);
}

// A property read through IDispatch, as script reads it.
HRESULT DispGet(IDispatch* object, const char16_t* name, std::vector<VARIANT> args, VARIANT* result) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr))
        return hr;
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VariantInit(result);
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params,
                          result, nullptr, nullptr);
}

VARIANT I4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_I4;
    V_I4(&x) = v;
    return x;
}

VARIANT Str(BSTR b) {
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BSTR;
    V_BSTR(&x) = b;
    return x;
}

TEST_F(Results, ListsAndTheirKeys) {
    Add(NewProduct("Beta", 20));
    Add(NewProduct("Alpha", 10));
    Add(NewProduct("Gamma", 30));
    // Two products of one name: the later one stays.
    Add(NewProduct("Gamma", 31));

    tkProduct* withUpdates = NewProduct("Delta", 40);
    Serve(40, {NewUpdate("Fix B", 2), NewUpdate("Fix A", 1)});
    ILXVyProduct* delta = Add(withUpdates);
    LONG found = 0;
    ASSERT_EQ(delta->FindUpdate(0, &found), S_OK);
    ASSERT_EQ(found, 2);
    com::ComPtr<ILXVyUpdateList> updates;
    ASSERT_EQ(delta->get_UpdateList(updates.put()), S_OK);
    ASSERT_NE(updates.get(), nullptr);

    // One update with two files of two addresses each.
    com::ComPtr<UpdateListObject> own;
    own.Reset(UpdateListObject::Create(database));
    tkUpdate* u = NewUpdate("Files", 7);
    AddFile(u, {"http://a/1", "http://a/2"});
    AddFile(u, {"http://b/1", "HTTP://A/2"});
    ASSERT_EQ(own->AddUpdate(u), S_OK);
    com::ComPtr<ILXVyUpdate> filesUpdate;
    ASSERT_EQ(own->ItemByIndex(1, filesUpdate.put()), S_OK);
    com::ComPtr<ILXVyUrlList> urls;
    ASSERT_EQ(filesUpdate->get_UrlList(urls.put()), S_OK);
    com::ComPtr<UpdateListObject> empty;
    empty.Reset(UpdateListObject::Create(database));

    BSTR alpha = SysAllocString(u"Alpha"), lower = SysAllocString(u"alpha"), fixA = SysAllocString(u"Fix A"),
         none = SysAllocString(u"none"), address = SysAllocString(u"http://A/2");
    VARIANT byRefText, byRefNumber, inner = I4(31), real, empty_;
    VariantInit(&byRefText);
    V_VT(&byRefText) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&byRefText) = &alpha;
    VariantInit(&byRefNumber);
    V_VT(&byRefNumber) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byRefNumber) = &inner;
    VariantInit(&real);
    V_VT(&real) = VT_R8;
    V_R8(&real) = 10;
    VariantInit(&empty_);

    struct Case {
        const char* what;
        std::function<std::pair<HRESULT, std::u16string>()> call;
        HRESULT hr;
        std::u16string result;
    };
    auto item = [&](VARIANT key) {
        ILXVyProduct* p = nullptr;
        HRESULT hr = list->get_Item(key, &p);
        return std::make_pair(hr, NameOf(p));
    };
    auto byIndex = [&](LONG i) {
        ILXVyProduct* p = nullptr;
        HRESULT hr = list->ItemByIndex(i, &p);
        return std::make_pair(hr, NameOf(p));
    };
    auto update = [&](VARIANT key) {
        ILXVyUpdate* p = reinterpret_cast<ILXVyUpdate*>(1);
        HRESULT hr = updates->get_Item(key, &p);
        return std::make_pair(hr, NameOf(p));
    };
    auto url = [&](VARIANT key) {
        ILXVyUrl* p = nullptr;
        HRESULT hr = urls->get_Item(key, &p);
        return std::make_pair(hr, NameOf(p));
    };
    auto count = [](auto* object) {
        LONG n = -1;
        HRESULT hr = object->get_Count(&n);
        return std::make_pair(hr, std::u16string(1, static_cast<char16_t>(u'0' + n)));
    };
    auto newEnum = [](auto* object) {
        IUnknown* e = reinterpret_cast<IUnknown*>(1);
        HRESULT hr = object->get__NewEnum(&e);
        std::u16string made = e ? u"enumerator" : u"(none)";
        if (e) e->Release();
        return std::make_pair(hr, made);
    };
    const Case cases[] = {
        {"products", [&] { return count(list.get()); }, S_OK, u"4"},
        {"exact name", [&] { return item(Str(alpha)); }, S_OK, u"Alpha"},
        {"name in another case", [&] { return item(Str(lower)); }, S_OK, u"(none)"},
        {"null name", [&] { return item(Str(nullptr)); }, S_OK, u"(none)"},
        {"name by reference", [&] { return item(byRefText); }, S_OK, u"Alpha"},
        {"id of the later Gamma", [&] { return item(I4(31)); }, S_OK, u"Gamma"},
        {"id of the replaced Gamma", [&] { return item(I4(30)); }, S_OK, u"(none)"},
        {"id in a variant by reference", [&] { return item(byRefNumber); }, S_OK, u"Gamma"},
        {"id as a double", [&] { return item(real); }, S_OK, u"(none)"},
        {"empty key", [&] { return item(empty_); }, S_OK, u"(none)"},
        {"index 0", [&] { return byIndex(0); }, S_OK, u"(none)"},
        {"index 1", [&] { return byIndex(1); }, S_OK, u"Alpha"},
        {"index of the count", [&] { return byIndex(4); }, S_OK, u"Gamma"},
        {"index past the count", [&] { return byIndex(5); }, S_OK, u"(none)"},
        {"index kLongMin", [&] { return byIndex(kLongMin); }, S_OK, u"(none)"},
        {"index kLongMax", [&] { return byIndex(kLongMax); }, S_OK, u"(none)"},
        {"update by name", [&] { return update(Str(fixA)); }, S_OK, u"Fix A"},
        {"update by id", [&] { return update(I4(2)); }, S_OK, u"Fix B"},
        {"update name not listed", [&] { return update(Str(none)); }, E_FAIL, u"(none)"},
        {"update id not listed", [&] { return update(I4(9)); }, E_FAIL, u"(none)"},
        {"update key of another type", [&] { return update(real); }, E_FAIL, u"(none)"},
        {"updates enumerator", [&] { return newEnum(updates.get()); }, S_OK, u"enumerator"},
        {"empty update list's enumerator", [&] { return newEnum(empty.get()); }, E_FAIL, u"(none)"},
        {"addresses", [&] { return count(urls.get()); }, S_OK, u"4"},
        {"address 1", [&] { return url(I4(1)); }, S_OK, u"http://a/1"},
        {"address 3", [&] { return url(I4(3)); }, S_OK, u"http://b/1"},
        {"address 5", [&] { return url(I4(5)); }, S_OK, u"(none)"},
        {"address 0", [&] { return url(I4(0)); }, S_OK, u"(none)"},
        {"address by text, the last equal ignoring case", [&] { return url(Str(address)); }, S_OK,
         u"HTTP://A/2"},
        {"address by empty text", [&] { return url(Str(nullptr)); }, S_OK, u"(none)"},
    };
    for (const Case& c : cases) {
        auto [hr, result] = c.call();
        EXPECT_EQ(hr, c.hr) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
    // The same keys as script passes them, through IDispatch.
    VARIANT result;
    ASSERT_EQ(DispGet(list.get(), u"Item", {byRefText}, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    EXPECT_EQ(NameOf(static_cast<ILXVyProduct*>(static_cast<void*>(V_DISPATCH(&result)))), u"Alpha");
    ASSERT_EQ(DispGet(list.get(), u"ItemByIndex", {I4(kLongMin)}, &result), S_OK);
    EXPECT_TRUE(V_VT(&result) == VT_EMPTY || (V_VT(&result) == VT_DISPATCH && !V_DISPATCH(&result)));
    VariantClear(&result);
    ASSERT_EQ(DispGet(list.get(), u"Count", {}, &result), S_OK);
    EXPECT_EQ(V_I4(&result), 4);
    for (BSTR b : {alpha, lower, fixA, none, address})
        SysFreeString(b);
}

TEST_F(Results, ProductUpdateAndUrlProperties) {
    machine.WriteFile("C:\\app\\app.exe", "no image");
    ILXVyProduct* product = Add(NewProduct("App", 0xFFFF, "C:\\app\\app.exe"));
    ILXVyProduct* unplaced = Add(NewProduct("Unplaced", 2));
    com::ComPtr<ProductObject> bare;
    bare.Reset(ProductObject::Create(nullptr, nullptr, US_UPDATES_NOT_REQUESTED, nullptr));

    LONG id = 0;
    EXPECT_EQ(product->get_Id(&id), S_OK);
    EXPECT_EQ(id, 0xFFFF); // unsigned 16 bits, widened
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(product->get_Version(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(product->get_Location(&text), S_OK);
    EXPECT_EQ(Text(text), u"C:\\app\\app.exe");
    EXPECT_EQ(product->get_VendorName(&text), S_OK);
    EXPECT_EQ(Text(text), u"Teskar");
    EXPECT_EQ(bare->get_Name(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(bare->get_Id(&id), S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(product->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(product->FindUpdate(0, nullptr), E_POINTER);

    // Icons: the file's own, 0 without a found file, the shell program's without a record.
    machine.WriteFile("C:\\WINNT\\explorer.exe", "no image either");
    LONG icon = -1, small = -1, shell = -1;
    EXPECT_EQ(product->get_Icon(&icon), S_OK);
    EXPECT_NE(icon, 0);
    EXPECT_EQ(product->get_SmallIcon(&small), S_OK);
    EXPECT_EQ(small, icon);
    EXPECT_EQ(unplaced->get_Icon(&icon), S_OK);
    EXPECT_EQ(icon, 0);
    EXPECT_EQ(unplaced->get_SmallIcon(&icon), S_OK);
    EXPECT_EQ(icon, 0);
    EXPECT_EQ(bare->get_Icon(&shell), S_OK);
    EXPECT_NE(shell, 0);
    EXPECT_EQ(bare->get_SmallIcon(&small), S_OK);
    EXPECT_EQ(small, shell);

    // An update's release date is its latest file date; its addresses keep it alive.
    com::ComPtr<UpdateListObject> updates;
    updates.Reset(UpdateListObject::Create(database));
    tkUpdate* u = NewUpdate("Dated", 0x8001);
    SYSTEMTIME days[] = {Day(1999, 3, 1), Day(1999, 5, 20), Day(1999, 4, 2)};
    for (int i = 0; i < 3; ++i)
        AddFile(u, {"http://x/" + std::to_string(i)}, days[i], -5, 0x80000000u);
    ASSERT_EQ(updates->AddUpdate(u), S_OK);
    ASSERT_EQ(updates->AddUpdate(NewUpdate("Undated", 3)), S_OK);
    com::ComPtr<ILXVyUpdate> dated, undated;
    ASSERT_EQ(updates->ItemByIndex(1, dated.put()), S_OK);
    ASSERT_EQ(updates->ItemByIndex(2, undated.put()), S_OK);
    DATE date = -1, expected = 0;
    SYSTEMTIME may20 = Day(1999, 5, 20);
    ASSERT_TRUE(SystemTimeToVariantTime(&may20, &expected));
    EXPECT_EQ(dated->get_ReleaseDate(&date), S_OK);
    EXPECT_EQ(date, expected);
    EXPECT_EQ(undated->get_ReleaseDate(&date), S_OK);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(dated->get_Id(&id), S_OK);
    EXPECT_EQ(id, 0x8001);
    VARIANT_BOOL automatic = VARIANT_TRUE;
    EXPECT_EQ(dated->get_AutoInstall(&automatic), S_OK);
    EXPECT_EQ(automatic, VARIANT_FALSE); // no install steps

    com::ComPtr<ILXVyUrlList> urls;
    ASSERT_EQ(dated->get_UrlList(urls.put()), S_OK);
    com::ComPtr<ILXVyUrlList> again;
    ASSERT_EQ(dated->get_UrlList(again.put()), S_OK);
    EXPECT_NE(again.get(), urls.get()); // a new list at every call
    com::ComPtr<ILXVyUrl> second;
    ASSERT_EQ(urls->get_Item(I4(2), second.put()), S_OK);
    dated.put();
    updates.put(); // the URL still shows its update's record
    EXPECT_EQ(second->get_LastModifiedDate(&date), S_OK);
    EXPECT_EQ(date, expected);
    LONG value = 0;
    EXPECT_EQ(second->get_CheckSum(&value), S_OK);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(second->get_DownloadSize(&value), S_OK);
    EXPECT_EQ(value, kLongMin);
}

TEST_F(Results, UrlListCountTellsOfANullPointer) {
    std::vector<std::string> boxes;
    veyra::platform::SetMessageBoxHandler([&](HWND, const char* text, const char* caption, UINT) {
        boxes.push_back(std::string(caption) + ": " + text);
        return IDOK;
    });
    com::ComPtr<UrlListObject> urls;
    urls.Reset(UrlListObject::Create(nullptr));
    LONG count = -1;
    EXPECT_EQ(urls->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(urls->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    veyra::platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(boxes, (std::vector<std::string>{"info: pVal is null", "info: m_pTKUpdate is null"}));
}

TEST_F(Results, VariantEnumeratorCalls) {
    Add(NewProduct("A", 1));
    Add(NewProduct("B", 2));
    Add(NewProduct("C", 3));
    com::ComPtr<IUnknown> unknown;
    ASSERT_EQ(list->get__NewEnum(unknown.put()), S_OK);
    com::ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(e.put())), S_OK);
    com::ComPtr<IEnumVARIANT> clone;

    // Each call, what it returns, how many came back and the names of what came back.
    VARIANT items[4];
    ULONG fetched = 99;
    struct Call {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT hr;
        std::u16string names; // of the items fetched; "-" when the call fetches nothing
    };
    auto next = [&](ULONG n, bool withFetched) {
        return [&, n, withFetched] { return e->Next(n, items, withFetched ? &fetched : nullptr); };
    };
    const Call calls[] = {
        {"one without a count", next(1, false), S_OK, u"A"},
        {"two", next(2, true), S_OK, u"BC"},
        {"past the end", next(1, true), S_FALSE, u""},
        {"reset", [&] { return e->Reset(); }, S_OK, u"-"},
        {"skip one", [&] { return e->Skip(1); }, S_OK, u"-"},
        {"clone", [&] { return e->Clone(clone.put()); }, S_OK, u"-"},
        {"a huge count", next(kUlongMax, true), S_FALSE, u"BC"},
        {"skip past the end", [&] { return e->Reset() == S_OK ? e->Skip(kUlongMax) : E_FAIL; }, S_FALSE,
         u"-"},
        {"after skipping past", next(1, true), S_FALSE, u""},
        {"the clone kept its place", [&] { return clone->Next(4, items, &fetched); }, S_FALSE, u"BC"},
        {"two without a count", next(2, false), E_POINTER, u"-"},
        {"no array", [&] { return e->Next(1, nullptr, &fetched); }, E_POINTER, u"-"},
        {"clone without an output", [&] { return e->Clone(nullptr); }, E_POINTER, u"-"},
    };
    for (const Call& c : calls) {
        fetched = 99;
        for (VARIANT& v : items)
            VariantInit(&v);
        EXPECT_EQ(c.call(), c.hr) << c.what;
        if (c.names == u"-") continue;
        ULONG n = fetched == 99 ? 1 : fetched;
        EXPECT_EQ(n, c.names.size()) << c.what;
        std::u16string names;
        for (ULONG i = 0; i < n && i < 4; ++i) {
            EXPECT_EQ(V_VT(&items[i]), VT_DISPATCH) << c.what;
            IDispatch* d = V_DISPATCH(&items[i]);
            d->AddRef();
            names += NameOf(static_cast<ILXVyProduct*>(static_cast<void*>(d)));
            VariantClear(&items[i]);
        }
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST_F(Results, FindUpdateKeepsTheUpdatesThatApply) {
    tkProduct* record = NewProduct("App", 12);
    // Two that apply under one name (the later stays), one that does not.
    Serve(12, {NewUpdate("Fix A", 1), NewUpdate("Fix B", 2, kNoSystem), NewUpdate("Fix A", 3)});
    ILXVyProduct* product = Add(record);
    ILXVyProduct* unsupported = Add(NewProduct("Other", 13), false);

    LONG count = -1;
    ASSERT_EQ(unsupported->FindUpdate(0, &count), S_OK);
    EXPECT_EQ(count, 0);
    LXVY_UPDATE_STATUS status = US_UPDATES_NOT_REQUESTED;
    unsupported->get_Status(&status);
    EXPECT_EQ(status, US_PRODUCT_NOT_SUPPORTED);
    EXPECT_TRUE(download->sources.empty());

    // A handle value that names nothing cancels nothing.
    ASSERT_EQ(product->FindUpdate(0x7FFFFFF0u, &count), S_OK);
    EXPECT_EQ(count, 1); // one entry per name
    product->get_Status(&status);
    EXPECT_EQ(status, US_UPDATES_AVAILABLE);
    EXPECT_EQ(records::UpdateCount(record), 0); // moved out of the record
    ASSERT_EQ(download->sources.size(), 1u);
    EXPECT_EQ(download->sources[0], "http://srv/upd/P0000012/updates.db");
    // Downloaded beside its place, and put there once read.
    EXPECT_EQ(download->targets[0].rfind("C:\\data\\P0000012\\", 0), 0u) << download->targets[0];
    EXPECT_NE(GetFileAttributesA("C:\\data\\P0000012\\updates.db"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(download->targets[0].c_str()), INVALID_FILE_ATTRIBUTES);
    com::ComPtr<ILXVyUpdateList> updates;
    ASSERT_EQ(product->get_UpdateList(updates.put()), S_OK);
    LONG id = 0;
    com::ComPtr<ILXVyUpdate> fixA;
    BSTR name = SysAllocString(u"Fix A");
    ASSERT_EQ(updates->get_Item(Str(name), fixA.put()), S_OK);
    SysFreeString(name);
    fixA->get_Id(&id);
    EXPECT_EQ(id, 3);

    // A base with a final '/' makes the same address; while the search runs the product shows no
    // list, and a second search of it, or of another object over the same record, returns at once.
    list->SetContext(Context("http://srv/upd/"));
    com::ComPtr<ProductListObject> other;
    other.Reset(ProductListObject::Create(Context("http://srv/upd/")));
    ILXVyProduct* twin = nullptr;
    ASSERT_EQ(other->AddProduct(database, record, true, &twin), S_OK);
    owned.push_back(twin);
    download->during = [&](HANDLE) {
        LXVY_UPDATE_STATUS now = US_UPDATES_NOT_REQUESTED;
        product->get_Status(&now);
        EXPECT_EQ(now, US_FINDING_UPDATES);
        ILXVyUpdateList* shown = reinterpret_cast<ILXVyUpdateList*>(1);
        EXPECT_EQ(product->get_UpdateList(&shown), S_OK);
        EXPECT_EQ(shown, nullptr);
        LONG nested = -1;
        EXPECT_EQ(product->FindUpdate(0, &nested), S_OK);
        EXPECT_EQ(nested, 0);
        nested = -1;
        EXPECT_EQ(twin->FindUpdate(0, &nested), S_OK);
        EXPECT_EQ(nested, 0);
    };
    ASSERT_EQ(product->FindUpdate(0, &count), S_OK);
    download->during = nullptr;
    EXPECT_EQ(count, 1); // one entry per name
    ASSERT_EQ(download->sources.size(), 2u);
    EXPECT_EQ(download->sources[1], download->sources[0]);

    // Cancelled before, during the download, or with no base: no updates.
    HANDLE cancel = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_EQ(product->FindUpdate(static_cast<UINT>(reinterpret_cast<uintptr_t>(cancel)), &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(download->sources.size(), 2u);
    ResetEvent(cancel);
    download->during = [&](HANDLE seen) {
        EXPECT_EQ(seen, cancel);
        SetEvent(seen);
    };
    ASSERT_EQ(product->FindUpdate(static_cast<UINT>(reinterpret_cast<uintptr_t>(cancel)), &count), S_OK);
    EXPECT_EQ(count, 0);
    product->get_Status(&status);
    EXPECT_EQ(status, US_NO_UPDATES_FOUND);
    download->during = nullptr;
    CloseHandle(cancel);
    // A database that cannot be had is no answer about the product's updates: the status says so.
    download->fails = true;
    ASSERT_EQ(product->FindUpdate(0, &count), S_OK);
    EXPECT_EQ(count, 0);
    product->get_Status(&status);
    EXPECT_EQ(status, US_UPDATES_UNAVAILABLE);
    download->fails = false;
    list->SetContext(Context(""));
    size_t before = download->sources.size();
    ASSERT_EQ(product->FindUpdate(0, &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(download->sources.size(), before);
    product->get_Status(&status);
    EXPECT_EQ(status, US_UPDATES_UNAVAILABLE);
}

TEST_F(Results, ObjectsOutliveTheirOwnersAndShareTheDatabase) {
    bool deleted = false;
    database = records::NewDatabase(&deleted);
    tkProduct* record = NewProduct("Kept", 5);
    ASSERT_TRUE(records::AddUpdate(record, NewUpdate("Left", 1)));
    ILXVyProduct* product = Add(record);
    com::ComPtr<ProductObject> dropped;
    dropped.Reset(ProductObject::Create(database, record, US_UPDATES_NOT_REQUESTED, nullptr));
    dropped.put();
    EXPECT_EQ(records::UpdateCount(record), 1); // a product object leaves its record as it is

    database.reset();
    list.put();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(NameOf((product->AddRef(), product)), u"Kept");
    owned.clear();
    product->Release();
    EXPECT_TRUE(deleted);
}

TEST_F(Results, StatusAndUpdateListReadWhileFindUpdateRuns) {
    tkProduct* record = NewProduct("App", 12);
    Serve(12, {NewUpdate("Fix A", 1)});
    ILXVyProduct* product = Add(record);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            LONG count = 0;
            product->FindUpdate(0, &count);
        }
        done = true;
    });
    while (!done) {
        LXVY_UPDATE_STATUS status;
        product->get_Status(&status);
        ILXVyUpdateList* updates = nullptr;
        product->get_UpdateList(&updates);
        if (updates) {
            LONG n = 0;
            updates->get_Count(&n);
            EXPECT_EQ(n, 1);
            updates->Release();
        }
    }
    worker.join();
}

} // namespace
