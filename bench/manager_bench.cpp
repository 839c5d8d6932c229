// The client database manager as a host drives it: the catalogue of 50,000 generated products and an OEM
// profile registered with AddDatabase, then the detection run over an imported image of the 200,000-file
// tree of scan_bench, in which about 1,000 of the products' signature files lie (a few common names
// thousands of times), each with one to three checks: a version range on the signature file, which has
// a real version resource, a file beside it, a registry value. 200 products of providers stand for
// products of the catalogue. The run is split into its parts: the image lookups of every signature name
// alone, and the checks alone on the places the run tries.
//
// Peers in the same run: the sqlite3 shell joining the same names to the same 200,000 names and paths
// indexed COLLATE NOCASE (the query alone, by the shell's timer), mawk as a hash join of the same two
// lists, and plocate -i -b once per name for 200 names, for scale.
//
// VEYRA_BENCH_SCALE (a fraction, 0.1 say) shrinks every count for a quick look.

#include <windows.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "generator.h"
#include "lxvcont.h"
#include "lxvcont_internal.h"
#include "pe_builder.h"
#include "scan_engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Scale() {
    static const double scale = [] {
        const char* text = std::getenv("VEYRA_BENCH_SCALE");
        const double value = text ? std::atof(text) : 1.0;
        return value > 0 && value <= 1 ? value : 1.0;
    }();
    return scale;
}

int Scaled(int count) {
    return std::max(1, static_cast<int>(std::lround(count * Scale())));
}

// The tree is scan_bench's: chains of nested folders, ten files in each folder.
constexpr int kDepth = 10;
constexpr int kFilesPerFolder = 10;
// The run gives the lookups a buffer of this size.
constexpr DWORD kPathBuffer = 261;

// Names many folders hold, each the signature of two products: one whose checks pass in one place only,
// late in the tree, and one that is not installed, whose checks are tried in every place.
struct CommonName {
    const char* name;
    int slot;  // its place among a folder's ten files
    int every; // in every n-th folder
};
constexpr CommonName kCommonNames[] = {
    {"common_library.dll", 0, 1}, {"setup.exe", 1, 4}, {"uninst.exe", 2, 10}};
constexpr int kProductsPerCommonName = 2;
// Slots of a folder taken by a product's signature file, the file its existence check names and the
// marker that says where a common product is installed.
constexpr int kSignatureSlot = 3, kCompanionSlot = 4, kMarkerSlot = 5;

// Runs a command with its output into the given file; true when it exits with 0. cpu, when given, gets
// the user and system seconds the command took.
bool Run(std::vector<const char*> argv, const char* in = nullptr, const char* out = "/dev/null",
         double* cpu = nullptr) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in) posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (cpu)
        *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PeWithVersion(WORD major, WORD minor, WORD build, const std::string& company) {
    veyra::pe::VersionInfo v;
    v.fileVersionMS = static_cast<uint32_t>(major) << 16 | minor;
    v.fileVersionLS = static_cast<uint32_t>(build) << 16;
    v.tables = {{"040904B0",
                 {{"CompanyName", company},
                  {"FileVersion", std::to_string(major) + "." + std::to_string(minor) + "." +
                                      std::to_string(build) + ".0"}}}};
    v.translations = {0x04B00409};
    return veyra::pe::PeBuilder().AddVersion(v).Build();
}

tkVerification* VersionRange(const std::string& signature, int low) {
    auto* c = new tkVVersionCheck;
    c->SetVirtualFileName(("EXE_DIR\\" + signature).c_str());
    c->SetVersionsFromString(
        ("\"" + std::to_string(low) + ".0\" - \"" + std::to_string(low + 1) + ".0\"").c_str());
    return c;
}

tkVerification* FileExists(const std::string& name) {
    auto* c = new tkVFileExistsCheck;
    c->SetVirtualFileName(("EXE_DIR\\" + name).c_str());
    return c;
}

