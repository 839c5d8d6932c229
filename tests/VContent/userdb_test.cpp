#include <string>

#include <gtest/gtest.h>

#include "VEYob.h"
#include "error.h"
#include "memory_file.h"
#include "productsDB.h"
#include "userDB.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::Int32;
using veyra::test::MemoryFile;
using veyra::test::Text;

class UserContentTest : public ::testing::Test {
protected:
    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();
};

std::string TkGuid(WORD number) {
    tkProductId id;
    id.SetTKId(number);
    MemoryFile out;
    id.Write(&out);
    return out.Bytes();
}

TEST_F(UserContentTest, UserDatabaseBodies) {
    tkUserDB fresh(nullptr);
    MemoryFile empty;
    ASSERT_EQ(fresh.Write(&empty), 1);
    EXPECT_EQ(empty.Bytes(), Int32(0) + Int32(0) + Int32(0) + Int32(0));

    tkProduct p("P", "V");
    p.SetProductId(static_cast<WORD>(5));
    tkUpdate u;
    u.SetUpdateId(2, p.GetUpdateIdBase());
    tkUserDB db(nullptr);
    db.HideProduct(&p, 1);
    db.HideProduct(&p, 1); // once
    db.HideUpdate(&u, 1);
    db.InsertOEMProductID(5);
    db.InsertOEMProductID(7);
    db.InsertOEMProductID(5);
    db.SetAll(1);
    MemoryFile out;
    ASSERT_EQ(db.Write(&out), 1);
    MemoryFile updateId;
    u.GetLUpdateId().Write(&updateId);
    EXPECT_EQ(out.Bytes(),
              Int32(1) + TkGuid(5) + Int32(1) + updateId.Bytes() + Int32(2) + Int32(5) + Int32(7) + Int32(1));
    EXPECT_TRUE(db.IsProductHidden(&p));
    tkProduct other("Q", "V");
    other.SetProductId(static_cast<WORD>(6));
    db.HideProduct(&other, 0); // not hidden: nothing changes
    EXPECT_TRUE(db.IsProductHidden(&p));
    db.HideProduct(&p, 0);
    EXPECT_FALSE(db.IsProductHidden(&p));

    // A cut body, and a count past the data, fail with 4097.
    for (size_t cut : {size_t{2}, size_t{10}, out.Bytes().size() - 1}) {
        tkUserDB read(nullptr);
        MemoryFile in(out.Bytes().substr(0, cut));
        SetError("t", 0, 0, nullptr);
        EXPECT_EQ(read.Read(&in), 0) << cut;
        EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_READ)) << cut;
    }
}

TEST_F(UserContentTest, OlderFormatNamesStayHidden) {
    machine.MakeFolder("C:\\data");
    // An older database hides "Foo" by its name.
    const std::string body = Int32(1) + Text("Foo") + Int32(0) + Int32(0) + Int32(0);
    tkUserDB older(nullptr);
    older.SetVersionCreatedWith(255);
    MemoryFile in(body);
    ASSERT_EQ(older.Read(&in), 1);
    tkProduct foo("Foo", "V");
    foo.SetProductId(static_cast<WORD>(3));
    tkProduct y("Y", "V");
    y.SetProductId(static_cast<WORD>(4));
    older.HideProduct(&y, 1);
    EXPECT_TRUE(older.IsProductHidden(&foo)); // names still count, and Foo is now held by its id
    ASSERT_TRUE(older.WriteDB("C:\\data\\user.db"));
    tkUserDB read(nullptr);
    ASSERT_EQ(read.ReadDB("C:\\data\\user.db"), 0u);
    EXPECT_EQ(read.GetVersionCreatedWith(), 256u);
    EXPECT_TRUE(read.IsProductHidden(&foo));
    EXPECT_TRUE(read.IsProductHidden(&y));
    // Unhiding takes the name away as well.
    tkUserDB again(nullptr);
    again.SetVersionCreatedWith(255);
    MemoryFile in2(body);
    ASSERT_EQ(again.Read(&in2), 1);
    again.HideProduct(&foo, 0);
    EXPECT_FALSE(again.IsProductHidden(&foo));
}

