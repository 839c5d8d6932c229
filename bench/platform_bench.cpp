// The platform's hot paths: resolving a path through the drive map, listing a folder, reading a
// registry value.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include "bench_machine.h"

namespace fs = std::filesystem;

namespace {

struct PlatformMachine : veyra::bench::BenchMachine {
    PlatformMachine() {
        fs::create_directories(Host("Program Files/Some Vendor/Product"));
        for (int i = 0; i < 1000; ++i)
            std::ofstream(Host("Program Files/Some Vendor/Product/file" + std::to_string(i) + ".dll"));
        HKEY key;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Teskar Inc\\Veyra\\Application", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
        BYTE level = 6;
        RegSetValueExA(key, "Vcontent Debug Level", 0, REG_BINARY, &level, 1);
        RegCloseKey(key);
    }
};

PlatformMachine& Machine() {
    static PlatformMachine machine;
    return machine;
}

void ExactCasePath(benchmark::State& state) {
    Machine();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetFileAttributesA("C:\\Program Files\\Some Vendor\\Product\\file500.dll"));
}
BENCHMARK(ExactCasePath);

void OtherCasePath(benchmark::State& state) {
    Machine();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetFileAttributesA("c:\\program files\\some vendor\\product\\FILE500.DLL"));
}
BENCHMARK(OtherCasePath);

void ListFolder(benchmark::State& state) {
    Machine();
    WIN32_FIND_DATAA data;
    for (auto _ : state) {
        HANDLE h = FindFirstFileA("C:\\Program Files\\Some Vendor\\Product\\*.dll", &data);
        while (FindNextFileA(h, &data))
            benchmark::DoNotOptimize(data.cFileName[0]);
        FindClose(h);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(ListFolder);

void QueryRegistryValue(benchmark::State& state) {
    Machine();
    for (auto _ : state) {
        HKEY key;
        BYTE data[100];
        DWORD size = sizeof data;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\teskar inc\\veyra\\application", 0, KEY_READ, &key);
        RegQueryValueExA(key, "Vcontent Debug Level", nullptr, nullptr, data, &size);
        RegCloseKey(key);
    }
}
BENCHMARK(QueryRegistryValue);

} // namespace

BENCHMARK_MAIN();
