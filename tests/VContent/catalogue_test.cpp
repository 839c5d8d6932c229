#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileExistsCheck.h"
#include "InstallSteps.h"
#include "VersionCheck.h"
#include "error.h"
#include "memory_file.h"
#include "product.h"
#include "productsDB.h"
#include "updatesDB.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::Int32;
using veyra::test::MemoryFile;
using veyra::test::Text;

// The 16 bytes of a GUID as records store it: Data1, Data2, Data3 little-endian, then Data4.
std::string Guid(DWORD data1, WORD data2 = 0x31c4, WORD data3 = 0x4d8a,
                 const std::string& data4 = "\x9f\x16\x2c\x5e\x8a\x40\xb7\xd3") {
    std::string g = Int32(static_cast<LONG>(data1));
    g += static_cast<char>(data2 & 0xFF);
    g += static_cast<char>(data2 >> 8);
    g += static_cast<char>(data3 & 0xFF);
    g += static_cast<char>(data3 >> 8);
    return g + data4;
}
const std::string kNoGuid(16, '\0');

// A file-existence check of WIN_DIR\x.dll, as a list of one.
std::string OneCheck(LONG combine) {
    return Int32(combine) + Int32(1) + Int32(0) + Int32(VT_FILE_EXISTS) + Text("WIN_DIR") + Text("x.dll") +
           Int32(0);
}

std::string ProductBytes(LONG layout, WORD number) {
    std::string b = Int32(layout) + Int32(number) + Int32(1) + Text("Suite") + Text("Teskar") +
                    Text("suite.exe") + OneCheck(1) + Int32(0) + Int32(4) + Int32(16) + Int32(0) + Int32(0);
    if (layout >= 256)
        b += Int32(1) + Int32(0) + Int32(0) + Guid(0x7b2e0005) + Guid(0x7b2e0000 | number) +
             Guid(0x11111111, 1, 2) + Text("Provider") + kNoGuid;
    return b;
}

// An update with one file of one URL, one reboot step, no checks, the RK ids 9 and 10 and the detected
// flag.
std::string UpdateBytes(LONG layout, WORD number) {
    std::string url = Int32(7) + Int32(1000) + std::string(16, '\0') + Text("http://h/f.exe") + Int32(0);
    std::string b = Int32(number) + Text("2.0") + Text("Fix") + Text("A fix") + Int32(42) + Int32(0) +
                    Int32(1) + Int32(1) + Int32(1) + Int32(0) + Int32(1) + Int32(1) + url + Int32(1) +
                    Int32(IST_REBOOT) + Text("now") + Int32(0) + Int32(0) + Int32(9) + Int32(10) + Int32(1) +
                    Int32(8);
    if (layout >= 256) b += kNoGuid + Guid(0x000C0000 | number, 0x31c4) + kNoGuid + Int32(0);
    return b;
}

class CatalogueTest : public ::testing::Test {
protected:
    void TearDown() override { SetContentOperatingMode(0); }

    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();
};

TEST_F(CatalogueTest, ProductRecordInBothLayouts) {
    for (LONG layout : {255, 256}) {
        const std::string bytes = ProductBytes(layout, 12);
        tkProduct product;
        product.SetContentVersionNo(layout);
        MemoryFile in(bytes);
        ASSERT_EQ(product.Read(&in), 1) << layout;
        EXPECT_EQ(product.GetProductId(), 12);
        EXPECT_STREQ(product.GetProductName(), "Suite");
        EXPECT_STREQ(product.GetSignatureFile(), "suite.exe");
        EXPECT_EQ(product.GetOnlyNeedOne(), 1);
        EXPECT_EQ(product.GetVerificationCount(), 1);
        EXPECT_EQ(product.GetMaxUpdateIdNo(), 4);
        EXPECT_EQ(product.GetSupportedOSs(), 16u);
        EXPECT_EQ(product.GetInternationalOK(), 1);
        // The old layout ends after the reserved words: the id is the TK base with the stored number.
        EXPECT_STREQ(product.GetLProductIdStr(), "{7b2e000c-31c4-4d8a-9f16-2c5e8a40b7d3}");
        EXPECT_EQ(product.IsFromVey(), layout >= 256);
        EXPECT_EQ(product.GetHideTKProduct(), layout >= 256);
        EXPECT_EQ(product.GetTKProductId().IsEmpty(), layout < 256);
        MemoryFile out;
        ASSERT_EQ(product.Write(&out), 1);
        EXPECT_EQ(out.Bytes(), bytes) << layout;
    }
}

