// The type library byte form on fuzzed bytes. A library that parses is written out again, and what is
// written must parse to the same library and be written the same way once more: the parser and the
// writer agree on every field and every table.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "oleaut32/typelib_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace tlb = veyra::platform::detail::tlb;
    tlb::LibraryData library;
    std::string error;
    if (!tlb::Parse(data, size, library, error)) {
        VEYRA_FUZZ_CHECK(!error.empty()); // a refusal says why
        return 0;
    }
    const std::vector<uint8_t> written = tlb::Encode(library);
    tlb::LibraryData again;
    VEYRA_FUZZ_CHECK(tlb::Parse(written.data(), written.size(), again, error));
    VEYRA_FUZZ_CHECK(again == library);
    VEYRA_FUZZ_CHECK(tlb::Encode(again) == written);
    return 0;
}
