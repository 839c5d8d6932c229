/*
 * Runs product detection end to end. A product catalogue and an OEM profile are written to files
 * on a content machine and registered with a tkClientDBManager; a scan of the folders is then
 * started and polled until it ends, and GetTeskProducts is asked what it found. A table of cases
 * covers locale and operating system limits, a signature file that counts only where its marker
 * lies beside it, and the ways a trusted provider's product can hide, replace or be excluded
 * against a catalogue product. Further tests cover progress callbacks, a stop asked through the
 * stop flag, a rescan after a file is deleted, refusal while a walk runs, database registration,
 * header reading, and drive scan export and import.
 */
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileExistsCheck.h"
#include "clntdbMGR.h"
#include "error.h"
#include "gtpath.h"
#include "memory_file.h"
#include "oemdb.h"
#include "productsDB.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::Int32;

// The provider id written into the profiles' Trusted and Excluded sections and set on every
// product that Provided makes.
const char kProvider[] = "{5e5e5e5e-0000-4000-8000-000000000001}";

// A product of the catalogue: found by its signature file; with a marker, only where that file lies
// beside it.
tkProduct* Product(WORD id, const char* name, const char* signature, const char* marker = nullptr) {
    // Every product built here is allowed on international systems unless a case turns that off
    // afterwards.
    auto* p = new tkProduct(name, "Vendor");
    p->SetProductId(id);
    p->SetSignatureFile(signature);
    p->SetInternationalOK(1);
    if (marker) {
        // The check is added as a verification of the product, so a signature file counts only
        // where the marker check passes.
        auto* check = new tkVFileExistsCheck;
        check->SetVirtualFileName((std::string("EXE_DIR\\") + marker).c_str());
        p->AddVerification(check);
    }
    return p;
}

// A provider's product standing for product `represents` of the catalogue.
tkProduct* Provided(WORD id, const char* name, WORD represents, const char* signature) {
    tkProduct* p = Product(id, name, signature);
    p->SetCPId(tkGUID(kProvider));
    tkProductId target;
    target.SetTKId(represents);
    p->SetTKProductId(target);
    return p;
}

std::vector<std::string> Names(const TKList<tkProduct*>& list) {
    std::vector<std::string> names;
    for (TKPOSITION p = list.GetHeadPosition(); p;)
        names.push_back(list.GetNext(p)->GetProductName());
    return names;
}

// Polls up to 3000 times with 5 ms sleeps, about 15 seconds, and returns the first status that is
// no longer scanning, importing or exporting. After that it returns whatever status is current, so
// a scan that never ends fails the caller's assertion instead of hanging the test.
DWORD FinishManagerScan(tkClientDBManager& manager) {
    for (int i = 0; i < 3000; ++i) {
        DWORD s = manager.GetScanStatus();
        if (s != SCAN_STATUS_SCANNING && s != SCAN_STATUS_IMPORTING && s != SCAN_STATUS_EXPORTING) return s;
        Sleep(5);
    }
    return manager.GetScanStatus();
}

// One row of the detection table; the defaults describe the usual run: keep 0, a result of 1, a
// profile that trusts kProvider, default machine options and no ForceDomestic setting.
struct DetectionCase {
    const char* what;
    std::function<void(tkProductsDB&)> catalogue;
    std::vector<std::string> expected;
    int keep = 0;
    int result = 1;
    // An empty profile means that no OEM database is registered for the case.
    std::string oem = std::string("[Trusted]\r\n1=") + kProvider + "\r\n";
    veyra::test::MachineOptions options = {};
    bool forceDomestic = false;
};

