#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog.h"
#include "catalog_files.h"
#include "database_bytes.h"
#include "generator.h"
#include "vcontent_machine.h"

namespace fs = std::filesystem;
using namespace veyra::catalog;
using veyra::test::DatabaseBytes;

namespace {

// Every file under a host folder by its path below it, split into header and body.
std::map<std::string, DatabaseBytes> DatabasesUnder(const std::string& root) {
    std::map<std::string, DatabaseBytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        DatabaseBytes bytes;
        EXPECT_TRUE(veyra::test::SplitDatabase(s.str(), bytes)) << entry.path();
        files[fs::relative(entry.path(), root).string()] = bytes;
    }
    return files;
}

std::string Dump(Catalogue& catalogue) {
    std::string json;
    Fault fault;
    EXPECT_TRUE(DumpCatalogue(catalogue, json, fault)) << fault.Text();
    return json;
}

class CatalogTest : public ::testing::Test {
protected:
    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();

    void Build(const std::string& json, const std::string& folder) {
        Catalogue catalogue;
        Fault fault;
        ASSERT_TRUE(LoadCatalogue(json.data(), json.size(), catalogue, fault)) << fault.Text();
        ASSERT_TRUE(WriteCatalogue(catalogue, folder)) << "writing " << folder;
    }
};

TEST_F(CatalogTest, GeneratedCatalogueComesBackByteForByteThroughJson) {
    for (DWORD layout : {255u, 256u}) {
        SCOPED_TRACE(layout);
        GeneratorOptions options;
        options.seed = 20240 + layout;
        options.products = 50;
        options.layout = layout;
        auto generated = GenerateCatalogue(options);
        const std::string made = "C:\\made" + std::to_string(layout),
                          built = "C:\\built" + std::to_string(layout);
        ASSERT_TRUE(WriteGeneratedCatalogue(*generated, made));

        Catalogue read;
        ASSERT_TRUE(ReadCatalogueFolder(made, read));
        const std::string json = Dump(read);
        Build(json, built);

        const auto before = DatabasesUnder(machine.HostPath(made)),
                   after = DatabasesUnder(machine.HostPath(built));
        ASSERT_EQ(before.size(), 51u);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [name, bytes] : before) {
            ASSERT_TRUE(after.count(name)) << name;
            EXPECT_EQ(after.at(name).header, bytes.header) << name;
            EXPECT_EQ(after.at(name).body, bytes.body) << name;
        }
        // And the second dump is the first: nothing drifts on the way round.
        Catalogue again;
        ASSERT_TRUE(ReadCatalogueFolder(built, again));
        EXPECT_EQ(Dump(again), json);
    }
}

TEST_F(CatalogTest, GeneratorKeepsItsPromises) {
    GeneratorOptions options;
    options.seed = 7;
    options.products = 300;
    auto a = GenerateCatalogue(options), b = GenerateCatalogue(options);
    int updates = 0, large = 0;
    for (TKPOSITION p = a->GetProductHeadPosition(); p;) {
        tkProduct* product = a->GetNextProduct(p);
        EXPECT_GE(product->GetVerificationCount(), 1);
        EXPECT_LE(product->GetVerificationCount(), 4);
        const size_t nameLength = std::strlen(product->GetProductName());
        EXPECT_TRUE(nameLength >= 30 && nameLength <= 80) << product->GetProductName();
        updates += product->GetUpdateCount();
        large += product->GetUpdateCount() > 100;
        for (TKPOSITION u = product->GetUpdateHeadPosition(); u;) {
            tkUpdate* update = product->GetNextUpdate(u);
            const size_t length = std::strlen(update->GetUpdateName());
            EXPECT_TRUE(length >= 30 && length <= 80) << update->GetUpdateName();
            EXPECT_TRUE(update->GetUpdateFileCount() >= 1 && update->GetUpdateFileCount() <= 2);
            for (TKPOSITION f = update->GetUpdateFileHeadPosition(); f;) {
                const int urls = update->GetNextUpdateFile(f)->GetURLCount();
                EXPECT_TRUE(urls >= 1 && urls <= 3);
            }
            EXPECT_TRUE(update->GetVerificationCount() >= 1 && update->GetVerificationCount() <= 3);
            EXPECT_TRUE(update->GetInstallStepCount() >= 1 && update->GetInstallStepCount() <= 3);
        }
    }
    EXPECT_EQ(updates, 3000);
    EXPECT_GE(large, 1);
    // The same seed gives the same bytes.
    Catalogue ca, cb;
    ca.products = std::move(a);
    cb.products = std::move(b);
    EXPECT_EQ(Dump(ca), Dump(cb));
}