tkVerification* RegistryValue(const std::string& key, const std::string& version) {
    auto* c = new tkVRegCheck;
    c->SetKey(("HKEY_LOCAL_MACHINE\\" + key).c_str());
    c->SetValue("Version");
    c->SetValueData(version.c_str());
    c->SetConditionType(CT_NOCASE_EXACT);
    return c;
}

void SetRegistryValue(const std::string& key, const std::string& version) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                        nullptr) != ERROR_SUCCESS)
        std::abort();
    RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>(version.size() + 1));
    RegCloseKey(h);
}

tkGUID ProviderId(int n) {
    const BYTE data4[8] = {
        0x90, 0x12, 0x34, 0x56, 0x78, 0x9A, static_cast<BYTE>(n >> 8), static_cast<BYTE>(n)};
    tkGUID id;
    id.Set(0xC0DE0000u + static_cast<DWORD>(n), 0x4D47, 0x5242, data4);
    return id;
}

size_t CountLines(const std::string& path) {
    std::ifstream in(path);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

void WaitForScan(tkClientDBManager&) {
    WaitForSingleObject(ScanGetDoneEvent(ScanGetProcessEngine().get()), INFINITE);
}

struct Setup {
    veyra::bench::BenchMachine machine;
    tkClientDBManager manager;
    const int products = Scaled(50000), chains = Scaled(2000), present = Scaled(1000),
              providers = Scaled(200), oemEntries = Scaled(100), plocateNames = Scaled(200);
    std::vector<std::string> folders;                           // Windows folders in the order made
    std::vector<std::vector<std::string>> slots;                // each folder's file names
    std::vector<std::string> plocateList;                       // names plocate is asked for
    std::string names, files, sqliteDb, sqliteQuery, plocateDb; // the peers' inputs
    size_t occurrences = 0;                                     // signature files in the tree

    std::string HostOf(const std::string& windows) const {
        std::string h = machine.root + "/c" + windows.substr(2);
        std::replace(h.begin(), h.end(), '\\', '/');
        return h;
    }

    Setup() {
        const auto start = Clock::now();
        const int folderCount = chains * kDepth;
        char text[64];
        for (int chain = 0; chain < chains; ++chain) {
            std::string path = "C:\\tree";
            for (int level = 0; level < kDepth; ++level) {
                std::snprintf(text, sizeof text, "\\folder%04d_lvl%02d", chain, level);
                path += text;
                folders.push_back(path);
                std::vector<std::string> names(kFilesPerFolder);
                for (int f = 0; f < kFilesPerFolder; ++f) {
                    std::snprintf(text, sizeof text, "file_%05d_%02d_%d.dat", chain, level, f);
                    names[static_cast<size_t>(f)] = text;
                }
                slots.push_back(std::move(names));
            }
        }
        std::vector<std::string> contents(static_cast<size_t>(folderCount) * kFilesPerFolder);
        auto put = [&](int folder, int slot, const std::string& name, const std::string& bytes) {
            slots[static_cast<size_t>(folder)][static_cast<size_t>(slot)] = name;
            contents[static_cast<size_t>(folder) * kFilesPerFolder + static_cast<size_t>(slot)] = bytes;
        };

        veyra::catalog::GeneratorOptions options;
        options.seed = 2024;
        options.products = products;
        // products.db holds no updates: each product's live in a database of their own.
        options.updatesPerProduct = 0;
        std::unique_ptr<tkProductsDB> catalogue = veyra::catalog::GenerateCatalogue(options);
        std::vector<tkProduct*> list;
        for (TKPOSITION p = catalogue->GetProductHeadPosition(); p;)
            list.push_back(catalogue->GetNextProduct(p));

        // The common names, in every n-th folder, each file a library with a version resource.
        const std::string commonFile = PeWithVersion(3, 1, 100, "Common Vendor");
        int productIndex = 0;
        for (const CommonName& common : kCommonNames) {
            std::vector<int> places;
            for (int f = 0; f < folderCount; ++f)
                if (f % common.every == 0) places.push_back(f);
            for (int f : places) {
                std::string name = common.name;
                if (common.slot == 0 && f % 2) // several spellings, as in scan_bench
                    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
                put(f, common.slot, name, commonFile);
            }
            for (int k = 0; k < kProductsPerCommonName;
                 ++k, productIndex += std::max(1, products / present)) {
                tkProduct* product = list[static_cast<size_t>(productIndex)];
                const std::string marker = "marker_" + std::to_string(productIndex) + ".dll";
                if (k == 0) put(places[places.size() * 3 / 4], kMarkerSlot, marker, "m");
                const std::string key = "Software\\Common Vendor\\" + std::to_string(productIndex);
                SetRegistryValue(key, "3.1");
                product->SetSignatureFile(common.name);
                product->SetOnlyNeedOne(0);
                product->ClearVerificationList();
                product->AddVerification(FileExists(marker));
                product->AddVerification(VersionRange(common.name, 3));
                product->AddVerification(RegistryValue(key, "3.1"));
            }
        }

        // The products whose own signature files are in the tree: one to three places each, one to three
        // checks each; some fail in the first place and pass in the next.
        std::vector<tkProduct*> installed;
        const int own = present - kProductsPerCommonName * static_cast<int>(std::size(kCommonNames));
        int copy = 0;
        for (int j = 0; j < own && productIndex < products;
             ++j, productIndex += std::max(1, products / present)) {
            tkProduct* product = list[static_cast<size_t>(productIndex)];
            const std::string signature = product->GetSignatureFile();
            const std::string stem = signature.substr(0, signature.rfind('.'));
            const std::string companion = stem + ".dll";
            const WORD major = static_cast<WORD>(1 + j % 9), minor = static_cast<WORD>(j % 10);
            const std::string version = std::to_string(major) + "." + std::to_string(minor);
            const std::string key = std::string("Software\\") + product->GetVendorName() + "\\" + stem;
            if (j % 4 != 3) SetRegistryValue(key, version);
            const std::string pe =
                PeWithVersion(major, minor, static_cast<WORD>(j % 3000), product->GetVendorName());
            const int copies = j % 6 == 0 ? 3 : j % 6 == 1 ? 2 : 1;
            for (int c = 0; c < copies; ++c, ++copy) {
                // 7919 is a prime that divides no folder count here: the places are all different.
                const int folder = static_cast<int>((static_cast<long long>(copy) * 7919 + 13) % folderCount);
                put(folder, kSignatureSlot, signature, pe);
                if (!(j % 7 == 6 && c == 0)) put(folder, kCompanionSlot, companion, "c");
            }
            product->SetOnlyNeedOne(0);
            product->ClearVerificationList();
            const int count = 1 + j % 3;
            for (int k = 0; k < count; ++k)
                switch ((j / 3 + k) % 3) {
                case 0:
                    product->AddVerification(VersionRange(signature, j % 5 == 4 ? major + 1 : major));
                    break;
                case 1:
                    product->AddVerification(FileExists(companion));
                    break;
                default:
                    product->AddVerification(RegistryValue(key, version));
                }
            installed.push_back(product);
            if (static_cast<int>(plocateList.size()) < plocateNames) plocateList.push_back(signature);
        }

        // Providers' products, each standing for one of the installed products: some hide it, some
        // replace it and look for themselves, some only stand beside it.
        const int trusted = oemEntries * 6 / 10, cpExcluded = oemEntries / 5;
        const int pool = std::max(1, trusted + cpExcluded);
        WORD nextId = static_cast<WORD>(products + 1);
        std::vector<tkProduct*> provided;
        for (int i = 0; i < providers; ++i) {
            tkProduct* represented = installed[static_cast<size_t>(i) % installed.size()];
            auto* product = new tkProduct(
                (std::string("Provider edition of ") + represented->GetProductName()).substr(0, 80).c_str(),
                ("Provider " + std::to_string(i % pool)).c_str());
            product->SetProductId(nextId++);
            product->SetSignatureFile(represented->GetSignatureFile());
            product->SetInternationalOK(1);
            product->SetCPId(ProviderId(i % pool));
            product->SetCPName(("Provider " + std::to_string(i % pool)).c_str());
            product->SetTKProductId(represented->GetLProductId());
            product->SetHideTKProduct(i % 3 == 0);
            product->SetReplaceTKProduct(i % 3 == 1);
            const std::string signature = represented->GetSignatureFile();
            product->AddVerification(FileExists(signature.substr(0, signature.rfind('.')) + ".dll"));
            catalogue->InsertProduct(product);
            provided.push_back(product);
        }
        catalogue->SetNextId(nextId);

        // The OEM profile: trusted providers, excluded providers, and products of providers excluded.
        tkOemInfoDB oem(nullptr);
        for (int i = 0; i < trusted; ++i)
            oem.AddTrusted(ProviderId(i));
        for (int i = 0; i < cpExcluded; ++i)
            oem.AddExclusion({ProviderId(trusted + i), tkGUID(), tkGUID()});
        for (int i = 0; i < oemEntries - trusted - cpExcluded && !provided.empty(); ++i) {
            tkProduct* p = provided[static_cast<size_t>(i * 7) % provided.size()];
            oem.AddExclusion({p->GetLProductId(), p->GetCPId(), tkGUID()});
        }

        // The tree on disk, and the two lists the peers join: every file's name and path, and the
        // signature name of every product.
        names = machine.root + "/names.txt";
        files = machine.root + "/files.tsv";
        std::ofstream fileList(files, std::ios::binary);
        for (size_t f = 0; f < folders.size(); ++f) {
            fs::create_directories(HostOf(folders[f]));
            for (size_t s = 0; s < kFilesPerFolder; ++s) {
                const std::string& name = slots[f][s];
                std::ofstream(HostOf(folders[f]) + "/" + name, std::ios::binary)
                    << contents[f * kFilesPerFolder + s];
                fileList << name << '\t' << folders[f] << '\\' << name << '\n';
            }
        }
        fileList.close();
        contents.clear();
        std::ofstream nameList(names, std::ios::binary);
        for (TKPOSITION p = catalogue->GetProductHeadPosition(); p;)
            nameList << catalogue->GetNextProduct(p)->GetSignatureFile() << '\n';
        nameList.close();

        CreateDirectoryA("C:\\cat", nullptr);
        if (!catalogue->WriteDB("C:\\cat\\products.db") || !oem.WriteDB("C:\\oem.ini")) std::abort();
        catalogue.reset();
        if (!manager.AddDatabase(DB_PRODUCTS, "C:\\cat\\products.db", 1) ||
            !manager.AddDatabase(DB_OEMINFO, "C:\\oem.ini", 1))
            std::abort();

        // The host's scan: walked once and exported, then imported as a host does on a later start.
        manager.StartScan("C:\\tree", "", nullptr);
        WaitForScan(manager);
        if (manager.GetScanStatus() != SCAN_STATUS_DONE || !manager.ExportDriveScan("C:\\scan.img"))
            std::abort();
        WaitForScan(manager);
        if (!manager.ImportDriveScan("C:\\scan.img")) std::abort();
        WaitForScan(manager);
        if (manager.GetScanStatus() != SCAN_STATUS_DONE) std::abort();

        // sqlite3's copy of the same lists, indexed as the image is looked up: by name without case.
        sqliteDb = machine.root + "/files.sqlite";
        const std::string load = machine.root + "/load.sql";
        std::ofstream(load) << "CREATE TABLE files(name TEXT COLLATE NOCASE, path TEXT);\n"
                               "CREATE TABLE names(name TEXT);\n"
                               ".mode tabs\n"
                               ".import "
                            << files << " files\n.import " << names
                            << " names\n"
                               "CREATE INDEX files_name ON files(name);\nANALYZE;\n";
        if (!Run({"sqlite3", sqliteDb.c_str()}, load.c_str())) std::abort();
        sqliteQuery = machine.root + "/join.sql";
        std::ofstream(sqliteQuery) << ".output /dev/null\n.timer on\n"
                                      "SELECT f.path FROM names n JOIN files f ON f.name = n.name;\n";

        plocateDb = machine.root + "/plocate.db";
        const std::string tree = machine.Host("tree");
        if (!Run({"updatedb", "-U", tree.c_str(), "-o", plocateDb.c_str(), "-l", "0", "--prunepaths", ""}))
            std::abort();

        DWORD nodes = 0;
        ScanGetImageSize(ScanGetProcessEngine().get(), &nodes, nullptr);
        auto* profile = static_cast<tkOemInfoDB*>(manager.FindClientDB(DB_OEMINFO));
        std::fprintf(stderr,
                     "manager: %d products (%d of providers), %d installed with %d places of their own, "
                     "%d OEM entries, %zu folders, %zu files, %u image nodes, set up in %.0f s\n",
                     Products().GetProductCount(), providers, present, copy,
                     profile->GetExclusionCount() + profile->GetTrustedCount(), folders.size(),
                     folders.size() * kFilesPerFolder, nodes,
                     std::chrono::duration<double>(Clock::now() - start).count());
    }

    tkProductsDB& Products() { return *static_cast<tkProductsDB*>(manager.FindClientDB(DB_PRODUCTS)); }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// Each row's mean seconds per iteration, for the ratios: wall and CPU. On a machine others share, the
// wall time of a row says as much about its neighbours as about itself; the CPU time (of this process,
// or of the peer's) does not.
struct Seconds {
    double wall = 0, cpu = 0;
};
Seconds g_lookups, g_checks, g_run, g_sqlite, g_mawk;

double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class Stopwatch {
public:
    void Start() {
        m_wallStart = Clock::now();
        m_cpuStart = CpuNow();
    }
    void Stop() {
        Add(std::chrono::duration<double>(Clock::now() - m_wallStart).count(), CpuNow() - m_cpuStart);
    }
    void Add(double wall, double cpu) {
        m_total.wall += wall;
        m_total.cpu += cpu;
    }
    Seconds Mean(const benchmark::State& state) const {
        const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        return {m_total.wall / n, m_total.cpu / n};
    }

private:
    Clock::time_point m_wallStart;
    double m_cpuStart = 0;
    Seconds m_total;
};

// The counters of a peer's row: how many times the lookups' time its time is.
void VersusLookups(benchmark::State& state, const Seconds& peer) {
    if (g_lookups.wall <= 0) return;
    state.counters["vs_lookups"] = peer.wall / g_lookups.wall;
    state.counters["vs_lookups_cpu"] = peer.cpu / g_lookups.cpu;
}

void AddDatabase(benchmark::State& state) {
    Setup& s = TheSetup();
    for (auto _ : state) {
        // The same path again replaces the registered catalogue, as a host's new download does.
        if (!s.manager.AddDatabase(DB_PRODUCTS, "C:\\cat\\products.db", 1)) state.SkipWithError("add failed");
    }
    state.counters["products"] = s.Products().GetProductCount();
    state.counters["MB"] = static_cast<double>(fs::file_size(s.machine.Host("cat/products.db"))) / 1e6;
}

// Every product's signature name, and every place of it in the image, as the run asks for them.
void Lookups(benchmark::State& state) {
    Setup& s = TheSetup();
    std::vector<std::string> names;
    for (TKPOSITION p = s.Products().GetProductHeadPosition(); p;)
        names.push_back(s.Products().GetNextProduct(p)->GetSignatureFile());
    const std::shared_ptr<ScanEngine> engine = ScanGetProcessEngine();
    char path[kPathBuffer];
    size_t found = 0;
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        found = 0;
        for (const std::string& name : names) {
            HSCANPOS position = nullptr;
            for (BOOL more = ScanFindFirst(engine.get(), name.c_str(), &position, path, sizeof path); more;
                 more = ScanFindNext(engine.get(), name.c_str(), position, path, sizeof path))
                ++found;
            ScanFindClose(position);
        }
        watch.Stop();
    }
    g_lookups = watch.Mean(state);
    state.counters["names"] = static_cast<double>(names.size());
    state.counters["paths"] = static_cast<double>(found);
}

// The checks alone, at every place the run tries: the products it looks for, each place of the
// signature file until the checks pass.
void Checks(benchmark::State& state) {
    Setup& s = TheSetup();
    struct Place {
        tkProduct* product;
        std::string path;
    };
    std::vector<Place> places;
    TKList<tkProduct*> found;
    const std::shared_ptr<ScanEngine> engine = ScanGetProcessEngine();
    char path[kPathBuffer];
    for (TKPOSITION p = s.Products().GetProductHeadPosition(); p;) {
        tkProduct* product = s.Products().GetNextProduct(p);
        if (!product->IsValidData() || (!product->GetInternationalOK() && !IsDomestic()) ||
            !IsOSSupported(product->GetSupportedOSs()))
            continue;
        if (product->IsFromVey() && !product->GetTKProductId().IsEmpty() && !product->GetReplaceTKProduct())
            continue;
        HSCANPOS position = nullptr;
        for (BOOL more =
                 ScanFindFirst(engine.get(), product->GetSignatureFile(), &position, path, sizeof path);
             more;
             more = ScanFindNext(engine.get(), product->GetSignatureFile(), position, path, sizeof path)) {
            places.push_back({product, path});
            if (product->CheckVerifications(path, &found) == 1) break;
        }
        ScanFindClose(position);
    }
    int passed = 0;
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        passed = 0;
        for (const Place& place : places)
            passed += place.product->CheckVerifications(place.path.c_str(), &found) == 1;
        watch.Stop();
    }
    g_checks = watch.Mean(state);
    state.counters["places"] = static_cast<double>(places.size());
    state.counters["passed"] = passed;
}