class DetectionRun {
public:
    // Every case gets the same files: twice.exe in two folders with marker.txt only in b, and one
    // signature file for each of the other products.
    explicit DetectionRun(const DetectionCase& c) : content(c.options) {
        auto& m = content.Machine();
        m.WriteFile("C:\\apps\\one\\one.exe", "");
        m.WriteFile("C:\\apps\\a\\twice.exe", "");
        m.WriteFile("C:\\apps\\b\\twice.exe", "");
        m.WriteFile("C:\\apps\\b\\marker.txt", "");
        m.WriteFile("C:\\apps\\suite\\suite.exe", "");
        m.WriteFile("C:\\apps\\addon\\addon.exe", "");
        m.WriteFile("C:\\data\\oem.ini", c.oem);
        if (c.forceDomestic) {
            DWORD one = 1;
            // The content library is reloaded after the setting is written, so the run sees it.
            veyra::test::SetContentSetting("ForceDomestic", REG_DWORD, &one, sizeof one);
            veyra::test::ReloadContentLibrary();
        }
        tkProductsDB db(nullptr);
        c.catalogue(db);
        db.WriteDB("C:\\data\\products.db");
    }
    // A case that asks for a stop leaves the flag set; clearing it here keeps it from cutting
    // short the next run.
    ~DetectionRun() { SetStopRequestFlag(0); }

    veyra::test::ContentMachine content;
};

TEST(DetectionRunTest, Table) {
    veyra::test::MachineOptions german;
    // A German system locale, on which a product not marked international is left out unless
    // ForceDomestic is set.
    german.systemLocale = 0x0407;
    veyra::test::MachineOptions nt4;
    // On this machine the product with OS mask 16 is not found, as its case below expects.
    nt4.majorVersion = 4;
    const std::string excludedProvider =
        std::string("[Excluded]\r\n1=") + kProvider + "\r\n[Trusted]\r\n1=" + kProvider;
    // An exclusion entry that pairs another id with kProvider; the case that uses it drops the
    // provider's product and keeps the suite.
    const std::string excludedPair = std::string("[Excluded]\r\n1={7b2e0002-31c4-4d8a-9f16-2c5e8a40b7d3},") +
                                     kProvider + "\r\n[Trusted]\r\n1=" + kProvider;
    // Builds a catalogue of a suite with id 1 and a provider's addon with id 2 that represents it,
    // using the given hide and replace flags and insertion order.
    auto suiteAndAddon = [](int hide, int replace, bool providerFirst) {
        return [=](tkProductsDB& db) {
            tkProduct* suite = Product(1, "Suite", "suite.exe");
            tkProduct* addon = Provided(2, "Addon", 1, "addon.exe");
            addon->SetHideTKProduct(hide);
            addon->SetReplaceTKProduct(replace);
            db.InsertProduct(providerFirst ? addon : suite);
            db.InsertProduct(providerFirst ? suite : addon);
        };
    };
    auto notInternational = [](tkProductsDB& db) {
        tkProduct* p = Product(1, "Home", "one.exe");
        p->SetInternationalOK(0);
        db.InsertProduct(p);
    };
    std::vector<DetectionCase> cases = {
        {"not international on 0407", notInternational, {}, 0, 0, "", german},
        {"not international, ForceDomestic", notInternational, {"Home"}, 0, 1, "", german, true},
        {"mask 16 on NT 4",
         [](tkProductsDB& db) {
             tkProduct* p = Product(1, "Nt5", "one.exe");
             p->SetSupportedOSs(16);
             db.InsertProduct(p);
         },
         {},
         0,
         0,
         "",
         nt4},
        {"found in the second folder only",
         [](tkProductsDB& db) { db.InsertProduct(Product(1, "Twice", "twice.exe", "marker.txt")); },
         {"Twice"}},
        // The provider's product is not searched for itself: it stands in for the suite it hides.
        {"hide, keep 0", suiteAndAddon(1, 0, false), {"Addon"}},
        {"hide, keep 1", suiteAndAddon(1, 0, false), {"Suite", "Addon"}, 1},
        {"replace", suiteAndAddon(0, 1, false), {"Addon"}},
        {"provider before the represented product", suiteAndAddon(1, 0, true), {"Addon"}},
        {"untrusted provider", suiteAndAddon(1, 0, false), {"Suite", "Addon"}, 0, 1, ""},
        {"excluded provider", suiteAndAddon(1, 0, false), {"Suite"}, 0, 1, excludedProvider},
        {"excluded product of the provider", suiteAndAddon(1, 0, false), {"Suite"}, 0, 1, excludedPair},
    };
    for (const DetectionCase& c : cases) {
        DetectionRun run(c);
        tkClientDBManager manager;
        ASSERT_EQ(manager.AddDatabase(DB_PRODUCTS, "C:\\data\\products.db", 1), 1) << c.what;
        // Cases with an empty profile register no OEM database, and there the provider is
        // untrusted, so the suite is not hidden.
        if (!c.oem.empty()) {
            ASSERT_EQ(manager.AddDatabase(DB_OEMINFO, "C:\\data\\oem.ini", 1), 1) << c.what;
        }
        manager.StartScan("C:\\apps", "", nullptr);
        ASSERT_EQ(FinishManagerScan(manager), static_cast<DWORD>(SCAN_STATUS_DONE)) << c.what;
        TKList<tkProduct*> found;
        // keep is passed through: when the suite is hidden, keep 1 returns the suite as well,
        // while keep 0 returns only the addon.
        EXPECT_EQ(manager.GetTeskProducts(&found, nullptr, c.keep), c.result) << c.what;
        EXPECT_EQ(Names(found), c.expected) << c.what;
        // Only this case has two signature files of the same name; the marker check picks the one
        // in folder b.
        if (std::string(c.what) == "found in the second folder only") {
            ASSERT_EQ(found.GetCount(), 1);
            EXPECT_STREQ(found.GetAt(found.GetHeadPosition())->GetScannedSigFileName(),
                         "C:\\apps\\b\\twice.exe");
        }
        // In the hiding cases the addon, last in the list, must point at the suite it stands for,
        // whichever of the two was inserted first.
        if (std::string(c.what).starts_with("hide") || std::string(c.what).starts_with("provider")) {
            tkProduct* addon = found.GetAt(found.GetTailPosition());
            ASSERT_TRUE(addon->GetTKProduct()) << c.what;
            EXPECT_STREQ(addon->GetTKProduct()->GetProductName(), "Suite") << c.what;
        }
    }
}