// Every check and step kind with the fields an author rarely sets, in the form a dump gives.
const char kSource[] = R"({
  "type": "products",
  "header": {"checksum": -7, "version": 3, "createdWith": 256, "description": "Sample catalogue caf\u00e9"},
  "nextProductId": 3,
  "products": [
    {
      "id": "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
      "name": "Teskar Image Editor Professional Edition",
      "vendor": "Teskar",
      "signatureFile": "imgedit.exe",
      "internationalOK": true,
      "onlyNeedOne": true,
      "checks": [
        {"type": "version", "file": {"location": "EXE_DIR", "name": "imgedit.exe"}, "condition": "range", "versions": ["4.0", "5.0"]},
        {"type": "date", "not": true, "file": {"location": "SYSTEM_DIR", "name": "core.dll", "size": 1234},
         "dates": ["2003-01-02 14:05:09", "1999-12-31 00:00:00.250",
                   {"year": 2004, "month": 2, "dayOfWeek": 3, "day": 4, "hour": 5, "minute": 6, "second": 7, "milliseconds": 8}]},
        {"type": "registry", "root": "HKEY_LOCAL_MACHINE", "key": "Software\\Teskar\\Image\\*", "valueName": "Version",
         "valueData": "4.", "condition": "caseSubstring"},
        {"type": "fileExists", "not": 2, "file": {"location": "WIN_DIR", "name": "x.dll"}},
        {"type": "dirExists", "location": "WIN_DIR\\Fonts"},
        {"type": "osLanguage", "languages": ["0409", "0407"]},
        {"type": "fileSize", "file": {"location": "EXE_DIR", "name": "imgedit.exe"}, "sizes": [4096, 4294967295]},
        {"type": "resource", "file": {"location": "EXE_DIR", "name": "imgedit.exe"}, "codepage": "040904B0",
         "item": "CompanyName", "matches": ["Teskar", ""]},
        {"type": "stringId", "file": {"location": "EXE_DIR", "name": "imgedit.exe"}, "id": 101, "match": "Image"},
        {"type": "ini", "file": {"location": "WIN_DIR", "name": "imgedit.ini"}, "section": "Settings", "key": "Version", "data": "4.1"},
        {"type": "timestamp", "file": {"location": "EXE_DIR", "name": "imgedit.exe"}, "time": "7:05:09"}
      ],
      "goodie": 2,
      "nextUpdateNumber": 4,
      "supportedOSs": 16,
      "hideTKProduct": true,
      "replaceTKProduct": true,
      "hideTKUpdates": true,
      "tkProductId": "{7b2e0005-31c4-4d8a-9f16-2c5e8a40b7d3}",
      "cpId": "{11111111-0001-0002-0304-050607080910}",
      "cpName": "Provider",
      "updateIdBase": "{7b2e0009-31c4-4d8a-9f16-2c5e8a40b7d3}",
      "updatesDatabase": {
        "header": {"checksum": 5, "version": 2, "createdWith": 256, "description": "Image updates"},
        "nextUpdateNumber": 7,
        "updates": [
          {
            "id": "{00090001-31c4-4d8a-9f16-2c5e8a40b7d3}",
            "name": "Security Update for Image Editor 4.0",
            "description": "http://www.teskar.example/kb/1.html",
            "nextVersion": "4.0.1",
            "carriedValue": 42,
            "canUndo": false,
            "canAutoinstall": 3,
            "enabled": false,
            "internationalOK": true,
            "files": [
              {"urls": [{"url": "http://download.teskar.example/fix1.exe", "checksum": -123456, "size": 1000,
                         "date": "2003-05-06 07:08:09"},
                        {"url": "ftp://mirror.example/fix1.exe", "checksum": 0, "size": 0}]},
              {"urls": []}
            ],
            "onlyNeedOne": 5,
            "checks": [{"type": "version", "file": {"location": "EXE_DIR", "name": "imgedit.exe"}, "condition": 3, "versions": []}],
            "steps": [
              {"type": "run", "file": {"location": "DOWNLOAD_DIR", "name": "fix1.exe", "size": 1000}, "arguments": "/q"},
              {"type": "copyFile", "source": {"location": "DOWNLOAD_DIR", "name": "a.dll"}, "destination": {"location": "SYSTEM_DIR", "name": "a.dll"}},
              {"type": "deleteFile", "file": {"location": "EXE_DIR", "name": "old.dll"}},
              {"type": "reboot", "info": "Restart now"},
              {"type": "installHardware", "file": {"location": "DOWNLOAD_DIR", "name": "oem.inf"}, "section": "DefaultInstall"},
              {"type": "unzipFile", "file": {"location": "DOWNLOAD_DIR", "name": "fix1.zip"}},
              {"type": "shutdownApp", "windowName": "Image Editor", "className": "ImgMain"},
              {"type": "spawnBrowser", "address": {"url": "http://www.teskar.example/readme.html", "checksum": 9,
                                                    "date": {"year": 2003, "month": 1, "dayOfWeek": 4, "day": 2, "hour": 0, "minute": 0, "second": 0, "milliseconds": 0}}}
            ],
            "rkIds": [9, 10],
            "detected": true,
            "auiUpdate": true,
            "hideTKUpdate": true,
            "replaceTKUpdate": true,
            "supportedOSs": 8,
            "tkUpdateId": "{7b2e0005-31c4-4d8a-9f16-2c5e8a40b7d3}",
            "cpId": "{11111111-0001-0002-0304-050607080910}",
            "cpName": "Provider"
          },
          {"id": "{00090002-31c4-4d8a-9f16-2c5e8a40b7d3}", "name": "Second", "description": "", "files": [], "checks": [], "steps": []}
        ]
      }
    },
    {"id": "{7b2e0002-31c4-4d8a-9f16-2c5e8a40b7d3}", "name": "Bare", "vendor": "", "signatureFile": "bare.exe", "checks": []}
  ]
})";

