// Profile (INI) text on fuzzed bytes: the parser behind the profile functions, and the functions
// themselves on a file holding the text. The text the parser writes back must read to the same
// sections, keys and values, and a value set must read back as set.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "machine/ini.h"

namespace {

using veyra::platform::detail::IniText;

constexpr char kProfile[] = "C:\\WINNT\\fuzz.ini";
constexpr size_t kMaxQueried = 8;

// The first few sections with the first few of their keys and the values of those.
struct Snapshot {
    std::vector<std::string> sections;
    std::vector<std::vector<std::string>> keys;
    std::vector<std::vector<std::optional<std::string>>> values;
};

Snapshot Take(const IniText& ini) {
    Snapshot s;
    s.sections = ini.Sections();
    for (size_t i = 0; i < s.sections.size() && i < kMaxQueried; ++i) {
        s.keys.push_back(ini.Keys(s.sections[i]));
        s.values.emplace_back();
        for (size_t k = 0; k < s.keys.back().size() && k < kMaxQueried; ++k)
            s.values.back().push_back(ini.Value(s.sections[i], s.keys.back()[k]));
    }
    return s;
}

bool operator==(const Snapshot& a, const Snapshot& b) {
    return a.sections == b.sections && a.keys == b.keys && a.values == b.values;
}

void ThroughTheProfileFunctions(const Snapshot& s) {
    char list[64], small[3], value[96];
    const DWORD names = GetPrivateProfileStringA(nullptr, nullptr, "", list, sizeof list, kProfile);
    VEYRA_FUZZ_CHECK(names < sizeof list);
    VEYRA_FUZZ_CHECK(list[names] == '\0');
    if (s.keys.empty()) return;
    const char* section = s.sections[0].c_str();
    const DWORD keys = GetPrivateProfileStringA(section, nullptr, "", small, sizeof small, kProfile);
    VEYRA_FUZZ_CHECK(keys < sizeof small);
    for (size_t k = 0; k < s.keys[0].size() && k < 2; ++k) {
        const char* key = s.keys[0][k].c_str();
        const DWORD n = GetPrivateProfileStringA(section, key, "default", value, sizeof value, kProfile);
        VEYRA_FUZZ_CHECK(n < sizeof value && value[n] == '\0');
        GetPrivateProfileIntA(section, key, -1, kProfile);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniText ini(text);
    const Snapshot before = Take(ini);
    VEYRA_FUZZ_CHECK(Take(IniText(ini.Text())) == before);

    veyra::fuzz::FuzzMachine::Get().WriteFile(kProfile, data, size);
    ThroughTheProfileFunctions(before);

    // A value set in a section that exists, and in one that does not, reads back as set.
    if (!before.sections.empty()) {
        const std::string section = before.sections[0];
        const std::string key = before.keys[0].empty() ? "FuzzKey" : before.keys[0][0];
        ini.Set(section, key, "set value");
        VEYRA_FUZZ_CHECK(ini.Value(section, key) == "set value");
    }
    ini.Set("Fuzz Section", "Fuzz Key", "42");
    VEYRA_FUZZ_CHECK(ini.Value("FUZZ SECTION", "fuzz key") == "42");
    const Snapshot changed = Take(ini);
    VEYRA_FUZZ_CHECK(Take(IniText(ini.Text())) == changed);
    ini.RemoveKey("Fuzz Section", "Fuzz Key");
    if (!before.sections.empty()) ini.RemoveSection(before.sections[0]);
    const Snapshot removed = Take(ini);
    VEYRA_FUZZ_CHECK(Take(IniText(ini.Text())) == removed);
    return 0;
}