// The progress callback of the run: its values, and a stop asked from it.
std::vector<LONG> g_progress;
// The number of progress calls at which Progress sets the stop flag; the size is checked after the
// push and is always at least 1, so 0 never stops.
int g_stopAt = 0;
// Each call must carry code 2 and reserved 0; the value is the percentage reached.
int Progress(LONG code, LONG reserved, LONG value) {
    EXPECT_EQ(code, 2);
    EXPECT_EQ(reserved, 0);
    g_progress.push_back(value);
    // Checked after the push, so g_stopAt = 3 sets the stop during the third call.
    if (static_cast<int>(g_progress.size()) == g_stopAt) SetStopRequestFlag(1);
    return 0;
}

TEST(DetectionRunTest, ProgressStopInvalidAndRerun) {
    DetectionCase c{"four products",
                    [](tkProductsDB& db) {
                        db.InsertProduct(Product(1, "One", "one.exe"));
                        db.InsertProduct(Product(2, "Suite", "suite.exe"));
                        db.InsertProduct(Product(3, "Addon", "addon.exe"));
                        db.InsertProduct(Product(4, "Twice", "twice.exe"));
                        // An empty name makes product 7 invalid data; it is skipped with a log
                        // line instead of being searched for.
                        tkProduct* invalid = Product(7, "", "x.exe");
                        db.InsertProduct(invalid);
                    },
                    {}};
    DetectionRun run(c);
    // MODE_LOG makes the library write the log that is read back below.
    SetContentOperatingMode(MODE_LOG);
    tkClientDBManager manager;
    ASSERT_EQ(manager.AddDatabase(DB_PRODUCTS, "C:\\data\\products.db", 1), 1);
    manager.StartScan("C:\\apps", "", nullptr);
    ASSERT_EQ(FinishManagerScan(manager), static_cast<DWORD>(SCAN_STATUS_DONE));

    g_progress.clear();
    g_stopAt = 0;
    TKList<tkProduct*> found;
    EXPECT_EQ(manager.GetTeskProducts(&found, Progress, 0), 1);
    // Five products of which one is not valid data: four calls, 100 / 5 apart.
    EXPECT_EQ(g_progress, (std::vector<LONG>{2, 22, 42, 62}));
    EXPECT_EQ(found.GetCount(), 4);
    EXPECT_NE(run.content.Log().find("IVD: P7\r\n"), std::string::npos);

    // A stop asked at the third product: 2, and the two found before stay.
    g_progress.clear();
    g_stopAt = 3;
    TKList<tkProduct*> stopped;
    // A stopped run returns 2, where a complete one returns 1.
    EXPECT_EQ(manager.GetTeskProducts(&stopped, Progress, 0), 2);
    EXPECT_EQ(Names(stopped), (std::vector<std::string>{"One", "Suite"}));
    // Cleared so that the rescan and detection below are not cut short.
    SetStopRequestFlag(0);

    // Run again after a signature file went: what the first run found is forgotten.
    DeleteFileA("C:\\apps\\one\\one.exe");
    // A new StartScan walks the folders again, and detection starts again from nothing.
    manager.StartScan("C:\\apps", "", nullptr);
    ASSERT_EQ(FinishManagerScan(manager), static_cast<DWORD>(SCAN_STATUS_DONE));
    TKList<tkProduct*> again;
    EXPECT_EQ(manager.GetTeskProducts(&again, nullptr, 0), 1);
    EXPECT_EQ(Names(again), (std::vector<std::string>{"Suite", "Addon", "Twice"}));
    // The catalogue product itself is reset: its detected mark and its scanned signature file are
    // cleared, not carried over from the first run.
    tkProduct* one = static_cast<tkProductsDB*>(manager.FindClientDB(DB_PRODUCTS))->FindProductFromId(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->GetIsDetected(), 0);
    EXPECT_EQ(one->GetScannedSigFileName(), nullptr);
    SetContentOperatingMode(0);
}

