#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "INICheck.h"
#include "LangCheck.h"
#include "RegCheck.h"
#include "error.h"
#include "memory_file.h"
#include "nothrow_failure.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::Int32;
using veyra::test::MemoryFile;
using veyra::test::Text;

// A check read back through the factory from the bytes given.
std::unique_ptr<tkVerification> FromBytes(const std::string& bytes) {
    MemoryFile in(bytes);
    tkVerification scratch;
    std::unique_ptr<tkVerification> check(scratch.ReadAndCreateVerificationPointer(&in));
    if (check && !check->Read(&in)) check.reset();
    return check;
}

void SetValue(HKEY root, const char* key, const char* name, DWORD type, const std::string& data) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

class SystemCheckTest : public ::testing::Test {
protected:
    void TearDown() override { SetContentOperatingMode(0); }

    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();
    char folder[16] = "C:\\App";
};

TEST_F(SystemCheckTest, RecordsByHand) {
    const std::string reg = Int32(0) + Int32(2) + Int32(19) + "HKEY_LOCAL_MACHINE" + '\0' +
                            Text("Software\\Vendor") + Text("Version") + Text("4.0") + Int32(CT_NOCASE_EXACT);
    auto check = FromBytes(reg);
    ASSERT_TRUE(check);
    auto* r = static_cast<tkVRegCheck*>(check.get());
    EXPECT_STREQ(r->GetMajorKey(), "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(r->GetMinorKey(), "Software\\Vendor");
    EXPECT_STREQ(r->GetValue(), "Version");
    EXPECT_STREQ(r->GetValueData(), "4.0");
    EXPECT_EQ(r->GetConditionType(), CT_NOCASE_EXACT);
    MemoryFile out;
    ASSERT_TRUE(r->Write(&out));
    EXPECT_EQ(out.Bytes(), reg);

    // A NOT profile check: the file's location record, three texts and no condition.
    const std::string ini = Int32(1) + Int32(11) + Text("WIN_DIR") + Text("app.ini") + Int32(0) +
                            Text("Settings") + Text("Mode") + Text("fast");
    check = FromBytes(ini);
    ASSERT_TRUE(check);
    auto* i = static_cast<tkVINICheck*>(check.get());
    EXPECT_EQ(i->GetNotCheck(), 1);
    EXPECT_STREQ(i->GetSection(), "Settings");
    EXPECT_STREQ(i->GetKey(), "Mode");
    EXPECT_STREQ(i->GetData(), "fast");
    EXPECT_EQ(i->GetConditionType(), CT_UNSET);
    char name[MAX_PATH];
    i->GetVirtualFileName(name, sizeof name);
    EXPECT_STREQ(name, "WIN_DIR\\app.ini");
    MemoryFile iniOut;
    ASSERT_TRUE(i->Write(&iniOut));
    EXPECT_EQ(iniOut.Bytes(), ini);

    const std::string lang = Int32(0) + Int32(6) + Int32(2) + Text("0409") + Text("0407");
    check = FromBytes(lang);
    ASSERT_TRUE(check);
    auto* l = static_cast<tkVOSLanguageCheck*>(check.get());
    ASSERT_EQ(l->GetLanguageCount(), 2);
    TKPOSITION p = l->GetLanguageHeadPosition();
    EXPECT_STREQ(l->GetNextLanguage(p), "0409");
    EXPECT_STREQ(l->GetNextLanguage(p), "0407");
    MemoryFile langOut;
    ASSERT_TRUE(l->Write(&langOut));
    EXPECT_EQ(langOut.Bytes(), lang);
}

// Every cut of each record fails its read with one report of 4097, reads nothing past the bytes and
// allocates nothing that the bytes do not hold.
TEST_F(SystemCheckTest, CutRecordsAndClaimedCounts) {
    const std::string bodies[] = {
        Text("HKEY_USERS") + Text(".DEFAULT\\x") + Text("v") + Text("d") + Int32(CT_UNSET),
        Text("WIN_DIR") + Text("a.ini") + Int32(0) + Text("s") + Text("k") + Text("d"),
        Int32(2) + Text("0409") + Text("0407"),
    };
    const LONG types[] = {VT_REGISTRY, VT_INI, VT_OS_LANGUAGE};
    for (int k = 0; k < 3; ++k) {
        for (size_t cut = 0; cut < bodies[k].size(); ++cut) {
            MemoryFile in(Int32(0) + Int32(types[k]) + bodies[k].substr(0, cut));
            tkVerification scratch;
            std::unique_ptr<tkVerification> check(scratch.ReadAndCreateVerificationPointer(&in));
            ASSERT_TRUE(check);
            SetError("t", 0, 0, nullptr);
            EXPECT_EQ(check->Read(&in), 0) << types[k] << " cut at " << cut;
            EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_READ));
        }
    }
    // A count of 2^31 - 1 over two languages stops at the third; a negative count is an empty list.
    tkVOSLanguageCheck many;
    MemoryFile claimed(Int32(0x7FFFFFFF) + Text("0409") + Text("0407"));
    EXPECT_EQ(many.Read(&claimed), 0);
    EXPECT_EQ(many.GetLanguageCount(), 2);
    MemoryFile negative(Int32(-5));
    EXPECT_EQ(many.Read(&negative), 1);
    EXPECT_EQ(many.GetLanguageCount(), 0);
    EXPECT_FALSE(many.IsValidData());
    // A list that cannot be made is a lack of memory, not a damaged record.
    MemoryFile two(Int32(2) + Text("0409") + Text("0407"));
    {
        veyra::test::NothrowFailure none(0);
        EXPECT_EQ(many.Read(&two), 0);
        EXPECT_GT(none.Failed(), 0);
    }
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_OUT_OF_MEMORY));
}

