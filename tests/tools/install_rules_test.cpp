#include <string>

#include <gtest/gtest.h>

#include "install_rules.h"
#include "update_core.h"

namespace {

using veyra::tools::ParseUpdateReference;
using veyra::update::DownloadFileName;

TEST(InstallRulesTest, DownloadFileNameTakesTheLastSegmentOrRefuses) {
    const struct {
        const char* url;
        const char* name; // null: refused
    } cases[] = {
        {"https://h/pub/fix41.exe", "fix41.exe"},
        {"https://h/pub/fix41.exe?lang=en#top", "fix41.exe"},
        {"https://h/pub/Read%20Me.txt", "Read Me.txt"},
        {"https://h/pub/", nullptr},
        {"https://h", nullptr},
        {"https://h/pub/..", nullptr},
        {"https://h/pub/%2E%2E", nullptr},
        {"https://h/pub/a..b.exe", nullptr},
        {"https://h/pub/..%5C..%5Cwin.ini", nullptr},
        {"https://h/pub/a%2Fb.exe", nullptr},
        {"https://h/pub/c:evil.exe", nullptr},
        {"https://h/pub/a%0Ab.exe", nullptr},
        {"https://h/pub/a%00.exe", nullptr},
        {"https://h/pub/what%3F.exe", nullptr},
        {"https://h/pub/setup.exe.", nullptr},
        {"https://h/pub/setup.exe%20", nullptr},
        {"https://h/pub/CON", nullptr},
        {"https://h/pub/nul.txt", nullptr},
        {"https://h/pub/com1.exe", nullptr},
        {"https://h/pub/LPT9", nullptr},
        {"https://h/pub/com10.exe", "com10.exe"},
        {"https://h/pub/console.exe", "console.exe"},
        {"https://h/pub/a%zz.exe", nullptr},
        {"no-scheme/x.exe", nullptr},
    };
    for (const auto& c : cases) {
        std::string name = "unchanged", why;
        const bool ok = DownloadFileName(c.url, name, why);
        EXPECT_EQ(ok, c.name != nullptr) << c.url << ": " << why;
        if (c.name) {
            EXPECT_EQ(name, c.name) << c.url;
        } else {
            EXPECT_FALSE(why.empty()) << c.url;
        }
    }
}

TEST(InstallRulesTest, UpdateReferenceByNumberOrByName) {
    auto ref = ParseUpdateReference("P0000005/U0000012");
    EXPECT_EQ(ref.product, 5);
    EXPECT_EQ(ref.update, 12);
    for (const char* name : {"Image Editor 4.1", "P0000005", "P0000005/U12", "P0070000/U0000001"}) {
        ref = ParseUpdateReference(name);
        EXPECT_EQ(ref.product, -1) << name;
        EXPECT_EQ(ref.name, name);
    }
}

} // namespace

namespace {

// Plain http only to this machine, by its name or a loopback address as a strict reading of the address
// finds its host; https anywhere.
TEST(InstallRulesTest, PlainHttpOnlyToThisMachine) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://updates.example/f.exe", true},
        {"http://127.0.0.1:8080/f.exe", true},
        {"http://127.255.3.9/f.exe", true},
        {"http://LOCALHOST/f.exe", true},
        {"http://[::1]:81/f.exe", true},
        {"http://127.0.0.1.example/f.exe", false},
        {"http://127.0.0.1@evil.example/f.exe", false},
        {"http://127.0.0.256/f.exe", false},
        {"http://127.1/f.exe", false},
        {"http://128.0.0.1/f.exe", false},
        {"http://[::1].example/f.exe", false},
        {"ftp://127.0.0.1/f.exe", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(veyra::tools::IsAllowedDownloadUrl(c.url, false, why), c.allowed) << c.url << ": " << why;
        EXPECT_EQ(why.empty(), c.allowed) << c.url;
    }
}

} // namespace
