// The control's Scan and FindUpdates as a page meets them: the built control and transport placed on the
// machine's drive, registered by their own exports and created through the registry, the catalogues
// served by the update server on loopback, the time taken from the call to the completion event on the
// page's thread.
//
// Scan at full scale: a tree of 200,000 files in 20,000 folders and a generated products.db of 5,000
// products, 500 of them installed somewhere in the tree. Beside it, its parts run alone: the control's
// own walk and index of the drives (its engine and walk rule, linked from the objects the control is
// made of), curl downloading products.db, ReadDB of it, and the detection loop over the image. Their sum
// is the floor; the goal is 1.2 times the floor plus the walk's 250 ms poll.
//
// FindUpdates over 1,000 found products, each fetching and reading its updates.db through the transport,
// beside one curl process fetching the same 1,000 files plus ReadUpdateDB of each; the goal is 1.5 times.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "LXVyCtl.h"
#include "bench_machine.h"
#include "control_host.h"
#include "generator.h"
#include "lxvcont.h"
#include "run_program.h"
#include "scan_engine.h"
#include "scan_wait.h"
#include "update_core.h"
#include "update_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using veyra::bench::RunProgram;
using veyra::host::Value;

constexpr int kChains = 2000; // each a chain of nested folders
constexpr int kDepth = 10;    // folders per chain: 20,000 folders
constexpr int kFilesPerFolder = 10;
constexpr int kCatalogueProducts = 5000;
constexpr int kInstalled = 500;         // of the catalogue's products, found in the tree
constexpr int kSearchedProducts = 1000; // the search's catalogue: all of them in the tree
constexpr int kUpdatesPerProduct = 10;
constexpr DWORD kEventTimeoutMs = 600000;
constexpr char kProgId[] = "Ulmat.PCO.VY.Veyra";

// Events by DISPID.
enum : DISPID { kOnScanCompleted = 5, kOnFindUpdatesCompleted = 6, kOnProductFound = 4 };

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A product the PC has: its signature file somewhere in the tree, one check that passes there, and
// nothing about the system that could leave it out.
void MakeInstalled(tkProduct* product, const std::string& signature, int number) {
    product->SetSignatureFile(signature.c_str());
    product->SetInternationalOK(1);
    product->SetSupportedOSs(0);
    product->ClearVerificationList();
    auto* check = new tkVFileExistsCheck;
    check->SetVirtualFileName(("EXE_DIR\\" + signature).c_str());
    product->AddVerification(check);
    // The control keeps its products by name: a generated name may come twice.
    char name[96];
    std::snprintf(name, sizeof name, "%.70s (%04d)", product->GetProductName(), number);
    product->SetProductName(name);
}

// The PC, the control and transport registered on it, both catalogues and their servers.
struct Bench {
    veyra::bench::BenchMachine machine;
    std::string scanServed, searchServed; // host folders the two servers serve
    veyra::serve::UpdateServer scanServer, searchServer;
    // What each installed product's signature file is called.
    std::vector<std::string> scanSignatures, searchSignatures;