TEST_F(SystemCheckTest, RegistrySearch) {
    SetContentOperatingMode(MODE_REPORT | MODE_LOG);
    const HKEY lm = HKEY_LOCAL_MACHINE;
    SetValue(lm, "Software\\Vendor\\App\\Deep", "Version", REG_SZ, "Product 4.0 Final");
    SetValue(lm, "Software\\Vendor", "Top", REG_SZ, "top");
    // A parent whose only value is its unnamed default, and one whose values are all empty.
    SetValue(lm, "Software\\OnlyDefault", "", REG_SZ, "x");
    SetValue(lm, "Software\\OnlyDefault\\Below", "Version", REG_SZ, "4.0");
    SetValue(lm, "Software\\EmptyValues", "Version", REG_SZ, "");
    SetValue(lm, "Software\\EmptyValues\\Below", "Version", REG_SZ, "4.0");
    SetValue(lm, "Software\\Numbers", "Dword", REG_DWORD, std::string("\x10\x27\x00\x00", 4)); // 10000
    SetValue(lm, "Software\\Numbers", "Big", REG_DWORD_BIG_ENDIAN, std::string("\x00\x00\x27\x10", 4));
    SetValue(lm, "Software\\Numbers", "Qword", REG_QWORD, std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8));
    SetValue(lm, "Software\\Numbers", "Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
    SetValue(lm, "Software\\Numbers", "Binary", REG_BINARY, std::string("\x01\xab\x00", 3));
    SetValue(lm, "Software\\Classes\\CLSID\\{X}\\InprocServer32", "ThreadingModel", REG_SZ, "Apartment");
    SetValue(HKEY_CURRENT_USER, "Software\\UserApp", "Theme", REG_SZ, "Dark");

    struct Case {
        const char* major;
        const char* minor;
        const char* value;
        const char* data;
        CONDITION_TYPE condition;
        int notCheck;
        int expected;
    };
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\*", "version", "4.0", CT_UNSET, 0, 1}, // two levels below
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor", "Version", "4.0", CT_UNSET, 0, 0},    // this key only
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor", "Top", "TOP", CT_UNSET, 0, 1},
        {"hkey_local_machine", "Software\\Vendor\\App\\Deep", "Version", "product 4.0 final", CT_NOCASE_EXACT,
         0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\App\\Deep", "Version", "product 4.0 final", CT_CASE_EXACT,
         0, 0},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\App\\Deep", "Version", "4.0", CT_CASE_SUBSTRING, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\App\\Deep", "Version", "FINAL", CT_CASE_SUBSTRING, 0, 0},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\App\\Deep", "Version", "FINAL", CT_NOCASE_SUBSTRING, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\App\\Deep", "Version", "4.0", CT_ONE_OF, 1, 0},
        // Keys holding nothing that can match are passed over, not the end of the search.
        {"HKEY_LOCAL_MACHINE", "Software\\OnlyDefault\\*", "Version", "4.0", CT_UNSET, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\EmptyValues\\*", "Version", "4.0", CT_UNSET, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor*", "Version", "4.0", CT_UNSET, 0, 1}, // no letter cut
        {"HKEY_LOCAL_MACHINE", "*", "Version", "4.0", CT_UNSET, 0, 1},                 // the root itself
        {"HKEY_LOCAL_MACHINE", "Software\\Numbers", "Dword", "10000", CT_NOCASE_EXACT, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Numbers", "Big", "10000", CT_NOCASE_EXACT, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Numbers", "Qword", "4294967296", CT_NOCASE_EXACT, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Numbers", "Multi", "two", CT_NOCASE_EXACT, 0, 1},
        {"HKEY_LOCAL_MACHINE", "Software\\Numbers", "Binary", "01AB00", CT_CASE_EXACT, 0, 1},
        {"HKEY_CLASSES_ROOT", "CLSID\\*", "ThreadingModel", "apartment", CT_NOCASE_EXACT, 0, 1},
        {"HKEY_USERS", ".DEFAULT\\Software\\UserApp", "Theme", "dark", CT_UNSET, 0, 1},
        {"HKEY_CURRENT_USER", "Software\\UserApp", "Theme", "dark", CT_UNSET, 0, 1},
        {"HKEY_PERFORMANCE_DATA", "Software", "Theme", "dark", CT_UNSET, 0, 0},
        {"HKEY_PERFORMANCE_DATA", "Software", "Theme", "dark", CT_UNSET, 1, 1},
    };
    for (const Case& c : cases) {
        tkVRegCheck check;
        check.SetKey((std::string(c.major) + "\\" + c.minor).c_str());
        check.SetValue(c.value);
        check.SetValueData(c.data);
        check.SetConditionType(c.condition);
        check.SetNotCheck(c.notCheck);
        EXPECT_EQ(check.Verify(folder), c.expected) << c.major << "\\" << c.minor << " " << c.value;
    }
    // A missing key: the report names it as stored; the NOT flag makes the check pass.
    tkVRegCheck missing;
    missing.SetKey("HKEY_LOCAL_MACHINE\\Software\\Nobody\\*");
    missing.SetValue("Version");
    missing.SetValueData("1");
    EXPECT_EQ(missing.Verify(folder), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_NE(content.Log().find("Error opening the key:\n\"HKEY_LOCAL_MACHINE\\Software\\Nobody\\*\""),
              std::string::npos);
    missing.SetNotCheck(1);
    EXPECT_EQ(missing.Verify(folder), 1);
    // Invalid data fails whatever the NOT flag.
    missing.SetValueData("");
    EXPECT_EQ(missing.Verify(folder), 0);
}