TEST_F(CatalogueTest, UpdateRecordInBothLayouts) {
    for (LONG layout : {255, 256}) {
        const std::string bytes = UpdateBytes(layout, 3);
        tkUpdate update;
        update.SetContentVersionNo(layout);
        MemoryFile in(bytes);
        ASSERT_EQ(update.Read(&in), 1) << layout;
        EXPECT_EQ(update.GetUpdateId(), 3);
        EXPECT_STREQ(update.GetNextVersion(), "2.0");
        EXPECT_EQ(update.GetCarriedValue(), 42u);
        EXPECT_EQ(update.GetUpdateFileCount(), 1);
        EXPECT_STREQ(update.GetUrl(), "http://h/f.exe");
        EXPECT_EQ(update.GetRequiredSpace(), 1000u);
        EXPECT_EQ(update.HasRebootStep(), 1);
        EXPECT_EQ(update.GetRK_IDCount(), 2);
        EXPECT_EQ(update.GetIsDetected(), 1);
        EXPECT_EQ(update.GetSupportedOSs(), 8u);
        // The old layout's id holds the update number alone until its product rebuilds it.
        EXPECT_STREQ(update.GetLUpdateIdStr(), layout < 256 ? "{00000003-31c4-4d8a-9f16-2c5e8a40b7d3}"
                                                            : "{000c0003-31c4-4d8a-9f16-2c5e8a40b7d3}");
        MemoryFile out;
        ASSERT_EQ(update.Write(&out), 1);
        EXPECT_EQ(out.Bytes(), bytes) << layout;
    }
    // Three RK ids: two written; an RK id of 0 does not survive. A detected flag of 5 is bit 0.
    tkUpdate update;
    update.SetContentVersionNo(255);
    update.AddRK_ID(1);
    update.AddRK_ID(0);
    update.AddRK_ID(3);
    update.SetIsDetected(5);
    MemoryFile out;
    ASSERT_EQ(update.Write(&out), 1);
    EXPECT_EQ(out.Bytes().substr(out.Bytes().size() - 16), Int32(1) + Int32(0) + Int32(1) + Int32(0));
    out.Rewind();
    tkUpdate back;
    back.SetContentVersionNo(255);
    ASSERT_EQ(back.Read(&out), 1);
    EXPECT_EQ(back.GetRK_IDCount(), 1);
    EXPECT_EQ(back.GetIsDetected(), 1);
}

TEST_F(CatalogueTest, DatabaseBodies) {
    // Products with the enabled flag 0 and 2 are left out; the count says how many follow.
    tkProductsDB products(nullptr);
    products.SetNextId(7);
    for (int enabled : {1, 0, 2, 1}) {
        auto* p = new tkProduct("P", "V");
        p->SetIsEnabled(enabled);
        p->SetProductId(static_cast<WORD>(products.GetProductCount()));
        products.InsertProduct(p);
    }
    EXPECT_EQ(products.GetEnabledProductCount(), 2);
    MemoryFile body;
    ASSERT_EQ(products.Write(&body), 1);
    EXPECT_EQ(body.Bytes().substr(0, 8), Int32(7) + Int32(2));
    body.Rewind();
    tkProductsDB read(nullptr);
    ASSERT_EQ(read.Read(&body), 1);
    EXPECT_EQ(read.GetProductCount(), 2);
    EXPECT_EQ(read.GetMaxId(), 7);
    // A count of 0 keeps the list; the next id is taken over.
    MemoryFile none(Int32(9) + Int32(0));
    ASSERT_EQ(read.Read(&none), 1);
    EXPECT_EQ(read.GetProductCount(), 2);
    EXPECT_EQ(read.GetMaxId(), 9);

    // Updates are all written, enabled or not; 2 counts as enabled here.
    tkUpdatesDB updates(nullptr);
    updates.SetNextUpdateNumber(7);
    MemoryFile updatesBody(Int32(7) + Int32(2) + UpdateBytes(256, 1) + UpdateBytes(256, 2));
    ASSERT_EQ(updates.Read(&updatesBody), 1);
    EXPECT_EQ(updates.GetUpdateCount(), 2);
    EXPECT_EQ(updates.GetEnabledUpdateCount(), 2);
    MemoryFile again;
    ASSERT_EQ(updates.Write(&again), 1);
    EXPECT_EQ(again.Bytes(), updatesBody.Bytes());
}

