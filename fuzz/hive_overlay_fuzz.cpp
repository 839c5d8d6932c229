// A hive only read and the overlay laid over it, on fuzzed text: the input is the hive's text, a zero
// byte, and the overlay's text. What the registry would write back as the overlay must parse, and laid
// over the same hive give the same tree again; and a tree laid over itself leaves nothing to write.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "machine/hive.h"

namespace {

using veyra::platform::detail::RegKey;
using veyra::platform::detail::RegValue;

bool SameValue(const RegValue& a, const RegValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}

// Names, values in their order, classes, kept lines and the stamps of every key but the root.
bool SameTree(const RegKey& a, const RegKey& b) {
    std::vector<std::pair<const RegKey*, const RegKey*>> pending{{&a, &b}};
    bool isRoot = true;
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->name != y->name || x->subkeys.size() != y->subkeys.size() ||
            x->values.size() != y->values.size() || x->metaLines != y->metaLines ||
            x->className != y->className || (!isRoot && x->modified != y->modified))
            return false;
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
    namespace d = veyra::platform::detail;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    RegKey base, overlay;
    std::vector<std::string> header, overlayHeader;
    std::string error;
    if (!d::ParseHive(input.substr(0, split), base, header, error) ||
        !d::ParseHive(input.substr(split + 1), overlay, overlayHeader, error))
        return 0;

    auto tree = d::CloneTree(base);
    d::ApplyOverlay(*tree, overlay);
    RegKey diff;
    d::DiffOverlay(base, *tree, diff);
    const std::string written = d::WriteHive(diff, overlayHeader);
    RegKey reread;
    std::vector<std::string> rereadHeader;
    VEYRA_FUZZ_CHECK(d::ParseHive(written, reread, rereadHeader, error));
    auto again = d::CloneTree(base);
    d::ApplyOverlay(*again, reread);
    VEYRA_FUZZ_CHECK(SameTree(*tree, *again));

    RegKey nothing;
    VEYRA_FUZZ_CHECK(!d::DiffOverlay(*d::CloneTree(*tree), *tree, nothing));
    return 0;
}