TEST_F(CatalogTest, HandWrittenSourceBuiltAndDumpedGivesTheSourceBack) {
    Build(kSource, "C:\\data");
    Catalogue read;
    ASSERT_TRUE(ReadCatalogueFolder("C:\\data", read));
    // A product without updates is served an empty updates database, so that a client can tell a
    // failed fetch from a product with nothing to offer.
    nlohmann::json source = nlohmann::json::parse(kSource);
    ASSERT_FALSE(source["products"][1].contains("updatesDatabase"));
    source["products"][1]["updatesDatabase"] = {
        {"header", {{"createdWith", 256}}}, {"nextUpdateNumber", 0}, {"updates", nlohmann::json::array()}};
    EXPECT_EQ(nlohmann::json::parse(Dump(read)), source);
    // What the library reads from the files is what the source says.
    tkProduct* product = read.products->FindProductFromId(0x2c3d);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->GetVerificationCount(), 11);
    EXPECT_EQ(product->GetIsAGoodie(), 2);
    EXPECT_STREQ(read.products->GetDesc(), "Sample catalogue caf\xe9");
    TKPOSITION p = read.updates[0]->GetUpdateHeadPosition();
    tkUpdate* update = read.updates[0]->GetNextUpdate(p);
    EXPECT_STREQ(update->GetNextVersion(), "4.0.1");
    EXPECT_EQ(update->GetCarriedValue(), 42u);
    EXPECT_EQ(update->GetInstallStepCount(), 8);
}