TEST_F(CatalogueTest, CutBodiesAndClaimedCounts) {
    const std::string products = Int32(0) + Int32(2) + ProductBytes(256, 1) + ProductBytes(256, 2);
    for (size_t cut = 8; cut < products.size(); ++cut) {
        tkProductsDB db(nullptr);
        MemoryFile in(products.substr(0, cut));
        SetError("t", 0, 0, nullptr);
        EXPECT_EQ(db.Read(&in), 0) << cut;
        EXPECT_EQ(db.GetProductCount(), cut >= 8 + ProductBytes(256, 1).size() ? 1 : 0) << cut;
        EXPECT_NE(GetLastVcontentError(), 0u) << cut;
    }
    const std::string updates = Int32(0) + Int32(1) + UpdateBytes(256, 1);
    for (size_t cut = 8; cut < updates.size(); ++cut) {
        tkUpdatesDB db(nullptr);
        MemoryFile in(updates.substr(0, cut));
        EXPECT_EQ(db.Read(&in), 0) << cut;
        EXPECT_EQ(db.GetUpdateCount(), 0) << cut;
    }
    // Counts claiming more than the bytes hold end at the bytes; negative counts read as none.
    for (LONG count : {0x7FFFFFFF, -5}) {
        tkProductsDB db(nullptr);
        MemoryFile in(Int32(0) + Int32(count) + ProductBytes(256, 1));
        EXPECT_EQ(db.Read(&in), count < 0 ? 1 : 0);
        EXPECT_EQ(db.GetProductCount(), count < 0 ? 0 : 1);
    }
    // Inside an update: a file count, a URL count and a step count past the data.
    const std::string claims[] = {
        Int32(1) + Text("") + Text("n") + Text("") + Int32(0) + Int32(0) + Int32(1) + Int32(1) + Int32(1) +
            Int32(0) + Int32(0x7FFFFFFF),
        Int32(1) + Text("") + Text("n") + Text("") + Int32(0) + Int32(0) + Int32(1) + Int32(1) + Int32(1) +
            Int32(0) + Int32(1) + Int32(0x7FFFFFFF),
        Int32(1) + Text("") + Text("n") + Text("") + Int32(0) + Int32(0) + Int32(1) + Int32(1) + Int32(1) +
            Int32(0) + Int32(0) + Int32(0x7FFFFFFF) + Int32(IST_REBOOT) + Text("x"),
    };
    for (const std::string& bytes : claims) {
        tkUpdate update;
        MemoryFile in(bytes);
        EXPECT_EQ(update.Read(&in), 0);
    }
    // A step of an unknown type ends the update's read; its text names the type.
    SetContentOperatingMode(MODE_REPORT | MODE_LOG);
    tkUpdate update;
    MemoryFile unknown(Int32(1) + Text("") + Text("n") + Text("") + Int32(0) + Int32(0) + Int32(1) +
                       Int32(1) + Int32(1) + Int32(0) + Int32(0) + Int32(2) + Int32(9) + Int32(IST_REBOOT) +
                       Text("x"));
    EXPECT_EQ(update.Read(&unknown), 0);
    EXPECT_EQ(update.GetInstallStepCount(), 0);
    EXPECT_NE(content.Log().find("Unknown install step type 9"), std::string::npos);
}