TEST(DetectionRunTest, RefusedWhileTheImageChanges) {
    DetectionCase c{
        "during a walk", [](tkProductsDB& db) { db.InsertProduct(Product(1, "One", "one.exe")); }, {}};
    DetectionRun run(c);
    auto& m = run.content.Machine();
    // A thousand folders under C:\big make the walk long.
    for (int i = 0; i < 1000; ++i)
        m.WriteFile("C:\\big\\f" + std::to_string(i) + "\\x.txt", "");
    tkClientDBManager manager;
    ASSERT_EQ(manager.AddDatabase(DB_PRODUCTS, "C:\\data\\products.db", 1), 1);
    // The same folder three times, separated by semicolons, lengthens the walk so the status is
    // still SCANNING when it is checked.
    manager.StartScan("C:\\big;C:\\big;C:\\big", "", nullptr);
    ASSERT_EQ(manager.GetScanStatus(), static_cast<DWORD>(SCAN_STATUS_SCANNING));
    TKList<tkProduct*> found;
    SetError("t", 0, 0, nullptr);
    // Detection while the walk runs is refused with 0 and ERR_INVALID_ARGUMENT.
    EXPECT_EQ(manager.GetTeskProducts(&found, nullptr, 0), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    // A second start while the first walk runs: the first engine is stopped and freed, the new one
    // walks.
    std::atomic<bool> polling{true};
    // Reads the status from a second thread while the scan is restarted, so the engine swap is
    // exercised against concurrent status reads.
    std::thread poller([&] {
        while (polling)
            manager.GetScanStatus();
    });
    manager.StartScan("C:\\apps", "", nullptr);
    EXPECT_EQ(FinishManagerScan(manager), static_cast<DWORD>(SCAN_STATUS_DONE));
    polling = false;
    poller.join();
    // Once the second scan ends, detection succeeds on the same manager.
    EXPECT_EQ(manager.GetTeskProducts(&found, nullptr, 0), 1);
}

class ManagerTest : public ::testing::Test {
protected:
    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();
};

TEST_F(ManagerTest, Databases) {
    machine.MakeFolder("C:\\data");
    tkProductsDB products(nullptr);
    products.SetDesc("catalogue");
    products.InsertProduct(Product(1, "One", "one.exe"));
    ASSERT_TRUE(products.WriteDB("C:\\data\\products.db"));
    // Writing the same file a second time raises its version to 2, which GetDBVersion reports
    // later.
    ASSERT_TRUE(products.WriteDB("C:\\data\\products.db")); // version 2 now
    machine.WriteFile("C:\\data\\damaged.db", "not a database");
    machine.WriteFile("C:\\data\\oem.ini", std::string("[Trusted]\r\n1=") + kProvider + "\r\n");

    tkClientDBManager manager;
    // A products database with no path is registered empty, while the OEM type with no path is
    // refused.
    EXPECT_EQ(manager.AddDatabase(DB_PRODUCTS, nullptr, 1), 1);
    ASSERT_TRUE(manager.FindClientDB(DB_PRODUCTS));
    EXPECT_EQ(manager.AddDatabase(DB_OEMINFO, nullptr, 1), 0);
    SetError("t", 0, 0, nullptr);
    // 9 is not a type the manager accepts, so it is refused with ERR_INVALID_ARGUMENT.
    EXPECT_EQ(manager.AddDatabase(static_cast<DB_TYPE>(9), "C:\\data\\x", 1), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));

    // The same file twice is one database; a damaged re-read keeps the first.
    ASSERT_EQ(manager.AddDatabase(DB_PRODUCTS, "C:\\data\\products.db", 1), 1);
    // Paths are compared without regard to case, so this is the same file and still one database.
    ASSERT_EQ(manager.AddDatabase(DB_PRODUCTS, "C:\\DATA\\products.db", 1), 1);
    tkClientDB* registered = manager.FindClientDB(DB_PRODUCTS, "c:\\data\\PRODUCTS.DB");
    ASSERT_TRUE(registered);
    EXPECT_EQ(manager.FindClientDB(DB_PRODUCTS), registered); // the other databases of the type went
    // A file that fails to load is refused, and the database already registered stays.
    EXPECT_EQ(manager.AddDatabase(DB_PRODUCTS, "C:\\data\\damaged.db", 1), 0);
    EXPECT_EQ(manager.FindClientDB(DB_PRODUCTS), registered);
    EXPECT_EQ(static_cast<tkProductsDB*>(registered)->GetProductCount(), 1);
    EXPECT_EQ(manager.GetDBVersion(DB_PRODUCTS), 2);

    // The header alone: type and version known, no products; a bad magic is refused; a profile is read
    // whole.
    tkClientDBManager headers;
    // With the last argument 0 only the header is loaded, so the description and version are known
    // but the products are not.
    ASSERT_EQ(headers.AddDatabase(DB_PRODUCTS, "C:\\data\\products.db", 0), 1);
    EXPECT_EQ(static_cast<tkProductsDB*>(headers.FindClientDB(DB_PRODUCTS))->GetProductCount(), 0);
    EXPECT_STREQ(headers.FindClientDB(DB_PRODUCTS)->GetDesc(), "catalogue");
    EXPECT_EQ(headers.AddDatabase(DB_UPDATES, "C:\\data\\damaged.db", 0), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_FORMAT));
    // An OEM profile is read in full even when only the header is asked for, so its trusted count
    // is known.
    ASSERT_EQ(headers.AddDatabase(DB_OEMINFO, "C:\\data\\oem.ini", 0), 1);
    EXPECT_EQ(static_cast<tkOemInfoDB*>(headers.FindClientDB(DB_OEMINFO))->GetTrustedCount(), 1);
    // A profile with a mistyped entry is registered with every other rule; the refusal is reported.
    machine.WriteFile("C:\\data\\typo.ini", std::string("[Trusted]\r\n1=typo\r\n2=") + kProvider + "\r\n");
    SetError("t", 0, 0, nullptr);
    // The mistyped entry is dropped and reported as ERR_FILE_READ, yet the call returns 1 and
    // registers the database with its one good trusted id.
    ASSERT_EQ(headers.AddDatabase(DB_OEMINFO, "C:\\data\\typo.ini", 1), 1);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_READ));
    auto* typo = static_cast<tkOemInfoDB*>(headers.FindClientDB(DB_OEMINFO, "C:\\data\\typo.ini"));
    ASSERT_TRUE(typo);
    EXPECT_EQ(typo->GetTrustedCount(), 1);

    // Pyrel: none, a missing file (an empty record), a damaged one.
    EXPECT_EQ(manager.GetDBVersion(DB_PYREL), -1);
    EXPECT_EQ(manager.GetPyrelVersion(), nullptr);
    // A missing pyrel file still registers, as an empty record.
    EXPECT_EQ(manager.AddDatabase(DB_PYREL, "C:\\data\\pyrel.db", 1), 1);
    ASSERT_TRUE(manager.FindClientDB(DB_PYREL));
    // A file that cannot be read keeps the record registered before.
    EXPECT_EQ(manager.AddDatabase(DB_PYREL, "C:\\data\\damaged.db", 1), 0);
    EXPECT_NE(manager.FindClientDB(DB_PYREL), nullptr);

    // Header information: outs untouched when the file does not open, else what was read.
    DB_TYPE type = static_cast<DB_TYPE>(99);
    LONG version = 99;
    EXPECT_EQ(manager.ReadHeaderInfo("C:\\data\\missing.db", &type, &version),
              static_cast<DWORD>(ERR_FILE_OPEN));
    // A folder path fails to open, just like a missing file.
    EXPECT_EQ(manager.ReadHeaderInfo("C:\\data", &type, &version), static_cast<DWORD>(ERR_FILE_OPEN));
    EXPECT_EQ(type, static_cast<DB_TYPE>(99));
    EXPECT_EQ(version, 99);
    EXPECT_EQ(manager.ReadHeaderInfo("C:\\data\\damaged.db", &type, &version),
              static_cast<DWORD>(ERR_FILE_FORMAT));
    // On a format error the outputs have already been written from what was read, unlike after the
    // open failures.
    EXPECT_NE(type, static_cast<DB_TYPE>(99));
    EXPECT_NE(version, 99);
    EXPECT_EQ(manager.ReadHeaderInfo("C:\\data\\products.db", &type, &version), 0u);
    EXPECT_EQ(type, DB_PRODUCTS);
    EXPECT_EQ(version, 2);
}