int g_progressCalls = 0;
int Progress(LONG, LONG, LONG) {
    ++g_progressCalls;
    return 0;
}

void DetectionRun(benchmark::State& state) {
    Setup& s = TheSetup();
    int found = 0;
    Stopwatch watch;
    for (auto _ : state) {
        TKList<tkProduct*> list;
        g_progressCalls = 0;
        watch.Start();
        if (s.manager.GetTeskProducts(&list, Progress, 0) != 1) state.SkipWithError("run failed");
        watch.Stop();
        found = list.GetCount();
    }
    g_run = watch.Mean(state);
    state.counters["found"] = found;
    state.counters["progress_calls"] = g_progressCalls;
    if (g_lookups.wall > 0 && g_checks.wall > 0) {
        state.counters["vs_lookups_and_checks"] = g_run.wall / (g_lookups.wall + g_checks.wall);
        state.counters["vs_lookups_and_checks_cpu"] = g_run.cpu / (g_lookups.cpu + g_checks.cpu);
    }
}

// The query alone, by the shell's own timer, which writes to standard output while .output sends the
// rows to /dev/null.
void Sqlite3Join(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::string timer = s.machine.root + "/timer.txt";
    Stopwatch watch;
    for (auto _ : state) {
        double real = -1, user = -1, sys = -1;
        if (Run({"sqlite3", s.sqliteDb.c_str()}, s.sqliteQuery.c_str(), timer.c_str())) {
            // "Run Time: real 0.412 user 0.380000 sys 0.030000"
            std::ifstream in(timer);
            std::string word;
            while (in >> word)
                if (word == "real" && in >> real >> word >> user >> word >> sys) break;
        }
        if (real < 0 || user < 0 || sys < 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
        state.SetIterationTime(real);
        watch.Add(real, user + sys);
    }
    g_sqlite = watch.Mean(state);
    // The rows it gives, out of the timing: the paths the lookups give.
    const std::string rows = s.machine.root + "/rows.txt";
    Run({"sqlite3", s.sqliteDb.c_str(), "SELECT f.path FROM names n JOIN files f ON f.name = n.name;"},
        nullptr, rows.c_str());
    state.counters["paths"] = static_cast<double>(CountLines(rows));
    VersusLookups(state, g_sqlite);
}

// A hash of the names, looked up with every file's name; a name that several products have gives its
// paths as many times, as the join does.
void MawkJoin(benchmark::State& state) {
    Setup& s = TheSetup();
    const char* program = "NR == FNR { want[tolower($0)]++; next }"
                          " (k = tolower($1)) in want { for (i = want[k]; i > 0; i--) print $2 }";
    Stopwatch watch;
    for (auto _ : state) {
        double cpu = 0;
        const auto start = Clock::now();
        if (!Run({"mawk", "-F", "\t", program, s.names.c_str(), s.files.c_str()}, nullptr, "/dev/null", &cpu))
            state.SkipWithError("mawk failed");
        watch.Add(std::chrono::duration<double>(Clock::now() - start).count(), cpu);
    }
    g_mawk = watch.Mean(state);
    const std::string rows = s.machine.root + "/rows.txt";
    Run({"mawk", "-F", "\t", program, s.names.c_str(), s.files.c_str()}, nullptr, rows.c_str());
    state.counters["paths"] = static_cast<double>(CountLines(rows));
    VersusLookups(state, g_mawk);
}

// plocate starts a process per name, as a host asking it would; for scale beside a lookup's cost.
void PlocateNames(benchmark::State& state) {
    Setup& s = TheSetup();
    Stopwatch watch;
    for (auto _ : state) {
        for (const std::string& name : s.plocateList) {
            double cpu = 0;
            const auto start = Clock::now();
            // plocate exits with 1 when nothing matches.
            Run({"plocate", "-d", s.plocateDb.c_str(), "-i", "-b", name.c_str()}, nullptr, "/dev/null", &cpu);
            watch.Add(std::chrono::duration<double>(Clock::now() - start).count(), cpu);
        }
    }
    const double names = static_cast<double>(s.plocateList.size());
    state.counters["names"] = names;
    state.counters["ms_per_name"] = watch.Mean(state).wall * 1e3 / names;
    state.counters["cpu_ms_per_name"] = watch.Mean(state).cpu * 1e3 / names;
    // A lookup of the image, for scale: the lookups' time shared over the names they looked for.
    if (g_lookups.wall > 0)
        state.counters["lookup_ms_per_name"] =
            g_lookups.wall * 1e3 / static_cast<double>(TheSetup().Products().GetProductCount());
}

BENCHMARK(AddDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Lookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Checks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DetectionRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Sqlite3Join)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(MawkJoin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PlocateNames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each ratio by wall time, then by CPU time.
    if (g_lookups.wall > 0 && g_sqlite.wall > 0 && g_mawk.wall > 0 && g_checks.wall > 0 && g_run.wall > 0)
        std::printf(
            "goals: lookups %.1fx (cpu %.1fx) faster than sqlite3 (goal 3x), %.1fx (cpu %.1fx) faster than "
            "mawk (goal above 1x); detection run %.2fx (cpu %.2fx) of lookups plus checks (goal at most "
            "1.2x)\n",
            g_sqlite.wall / g_lookups.wall, g_sqlite.cpu / g_lookups.cpu, g_mawk.wall / g_lookups.wall,
            g_mawk.cpu / g_lookups.cpu, g_run.wall / (g_lookups.wall + g_checks.wall),
            g_run.cpu / (g_lookups.cpu + g_checks.cpu));
    return 0;
}