TEST_F(CatalogueTest, Identifiers) {
    struct Case {
        WORD number;
        const char* text;
    };
    for (const Case& c : {Case{0, "P0000000"}, Case{12, "P0000012"}, Case{65535, "P0065535"}}) {
        tkProduct product;
        product.SetProductId(c.number);
        char id[261];
        product.GetProductIdStr(id, sizeof id);
        EXPECT_STREQ(id, c.text);
        char small[8] = "xxxxxxx";
        product.GetProductIdStr(small, sizeof small); // one byte short: nothing cut, nothing past
        EXPECT_STREQ(small, "");
    }
    tkProduct product;
    product.SetProductId(static_cast<WORD>(12));
    tkUpdate update;
    ASSERT_EQ(update.SetUpdateId(3, product.GetUpdateIdBase()), 1);
    EXPECT_EQ(update.GetLUpdateId().Get().Data1, 12u * 65536 + 3);
    EXPECT_STREQ(update.GetLUpdateIdStr(), "{000c0003-31c4-4d8a-9f16-2c5e8a40b7d3}");
    char id[16];
    update.GetUpdateIdStr(id, sizeof id);
    EXPECT_STREQ(id, "U0000003");
    // A GUID product id keeps its 16 bits only.
    tkProductId fresh("{12345678-aaaa-bbbb-cccc-ddddeeeeffff}");
    product.SetProductId(fresh);
    EXPECT_STREQ(product.GetLProductIdStr(), "{7b2e5678-31c4-4d8a-9f16-2c5e8a40b7d3}");
    // From text, the GUID text's own answer: 0, or the error of a text that is none.
    char text[] = "{00000005-0000-0000-0000-000000000000}";
    char empty[] = "";
    EXPECT_EQ(product.SetProductId(text), 0);
    EXPECT_EQ(product.GetProductId(), 5);
    EXPECT_EQ(product.SetProductId(empty), static_cast<int>(ERR_BAD_GUID_TEXT));
    EXPECT_EQ(update.SetUpdateId("{00000007-0000-0000-0000-000000000000}"), 0);
    EXPECT_EQ(update.SetUpdateId(""), static_cast<int>(ERR_BAD_GUID_TEXT));
    EXPECT_EQ(update.SetUpdateId(tkUpdateId("{00000008-0000-0000-0000-000000000000}")), 0);

    // A catalogue written with the older layout stays in it.
    tkProductsDB old(nullptr);
    old.SetVersionCreatedWith(255);
    old.InsertProduct(new tkProduct("Old", "V"));
    machine.MakeFolder("C:\\data");
    ASSERT_TRUE(old.WriteDB("C:\\data\\products.db"));
    tkProductsDB read(nullptr);
    ASSERT_EQ(read.ReadDB("C:\\data\\products.db"), 0u);
    EXPECT_EQ(read.GetVersionCreatedWith(), 255u);
    ASSERT_TRUE(read.WriteDB("C:\\data\\again.db"));
    tkProductsDB again(nullptr);
    ASSERT_EQ(again.ReadDB("C:\\data\\again.db"), 0u);
    EXPECT_EQ(again.GetVersionCreatedWith(), 255u);
    TKPOSITION p = again.GetProductHeadPosition();
    EXPECT_STREQ(again.GetNextProduct(p)->GetProductName(), "Old");
}

TEST_F(CatalogueTest, UpdatesDatabaseOfAProduct) {
    machine.MakeFolder("C:\\data");
    tkProduct product("Suite", "Teskar");
    product.SetProductId(static_cast<WORD>(12));
    tkUpdate* first = product.AddUpdate("First");
    ASSERT_TRUE(first);
    first->SetUpdateId(1, product.GetUpdateIdBase());
    first->AddUpdateFile("http://h/1.exe");
    tkUpdate* second = new tkUpdate;
    second->SetDesc("Second");
    second->SetUpdateId(2, tkProductId()); // an id without the product in it
    ASSERT_EQ(product.AddUpdate(second), 1);
    ASSERT_EQ(product.WriteUpdateDB("C:\\data"), 1);
    EXPECT_TRUE(std::filesystem::exists(machine.HostPath("C:\\data\\P0000012\\updates.db")));

    tkProduct reread("Suite", "Teskar");
    reread.SetProductId(static_cast<WORD>(12));
    ASSERT_EQ(reread.ReadUpdateDB("C:\\data\\"), 1);
    ASSERT_EQ(reread.GetUpdateCount(), 2);
    TKPOSITION p = reread.GetUpdateHeadPosition();
    tkUpdate* u = reread.GetNextUpdate(p);
    EXPECT_EQ(u->GetProductRef(), &reread);
    EXPECT_EQ(u->GetLUpdateId().Get().Data1, 12u * 65536 + 1);
    EXPECT_EQ(reread.GetNextUpdate(p)->GetLUpdateId().Get().Data1, 12u * 65536 + 2); // rebuilt from the base

    // A missing file leaves an empty list; a path too long is not tried.
    tkProduct other;
    other.SetProductId(static_cast<WORD>(13));
    other.AddUpdate("Gone");
    EXPECT_EQ(other.ReadUpdateDB("C:\\data\\"), 0);
    EXPECT_EQ(other.GetUpdateCount(), 0);
    EXPECT_EQ(reread.ReadUpdateDB(("C:\\" + std::string(250, 'd') + "\\").c_str()), 0);
    EXPECT_EQ(reread.GetUpdateCount(), 2);
    tkProduct none;
    none.SetProductId(static_cast<WORD>(14));
    EXPECT_EQ(none.WriteUpdateDB("C:\\data"), 1); // no update list: an empty database

    // A standalone read owns what it read; lending a product's updates does not give them away.
    {
        tkUpdatesDB lent(nullptr);
        TKList<tkUpdate*> list;
        list.InsertTail(u);
        lent.SetUpdates(&list);
        lent.SetUpdates(&list); // again: u stays the product's
    }
    EXPECT_STREQ(u->GetUpdateName(), "First");
    tkUpdatesDB standalone(nullptr);
    ASSERT_EQ(standalone.ReadDB("C:\\data\\P0000012\\updates.db"), 0u);
    EXPECT_EQ(standalone.GetUpdateCount(), 2);
    ASSERT_EQ(standalone.ReadDB("C:\\data\\P0000012\\updates.db"), 0u); // the first read's are deleted
    EXPECT_EQ(standalone.GetUpdateCount(), 2);
}