TEST_F(SystemCheckTest, ProfileEntries) {
    machine.WriteFile("C:\\App\\app.ini",
                      "[Settings]\r\nMode=Fast Mode\r\nLong=" + std::string(3000, 'a') + "\r\n");
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        const char* data;
        int notCheck;
        int expected;
    };
    const std::string exact = std::string(3000, 'a');
    const std::string prefix = std::string(1023, 'a');
    const Case cases[] = {
        {"EXE_DIR\\app.ini", "settings", "MODE", "fast mode", 0, 1}, // other case, exact, case ignored
        {"EXE_DIR\\app.ini", "Settings", "Mode", "Fast", 0, 0},
        {"EXE_DIR\\app.ini", "Settings", "Missing", "x", 0, 0},
        {"EXE_DIR\\app.ini", "Settings", "Missing", "x", 1, 1},
        {"EXE_DIR\\gone.ini", "Settings", "Mode", "x", 0, 0}, // no file: 0 whatever the NOT flag
        {"EXE_DIR\\gone.ini", "Settings", "Mode", "x", 1, 0},
        {"EXE_DIR\\app.ini", "Settings", "Long", exact.c_str(), 0, 1},
        {"EXE_DIR\\app.ini", "Settings", "Long", prefix.c_str(), 0, 0}, // read whole, not cut
    };
    for (const Case& c : cases) {
        tkVINICheck check;
        ASSERT_EQ(check.SetVirtualFileName(c.file), 0u);
        check.SetSection(c.section);
        check.SetKey(c.key);
        check.SetData(c.data);
        check.SetNotCheck(c.notCheck);
        EXPECT_EQ(check.Verify(folder), c.expected) << c.file << " " << c.key << " not " << c.notCheck;
    }
    // A substring condition is not stored: read back, the check compares exactly again.
    tkVINICheck check;
    check.SetVirtualFileName("EXE_DIR\\app.ini");
    check.SetSection("Settings");
    check.SetKey("Mode");
    check.SetData("fast");
    check.SetSubstring(1);
    EXPECT_EQ(check.Verify(folder), 1);
    MemoryFile bytes;
    ASSERT_TRUE(check.Write(&bytes));
    auto read = FromBytes(bytes.Bytes());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Verify(folder), 0);
}