    Bench() {
        const Clock::time_point start = Clock::now();
        // The two catalogues. The scan's: 5,000 products, every tenth installed; only products.db is
        // served, the scan reads nothing else. The search's: 1,000 products, all installed, each with its
        // updates database.
        veyra::catalog::GeneratorOptions options;
        options.seed = 2024;
        options.products = kCatalogueProducts;
        options.updatesPerProduct = 0;
        std::unique_ptr<tkProductsDB> scanCatalogue = veyra::catalog::GenerateCatalogue(options);
        int index = 0;
        for (TKPOSITION p = scanCatalogue->GetProductHeadPosition(); p; ++index) {
            tkProduct* product = scanCatalogue->GetNextProduct(p);
            if (index % (kCatalogueProducts / kInstalled) != 0) continue;
            MakeInstalled(product, product->GetSignatureFile(), index);
            scanSignatures.push_back(product->GetSignatureFile());
        }
        options.seed = 2025;
        options.products = kSearchedProducts;
        options.updatesPerProduct = kUpdatesPerProduct;
        std::unique_ptr<tkProductsDB> searchCatalogue = veyra::catalog::GenerateCatalogue(options);
        index = 0;
        for (TKPOSITION p = searchCatalogue->GetProductHeadPosition(); p; ++index) {
            char signature[32];
            std::snprintf(signature, sizeof signature, "searched%04d.exe", index);
            MakeInstalled(searchCatalogue->GetNextProduct(p), signature, index);
            searchSignatures.push_back(signature);
        }

        // The tree: each installed product's signature file stands in for one of a folder's files, so
        // that the tree holds 200,000 files whatever is installed.
        std::vector<std::string> names(static_cast<size_t>(kChains * kDepth * kFilesPerFolder));
        auto slot = [](int chain, int level, int file) {
            return static_cast<size_t>((chain * kDepth + level) * kFilesPerFolder + file);
        };
        for (size_t i = 0; i < scanSignatures.size(); ++i) {
            const int chain = static_cast<int>(i) * 4;
            names[slot(chain, static_cast<int>(i) % kDepth, 1)] = scanSignatures[i];
        }
        for (size_t i = 0; i < searchSignatures.size(); ++i) {
            const int chain = static_cast<int>(i) * 2 + 1;
            names[slot(chain, static_cast<int>(i * 3) % kDepth, 2)] = searchSignatures[i];
        }
        char file[64];
        for (int chain = 0; chain < kChains; ++chain) {
            std::string path = machine.Host("tree");
            for (int level = 0; level < kDepth; ++level) {
                std::snprintf(file, sizeof file, "/folder%04d_lvl%02d", chain, level);
                path += file;
                fs::create_directories(path);
                for (int f = 0; f < kFilesPerFolder; ++f) {
                    std::string& name = names[slot(chain, level, f)];
                    if (name.empty()) {
                        std::snprintf(file, sizeof file, "file_%05d_%02d_%d.dat", chain, level, f);
                        name = file;
                    }
                    std::ofstream(path + "/" + name);
                }
            }
        }

        // The served folders lie outside drive C:, so that the walk does not count them.
        scanServed = machine.root + "/served-scan";
        searchServed = machine.root + "/served-search";
        // The library writes to Windows paths: each catalogue is written on drive C: and moved out.
        fs::create_directories(scanServed);
        if (!scanCatalogue->WriteDB("C:\\served-scan.db")) std::fprintf(stderr, "products.db not written\n");
        fs::rename(machine.Host("served-scan.db"), scanServed + "/products.db");
        if (!veyra::catalog::WriteGeneratedCatalogue(*searchCatalogue, "C:\\served-search"))
            std::fprintf(stderr, "the search's catalogue not written\n");
        fs::rename(machine.Host("served-search"), searchServed);

        std::string error;
        veyra::serve::ServerOptions serveOptions;
        serveOptions.root = scanServed;
        if (!scanServer.Start(serveOptions, error)) std::fprintf(stderr, "server: %s\n", error.c_str());
        serveOptions.root = searchServed;
        if (!searchServer.Start(serveOptions, error)) std::fprintf(stderr, "server: %s\n", error.c_str());

        // The control and the transport, placed on drive C: and registered by their own exports.
        fs::create_directories(machine.Host("Veyra"));
        fs::create_symlink(VEYRA_CONTROL_LIBRARY, machine.Host("Veyra/LXVyCtl.dll"));
        fs::create_symlink(VEYRA_TRANSPORT_LIBRARY, machine.Host("Veyra/UpdateTransport.dll"));
        CoInitialize(nullptr);
        for (const char* library : {"C:\\Veyra\\LXVyCtl.dll", "C:\\Veyra\\UpdateTransport.dll"}) {
            HMODULE module = LoadLibraryA(library);
            auto* registerServer =
                module ? reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                             reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")))
                       : nullptr;
            if (!registerServer || FAILED(registerServer()))
                std::fprintf(stderr, "%s: not registered\n", library);
            if (module) FreeLibrary(module);
        }
        std::fprintf(stderr, "set up in %.0f s\n", Seconds(start));
    }
    ~Bench() {
        CoFreeUnusedLibraries();
        CoUninitialize();
        scanServer.Stop();
        searchServer.Stop();
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// A control in a host program's container, its sink connected, pointed at a server and a data folder.
struct Page {
    veyra::host::ControlHost host;
    veyra::host::EventSink* sink = nullptr;

    Page(const std::string& serverUrl, const std::string& dataFolder) {
        sink = veyra::host::EventSink::Create(DIID__ILXVeyraEvents);
        veyra::host::Site* site = veyra::host::Site::Create();
        if (SUCCEEDED(host.Open(kProgId, site, sink, DIID__ILXVeyraEvents))) {
            veyra::host::PutByName(host.Control(), "ServerURL", Value::Text(serverUrl + "/catalog"));
            veyra::host::PutByName(host.Control(), "DataDirectory", Value::Text(dataFolder));
        }
        site->Release();
    }
    ~Page() {
        host.Close();
        sink->Release();
    }
    bool Call(const std::string& name, std::initializer_list<Value> args = {}) {
        Value result;
        return host.Control() &&
               SUCCEEDED(veyra::host::CallByName(host.Control(), name, DISPATCH_METHOD, args, &result)) &&
               result.vt() == VT_I4 && result.get().lVal == LXVY_NOERROR;
    }
    // The first argument of the last event, which the completions carry their result in.
    LONG LastResult() const {
        const std::vector<veyra::host::Event> events = sink->Events();
        return events.empty() || events.back().args.empty() ? -1 : events.back().args[0].get().lVal;
    }
    size_t Count(DISPID id) const {
        size_t n = 0;
        for (const veyra::host::Event& e : sink->Events())
            n += e.id == id;
        return n;
    }
};

constexpr char kScanData[] = "C:\\ScanData";
constexpr char kSearchData[] = "C:\\SearchData";

// ---- the scan ----

void Scan(benchmark::State& state) {
    Bench& b = TheBench();
    size_t events = 0, found = 0;
    double seconds = 0;
    for (auto _ : state) {
        // A new control, and no catalogue of an earlier scan: the catalogue is downloaded each time.
        DeleteFileA("C:\\ScanData\\products.db");
        Page page(b.scanServer.PublicUrl(), kScanData);
        const Clock::time_point start = Clock::now();
        if (!page.Call("Scan", {Value::Bool(false)}) ||
            !veyra::host::PumpUntil(*page.sink, kOnScanCompleted, kEventTimeoutMs) ||
            page.LastResult() != LXVY_SCAN_SUCCESS)
            return state.SkipWithError("the scan failed");
        const double elapsed = Seconds(start);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        events += page.sink->Events().size();
        found = page.Count(kOnProductFound);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["events_per_second"] = static_cast<double>(events) / seconds;
}
BENCHMARK(Scan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The control's walk and index of the fixed drives, with its rule and exclusions, as its scan makes it.
ScanEngine* g_image = nullptr;

void FloorWalk(benchmark::State& state) {
    TheBench();
    const std::string roots = veyra::update::ScanRoots();
    const std::vector<std::string> exclusions = veyra::update::ScanExclusions();
    DWORD nodes = 0;
    for (auto _ : state) {
        ScanDestroy(g_image);
        g_image = ScanCreateWithRule(roots.c_str(), WalkRuleOfListedFolders(exclusions));
        if (!g_image || !ScanStart(g_image) || veyra::test::FinishScan(g_image) != SCAN_STATUS_DONE)
            return state.SkipWithError("the walk failed");
    }
    ScanGetImageSize(g_image, &nodes, nullptr);
    state.counters["nodes"] = nodes;
}
BENCHMARK(FloorWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void FloorCurlProductsDb(benchmark::State& state) {
    Bench& b = TheBench();
    const std::string url = b.scanServer.PublicUrl() + "/files/products.db";
    const std::string out = b.machine.root + "/curl-products.db";
    for (auto _ : state)
        if (!RunProgram({"curl", "-s", "-f", "-o", out, url})) return state.SkipWithError("curl failed");
    state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(FloorCurlProductsDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::unique_ptr<tkProductsDB> g_products;

void FloorReadDB(benchmark::State& state) {
    Bench& b = TheBench();
    fs::copy_file(b.scanServed + "/products.db", b.machine.Host("floor-products.db"),
                  fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        g_products = std::make_unique<tkProductsDB>("C:\\floor-products.db");
        if (g_products->ReadDB("C:\\floor-products.db") != 0) return state.SkipWithError("ReadDB failed");
    }
    state.counters["products"] = g_products->GetProductCount();
}
BENCHMARK(FloorReadDB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The scan's loop: each product the system admits, each place of its signature name, until its checks
// pass there.
void FloorDetection(benchmark::State& state) {
    if (!g_image || !g_products) return state.SkipWithError("run with the walk and ReadDB");
    struct Count final : veyra::update::Observer {
        int found = 0;
        void OnProductFound(tkProduct*, bool) override { ++found; }
    } count;
    for (auto _ : state) {
        count.found = 0;
        if (!veyra::update::Detect(*g_products, g_image, nullptr, count, nullptr).Ok())
            return state.SkipWithError("the detection failed");
    }
    state.counters["found"] = count.found;
}
BENCHMARK(FloorDetection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Not a part of the floor: the export of the walk's image to scan.db, which the scan runs beside the
// download and detection and waits for before it completes.
void ExportImage(benchmark::State& state) {
    if (!g_image) return state.SkipWithError("run with the walk");
    for (auto _ : state) {
        ScanExportImage(g_image, "C:\\floor-scan.db");
        if (veyra::test::FinishScan(g_image) != SCAN_STATUS_DONE) return state.SkipWithError("export failed");
    }
}
BENCHMARK(ExportImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- the search for updates ----

// A control whose scan found the search catalogue's 1,000 products.
Page& SearchPage() {
    static Page* page = [] {
        Bench& b = TheBench();
        auto* p = new Page(b.searchServer.PublicUrl(), kSearchData);
        if (!p->Call("Scan", {Value::Bool(false)}) ||
            !veyra::host::PumpUntil(*p->sink, kOnScanCompleted, kEventTimeoutMs))
            std::fprintf(stderr, "the search's scan failed\n");
        std::fprintf(stderr, "the search's scan found %zu products\n", p->Count(kOnProductFound));
        return p;
    }();
    return *page;
}

void FindUpdates(benchmark::State& state) {
    Page& page = SearchPage();
    size_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        page.sink->Clear();
        const Clock::time_point start = Clock::now();
        if (!page.Call("FindUpdates") ||
            !veyra::host::PumpUntil(*page.sink, kOnFindUpdatesCompleted, kEventTimeoutMs) ||
            page.LastResult() != LXVY_NOERROR)
            return state.SkipWithError("the search failed");
        const double elapsed = Seconds(start);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        events += page.sink->Events().size();
    }
    state.counters["products"] = kSearchedProducts;
    state.counters["events_per_second"] = static_cast<double>(events) / seconds;
}
BENCHMARK(FindUpdates)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One curl process for the 1,000 addresses, then each product's ReadUpdateDB of what it wrote. The
// transport syncs each file before it renames it into place and curl does not: the twin with sync does
// that work too.
void CurlAndReadUpdates(benchmark::State& state, bool sync) {
    Bench& b = TheBench();
    const std::string config = b.machine.root + "/updates.curl";
    {
        std::ofstream list(config);
        for (int id = 1; id <= kSearchedProducts; ++id) {
            char folder[16];
            std::snprintf(folder, sizeof folder, "P%07d", id);
            list << "url = \"" << b.searchServer.PublicUrl() << "/files/" << folder << "/updates.db\"\n"
                 << "output = \"" << b.machine.Host(std::string("PeerData/") + folder + "/updates.db")
                 << "\"\n";
        }
    }
    fs::create_directories(b.machine.Host("PeerData"));
    fs::copy_file(b.searchServed + "/products.db", b.machine.Host("PeerData/products.db"),
                  fs::copy_options::overwrite_existing);
    tkProductsDB products("C:\\PeerData\\products.db");
    if (products.ReadDB("C:\\PeerData\\products.db") != 0) return state.SkipWithError("ReadDB failed");
    std::vector<std::string> syncArgs = {"sync"};
    for (int id = 1; id <= kSearchedProducts; ++id) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "P%07d", id);
        syncArgs.push_back(b.machine.Host(std::string("PeerData/") + folder + "/updates.db"));
    }
    size_t updates = 0;
    for (auto _ : state) {
        if (!RunProgram({"curl", "-s", "-f", "--create-dirs", "--config", config}) ||
            (sync && !RunProgram(syncArgs)))
            return state.SkipWithError("curl failed");
        updates = 0;
        for (TKPOSITION p = products.GetProductHeadPosition(); p;) {
            tkProduct* product = products.GetNextProduct(p);
            product->ReadUpdateDB("C:\\PeerData\\");
            updates += static_cast<size_t>(product->GetUpdateCount());
        }
        state.PauseTiming();
        for (TKPOSITION p = products.GetProductHeadPosition(); p;) {
            tkProduct* product = products.GetNextProduct(p);
            while (TKPOSITION u = product->GetUpdateHeadPosition()) {
                tkUpdate* update = product->GetNextUpdate(u);
                product->RemoveUpdate(update);
                delete update;
            }
        }
        state.ResumeTiming();
    }
    state.counters["updates"] = static_cast<double>(updates);
}
BENCHMARK_CAPTURE(CurlAndReadUpdates, curl, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(CurlAndReadUpdates, curl_and_sync, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // A peer that closes its connection while a server writes must not end the run.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ScanDestroy(g_image);
    return 0;
}
