// Scan and FindUpdates from end to end, as a page drives them: the control and the transport placed on
// the test machine and registered by their own exports, the control created by ProgID in the host's
// container, a catalogue served by the update server on loopback, and the events as the page's sink
// received them, in order.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LXVyCtl.h"
#include "lxvyctl_dispids.h"
#include "catalog.h"
#include "catalog_files.h"
#include "control_fixture.h"
#include "control_host.h"
#include "page_filter.h"
#include "pe_builder.h"
#include "update_server.h"

namespace veyra::test {
namespace {

using host::ControlHost;
using host::EventSink;
using host::Value;
using pe::PeBuilder;
using pe::VersionInfo;

constexpr char kTransportPath[] = "C:\\Program Files\\Veyra\\UpdateTransport.dll";
constexpr char kDataFolder[] = "C:\\VeyraData";

using namespace veyra::control; // the events' DISPIDs

// Three products the PC has (the first also at a place where its check fails), one it has not; the
// second has an update that applies and one that does not, the third one that does not, the first none.
constexpr char kCatalogue[] = R"({
  "type": "products", "header": {"version": 7}, "nextProductId": 5,
  "products": [
    {"id": 1, "name": "Alpha Editor", "vendor": "Alpha Soft", "signatureFile": "alpha.exe",
     "internationalOK": true,
     "checks": [{"type": "fileExists", "file": {"location": "EXE_DIR", "name": "alpha.dll"}}]},
    {"id": 2, "name": "Beta Backup", "vendor": "Beta Works", "signatureFile": "beta.exe",
     "internationalOK": true,
     "checks": [{"type": "fileExists", "file": {"location": "EXE_DIR", "name": "beta.dll"}},
                {"type": "version", "file": {"location": "EXE_DIR", "name": "beta.exe"}, "condition": "range",
                 "versions": ["2.0", "3.0"]}],
     "updatesDatabase": {"updates": [
       {"id": 1, "name": "Beta Fix 1",
        "checks": [{"type": "fileExists", "not": true, "file": {"location": "EXE_DIR", "name": "fix1.dll"}},
                   {"type": "version", "file": {"location": "EXE_DIR", "name": "beta.exe"}, "condition": "range",
                    "versions": ["2.0", "2.6"]}],
        "files": [{"urls": [{"url": "http://downloads.example/beta/fix1.exe", "checksum": 11, "size": 100},
                            {"url": "http://mirror.example/beta/fix1.exe", "checksum": 11, "size": 100}]}]},
       {"id": 2, "name": "Beta Fix 0",
        "checks": [{"type": "fileExists", "file": {"location": "EXE_DIR", "name": "fix0.dll"}}]}]}},
    {"id": 3, "name": "Gamma Mail", "vendor": "Gamma Labs", "signatureFile": "gamma.exe",
     "internationalOK": true,
     "checks": [{"type": "fileExists", "file": {"location": "EXE_DIR", "name": "gamma.dll"}}],
     "updatesDatabase": {"updates": [
       {"id": 1, "name": "Gamma Fix",
        "checks": [{"type": "fileExists", "file": {"location": "EXE_DIR", "name": "missing.dll"}}]}]}},
    {"id": 4, "name": "Delta Draw", "vendor": "Delta", "signatureFile": "delta.exe", "internationalOK": true}
  ]})";

class ScanFlowTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        PlaceLibrary(VEYRA_TRANSPORT_LIBRARY, kTransportPath);
        ASSERT_EQ(RunExport(kTransportPath, "DllRegisterServer"), S_OK);
        for (const char* file : {"C:\\Program Files\\Alpha\\alpha.exe", "C:\\Program Files\\Alpha\\alpha.dll",
                                 "C:\\Old\\alpha.exe", "C:\\Program Files\\Beta\\beta.dll",
                                 "C:\\Apps\\Gamma\\gamma.exe", "C:\\Apps\\Gamma\\gamma.dll"})
            machine.WriteFile(file, "x");
        // Beta's program carries its version, 2.5, which its checks and its update's read.
        VersionInfo version;
        version.fileVersionMS = 0x00020005;
        version.fileVersionLS = 0;
        version.tables = {{"040904B0", {{"FileVersion", "2.5"}}}};
        version.translations = {0x04B00409};
        machine.WriteFile("C:\\Program Files\\Beta\\beta.exe", PeBuilder().AddVersion(version).Build());
        served = machine.Root() + "/served";
        catalog::Catalogue catalogue;
        catalog::Fault fault;
        ASSERT_TRUE(catalog::LoadCatalogue(kCatalogue, sizeof kCatalogue - 1, catalogue, fault))
            << fault.Text();
        machine.MakeFolder("C:\\served");
        ASSERT_TRUE(catalog::WriteCatalogue(catalogue, "C:\\served"));
        serve::ServerOptions options;
        options.root = machine.HostPath("C:\\served");
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logLock);
            log.push_back(line);
        };
        std::string error;
        ASSERT_TRUE(server.Start(options, error)) << error;
    }
    void TearDown() override {
        server.Stop();
        ControlTest::TearDown();
    }

    void PlaceLibrary(const std::string& hostFile, const std::string& windowsPath) {
        std::filesystem::path target = machine.HostPath(windowsPath);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::create_symlink(hostFile, target);
    }

    // A control in the container, its sink connected, pointed at the server and the data folder.
    void Open(ControlHost& host, ComPtr<EventSink>& sink, const std::string& serverUrl) {
        sink.Reset(EventSink::Create(DIID__ILXVeyraEvents));
        ComPtr<host::Site> site;
        site.Reset(host::Site::Create());
        ASSERT_EQ(host.Open(kProgId, site.get(), sink.get(), DIID__ILXVeyraEvents), S_OK);
        if (!serverUrl.empty()) {
            ASSERT_EQ(host::PutByName(host.Control(), "ServerURL", Value::Text(serverUrl)), S_OK);
        }
        ASSERT_EQ(host::PutByName(host.Control(), "DataDirectory", Value::Text(kDataFolder)), S_OK);
    }
    std::string CatalogUrl() const { return server.PublicUrl() + "/catalog"; }

    // Starts an operation and lets the page's thread run until the operation's last event.
    void RunToEnd(IDispatch* control, EventSink& sink, const std::string& name,
                  std::initializer_list<Value> args, DISPID last) {
        sink.Clear();
        ASSERT_EQ(Call(control, name, args), LXVY_NOERROR);
        ASSERT_TRUE(host::PumpUntil(sink, last, 15000));
    }
    LONG Call(IDispatch* control, const std::string& name, std::initializer_list<Value> args = {}) {
        Value result;
        EXPECT_EQ(host::CallByName(control, name, DISPATCH_METHOD, args, &result), S_OK) << name;
        return result.vt() == VT_I4 ? result.get().lVal : -1;
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(logLock);
        return log;
    }

    std::string served;
    serve::UpdateServer server;
    std::mutex logLock; // guards log, which the server's thread writes
    std::vector<std::string> log;
};

// The events as (DISPID, first argument as text or number), OnScanning left out: how many folders a
// walk is seen in depends on its pace.
std::vector<std::pair<DISPID, std::string>> Sequence(const EventSink& sink) {
    std::vector<std::pair<DISPID, std::string>> out;
    for (const host::Event& e : sink.Events()) {
        if (e.id == kOnScanning) continue;
        std::string first;
        if (!e.args.empty()) {
            const VARIANT& v = e.args[0].get();
            if (v.vt == VT_I4) first = std::to_string(v.lVal);
            if (v.vt == VT_DISPATCH && v.pdispVal) {
                Value name;
                host::GetByName(v.pdispVal, "Name", &name);
                first = name.AsText();
            }
        }
        if (e.id == kOnProgress && e.args.size() == 2 && e.args[1].vt() == VT_I4)
            first += ":" + std::to_string(e.args[1].get().lVal);
        out.emplace_back(e.id, first);
    }
    return out;
}

using Expected = std::vector<std::pair<DISPID, std::string>>;

