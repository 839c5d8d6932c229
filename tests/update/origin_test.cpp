/*
 * Checks that page addresses reduce to an origin of scheme, lowercased host and port, and that a
 * setting string splits into a list of valid origins. Invalid entries are dropped from the list
 * rather than failing it.
 */
#include <gtest/gtest.h>

#include <string>

#include "origin.h"

namespace veyra::update {
namespace {

using namespace std::string_literals;

// Only http and https parse. A missing port defaults to 443 or 80, leading zeros are allowed (0080
// gives 80), and the port must lie from 1 to 65535. Hosts are lowercased, including IPv6 in
// brackets. Userinfo, a backslash before the path, control bytes anywhere, percent escapes,
// non-ASCII bytes and empty labels are all rejected.
TEST(Origin, OfPageAddresses) {
    const struct {
        std::string address;
        bool parsed;
        Origin origin;
    } cases[] = {
        {"https://updates.example/page.html", true, {"https", "updates.example", 443}},
        {"HTTP://Updates.EXAMPLE:8080?x#y", true, {"http", "updates.example", 8080}},
        {"http://updates.example:0080/", true, {"http", "updates.example", 80}},
        {"https://[::1]:8443/", true, {"https", "[::1]", 8443}},
        {"http://[FE80::1]", true, {"http", "[fe80::1]", 80}},
        {"http://127.0.0.1/a\\b", true, {"http", "127.0.0.1", 80}}, // a backslash in the path is path
        {"ftp://updates.example/", false, {}},
        {"file:///c:/x.html", false, {}},
        {"updates.example/page", false, {}},
        {"https://user@updates.example/", false, {}},
        {"https://updates.example@evil.example/", false, {}},
        {"https://evil.example\\@updates.example/", false, {}},
        {"https://evil.example\\.updates.example/", false, {}},
        {"https://updates.example\t/", false, {}},
        {"https://updates.example/\n", false, {}},
        {"https://updates.example/\0"s, false, {}},
        {"https://%75pdates.example/", false, {}},
        {"https://\xC3\xBCpdates.example/", false, {}},
        {"https:///page", false, {}},
        {"https://.example/", false, {}},
        {"https://a..example/", false, {}},
        {"https://updates.example:/", false, {}},
        {"https://updates.example:65536/", false, {}},
        {"https://updates.example:0/", false, {}},
        {"https://updates.example:44x/", false, {}},
        {"https://[]/", false, {}},
        {"https://[::1/", false, {}},
        {"https://[::1]x/", false, {}},
        {"https://[::g]/", false, {}},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh Origin, so nothing from an earlier row can make the
        // comparison pass.
        Origin origin;
        EXPECT_EQ(ParseOrigin(c.address, &origin), c.parsed) << c.address;
        // Rejected rows carry an empty origin that is never compared.
        if (c.parsed) {
            EXPECT_EQ(origin, c.origin) << c.address;
        }
    }
}

TEST(Origin, ListOfASetting) {
    // Entries here are split by a comma with a space, a semicolon, a newline and runs of spaces.
    // The ftp and userinfo entries are dropped, the path is ignored, and the remaining entries
    // keep their order.
    const auto origins = ParseOriginList(
        "https://updates.example, http://localhost:8080;ftp://x.example\nhttps://User@bad.example  "
        "HTTPS://Www.Updates.Example/");
    const std::vector<Origin> expected = {{"https", "updates.example", 443},
                                          {"http", "localhost", 8080},
                                          {"https", "www.updates.example", 443}};
    EXPECT_EQ(origins, expected);
    // An empty setting yields an empty list.
    EXPECT_TRUE(ParseOriginList("").empty());
}

} // namespace
} // namespace veyra::update
