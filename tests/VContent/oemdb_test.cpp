/*
 * Checks three file formats: the OEM information profile with its Excluded and Trusted sections,
 * the OEM list file of product ids and names, and the pyrel file. Each is written to or read from
 * the content machine's files, or from a MemoryFile where exact bytes or a failing stream are
 * needed. Result codes and the last error are compared after each call. The profile tests cover
 * which entries are refused, how exclusions are matched and how a rewrite keeps the other
 * sections. The list and pyrel tests fix the byte layout, check that cut and damaged files are
 * refused, and check that a failed write leaves the old file as it was.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clntdb.h"
#include "error.h"
#include "memory_file.h"
#include "oemdb.h"
#include "pyrelDB.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::Int32;
using veyra::test::MemoryFile;
using veyra::test::Text;

// Distinct ids in the braced form that the profile reader accepts.
const char kA[] = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char kB[] = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char kC[] = "{CCCCCCCC-0000-0000-0000-000000000003}";
const char kD[] = "{DDDDDDDD-0000-0000-0000-000000000004}";
const char kE[] = "{EEEEEEEE-0000-0000-0000-000000000005}";

class OemTest : public ::testing::Test {
protected:
    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();
};

TEST_F(OemTest, InformationProfile) {
    const tkGUID a(kA), b(kB), c(kC), zero;
    struct Case {
        std::string profile;
        DWORD result;
        std::vector<std::vector<const char*>> exclusions; // what IsExcluded answers true for
        std::vector<std::vector<const char*>> notExcluded;
        // The number of exclusion entries the read keeps.
        int count;
    };
    const std::string s = "[Excluded]\r\n";
    // IsExcluded matches an entry's ids as a whole, so entry C,D,E answers true for C,D,E, while
    // A,B,E matches neither entry. An entry with an empty item, a bad id or a malformed braced
    // form is refused with ERR_FILE_READ while the rest of the profile is still read, and spaces
    // and tabs around ids are allowed.
    const Case cases[] = {
        {s + "1=" + kA + "\r\n", 0, {{kA}}, {{kA, kB}}, 1},
        {s + "1=" + kC + "," + kD + "," + kE + "\r\n2=" + kA + "," + kB + "\r\n",
         0,
         {{kA, kB}, {kC, kD, kE}},
         {{kA, kB, kE}},
         2},
        {"[Trusted]\r\n1=" + std::string(kA) + "\r\n", 0, {}, {{kA}}, 0},
        {s + "1=" + kA + ",," + kB + "\r\n", ERR_FILE_READ, {}, {{kA}}, 0},
        {s + "1=" + kA + "\r\n2=x\r\n", ERR_FILE_READ, {{kA}}, {}, 1},
        // A refused entry is the only one lost: those after it are read.
        {s + "1=x\r\n2=" + kA + "\r\n[Trusted]\r\n1=y\r\n2=" + kB + "\r\n", ERR_FILE_READ, {{kA}}, {}, 1},
        {s + "1= " + kA + " \t, " + kB + "\r\n", 0, {{kA, kB}}, {{kA}}, 1},
        {s + "1={AAAAAAAA-0000-0000-0000-00000000001}\r\n", ERR_FILE_READ, {}, {}, 0},
        {s + "1=AAAAAAAA-0000-0000-0000-000000000001xx\r\n", ERR_FILE_READ, {}, {}, 0},
    };
    for (const Case& c : cases) {
        machine.WriteFile("C:\\oem.ini", c.profile);
        tkOemInfoDB db(nullptr);
        EXPECT_EQ(db.ReadDB("C:\\oem.ini"), c.result) << c.profile;
        EXPECT_EQ(db.GetExclusionCount(), c.count) << c.profile;
        // Fills up to three ids and leaves the unused slots default-constructed, so a one-id
        // question asks about that id with the other two slots empty.
        auto asks = [&db](const std::vector<const char*>& ids) {
            tkGUID g[3];
            for (size_t i = 0; i < ids.size(); ++i)
                g[i].Set(ids[i]);
            return db.IsExcluded(g[0], g[1], g[2]);
        };
        for (const auto& ids : c.exclusions)
            EXPECT_TRUE(asks(ids)) << c.profile;
        for (const auto& ids : c.notExcluded)
            EXPECT_FALSE(asks(ids)) << c.profile;
    }
    // A null path is refused with ERR_INVALID_ARGUMENT.
    EXPECT_EQ(tkOemInfoDB(nullptr).ReadDB(nullptr), static_cast<DWORD>(ERR_INVALID_ARGUMENT));

    // 400 keys; trusted ids; the two-form and one-form questions.
    std::string many = "[Excluded]\r\n";
    // Key names need not be numbers; all 400 pairs are read.
    for (int i = 0; i < 400; ++i)
        many += "Key" + std::to_string(i) + "=" + kA + "," + kB + "\r\n";
    many += "[Trusted]\r\n1=" + std::string(kC) + "\r\n2=\r\n";
    machine.WriteFile("C:\\oem.ini", many);
    tkOemInfoDB db(nullptr);
    ASSERT_EQ(db.ReadDB("C:\\oem.ini"), 0u);
    EXPECT_EQ(db.GetExclusionCount(), 400);
    EXPECT_TRUE(db.IsExcluded(a, b));
    // Every entry is a pair, so asking about kA alone matches none of them.
    EXPECT_FALSE(db.IsExcluded(a));
    EXPECT_TRUE(db.IsTrusted(c));
    EXPECT_TRUE(db.IsTrusted(zero)); // an empty value trusts the all-zero id
    EXPECT_EQ(db.GetTrustedCount(), 2);
}

TEST_F(OemTest, InformationProfileWrittenOverOtherKeys) {
    machine.WriteFile("C:\\oem.ini", std::string("[Excluded]\r\nAcme1=") + kA + "\r\nAcme2=" + kB + "," + kC +
                                         "\r\n[Trusted]\r\nAcme=" + kD + "\r\n[Other]\r\nkeep=1\r\n");
    // The read and write are repeated so the second round reads the profile the first one wrote;
    // both rounds keep two exclusions.
    for (int round = 0; round < 2; ++round) {
        tkOemInfoDB db(nullptr);
        ASSERT_EQ(db.ReadDB("C:\\oem.ini"), 0u);
        ASSERT_EQ(db.GetExclusionCount(), 2);
        ASSERT_EQ(db.WriteDB("C:\\oem.ini"), 1);
    }
    // The two sections are made anew after the others.
    EXPECT_EQ(machine.ReadFile("C:\\oem.ini"), std::string("[Other]\r\nkeep=1\r\n\r\n[Excluded]\r\n1=") + kA +
                                                   "\r\n2=" + kB + "," + kC + "\r\n\r\n[Trusted]\r\n1=" + kD +
                                                   "\r\n");
    // A profile that cannot be written: 0 and a write error.
    machine.MakeFolder("C:\\folder.ini");
    tkOemInfoDB db(nullptr);
    db.AddTrusted(tkGUID(kA));
    SetError("t", 0, 0, nullptr);
    EXPECT_EQ(db.WriteDB("C:\\folder.ini"), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_WRITE));
}

// Builds the list file header: marker 1, the count, the name cut to 30 characters and padded with
// nuls to 32, then a zero, for 44 bytes in all.
std::string OemHeader(LONG count, const std::string& name) {
    std::string field = name.substr(0, 30);
    field.resize(32, '\0');
    return Int32(1) + Int32(count) + field + Int32(0);
}

TEST_F(OemTest, OemListFile) {
    machine.MakeFolder("C:\\data");
    tkOEMDB all;
    // With the all flag set, the file holds count -1 and no entries.
    all.SetAll(1);
    ASSERT_EQ(all.Write("C:\\data\\oem.dat"), 1);
    EXPECT_EQ(machine.ReadFile("C:\\data\\oem.dat"), OemHeader(-1, "oem.dat"));
    tkOEMDB read;
    ASSERT_EQ(read.Read("C:\\data\\oem.dat"), 1);
    EXPECT_EQ(read.GetAll(), 1);
    EXPECT_EQ(read.GetProductIDCount(), 0);

    tkOEMDB one;
    one.InsertProductAndID(7, "Foo");
    const std::string longName(40, 'n');
    // A 40-character name is stored in the header as its first 30 characters.
    ASSERT_EQ(one.Write(("C:\\data\\" + longName).c_str()), 1);
    EXPECT_EQ(machine.ReadFile("C:\\data\\" + longName), OemHeader(1, longName) + Int32(7) +
                                                             std::string("\x04\x00\x00\x00"
                                                                         "Foo\x00",
                                                                         8));
    // The flag of the earlier read goes: kept, it would write the list just read as "all" and lose it.
    ASSERT_EQ(read.Read(("C:\\data\\" + longName).c_str()), 1);
    EXPECT_EQ(read.GetAll(), 0);
    TKPOSITION p = read.GetProductIDHeadPosition();
    // Ids and names have separate read cursors, so both start from the same head position.
    TKPOSITION q = p;
    EXPECT_EQ(read.GetNextProductID(p), 7);
    EXPECT_STREQ(read.GetNextProductName(q), "Foo");

    // Damaged files: another marker, a short header, a cut entry (the whole ones before it stay).
    struct Case {
        std::string bytes;
        int result;
        DWORD error;
        int count;
    };
    // The header is 44 bytes, so cutting it to 40 leaves a short header; a count of 0x7FFFFFFF
    // fails with ERR_FILE_READ after the one real entry is read, and that entry stays.
    const Case cases[] = {
        {"\x02" + OemHeader(1, "x").substr(1) + Int32(7) + Text("Foo"), 0, ERR_FILE_FORMAT, 0},
        {OemHeader(1, "x").substr(0, 40), 0, ERR_FILE_FORMAT, 0},
        {OemHeader(3, "x") + Int32(1) + Text("One") + Int32(2) + Text("Two") + Int32(3) +
             Text("Thr").substr(0, 5),
         0, ERR_FILE_READ, 2},
        {OemHeader(0x7FFFFFFF, "x") + Int32(1) + Text("One"), 0, ERR_FILE_READ, 1},
    };
    for (const Case& c : cases) {
        MemoryFile in(c.bytes);
        tkOEMDB db;
        SetError("t", 0, 0, nullptr);
        EXPECT_EQ(db.Read(&in), c.result);
        EXPECT_EQ(GetLastVcontentError(), c.error);
        EXPECT_EQ(db.GetProductIDCount(), c.count);
    }
    // MODE_REPORT with MODE_LOG makes the library log the refusal of an empty list.
    SetContentOperatingMode(MODE_REPORT | MODE_LOG);
    tkOEMDB empty;
    SetError("t", 0, 0, nullptr);
    // A list with no entries and no all flag is not written.
    EXPECT_EQ(empty.Write("C:\\data\\empty.dat"), 0);
    EXPECT_NE(content.Log().find("m_ProductAndIDList is NULL"), std::string::npos);
    empty.InsertProductAndID(1, "x");
    empty.Write("C:\\data\\x.dat");
    EXPECT_EQ(tkOEMDB().Read("C:\\data\\missing.dat"), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_OPEN));
    SetContentOperatingMode(0);

    // A failing write leaves the old file byte for byte.
    tkOEMDB list;
    list.InsertProductAndID(9, "Bar");
    MemoryFile failing;
    // The stream fails partway through, so Write returns 0.
    failing.FailAt(50);
    EXPECT_EQ(list.Write(&failing, "oem.dat"), 0);
    const std::string old = machine.ReadFile("C:\\data\\oem.dat");
    // Read-only makes opening for writing fail; the file must keep the bytes of the earlier
    // all-flag write.
    ASSERT_TRUE(SetFileAttributesA("C:\\data\\oem.dat", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(list.Write("C:\\data\\oem.dat"), 0);
    EXPECT_EQ(machine.ReadFile("C:\\data\\oem.dat"), old);
}

TEST_F(OemTest, PyrelFile) {
    machine.MakeFolder("C:\\data");
    tkPyrelDB empty(nullptr);
    empty.SetDBVersion(5);
    ASSERT_EQ(empty.WriteDB("C:\\data\\pyrel.db"), 1);
    // The 48 bytes are four 32-bit values, an empty version text, 12 reserved bytes, an empty URL
    // text, 8 reserved bytes and an empty executable text, with each empty text stored as a 32-bit
    // zero.
    const std::string bytes = Int32(0) + Int32(4) + Int32(5) + Int32(1) + Int32(0) + std::string(12, '\0') +
                              Int32(0) + std::string(8, '\0') + Int32(0);
    EXPECT_EQ(bytes.size(), 48u);
    EXPECT_EQ(machine.ReadFile("C:\\data\\pyrel.db"), bytes);
    // Writing again leaves the stored version at 5.
    ASSERT_EQ(empty.WriteDB("C:\\data\\pyrel.db"), 1);
    EXPECT_EQ(machine.ReadFile("C:\\data\\pyrel.db"), bytes); // the version is not raised

    const std::string full = Int32(0) + Int32(4) + Int32(1) + Int32(1) + Text("1.2") +
                             std::string(12, '\x55') + Text("http://h/p") + std::string(8, '\x66') +
                             Text("up.exe");
    machine.WriteFile("C:\\data\\full.db", full);
    tkPyrelDB read(nullptr);
    // The 0x55 and 0x66 reserved bytes are accepted on read and written back as zeros below.
    ASSERT_EQ(read.ReadDB("C:\\data\\full.db"), 0u); // reserved fields may hold anything
    EXPECT_STREQ(read.GetPyrelVersion(), "1.2");
    EXPECT_STREQ(read.GetPyrelUpdateUrl(), "http://h/p");
    EXPECT_STREQ(read.GetPyrelUpdateExe(), "up.exe");
    ASSERT_EQ(read.WriteDB("C:\\data\\again.db"), 1);
    EXPECT_EQ(machine.ReadFile("C:\\data\\again.db"),
              Int32(0) + Int32(4) + Int32(1) + Int32(1) + Text("1.2") + std::string(12, '\0') +
                  Text("http://h/p") + std::string(8, '\0') + Text("up.exe"));

    // A cut executable text; a file of another type changes nothing.
    machine.WriteFile("C:\\data\\cut.db", full.substr(0, full.size() - 3));
    EXPECT_EQ(read.ReadDB("C:\\data\\cut.db"), static_cast<DWORD>(ERR_FILE_READ));
    // A second value of 2 instead of 4 marks another file type; it is refused with
    // ERR_FILE_FORMAT, and the values read before stay.
    machine.WriteFile("C:\\data\\other.db", Int32(0) + Int32(2) + full.substr(8));
    EXPECT_EQ(read.ReadDB("C:\\data\\other.db"), static_cast<DWORD>(ERR_FILE_FORMAT));
    EXPECT_STREQ(read.GetPyrelVersion(), "1.2");
    EXPECT_EQ(read.ReadDB("C:\\data\\missing.db"), static_cast<DWORD>(ERR_FILE_OPEN));
    // An empty path is refused with ERR_INVALID_ARGUMENT.
    EXPECT_EQ(read.ReadDB(""), static_cast<DWORD>(ERR_INVALID_ARGUMENT));

    // The container's header reader refuses it; streams are no way to it.
    ZNativeFile file("C:\\data\\full.db");
    ASSERT_TRUE(file.Open(ZFILE_READ));
    tkPyrelDB container(nullptr);
    // The container's header reader refuses the pyrel layout, so pyrel files are read only through
    // ReadDB.
    EXPECT_EQ(container.ReadHeader(&file), static_cast<DWORD>(ERR_FILE_FORMAT));
    file.Close();
    MemoryFile stream;
    // Writing to a stream is refused with ERR_NOT_SUPPORTED; only WriteDB to a path writes the
    // file.
    EXPECT_EQ(read.Write(&stream), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_NOT_SUPPORTED));

    // A failing write leaves the old file.
    ASSERT_TRUE(SetFileAttributesA("C:\\data\\pyrel.db", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(read.WriteDB("C:\\data\\pyrel.db"), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_OPEN));
    EXPECT_EQ(machine.ReadFile("C:\\data\\pyrel.db"), bytes);
}

} // namespace