TEST_F(CatalogTest, DumpOfHandWrittenBytes) {
    using veyra::test::FromHex;
    // A products database of layout 256 with one product and one file-existence check.
    const std::string header = FromHex("00000000 02000000 01000000 00010000 46505956 00000000");
    const std::string body =
        FromHex("05000000 01000000"              // next product id 5, one product
                "00010000 0c000000 01000000"     // content version, number 12, international
                "06000000 5375697465 00"         // "Suite"
                "07000000 5465736b6172 00"       // "Teskar"
                "0a000000 73756974652e657865 00" // "suite.exe"
                "00000000 01000000"              // all must pass, one check
                "01000000 03000000"              // NOT, file exists
                "08000000 57494e5f444952 00 06000000 782e646c6c 00 00000000" // WIN_DIR, x.dll, size 0
                "00000000 04000000 10000000 00000000 00000000" // goodie, next update 4, systems 16, reserved
                "00000000 01000000 00000000"                   // hide, replace, hide updates
                "00000000 0000 0000 0000000000000000"          // TK product id
                "0c002e7b c431 8a4d 9f162c5e8a40b7d3"          // product id
                "00000000 0000 0000 0000000000000000"          // CP id
                "00000000"                                     // CP name
                "00000000 0000 0000 0000000000000000");        // update id base
    machine.WriteFile("C:\\hex\\products.db", veyra::test::MakeDatabase(header, body));
    Catalogue read;
    ASSERT_TRUE(ReadDatabaseFile("C:\\hex\\products.db", read));
    const auto expected = nlohmann::json::parse(R"({
      "type": "products", "header": {"createdWith": 256}, "nextProductId": 5,
      "products": [{"id": "{7b2e000c-31c4-4d8a-9f16-2c5e8a40b7d3}", "name": "Suite", "vendor": "Teskar",
                    "signatureFile": "suite.exe", "internationalOK": true,
                    "checks": [{"type": "fileExists", "not": true, "file": {"location": "WIN_DIR", "name": "x.dll"}}],
                    "nextUpdateNumber": 4, "supportedOSs": 16, "replaceTKProduct": true}]})");
    EXPECT_EQ(nlohmann::json::parse(Dump(read)), expected);

    // An updates database of layout 255: the records end after the systems word, the id is the number.
    const std::string updatesHeader =
        FromHex("09000000 03000000 02000000 ff000000 46505956 03000000 5570 00");
    const std::string updatesBody =
        FromHex("07000000 01000000"                              // next update 7, one update
                "03000000 04000000 322e30 00 04000000 466978 00" // number 3, next version "2.0", "Fix"
                "00000000 2a000000 00000000"                     // no description, carried 42, reserved
                "01000000 00000000 01000000 00000000" // can undo, no autoinstall, enabled, not international
                "01000000 01000000"                   // one file of one URL:
                "07000000 e8030000 d307 0500 0000 0600 0700 0800 0900 0000" // checksum 7, 1000 bytes, a date
                "0f000000 687474703a2f2f682f662e657865 00 00000000"         // "http://h/f.exe", reserved
                "01000000 03000000 04000000 6e6f77 00"                      // one step: reboot "now"
                "00000000 00000000"                                         // no checks
                "09000000 00000000 01000000 08000000");                     // RK id 9, detected, systems 8
    machine.WriteFile("C:\\hex\\updates.db", veyra::test::MakeDatabase(updatesHeader, updatesBody));
    Catalogue updates;
    ASSERT_TRUE(ReadDatabaseFile("C:\\hex\\updates.db", updates));
    const auto expectedUpdates = nlohmann::json::parse(R"({
      "type": "updates", "header": {"checksum": 9, "version": 2, "createdWith": 255, "description": "Up"},
      "nextUpdateNumber": 7,
      "updates": [{"id": 3, "name": "Fix", "description": "", "nextVersion": "2.0", "carriedValue": 42,
                   "canAutoinstall": false,
                   "files": [{"urls": [{"url": "http://h/f.exe", "checksum": 7, "size": 1000, "date": "2003-05-06 07:08:09"}]}],
                   "checks": [], "steps": [{"type": "reboot", "info": "now"}], "rkIds": [9], "detected": true,
                   "supportedOSs": 8}]})");
    EXPECT_EQ(nlohmann::json::parse(Dump(updates)), expectedUpdates);
}

struct FaultCase {
    std::string input;
    std::string pointer;
    std::string phrase;
};

std::string Products(const std::string& products, const std::string& header = "") {
    return "{" + header + "\"products\": [" + products + "]}";
}
std::string WithUpdates(const std::string& updates) {
    return Products(R"({"id": 1, "updatesDatabase": {"updates": [)" + updates + "]}}");
}