TEST_F(CatalogueTest, Lists) {
    tkProduct product;
    tkUpdate* a = new tkUpdate;
    tkUpdate* b = new tkUpdate;
    tkUpdate* c = new tkUpdate;
    c->SetUpdateId("{00000001-0000-0000-0000-000000000000}");
    tkUpdate* d = new tkUpdate;
    d->SetUpdateId("{00000001-0000-0000-0000-000000000000}");
    EXPECT_EQ(product.AddUpdate(a), 1);
    EXPECT_EQ(product.AddUpdate(b), 1); // empty ids are always accepted
    EXPECT_EQ(product.AddUpdate(c), 1);
    EXPECT_EQ(product.AddUpdate(d), 0);
    delete d;
    a->SetDesc("Fix");
    EXPECT_EQ(product.FindUpdate("fix"), nullptr);
    EXPECT_EQ(product.FindUpdate("Fix"), a);
    EXPECT_EQ(product.AddUpdate("Fix"), nullptr);
    EXPECT_EQ(product.FindUpdate(tkUpdateId("{00000001-0000-0000-0000-000000000000}")), c);
    product.RemoveUpdate(b);
    EXPECT_EQ(product.GetUpdateCount(), 2);
    // No name is a name too: c has none, so another update without one is a duplicate, null or empty.
    EXPECT_EQ(c->GetUpdateName() ? *c->GetUpdateName() : '\0', '\0');
    EXPECT_EQ(product.AddUpdate(""), nullptr);
    EXPECT_EQ(product.AddUpdate(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(product.GetUpdateCount(), 2);
    delete b;

    tkUpdateFile file("http://h/A.exe");
    EXPECT_EQ(file.AddUrl("HTTP://H/a.EXE"), 1);
    EXPECT_EQ(file.GetURLCount(), 1);
    EXPECT_EQ(file.RemoveUrl("http://h/other"), 1);
    EXPECT_EQ(file.AddUrl(nullptr), 0);
    tkUpdateFile empty;
    EXPECT_EQ(empty.GetUrl(), nullptr);
    EXPECT_EQ(empty.GetSpaceRequired(), 0u);

    tkUpdate update;
    update.AddUpdateFile("http://h/1");
    update.AddUpdateFile("http://h/2");
    TKPOSITION p = nullptr;
    EXPECT_STREQ(update.GetFirstUrl(p), "http://h/1");
    EXPECT_STREQ(update.GetNextUrl(p), "http://h/2");
    EXPECT_STREQ(update.GetNextUrl(p), "http://h/1"); // wraps
    EXPECT_EQ(update.SetUrl(""), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(update.GetUpdateFileCount(), 2);
    EXPECT_EQ(update.SetUrl("http://h/3"), 0u);
    EXPECT_EQ(update.GetUpdateFileCount(), 1);
    EXPECT_EQ(update.SetUpdateName(""), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(update.SetDetailedDesc(nullptr), static_cast<DWORD>(ERR_INVALID_ARGUMENT));

    // Install steps before and after a position; a file without URLs counts for nothing.
    tkUpdate steps;
    TKPOSITION none = nullptr;
    TKPOSITION middle = steps.InsertAfterInstallStep(none, new tkIS_RebootMachine("b"));
    steps.InsertBeforeInstallStep(middle, new tkIS_RebootMachine("a"));
    steps.InsertAfterInstallStep(middle, new tkIS_SpawnBrowser);
    std::string order;
    for (TKPOSITION s = steps.GetInstallStepHeadPosition(); s;) {
        tkInstallStep* step = steps.GetNextInstallStep(s);
        order += step->GetInstallStepType() == IST_REBOOT ? static_cast<tkIS_RebootMachine*>(step)->GetInfo()
                                                          : "w";
    }
    EXPECT_EQ(order, "abw");
    EXPECT_EQ(steps.IsSpawnBrowser(), 1);
    EXPECT_EQ(tkUpdate().IsSpawnBrowser(), 0);
    steps.AddUpdateFile(nullptr);
    EXPECT_EQ(steps.GetRequiredSpace(), 0u);
    EXPECT_EQ(steps.CanAutoInstall(), 1);
    EXPECT_EQ(tkUpdate().CanAutoInstall(), 0);
}

// A check that answers what the test wants, and counts how often it was asked.
class FixedCheck : public tkVerification {
public:
    FixedCheck(VERIFICATION_TYPE type, int answer) : tkVerification(type), m_answer(answer) {}
    int IsValidData() override { return m_valid; }
    int Verify(char*) override { return m_answer; }
    int Read(ZFile*) override { return 1; }
    int m_valid = 1;

private:
    int m_answer;
};

TEST_F(CatalogueTest, PresenceAndApplicabilityWithTheTrace) {
    SetContentOperatingMode(MODE_LOG);
    struct Case {
        LONG combine;
        std::vector<std::pair<VERIFICATION_TYPE, int>> checks;
        int expected;
        const char* trace;
    };
    const Case cases[] = {
        {0, {{VT_VERSION, 1}, {VT_FILE_EXISTS, 1}, {VT_DIR_EXISTS, 1}}, 1, "Chk: P12 034\r\n"},
        {0, {{VT_VERSION, 1}, {VT_FILE_EXISTS, 0}, {VT_DIR_EXISTS, 1}}, 0, "Chk: P12 03\r\n"},
        {1, {{VT_VERSION, 1}, {VT_FILE_EXISTS, 0}}, 1, "Chk: P12 0\r\n"},
        {1, {{VT_VERSION, 0}, {VT_FILE_EXISTS, 0}}, 0, "Chk: P12 03\r\n"},
        {0, {}, 1, "Chk: P12 \r\n"},
    };
    for (const Case& c : cases) {
        machine.WriteFile("C:\\Program Files\\Host\\vcontent.log", "");
        tkProduct product("Suite", "V");
        product.SetProductId(static_cast<WORD>(12));
        product.SetOnlyNeedOne(c.combine);
        for (auto [type, answer] : c.checks)
            product.AddVerification(new FixedCheck(type, answer));
        EXPECT_EQ(product.CheckVerifications("C:\\dir\\suite.exe", nullptr), c.expected);
        EXPECT_EQ(product.GetIsDetected(), c.expected);
        EXPECT_STREQ(product.GetScannedSigFileName(), c.expected ? "C:\\dir\\suite.exe" : nullptr);
        EXPECT_EQ(content.Log(), c.trace);
    }
    tkProduct product("Suite", "V");
    EXPECT_EQ(product.CheckVerifications("", nullptr), 0);
    EXPECT_EQ(product.CheckVerifications(("C:\\" + std::string(260, 'x')).c_str(), nullptr), 0);

    // Updates: invalid data, no product, the systems mask against this NT 5 system (bit 16).
    machine.WriteFile("C:\\Program Files\\Host\\vcontent.log", "");
    tkUpdate invalid;
    invalid.SetUpdateId(7, tkProductId());
    EXPECT_EQ(invalid.CanThisUpdateBeApplied(), 0);
    EXPECT_EQ(content.Log(), "IVD: U7\r\n");
    machine.WriteFile("C:\\Program Files\\Host\\vcontent.log", "");
    tkUpdate orphan;
    orphan.SetDesc("Fix");
    orphan.SetUpdateId(3, tkProductId());
    orphan.AddVerification(new FixedCheck(VT_REGISTRY, 1));
    EXPECT_EQ(orphan.CanThisUpdateBeApplied(), 1);
    EXPECT_EQ(content.Log(), "Chk: PXXXX U3 2\r\n");
    for (DWORD mask : {16u, 0u, 8u | 16u, 8u}) {
        orphan.SetSupportedOSs(mask);
        EXPECT_EQ(orphan.CanThisUpdateBeApplied(), mask != 8u) << mask;
    }
    // A missing verification list is an empty one: the mask still decides.
    orphan.ClearVerificationList();
    orphan.SetSupportedOSs(8);
    EXPECT_EQ(orphan.CanThisUpdateBeApplied(), 0);
    orphan.SetSupportedOSs(0);
    EXPECT_EQ(orphan.CanThisUpdateBeApplied(), 1);
}

TEST_F(CatalogueTest, MatchingFoundFiles) {
    tkProductsDB db(nullptr);
    auto* failing = new tkProduct("Failing", "V");
    failing->SetSignatureFile("setup.exe");
    failing->AddVerification(new FixedCheck(VT_VERSION, 0));
    auto* passing = new tkProduct("Passing", "V");
    passing->SetSignatureFile("SETUP.exe");
    auto* other = new tkProduct("Other", "V");
    other->SetSignatureFile("other.exe");
    db.InsertProduct(failing);
    db.InsertProduct(passing);
    db.InsertProduct(other);
    EXPECT_EQ(db.FindAndMatchProduct("C:\\dir\\SETUP.EXE", nullptr), passing);
    SetError("t", 0, 0, nullptr);
    EXPECT_EQ(db.FindAndMatchProduct("setup.exe", nullptr), nullptr);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(db.FindAndMatchProduct("C:\\dir\\", nullptr), nullptr);

    // Each product once, in the order of the paths.
    TKList<tkString> paths;
    for (const char* path :
         {"C:\\a\\other.exe", "C:\\b\\setup.exe", "", "C:\\c\\Setup.exe", "C:\\d\\none.exe"})
        paths.InsertTail(tkString(path));
    // A path that names no file is reported, as matching it alone reports it, and the others still go.
    paths.InsertTail(tkString("setup.exe"));
    TKList<tkProduct*> found;
    SetError("t", 0, 0, nullptr);
    ASSERT_EQ(db.GetTeskProducts(&paths, &found), 1);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    ASSERT_EQ(found.GetCount(), 2);
    TKPOSITION p = found.GetHeadPosition();
    EXPECT_EQ(found.GetNext(p), other);
    EXPECT_EQ(found.GetNext(p), passing);
    EXPECT_STREQ(passing->GetScannedSigFileName(), "C:\\c\\Setup.exe");
    EXPECT_EQ(db.GetTeskProducts(nullptr, &found), 0);

    // RK ids: a miss marks nothing; a hit marks the update and answers its product.
    tkUpdate* update = other->AddUpdate("Fix");
    update->AddRK_ID(77);
    EXPECT_EQ(db.MatchRK_ID(76), nullptr);
    EXPECT_EQ(update->GetIsDetected(), 0);
    EXPECT_EQ(db.MatchRK_ID(77), other);
    EXPECT_EQ(update->GetIsDetected(), 1);
    db.CleanUp();
    EXPECT_EQ(db.MatchRK_ID(77), nullptr);
    EXPECT_EQ(db.GetTeskProducts(&paths, &found), 0);
}

TEST_F(CatalogueTest, WriteFailuresLeaveTheOldFile) {
    machine.MakeFolder("C:\\data");
    tkProductsDB db(nullptr);
    db.InsertProduct(new tkProduct("A", "V"));
    ASSERT_TRUE(db.WriteDB("C:\\data\\products.db"));
    const std::string old = machine.ReadFile("C:\\data\\products.db");
    // A stream that fails in the middle of a product: the write reports and stops there.
    MemoryFile failing;
    failing.FailAt(30);
    SetError("t", 0, 0, nullptr);
    EXPECT_EQ(db.Write(&failing), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_WRITE));
    // An update whose lists are gone cannot be written, and its database keeps the old file.
    tkProduct product("P", "V");
    product.SetProductId(static_cast<WORD>(5));
    tkUpdate* update = product.AddUpdate("U");
    ASSERT_EQ(product.WriteUpdateDB("C:\\data"), 1);
    const std::string oldUpdates = machine.ReadFile("C:\\data\\P0000005\\updates.db");
    update->CleanUp();
    EXPECT_EQ(product.WriteUpdateDB("C:\\data"), 0);
    EXPECT_EQ(machine.ReadFile("C:\\data\\P0000005\\updates.db"), oldUpdates);
    EXPECT_EQ(machine.ReadFile("C:\\data\\products.db"), old);
}

} // namespace
