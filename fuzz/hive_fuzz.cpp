// The registry hive text parser on fuzzed text. A text that parses is written out again, and what is
// written must parse to the same tree and be written the same way once more: a flush never changes
// what the registry holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "machine/hive.h"

namespace {

using veyra::platform::detail::RegKey;
using veyra::platform::detail::RegValue;

// Whether the writer puts a line of its own down for the key (and so its time and class).
bool Written(const RegKey& key) {
    return key.subkeys.empty() || !key.values.empty() || !key.className.empty() || !key.metaLines.empty();
}

bool SameValue(const RegValue& a, const RegValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}

// Key by key without recursion: a hive may nest as deep as its text is long.
bool SameTree(const RegKey& a, const RegKey& b) {
    std::vector<std::pair<const RegKey*, const RegKey*>> pending{{&a, &b}};
    bool isRoot = true;
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->name != y->name || x->subkeys.size() != y->subkeys.size() ||
            x->values.size() != y->values.size() || x->metaLines != y->metaLines ||
            x->className != y->className)
            return false;
        if (!isRoot && Written(*x) && x->modified != y->modified) return false;
        isRoot = false;
        for (size_t i = 0; i < x->values.size(); ++i)
            if (!SameValue(x->values[i], y->values[i])) return false;
        for (size_t i = 0; i < x->subkeys.size(); ++i)
            pending.push_back({x->subkeys[i].get(), y->subkeys[i].get()});
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegKey root;
    std::vector<std::string> header;
    std::string error;
    if (!veyra::platform::detail::ParseHive(text, root, header, error)) {
        VEYRA_FUZZ_CHECK(error.rfind("line ", 0) == 0); // the message names the line
        return 0;
    }
    const std::string written = veyra::platform::detail::WriteHive(root, header);
    RegKey again;
    std::vector<std::string> headerAgain;
    VEYRA_FUZZ_CHECK(veyra::platform::detail::ParseHive(written, again, headerAgain, error));
    VEYRA_FUZZ_CHECK(headerAgain == header);
    VEYRA_FUZZ_CHECK(SameTree(root, again));
    VEYRA_FUZZ_CHECK(veyra::platform::detail::WriteHive(again, headerAgain) == written);
    return 0;
}