TEST_F(CatalogTest, SourceFaultsNameTheirPlaceAndMakeNothing) {
    const std::string deep(40, '[');
    std::string deepPointer;
    for (int i = 0; i < 32; ++i)
        deepPointer += "/0";
    const std::vector<FaultCase> cases = {
        {"{", "", "not valid JSON"},
        {"[]", "", "a JSON object is needed for a catalogue"},
        {deep, deepPointer, "nested deeper"},
        {R"({"products": [], "products": []})", "/products", "appears twice"},
        {R"({"products": 5})", "/products", "a JSON array is needed"},
        {R"({"type": "user"})", "/type", "\"products\" (a catalogue) or \"updates\""},
        {R"({"nextProductId": 1.5})", "/nextProductId", "whole number"},
        {R"({"nextProductId": 65536})", "/nextProductId", "out of range"},
        {R"({"header": {"createdWith": 257}})", "/header/createdWith", "out of range"},
        {R"({"header": {"created": 256}})", "/header/created", "is no field of a database header"},
        {Products(R"({"name": "x"})"), "/products/0", "needs an \"id\""},
        {Products(R"({"id": 70000})"), "/products/0/id", "out of range"},
        {Products(R"({"id": "{7b2e0001-31c4-4d8a-9f16}"})"), "/products/0/id", "GUID text"},
        {Products(R"({"id": 1}, {"id": "{7b2e0001-31c4-4d8a-9f16-2c5e8a40b7d3}"})"), "/products/1/id",
         "already that of /products/0"},
        {Products(R"({"id": "{7b2e0001-31c4-4d8a-9f16-2c5e8a40b7d3}"})",
                  R"("header": {"createdWith": 255}, )"),
         "/products/0/id", "only the number is stored"},
        {Products(R"({"id": 1, "cpName": "P"})", R"("header": {"createdWith": 255}, )"), "/products/0/cpName",
         "not stored"},
        {Products(R"({"id": 1, "name": 5})"), "/products/0/name", "a text is needed"},
        {Products(R"({"id": 1, "name": "\u65e5\u672c"})"), "/products/0/name",
         "U+65E5 has no form in code page 1252"},
        {Products(R"({"id": 1, "name": "a\u0000b"})"), "/products/0/name", "zero character"},
        {Products(R"({"id": 1, "vendorName": "T"})"), "/products/0/vendorName", "is no field of a product"},
        {Products(R"({"id": 1, "internationalOK": "yes"})"), "/products/0/internationalOK",
         "true, false or a whole"},
        {Products(R"({"id": 1, "checks": [{"type": "md5"}]})"), "/products/0/checks/0/type",
         "is no check type"},
        {Products(
             R"({"id": 1, "checks": [{"type": "version", "file": {"location": "EXE_DIR", "name": "a", "size": 1}}]})"),
         "/products/0/checks/0/file/size", "is no field of a file location"},
        {Products(
             R"({"id": 1, "checks": [{"type": "version", "file": {"location": "win_dir", "name": "a"}}]})"),
         "/products/0/checks/0/file/location", "starts with WIN_DIR"},
        {Products(R"({"id": 1, "checks": [{"type": "registry", "condition": "someOf"}]})"),
         "/products/0/checks/0/condition", "is no condition"},
        {Products(R"({"id": 1, "checks": [{"type": "fileExists"}]})"), "/products/0/checks/0",
         "\"file\" object is missing"},
        {Products(R"({"id": 1, "checks": [{"type": "date", "file": {}, "dates": ["2003-13-01 00:00:00"]}]})"),
         "/products/0/checks/0/dates/0", "a date such as"},
        {WithUpdates(R"({"id": 1}, {"id": 1})"), "/products/0/updatesDatabase/updates/1/id",
         "already that of update 0"},
        {WithUpdates(
             R"({"id": 1, "files": [{"urls": []}, {"urls": [{"url": "u", "checksum": 3000000000}]}]})"),
         "/products/0/updatesDatabase/updates/0/files/1/urls/0/checksum", "out of range"},
        {WithUpdates(R"({"id": 1, "files": [{"urls": [{"url": "http://h/a.exe", "checksum": "auto"}]}]})"),
         "/products/0/updatesDatabase/updates/0/files/0/urls/0/checksum", "only a catalogue build"},
        {WithUpdates(R"({"id": 1, "files": [{"urls": [{"checksum": 1}]}]})"),
         "/products/0/updatesDatabase/updates/0/files/0/urls/0", "needs a \"url\""},
        {WithUpdates(R"({"id": 1, "rkIds": [1, 2, 3]})"), "/products/0/updatesDatabase/updates/0/rkIds",
         "at most two"},
        {WithUpdates(R"({"id": 1, "rkIds": [0]})"), "/products/0/updatesDatabase/updates/0/rkIds/0",
         "out of range"},
        {WithUpdates(R"({"id": 1, "detected": 1})"), "/products/0/updatesDatabase/updates/0/detected",
         "true or false"},
        {WithUpdates(R"({"id": 1, "steps": [{"type": "format"}]})"),
         "/products/0/updatesDatabase/updates/0/steps/0/type", "is no install step type"},
        {WithUpdates(R"({"id": 1, "steps": [{"type": "spawnBrowser"}]})"),
         "/products/0/updatesDatabase/updates/0/steps/0", "needs an \"address\""},
        {R"({"type": "updates", "header": {"createdWith": 255}, "updates": [{"id": 1, "cpId": "{00000000-0000-0000-0000-000000000000}"}]})",
         "/updates/0/cpId", "not stored"},
        {R"({"type": "updates", "products": []})", "/products", "is no field of a catalogue"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.input);
        Catalogue catalogue;
        catalogue.products = std::make_unique<tkProductsDB>(nullptr); // a fault leaves nothing behind
        Fault fault;
        EXPECT_FALSE(LoadCatalogue(c.input.data(), c.input.size(), catalogue, fault));
        EXPECT_EQ(fault.pointer, c.pointer);
        EXPECT_NE(fault.message.find(c.phrase), std::string::npos) << fault.message;
        EXPECT_EQ(catalogue.products, nullptr);
        EXPECT_TRUE(catalogue.updates.empty());
    }
}

TEST_F(CatalogTest, IdsGivenAsNumbersFollowTheLibrarysNumbering) {
    const std::string source = Products(R"({"id": 12, "updatesDatabase": {"updates": [{"id": 3}]}},
        {"id": 13, "updateIdBase": "{7b2e0020-31c4-4d8a-9f16-2c5e8a40b7d3}", "updatesDatabase": {"updates": [{"id": 1}]}})");
    Catalogue catalogue;
    Fault fault;
    ASSERT_TRUE(LoadCatalogue(source.data(), source.size(), catalogue, fault)) << fault.Text();
    const auto doc = nlohmann::json::parse(Dump(catalogue));
    EXPECT_EQ(doc["products"][0]["id"], "{7b2e000c-31c4-4d8a-9f16-2c5e8a40b7d3}");
    // As tkProduct::ReadUpdateDB rebuilds them: the base's number in the high half, the update's below.
    EXPECT_EQ(doc["products"][0]["updatesDatabase"]["updates"][0]["id"],
              "{000c0003-31c4-4d8a-9f16-2c5e8a40b7d3}");
    EXPECT_EQ(doc["products"][1]["updatesDatabase"]["updates"][0]["id"],
              "{00200001-31c4-4d8a-9f16-2c5e8a40b7d3}");
    // Without a header the updates database takes the catalogue's layout.
    EXPECT_EQ(doc["products"][0]["updatesDatabase"]["header"]["createdWith"], 256);
}

// The fuzz target's seeds: small sources of every kind, good and bad, kept in the repository and checked
// here to be what the loader says they are.
TEST_F(CatalogTest, FuzzSeedsAreCurrent) {
    std::map<std::string, std::string> seeds = {
        {"full.json", kSource},
        {"minimal.json", "{}"},
        {"updates.json",
         R"({"type": "updates", "header": {"createdWith": 255}, "updates": [{"id": 2, "name": "x"}]})"},
        {"bad_checksum.json",
         WithUpdates(R"({"id": 1, "files": [{"urls": [{"url": "u", "checksum": 3000000000}]}]})")},
        {"duplicate_key.json", R"({"products": [], "products": []})"},
    };
    const fs::path folder = VEYRA_FUZZ_SEEDS;
    for (const auto& [name, text] : seeds) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str() != text) {
            // The seeds follow the test's sources: an outdated or missing seed is written anew.
            fs::create_directories(folder);
            std::ofstream(folder / name, std::ios::binary) << text;
            ADD_FAILURE() << "fuzz seed " << name << " was out of date and has been rewritten; commit it";
        }
    }
}

} // namespace
