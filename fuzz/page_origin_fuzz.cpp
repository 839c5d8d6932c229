// The reading of a page address's origin. Whatever the bytes, an origin it finds has a known
// scheme, a port in range and a host of the bytes a host name or an IPv6 address is made of, and reading
// the origin written back out finds the same one.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "origin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using veyra::update::Origin;
    Origin origin;
    if (!veyra::update::ParseOrigin(reinterpret_cast<const char*>(data), size, &origin)) return 0;
    VEYRA_FUZZ_CHECK(origin.scheme == "http" || origin.scheme == "https");
    VEYRA_FUZZ_CHECK(origin.port >= 1 && origin.port <= 65535);
    VEYRA_FUZZ_CHECK(!origin.host.empty());
    for (char c : origin.host)
        VEYRA_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                         c == '_' || c == '[' || c == ']' || c == ':');
    const std::string again = origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port) + "/";
    Origin reread;
    VEYRA_FUZZ_CHECK(veyra::update::ParseOrigin(again, &reread) && reread == origin);
    return 0;
}