// Cans: their profile and their records under the machine's cans key.
TEST_F(UserContentTest, Cans) {
    machine.WriteFile("C:\\can.ini", "[Header]\r\nDescription=Tools\r\nSelf URL=http://h/can.ini\r\n"
                                     "[Vey List]\r\nVey1=http://h/1.vey\r\nVey3=http://h/3.vey\r\n");
    tkVeyCan can;
    ASSERT_EQ(can.Read("C:\\can.ini"), 1);
    EXPECT_STREQ(can.GetDescription(), "Tools");
    EXPECT_STREQ(can.GetTypeText(), "Can");
    ASSERT_EQ(can.GetVeyList()->GetCount(), 1); // Vey2 missing ends the list

    // Two addresses written over a list of five: the three beyond are gone.
    machine.WriteFile("C:\\five.ini", "[Vey List]\r\nVey1=a\r\nVey2=b\r\nVey3=c\r\nVey4=d\r\nVey5=e\r\n");
    tkVeyCan two;
    two.GetVeyList()->InsertTail(tkString("x"));
    two.GetVeyList()->InsertTail(tkString("y"));
    ASSERT_EQ(two.Write("C:\\five.ini"), 1);
    tkVeyCan back;
    back.Read("C:\\five.ini");
    EXPECT_EQ(back.GetVeyList()->GetCount(), 2);

    // Registering two cans, deleting the first record, registering a third.
    tkVeyCan a, b, c;
    a.SetSelfUrl("http://h/a.ini");
    b.SetSelfUrl("http://h/b.ini");
    c.SetSelfUrl("http://h/c.ini");
    ASSERT_EQ(a.Register(), 1);
    ASSERT_EQ(b.Register(), 1);
    EXPECT_EQ(a.Register(), 1); // already
    HKEY key;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Teskar Inc\\Veyra\\Vey Cans", 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    char data[64];
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, "URL2=", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "http://h/b.ini");
    ASSERT_EQ(RegDeleteValueA(key, "URL1="), ERROR_SUCCESS);
    ASSERT_EQ(c.Register(), 1);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, "URL3=", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "http://h/c.ini"); // the first free name from the count on, b's kept
    // A binary value, and one too long for the search, are passed over.
    ASSERT_EQ(RegSetValueExA(key, "Bin", 0, REG_BINARY, reinterpret_cast<const BYTE*>("http"), 4),
              ERROR_SUCCESS);
    const std::string longUrl(300, 'u');
    ASSERT_EQ(RegSetValueExA(key, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longUrl.c_str()), 301),
              ERROR_SUCCESS);
    RegCloseKey(key);
    tkVeyCan other;
    other.SetSelfUrl("HTTP://H/C.INI");
    EXPECT_EQ(other.IsRegistered(), 1); // any case
    EXPECT_EQ(other.Unregister(), 1);
    EXPECT_EQ(c.IsRegistered(), 0);
    EXPECT_EQ(tkVeyCan().Register(), 0); // no self URL
}

TEST_F(UserContentTest, VeyObjects) {
    machine.MakeFolder("C:\\data");
    auto* product = new tkProduct("Tool", "Maker");
    product->SetProductId(static_cast<WORD>(9));
    product->SetSignatureFile("tool.exe");
    tkUpdate* fix = product->AddUpdate("Fix");
    fix->SetUpdateId(7, product->GetUpdateIdBase());
    tkVEYob vey(nullptr);
    vey.SetProduct(product); // owned: the update to save is -1
    vey.SetSelfUrl("http://h/tool.vey");
    EXPECT_EQ(product->GetIsNonTK(), 1);
    EXPECT_STREQ(vey.GetDescription(), "Tool");

    // Update to save 8 is missing: nothing after the product, 16386.
    vey.SetUpdateToSave(8);
    MemoryFile out;
    SetError("t", 0, 0, nullptr);
    EXPECT_EQ(vey.Write(&out), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_VALUE_OUT_OF_RANGE));
    vey.SetUpdateToSave(-1);

    // The body: the product, the count and the updates, the self URL.
    MemoryFile body;
    ASSERT_EQ(vey.Write(&body), 1);
    tkVEYob read(nullptr);
    read.SetVersionCreatedWith(256);
    for (int round = 0; round < 2; ++round) { // twice: the first product read is freed, not leaked
        body.Rewind();
        ASSERT_EQ(read.Read(&body), 1);
    }
    ASSERT_TRUE(read.GetProduct());
    EXPECT_EQ(read.GetProduct()->GetUpdateCount(), 1);
    EXPECT_STREQ(read.GetSelfUrl(), "http://h/tool.vey");
    EXPECT_STREQ(read.GetId(), "{7b2e0009-31c4-4d8a-9f16-2c5e8a40b7d3}");

    // Written as a stamped object over a file of the older format: the header says 256.
    tkProductsDB older(nullptr);
    older.SetVersionCreatedWith(255);
    older.InsertProduct(new tkProduct("Old", "V"));
    ASSERT_TRUE(older.WriteDB("C:\\data\\tool.vey"));
    ASSERT_TRUE(vey.WriteDB("C:\\data\\tool.vey"));
    tkVEYob again(nullptr);
    ASSERT_EQ(again.ReadDB("C:\\data\\tool.vey"), 0u);
    EXPECT_EQ(again.GetVersionCreatedWith(), 256u);
    EXPECT_STREQ(again.GetProduct()->GetProductName(), "Tool");

    // A host takes its product back: the object deletes nothing it no longer holds.
    auto* taken = new tkProduct("Taken", "V");
    {
        tkVEYob holder(nullptr);
        holder.SetProduct(taken);
        tkProduct* back = holder.GetProduct();
        holder.SetProduct(nullptr);
        EXPECT_EQ(back, taken);
    }
    EXPECT_STREQ(taken->GetProductName(), "Taken");
    delete taken;

    // A lent product stays the caller's when the object reads another.
    tkProduct lent("Lent", "V");
    tkVEYob borrower(nullptr);
    borrower.SetUpdateToSave(7);
    borrower.SetProduct(&lent);
    MemoryFile none;
    EXPECT_EQ(borrower.Read(&none), 0);
    EXPECT_STREQ(lent.GetProductName(), "Lent");

    // Registration by the object's id, the URL compared exactly.
    EXPECT_EQ(read.Register(), 1);
    EXPECT_EQ(read.IsRegistered(), 1);
    read.SetSelfUrl("HTTP://H/TOOL.VEY");
    EXPECT_EQ(read.IsRegistered(), 0);
    EXPECT_EQ(read.Unregister(), 1);
    EXPECT_EQ(tkVEYob(nullptr).Register(), 0);
    MemoryFile nothing;
    EXPECT_EQ(tkVEYob(nullptr).Write(&nothing), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_NO_PRODUCT));
}

} // namespace
