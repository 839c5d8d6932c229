// Writing and reading a content database of 5 MB of catalogue records, beside zip -6 and unzip -p
// of the same body in the same run.

#include <windows.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "lxvcont.h"

extern char** environ;

namespace {

// Shaped like a catalogue entry: an id, numbers, a version, a name, a download location and a date.
struct Record {
    tkGUID id;
    DWORD kind;
    DWORD size;
    tkString version;
    tkString name;
    tkString url;
    tkDate date;
};

class CatalogueDB : public tkClientDB {
public:
    CatalogueDB() : tkClientDB(DB_PRODUCTS, "benchmark catalogue") {}

    int Write(ZFile* file) override {
        bool ok = WriteDword(file, static_cast<DWORD>(records.size()));
        for (Record& r : records) {
            ok = r.id.Write(file) && ok;
            ok = WriteDword(file, r.kind) && ok;
            ok = WriteDword(file, r.size) && ok;
            ok = r.version.Write(file) && ok;
            ok = r.name.Write(file) && ok;
            ok = r.url.Write(file) && ok;
            ok = r.date.Write(file) && ok;
        }
        return ok;
    }
    int Read(ZFile* file) override {
        records.clear();
        DWORD count = 0;
        if (!ReadDword(file, count)) return 0;
        records.resize(count);
        bool ok = true;
        for (Record& r : records) {
            ok = r.id.Read(file) && ok;
            ok = ReadDword(file, r.kind) && ok;
            ok = ReadDword(file, r.size) && ok;
            ok = r.version.Read(file) && ok;
            ok = r.name.Read(file) && ok;
            ok = r.url.Read(file) && ok;
            ok = r.date.Read(file) && ok;
        }
        return ok;
    }

    std::vector<Record> records;
};

constexpr size_t kBodyBytes = 5 * 1024 * 1024;

struct Fixture {
    veyra::bench::BenchMachine machine;
    CatalogueDB db;
    size_t bodyBytes = 0;

    Fixture() {
        SetContentOperatingMode(0);
        std::filesystem::create_directories(machine.Host("db"));
        char text[160];
        for (DWORD i = 0; bodyBytes < kBodyBytes; ++i) {
            Record r;
            r.id.Create();
            r.kind = i % 7;
            r.size = 1000 + i * 37 % 900000;
            std::snprintf(text, sizeof text, "5.00.%u.%u", 2195 + i % 40, i % 1000);
            r.version = text;
            std::snprintf(text, sizeof text, "Security update for product line %u, part %u", i % 300, i);
            r.name = text;
            std::snprintf(text, sizeof text, "http://download.example.com/updates/%u/Q%06u_x86_%u.exe",
                          i % 300, i, i % 5);
            r.url = text;
            r.date.SetDateTimeString(("1/2/" + std::to_string(1998 + i % 6)).c_str());
            bodyBytes +=
                16 + 8 + 3 * 4 + std::strlen(r.version) + std::strlen(r.name) + std::strlen(r.url) + 3 + 16;
            db.records.push_back(std::move(r));
        }
        // The same body as a plain file and as an archive of it, for the zip tools.
        ZNativeFile body("C:\\db\\body.bin");
        body.Create(ZFILE_WRITE);
        db.Write(&body);
        body.Close();
        bodyBytes = std::filesystem::file_size(machine.Host("db/body.bin"));
        Run({"zip", "-q", "-6", "body.zip", "body.bin"});
        db.WriteDB("C:\\db\\catalogue.db");
    }
    ~Fixture() { SetContentOperatingMode(0); }

    // Runs a command in the database folder with its output thrown away; true when it exits with 0.
    bool Run(std::vector<const char*> argv) {
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, machine.Host("db").c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int rc =
            posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

void WriteDB(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state)
        if (!f.db.WriteDB("C:\\db\\catalogue.db")) state.SkipWithError("WriteDB failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bodyBytes));
}
BENCHMARK(WriteDB)->Unit(benchmark::kMillisecond)->UseRealTime();

void Zip6(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        std::filesystem::remove(f.machine.Host("db/out.zip"));
        if (!f.Run({"zip", "-q", "-6", "out.zip", "body.bin"})) state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bodyBytes));
}
BENCHMARK(Zip6)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadDB(benchmark::State& state) {
    Fixture& f = Data();
    CatalogueDB db;
    for (auto _ : state)
        if (db.ReadDB("C:\\db\\catalogue.db") != 0) state.SkipWithError("ReadDB failed");
    if (db.records.size() != f.db.records.size()) state.SkipWithError("ReadDB lost records");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bodyBytes));
}
BENCHMARK(ReadDB)->Unit(benchmark::kMillisecond)->UseRealTime();

void UnzipP(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state)
        if (!f.Run({"unzip", "-p", "body.zip"})) state.SkipWithError("unzip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bodyBytes));
}
BENCHMARK(UnzipP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
