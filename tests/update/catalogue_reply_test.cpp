/*
 * Checks that raw catalogue reply bytes turn into an outcome and two database addresses, that
 * single addresses pass the absolute HTTP check, and that Windows version triples map to platform
 * text. Each test walks a table of cases through one function and compares every field. The last
 * test builds a TestMachine that fixes the reported system version, then reads it back through
 * RunningPlatformText.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalogue_reply.h"
#include "test_machine.h"

namespace veyra::update {
namespace {

using namespace std::string_literals;

// One reply row: the raw body, the expected outcome constant and both expected addresses. Every
// row whose outcome is neither success nor current expects both addresses empty.
struct ReplyCase {
    const char* name;
    std::string bytes;
    int outcome;
    const char* productsDbUrl;
    const char* updatesDbUrl;
};

// The table fixes the reply format. The first line must be exactly Status=0 or Status=1006, with
// the key in any case and nothing after the digits. ProductsDB must come before UpdatesDB, and
// each key may sit anywhere inside its own line.
TEST(CatalogueReply, OutcomesAndAddresses) {
    const std::string tail = "ProductsDB=http://s/files/products.db\nUpdatesDB=http://s/files/\n";
    // 3000 filler characters make an otherwise valid absolute address too long, so that row
    // expects failure.
    const std::string longLine = "ProductsDB=http://s/" + std::string(3000, 'a') + "\n";
    // Rows holding a zero byte use the "s suffix so the zero and the bytes after it stay in the
    // std::string. A plain literal would end at the zero.
    const ReplyCase cases[] = {
        {"newer catalogue", "Status=0\n" + tail, kOutcomeSuccess, "http://s/files/products.db",
         "http://s/files/"},
        {"status in lower case", "status=0\n" + tail, kOutcomeSuccess, "http://s/files/products.db",
         "http://s/files/"},
        {"current catalogue", "Status=1006\n" + tail, kOutcomeCurrent, "http://s/files/products.db",
         "http://s/files/"},
        {"lines ending CRLF", "Status=0\r\nProductsDB=https://s/p.db\r\nUpdatesDB=https://s:8443/u\r\n",
         kOutcomeSuccess, "https://s/p.db", "https://s:8443/u"},
        {"last line without its line feed", "Status=0\nProductsDB=http://s/p\nUpdatesDB=http://s/u",
         kOutcomeSuccess, "http://s/p", "http://s/u"},
        {"key inside its line", "Status=0\nx ProductsDB=http://s/p\n UpdatesDB=http://s/u\n", kOutcomeSuccess,
         "http://s/p", "http://s/u"},
        {"status with a trailing blank", "Status=0 \n" + tail, kOutcomeBadStatus, "", ""},
        {"another status", "Status=1\n" + tail, kOutcomeBadStatus, "", ""},
        {"empty body", "", kOutcomeBadStatus, "", ""},
        {"no line feed at all", "Status=0ProductsDB=http://s/p", kOutcomeBadStatus, "", ""},
        {"zero byte in the status line", "Status=0\0\n"s + tail, kOutcomeBadStatus, "", ""},
        {"status only", "Status=0\n", kOutcomeFailure, "", ""},
        {"empty products address", "Status=0\nProductsDB=\nUpdatesDB=http://s/u\n", kOutcomeFailure, "", ""},
        {"empty updates address", "Status=1006\nProductsDB=http://s/p\nUpdatesDB=\n", kOutcomeFailure, "",
         ""},
        {"lines swapped", "Status=0\nUpdatesDB=http://s/u\nProductsDB=http://s/p\n", kOutcomeFailure, "", ""},
        {"updates line missing", "Status=0\nProductsDB=http://s/p\n", kOutcomeFailure, "", ""},
        {"zero byte in an address", "Status=0\nProductsDB=http://s/\0p\nUpdatesDB=http://s/u\n"s,
         kOutcomeFailure, "", ""},
        {"3000-character line", "Status=0\n" + longLine + "UpdatesDB=http://s/u\n", kOutcomeFailure, "", ""},
        {"relative address", "Status=0\nProductsDB=/files/p.db\nUpdatesDB=http://s/u\n", kOutcomeFailure, "",
         ""},
        {"file address", "Status=0\nProductsDB=file:///etc/passwd\nUpdatesDB=http://s/u\n", kOutcomeFailure,
         "", ""},
    };
    for (const auto& c : cases) {
        // A failed expectation is labelled with the row's name.
        SCOPED_TRACE(c.name);
        // Passing the pointer and length, rather than a C string, lets embedded zero bytes reach
        // the parser.
        CatalogueReply reply = ParseCatalogueReply(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_EQ(reply.productsDbUrl, c.productsDbUrl);
        EXPECT_EQ(reply.updatesDbUrl, c.updatesDbUrl);
    }
}

// Accepted forms are http or https in any case, a named host or a bracketed IPv6 host, and an
// optional numeric port. Rejected forms include userinfo, a backslash, a space, an empty host or
// port, a port of 123456 and a non-digit port.
TEST(CatalogueReply, AbsoluteHttpAddresses) {
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"http://s", true},
        {"HTTPS://updates.example:8443/files/x?y=1", true},
        {"http://[::1]:8080/x", true},
        {"http://[::1]/x", true},
        {"http:/s/x", false},
        {"ftp://s/x", false},
        {"http://", false},
        {"http:///x", false},
        {"http://:80/x", false},
        {"http://s:/x", false},
        {"http://s:123456/x", false},
        {"http://s:8o/x", false},
        {"http://user@s/x", false},
        {"http://s\\evil/x", false},
        {"http://s/a b", false},
        {"http://[]/x", false},
        {"http://[::1]x/", false},
    };
    // Each failure message carries the address that was tested.
    for (const auto& c : cases)
        EXPECT_EQ(IsAbsoluteHttpUrl(c.address), c.accepted) << c.address;
}

// Platform 1 with minor 0 or 10 gives Win95 or Win98, while minor 90 gives empty text. Platform 2
// with major 4 or 5 gives WinNT4 or WinNT5, while major 6 gives empty text. The row for platform
// 0, version 3.1, also expects WinNT4.
TEST(PlatformText, NamesTheSystemFamilies) {
    const struct {
        DWORD platformId, major, minor;
        const char* text;
    } cases[] = {
        {1, 4, 0, "Win95"},  {1, 4, 10, "Win98"}, {1, 4, 90, ""},      {2, 4, 0, "WinNT4"},
        {2, 5, 1, "WinNT5"}, {2, 6, 0, ""},       {0, 3, 1, "WinNT4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformText(c.platformId, c.major, c.minor), c.text)
            << c.platformId << " " << c.major << "." << c.minor;
}

TEST(PlatformText, ReadsTheRunningSystem) {
    // Version 1, 4.90 maps to empty text in the table above, so the running system should read as
    // empty too.
    test::MachineOptions me;
    me.platformId = 1;
    me.majorVersion = 4;
    me.minorVersion = 90;
    {
        // While this machine exists, RunningPlatformText reads its options. The block ends it
        // before the default machine is made.
        test::TestMachine machine(me);
        EXPECT_EQ(RunningPlatformText(), "");
    }
    test::TestMachine machine; // Windows 2000
    EXPECT_EQ(RunningPlatformText(), "WinNT5");
}

} // namespace
} // namespace veyra::update