// What a PC may hold: names as long as Windows allows, data past what a key reported, profile files of
// zero bytes or one huge line. Nothing is written past a buffer and the answers stay right.
TEST_F(SystemCheckTest, HostileSystemData) {
    const std::string longName(16383, 'n');
    SetValue(HKEY_LOCAL_MACHINE, "Software\\Long", longName.c_str(), REG_SZ, "found");
    SetValue(HKEY_LOCAL_MACHINE, "Software\\Long", "Raw", REG_BINARY, std::string(5000, '\x7f'));
    tkVRegCheck check;
    check.SetKey("HKEY_LOCAL_MACHINE\\Software\\Long");
    check.SetValue(longName.c_str());
    check.SetValueData("FOUND");
    EXPECT_EQ(check.Verify(folder), 1);
    check.SetValue("Raw");
    check.SetValueData(std::string(10000, '7').append("F").c_str());
    EXPECT_EQ(check.Verify(folder), 0);

    machine.WriteFile("C:\\App\\zeros.ini", std::string(4096, '\0'));
    machine.WriteFile("C:\\App\\huge.ini", "[s]\nk=" + std::string(3 << 20, 'v') + "\n");
    for (const char* file : {"EXE_DIR\\zeros.ini", "EXE_DIR\\huge.ini"}) {
        tkVINICheck ini;
        ini.SetVirtualFileName(file);
        ini.SetSection("s");
        ini.SetKey("k");
        ini.SetData("vvv");
        ini.SetSubstring(1);
        EXPECT_EQ(ini.Verify(folder), std::string(file).find("huge") != std::string::npos) << file;
    }
}

TEST(SystemLanguageTest, SystemsAndLists) {
    struct Case {
        LCID system;
        const char* list;
        int expected;
    };
    const Case cases[] = {
        {0x0409, "\"0409\", \"0407\"", 1},
        {0x0407, "\"0409\", \"0407\"", 1},
        {0x040C, "\"0409\", \"0407\"", 0},
        {0x0C0A, "\"0c0a\"", 1},
        {0x0C0A, "\"0C0A\"", 1},
        {0x0407, "\"0409\" - \"040C\"", 0}, // a range is tested as its two values
        {0x040C, "\"0409\" - \"040C\"", 1},
    };
    for (const Case& c : cases) {
        veyra::test::MachineOptions options;
        options.systemLocale = c.system;
        veyra::test::ContentMachine content(options);
        tkVOSLanguageCheck check;
        ASSERT_EQ(check.SetLanguagesFromString(c.list), 0u);
        EXPECT_EQ(check.Verify(nullptr), c.expected) << std::hex << c.system << " " << c.list;
        check.SetNotCheck(1);
        EXPECT_EQ(check.Verify(nullptr), 1 - c.expected) << std::hex << c.system << " " << c.list;
    }
    tkVOSLanguageCheck check;
    char display[64];
    EXPECT_EQ(check.Verify(nullptr), 0);
    check.SetNotCheck(1);
    EXPECT_EQ(check.Verify(nullptr), 0); // no list: NOT not applied
    check.GetLanguagesListDisplay(display, sizeof display);
    EXPECT_STREQ(display, "");
    ASSERT_EQ(check.SetLanguagesFromString("\"0409\" - \"0407\""), 0u);
    check.GetLanguagesListDisplay(display, sizeof display);
    EXPECT_STREQ(display, "\"0409\" - \"0407\"");
    // Text errors keep the list.
    EXPECT_EQ(check.SetLanguagesFromString("\"0411"), static_cast<DWORD>(ERR_BAD_LIST_TEXT));
    EXPECT_EQ(check.SetLanguagesFromString(""), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(check.GetLanguageCount(), 2);
    ASSERT_EQ(check.SetLanguagesFromString("\"0409\", \"0c0a\""), 0u);
    check.GetLanguagesListDisplay(display, sizeof display);
    EXPECT_STREQ(display, "\"0409\", \"0c0a\"");
}

} // namespace