TEST_F(ManagerTest, ScanOperations) {
    machine.WriteFile("C:\\apps\\a.txt", "");
    tkClientDBManager manager;
    // Before any StartScan the manager has no engine: the status is NO_ENGINE, the progress is 0
    // percent, there is no last file, and export is refused.
    EXPECT_EQ(manager.GetScanStatus(), static_cast<DWORD>(SCAN_STATUS_NO_ENGINE));
    EXPECT_EQ(manager.GetPercentComplete(), 0u);
    EXPECT_EQ(manager.GetLastScannedFile(), nullptr);
    EXPECT_EQ(manager.ExportDriveScan("C:\\scan.db"), 0);
    manager.StartScan("C:\\apps", "", nullptr);
    ASSERT_EQ(FinishManagerScan(manager), static_cast<DWORD>(SCAN_STATUS_DONE));
    EXPECT_STREQ(manager.GetLastScannedFile(), "C:\\apps\\a.txt");
    // Export runs in the background like a scan, so it is polled until it ends.
    ASSERT_EQ(manager.ExportDriveScan("C:\\scan.db"), 1);
    ASSERT_EQ(FinishManagerScan(manager), static_cast<DWORD>(SCAN_STATUS_DONE));
    // CleanUpScan drops the finished engine, and the status returns to IDLE.
    manager.CleanUpScan();
    EXPECT_EQ(manager.GetScanStatus(), static_cast<DWORD>(SCAN_STATUS_IDLE));

    tkClientDBManager other;
    // A fresh manager imports the exported scan, again in the background.
    ASSERT_EQ(other.ImportDriveScan("C:\\scan.db"), 1);
    EXPECT_EQ(FinishManagerScan(other), static_cast<DWORD>(SCAN_STATUS_DONE));
}

} // namespace