TEST_F(ScanFlowTest, ScanThenFindUpdates) {
    ControlHost host;
    ComPtr<EventSink> sink;
    Open(host, sink, CatalogUrl());
    IDispatch* control = host.Control();
    RunToEnd(control, *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
    EXPECT_EQ(Sequence(*sink.get()), (Expected{{kOnProgress, "0"},
                                               {kOnProgress, "2"},
                                               {kOnProgress, "3"},
                                               {kOnProgress, "5"},
                                               {kOnProgress, "6"},
                                               {kOnProgress, "7"},
                                               {kOnProductFound, "Alpha Editor"},
                                               {kOnProductFound, "Beta Backup"},
                                               {kOnProductFound, "Gamma Mail"},
                                               {kOnProgress, "8"},
                                               {kOnScanCompleted, "0"}}));
    // The image of the walk is kept for a later scan, and the page is told of it.
    Value available;
    ASSERT_EQ(host::GetByName(control, "PreviousScanAvailable", &available), S_OK);
    EXPECT_EQ(available.get().boolVal, VARIANT_TRUE);
    Value status;
    ASSERT_EQ(host::GetByName(control, "Status", &status), S_OK);
    EXPECT_EQ(status.get().lVal, SS_SCANNING_COMPLETED);

    // The first place of alpha.exe in the image fails its check; the second is where it was found.
    Value list;
    ASSERT_EQ(host::GetByName(control, "ProductList", &list), S_OK);
    ASSERT_EQ(list.vt(), VT_DISPATCH);
    Value alpha, location;
    ASSERT_EQ(host::CallByName(list.get().pdispVal, "Item", DISPATCH_PROPERTYGET,
                               {Value::Text("Alpha Editor")}, &alpha),
              S_OK);
    ASSERT_EQ(alpha.vt(), VT_DISPATCH);
    ASSERT_EQ(host::GetByName(alpha.get().pdispVal, "Location", &location), S_OK);
    EXPECT_EQ(location.AsText(), "C:\\Program Files\\Alpha\\alpha.exe");

    RunToEnd(control, *sink.get(), "FindUpdates", {}, kOnFindUpdatesCompleted);
    EXPECT_EQ(Sequence(*sink.get()), (Expected{{kOnAnalysingScanResult, ""},
                                               {kOnProgress, "10:1"},
                                               {kOnProgress, "10:2"},
                                               {kOnUpdateAvailable, "Beta Backup"},
                                               {kOnProgress, "10:3"},
                                               {kOnFindUpdatesCompleted, "0"}}));
    // The page reads the applicable update and where its file can be downloaded.
    Value beta, updates, fix, urls, first, second;
    ASSERT_EQ(host::CallByName(list.get().pdispVal, "Item", DISPATCH_PROPERTYGET,
                               {Value::Text("Beta Backup")}, &beta),
              S_OK);
    ASSERT_EQ(host::GetByName(beta.get().pdispVal, "UpdateList", &updates), S_OK);
    ASSERT_EQ(updates.vt(), VT_DISPATCH);
    Value count;
    ASSERT_EQ(host::GetByName(updates.get().pdispVal, "Count", &count), S_OK);
    EXPECT_EQ(count.get().lVal, 1);
    ASSERT_EQ(host::CallByName(updates.get().pdispVal, "Item", DISPATCH_PROPERTYGET,
                               {Value::Text("Beta Fix 1")}, &fix),
              S_OK);
    ASSERT_EQ(host::GetByName(fix.get().pdispVal, "UrlList", &urls), S_OK);
    ASSERT_EQ(host::CallByName(urls.get().pdispVal, "Item", DISPATCH_PROPERTYGET, {Value::Long(1)}, &first),
              S_OK);
    ASSERT_EQ(host::CallByName(urls.get().pdispVal, "Item", DISPATCH_PROPERTYGET, {Value::Long(2)}, &second),
              S_OK);
    Value a, b;
    host::GetByName(first.get().pdispVal, "Location", &a);
    host::GetByName(second.get().pdispVal, "Location", &b);
    EXPECT_EQ(a.AsText(), "http://downloads.example/beta/fix1.exe");
    EXPECT_EQ(b.AsText(), "http://mirror.example/beta/fix1.exe");

    // A second scan of the same control keeps its catalogue: no download, and the image is reused.
    RunToEnd(control, *sink.get(), "Scan", {Value::Bool(true)}, kOnScanCompleted);
    EXPECT_EQ(Sequence(*sink.get()), (Expected{{kOnProgress, "1"},
                                               {kOnProgress, "2"},
                                               {kOnProgress, "7"},
                                               {kOnProductFound, "Alpha Editor"},
                                               {kOnProductFound, "Beta Backup"},
                                               {kOnProductFound, "Gamma Mail"},
                                               {kOnProgress, "8"},
                                               {kOnScanCompleted, "0"}}));
}

TEST_F(ScanFlowTest, CurrentCatalogueIsNotDownloadedAgain) {
    {
        ControlHost host;
        ComPtr<EventSink> sink;
        Open(host, sink, CatalogUrl());
        RunToEnd(host.Control(), *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
    }
    const size_t before = Requests().size();
    // A new control finds the catalogue it has in the data folder current.
    ControlHost host;
    ComPtr<EventSink> sink;
    Open(host, sink, CatalogUrl());
    RunToEnd(host.Control(), *sink.get(), "Scan", {Value::Bool(true)}, kOnScanCompleted);
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_NE(
        requests.back().find("/catalog?DBName=products.db&Language=0409&Platform=WinNT5&Request=ProductsDB"
                             "&Version=7"),
        std::string::npos)
        << requests.back();
    EXPECT_EQ(sink->Events().back().args[0].get().lVal, LXVY_SCAN_SUCCESS);
}

// A later scan detects on records of its own: the products the page holds from an earlier scan keep
// what they showed, while the later scan's detection runs on its thread.
TEST_F(ScanFlowTest, AScanChangesNoProductOfAnEarlierOne) {
    ControlHost host;
    ComPtr<EventSink> sink;
    Open(host, sink, CatalogUrl());
    IDispatch* control = host.Control();
    RunToEnd(control, *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
    auto alphaProduct = [&](const char* when) {
        Value list, alpha, location;
        EXPECT_EQ(host::GetByName(control, "ProductList", &list), S_OK) << when;
        EXPECT_EQ(host::CallByName(list.get().pdispVal, "Item", DISPATCH_PROPERTYGET,
                                   {Value::Text("Alpha Editor")}, &alpha),
                  S_OK)
            << when;
        return alpha;
    };
    Value earlier = alphaProduct("first scan");
    // Alpha moves: its check now passes at its other place.
    std::filesystem::remove(machine.HostPath("C:\\Program Files\\Alpha\\alpha.dll"));
    machine.WriteFile("C:\\Old\\alpha.dll", "x");
    RunToEnd(control, *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
    Value later = alphaProduct("second scan");
    Value before, after;
    ASSERT_EQ(host::GetByName(earlier.get().pdispVal, "Location", &before), S_OK);
    ASSERT_EQ(host::GetByName(later.get().pdispVal, "Location", &after), S_OK);
    EXPECT_EQ(before.AsText(), "C:\\Program Files\\Alpha\\alpha.exe");
    EXPECT_EQ(after.AsText(), "C:\\Old\\alpha.exe");
}

// A page calls the control back from inside an event, as script does: a synchronous stop returns at once
// and the abort follows, and letting the control go ends the scan without a wait on the page's thread.
TEST_F(ScanFlowTest, APageStopsOrLetsGoFromInsideAnEvent) {
    {
        ControlHost host;
        ComPtr<EventSink> sink;
        Open(host, sink, CatalogUrl());
        IDispatch* control = host.Control();
        bool stopped = false;
        sink->SetHandler([&](const host::Event& event) {
            if (event.id != kOnProgress || stopped) return;
            stopped = true;
            Value result;
            EXPECT_EQ(
                host::CallByName(control, "StopExecution", DISPATCH_METHOD, {Value::Bool(false)}, &result),
                S_OK);
        });
        ASSERT_EQ(Call(control, "Scan", {Value::Bool(false)}), LXVY_NOERROR);
        ASSERT_TRUE(host::PumpUntil(*sink.get(), kOnAborted, 15000));
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(sink->Received(kOnScanCompleted));
        sink->SetHandler(nullptr);
    }
    ControlHost host;
    ComPtr<EventSink> sink;
    Open(host, sink, CatalogUrl());
    bool closed = false;
    sink->SetHandler([&](const host::Event& event) {
        if (event.id != kOnProgress || closed) return;
        closed = true;
        host.Close(); // the page's last reference
    });
    ASSERT_EQ(Call(host.Control(), "Scan", {Value::Bool(false)}), LXVY_NOERROR);
    HMODULE library = GetModuleHandleA(kControlPath);
    ASSERT_TRUE(library);
    auto* canUnload = ControlExport<HRESULT()>(library, "DllCanUnloadNow");
    // The stopped worker still sends its last notifications to the page's thread, which takes them
    // while it waits here; once it has ended nothing holds the library.
    HRESULT unload = S_FALSE;
    for (int i = 0; i < 1500 && (unload = canUnload()) != S_OK; ++i) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        Sleep(10);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(unload, S_OK);
    EXPECT_FALSE(sink->Received(kOnScanCompleted));
    sink->SetHandler(nullptr);
}

TEST_F(ScanFlowTest, FailuresAndStops) {
    // No server and no catalogue of its own: the scan fails.
    {
        ControlHost host;
        ComPtr<EventSink> sink;
        Open(host, sink, "");
        RunToEnd(host.Control(), *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
        EXPECT_EQ(sink->Events().back().args[0].get().lVal, LXVY_SYSTEM_SCAN_FAILED);
        // Nothing found: nothing to search.
        EXPECT_EQ(Call(host.Control(), "FindUpdates"), LXVY_ERROR);
    }
    // A stop as soon as the scan runs: it is aborted, with no completion.
    ControlHost host;
    ComPtr<EventSink> sink;
    Open(host, sink, CatalogUrl());
    IDispatch* control = host.Control();
    ASSERT_EQ(Call(control, "Scan", {Value::Bool(false)}), LXVY_NOERROR);
    ASSERT_EQ(Call(control, "StopExecution", {Value::Bool(false)}), LXVY_NOERROR);
    EXPECT_TRUE(sink->Received(kOnAborted));
    EXPECT_FALSE(host::PumpUntil(*sink.get(), kOnScanCompleted, 300));
    EXPECT_EQ(sink->Events().back().id, kOnAborted);
    EXPECT_EQ(sink->Events().back().args[0].get().lVal, LXVY_EVENT_SCAN);
    Value status;
    ASSERT_EQ(host::GetByName(control, "Status", &status), S_OK);
    EXPECT_EQ(status.get().lVal, SS_NO_SCAN_IN_PROGRESS);
    // After a stop the page must scan again before it searches.
    EXPECT_EQ(Call(control, "FindUpdates"), LXVY_ERROR);

    // A stop during a search: aborted, then completed with an error.
    RunToEnd(control, *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
    RunToEnd(control, *sink.get(), "FindUpdates", {}, kOnProgress);
    ASSERT_EQ(Call(control, "StopExecution", {Value::Bool(false)}), LXVY_NOERROR);
    const std::vector<std::pair<DISPID, std::string>> events = Sequence(*sink.get());
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], (std::pair<DISPID, std::string>{kOnAborted, "1"}));
    EXPECT_EQ(events.back().first, kOnFindUpdatesCompleted);
}

// The page's own list of programs checked against the catalogue: the products that claim an item, and
// a product made for each place no product claims.
TEST_F(ScanFlowTest, SupportedProductsCheck) {
    ControlHost host;
    ComPtr<EventSink> sink;
    Open(host, sink, CatalogUrl());
    IDispatch* control = host.Control();
    auto* filter = new Filter({Item("C:\\Program Files\\Beta\\beta.exe", "Beta"),
                               Item("C:\\Tools\\tool.exe", "Unknown Tool"),
                               // A second item on a claimed place, and one on the same unclaimed place.
                               Item("C:\\PROGRAM FILES\\Beta\\beta.exe", "Beta again"),
                               Item("C:\\TOOLS\\tool.exe", "Unknown Tool again"),
                               // A path that would be cut, an item that cannot answer and one whose
                               // name cannot be read: passed over.
                               Item("C:\\" + std::string(300, 'x') + "\\gamma.exe", "Long"),
                               Item("C:\\Apps\\Gamma\\gamma.exe", "Gamma", Fails::All),
                               Item("C:\\Apps\\Delta\\delta.exe", "Delta", Fails::Name)});
    Value result;
    ASSERT_EQ(
        host::CallByName(control, "AreProductsSupported", DISPATCH_METHOD, {Value::Object(filter)}, &result),
        S_OK);
    filter->Release();
    ASSERT_EQ(result.get().lVal, LXVY_NOERROR);
    ASSERT_TRUE(host::PumpUntil(*sink.get(), kOnScanCompleted, 15000));
    EXPECT_EQ(Sequence(*sink.get()), (Expected{{kOnProgress, "3"},
                                               {kOnProgress, "5"},
                                               {kOnProgress, "6"},
                                               {kOnProgress, "7"},
                                               {kOnProductFound, "Beta Backup"},
                                               {kOnProductFound, "Unknown Tool"},
                                               {kOnProgress, "8"},
                                               {kOnScanCompleted, "0"}}));
    Value list, tool, status, count;
    ASSERT_EQ(host::GetByName(control, "ProductList", &list), S_OK);
    ASSERT_EQ(host::GetByName(list.get().pdispVal, "Count", &count), S_OK);
    EXPECT_EQ(count.get().lVal, 2);
    ASSERT_EQ(host::CallByName(list.get().pdispVal, "Item", DISPATCH_PROPERTYGET,
                               {Value::Text("Unknown Tool")}, &tool),
              S_OK);
    ASSERT_EQ(host::GetByName(tool.get().pdispVal, "Status", &status), S_OK);
    EXPECT_EQ(status.get().lVal, US_PRODUCT_NOT_SUPPORTED);
    // An unsupported product never asks the server.
    const size_t before = Requests().size();
    Value updates;
    ASSERT_EQ(
        host::CallByName(tool.get().pdispVal, "FindUpdate", DISPATCH_METHOD, {Value::Long(0)}, &updates),
        S_OK);
    EXPECT_EQ(updates.get().lVal, 0);
    EXPECT_EQ(Requests().size(), before);
}

// The page keeps what a scan found after it let the control go; once it lets go of all, the library
// can be unloaded, and no handle is left (the test machine counts them).
TEST_F(ScanFlowTest, ProductsOutliveTheControl) {
    Value list;
    {
        ControlHost host;
        ComPtr<EventSink> sink;
        Open(host, sink, CatalogUrl());
        RunToEnd(host.Control(), *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
        ASSERT_EQ(host::GetByName(host.Control(), "ProductList", &list), S_OK);
    }
    Value beta, name, vendor;
    ASSERT_EQ(host::CallByName(list.get().pdispVal, "ItemByIndex", DISPATCH_METHOD, {Value::Long(2)}, &beta),
              S_OK);
    ASSERT_EQ(host::GetByName(beta.get().pdispVal, "Name", &name), S_OK);
    ASSERT_EQ(host::GetByName(beta.get().pdispVal, "VendorName", &vendor), S_OK);
    EXPECT_EQ(name.AsText(), "Beta Backup");
    EXPECT_EQ(vendor.AsText(), "Beta Works");
    HMODULE control = GetModuleHandleA(kControlPath);
    ASSERT_TRUE(control);
    auto* canUnload = ControlExport<HRESULT()>(control, "DllCanUnloadNow");
    EXPECT_EQ(canUnload(), S_FALSE);
    list = Value();
    beta = Value();
    // The scan's thread lets go of its worker just after the page heard of the end.
    HRESULT unload = S_FALSE;
    for (int i = 0; i < 500 && (unload = canUnload()) != S_OK; ++i)
        Sleep(10);
    EXPECT_EQ(unload, S_OK);
}

// What a server sends is read by the catalogues' own readers: a damaged products database fails the
// scan, a damaged updates database leaves its product without updates.
TEST_F(ScanFlowTest, DamagedCatalogues) {
    const std::string updates = machine.ReadFile("C:\\served\\P0000002\\updates.db");
    machine.WriteFile("C:\\served\\P0000002\\updates.db", updates.substr(0, updates.size() / 2));
    ControlHost host;
    ComPtr<EventSink> sink;
    Open(host, sink, CatalogUrl());
    IDispatch* control = host.Control();
    RunToEnd(control, *sink.get(), "Scan", {Value::Bool(false)}, kOnScanCompleted);
    RunToEnd(control, *sink.get(), "FindUpdates", {}, kOnFindUpdatesCompleted);
    EXPECT_FALSE(sink->Received(kOnUpdateAvailable));
    EXPECT_EQ(sink->Events().back().args[0].get().lVal, LXVY_NOERROR);

    // The header still names a version, so the server offers the file; its body is cut.
    const std::string products = machine.ReadFile("C:\\served\\products.db");
    machine.WriteFile("C:\\served\\products.db", products.substr(0, products.size() - 40));
    std::filesystem::remove(machine.HostPath(std::string(kDataFolder) + "\\products.db"));
    ControlHost other;
    ComPtr<EventSink> otherSink;
    Open(other, otherSink, CatalogUrl());
    RunToEnd(other.Control(), *otherSink.get(), "Scan", {Value::Bool(true)}, kOnScanCompleted);
    EXPECT_EQ(otherSink->Events().back().args[0].get().lVal, LXVY_SYSTEM_SCAN_FAILED);
}

} // namespace
} // namespace veyra::test
