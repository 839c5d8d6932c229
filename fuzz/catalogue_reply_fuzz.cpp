// The reading of the update server's answer to a catalogue request. Whatever the bytes, the
// outcome is one of the reply's, and the addresses come out only with success, each an absolute http(s)
// address of the reply's own bytes that fits a line.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "catalogue_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace veyra::update;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const CatalogueReply reply = ParseCatalogueReply(bytes.data(), bytes.size());
    VEYRA_FUZZ_CHECK(reply.outcome == kOutcomeSuccess || reply.outcome == kOutcomeFailure ||
                     reply.outcome == kOutcomeBadStatus || reply.outcome == kOutcomeCurrent);
    if (reply.outcome == kOutcomeSuccess || reply.outcome == kOutcomeCurrent) {
        for (const std::string* address : {&reply.productsDbUrl, &reply.updatesDbUrl}) {
            VEYRA_FUZZ_CHECK(IsAbsoluteHttpUrl(*address));
            VEYRA_FUZZ_CHECK(address->size() <= kMaxReplyLine);
            VEYRA_FUZZ_CHECK(bytes.find(*address) != std::string::npos);
        }
    } else {
        VEYRA_FUZZ_CHECK(reply.productsDbUrl.empty() && reply.updatesDbUrl.empty());
    }
    return 0;
}
