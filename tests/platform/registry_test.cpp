/*
 * Exercises the registry API against Windows rules and against the hive file this platform reads
 * and writes in Wine's text format. The fixture gives each test a new TestMachine, plus helpers
 * that write the machine hive's raw text, read it back, dump a key tree as an ANSI caller sees it,
 * and fetch one string value. Tests that touch the hive file or other platform-only behaviour
 * begin with VEYRA_OURS_ALONE or VEYRA_REST_OURS_ALONE. Rows whose answers differ between Windows
 * and this platform carry both answers through veyra::test::Expected. Many tests write, call
 * machine.Reinstall, then read again, so the result comes from the file rather than from memory.
 */
#include <windows.h>

// The rows that break the hive's writes or end a process before it flushes are about our hive files;
// they use POSIX and stay out of the tables' Windows build.
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conformance.h"
#include "test_machine.h"

namespace {

// The fixture is constructed once per test, so each test gets its own machine; the helpers reach
// the hive file through machine.Machine().machineHive.
class Registry : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;

    // Replaces the whole hive file byte for byte; binary mode keeps the bare '\n' line endings of
    // Wine's format instead of letting a Windows build turn them into CR LF.
    void WriteHive(const std::string& text) {
        std::ofstream(machine.Machine().machineHive, std::ios::binary) << text;
    }
    // Returns the hive exactly as stored, so tests can compare it with an earlier copy or search
    // it for one line.
    std::string HiveText() {
        std::ifstream in(machine.Machine().machineHive, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every key below root with its class, stamp and values, as an ANSI caller sees them.
    std::string DumpTree(HKEY root, const std::string& indent = "") {
        std::string out;
        char name[1024], cls[1024];
        BYTE data[4096];
        FILETIME written{};
        DWORD classSize = sizeof cls;
        // The return code is not checked here; classSize comes back as the class length without
        // its terminator, so std::string(cls, classSize) takes just the class, and the stamp is
        // printed as its two 32-bit halves so a change in either shows.
        RegQueryInfoKeyA(root, cls, &classSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &written);
        out += indent + "class=" + std::string(cls, classSize) +
               " time=" + std::to_string(written.dwHighDateTime) + ":" +
               std::to_string(written.dwLowDateTime) + "\n";
        // Values are enumerated from index 0 until any call fails; the sizes are reset each pass
        // because every call overwrites them with what it returned.
        for (DWORD i = 0;; ++i) {
            DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
            if (RegEnumValueA(root, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
                break;
            // Data is appended as raw bytes with its own length, so embedded zeros and bytes above
            // 0x7f reach the dump, and a change in any byte changes the string.
            out += indent + "value " + std::string(name, nameSize) + " type=" + std::to_string(type) +
                   " data=" + std::string(reinterpret_cast<char*>(data), dataSize) + "\n";
        }
        for (DWORD i = 0;; ++i) {
            DWORD nameSize = sizeof name;
            if (RegEnumKeyExA(root, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            out += indent + "key " + name + "\n";
            HKEY sub;
            // A subkey that cannot be opened is marked rather than ending the walk, so both dumps
            // show the same marker where the same key fails.
            if (RegOpenKeyExA(root, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) {
                out += indent + "  <cannot open>\n";
                continue;
            }
            // Recursion adds two spaces of indent per level, giving one line per class, value and
            // key in enumeration order.
            out += DumpTree(sub, indent + "  ");
            RegCloseKey(sub);
        }
        return out;
    }
    std::string QueryString(HKEY root, const char* path, const char* name) {
        HKEY key;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
        char data[256] = {};
        DWORD size = sizeof data, type = 0;
        LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::string(data) : "<none>";
    }
};

// A hive as Wine writes it: header, key lines with their stamps, every kind of value, a wrapped
// hex line and escapes.
const char kWineHive[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\Classes\\\\.txt] 1609459200\n"
    "#time=1d6dfc3e8a0b5f2\n"
    "@=\"txtfile\"\n"
    "\"Content Type\"=\"text/plain\"\n"
    "\n"
    "[Software\\\\Teskar Inc\\\\Veyra\\\\Application] 1609459200\n"
    "#time=1d6dfc3e8a0b5f2\n"
    "\"Vcontent Debug Level\"=hex:06\n"
    "\"Count\"=dword:0000002a\n"
    "\"Path\"=str(2):\"%SystemRoot%\\\\system32\"\n"
    "\"Quoted \\\"name\\\"\"=\"caf\\xe9 \\\"bar\\\"\"\n"
    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
    "  17,18,19\n";

// Reads the sample hive through lookups, typed reads, buffer-size rules and enumeration. The
// lookups use a different letter case from the file, so they also show that key and value names
// match regardless of case. HKEY_CLASSES_ROOT is reached through Software\\Classes of the machine
// hive.
TEST_F(Registry, ReadsAHiveAsWineWritesIt) {
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    WriteHive(kWineHive);
    EXPECT_EQ(QueryString(HKEY_CLASSES_ROOT, ".txt", nullptr), "txtfile");
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "software\\classes\\.TXT", "content type"), "text/plain");
    HKEY key;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\teskar inc\\veyra\\application", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    veyra::test::Guarded<BYTE, 100> data;
    // Each query is given the full capacity again, because a successful call replaces size with
    // the byte count it returned.
    DWORD size = data.size(), type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Vcontent Debug Level", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 1u);
    // hex:06 in the file is one byte of value 6.
    EXPECT_EQ(data[0], 6);
    size = data.size();
    ASSERT_EQ(RegQueryValueExA(key, "Count", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // dword:0000002a is 42, stored as four little-endian bytes.
    EXPECT_EQ(std::memcmp(data, "\x2a\0\0\0", 4), 0);
    size = data.size();
    ASSERT_EQ(RegQueryValueExA(key, "Path", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_STREQ(reinterpret_cast<char*>(data.data()), "%SystemRoot%\\system32");
    // The size includes the terminating zero: "%SystemRoot%\\system32" has 21 characters and
    // reports 22.
    EXPECT_EQ(size, strlen("%SystemRoot%\\system32") + 1);
    size = data.size();
    ASSERT_EQ(RegQueryValueExA(key, "Quoted \"name\"", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(data.data()), "caf\xe9 \"bar\""); // U+00E9 in code page 1252
    size = data.size();
    ASSERT_EQ(RegQueryValueExA(key, "Long", nullptr, &type, data, &size), ERROR_SUCCESS);
    // The trailing backslash joins the wrapped hex line: 23 bytes, 00 to 16, on the first line and
    // 17, 18 and 19 on the next make 26, the last being 0x19.
    EXPECT_EQ(size, 26u);
    EXPECT_EQ(data[25], 0x19);

    // too small a buffer says how much is needed; no buffer asks for the size alone
    size = 3;
    data.Refill();
    // With size 3 the call fails with ERROR_MORE_DATA and replaces size with the 22 bytes needed.
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_TRUE(data.IntactAfter(3));
    EXPECT_EQ(size, strlen("%SystemRoot%\\system32") + 1);
    size = 0;
    // A null data pointer with size 0 is a pure size query, and it succeeds.
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, strlen("%SystemRoot%\\system32") + 1);
    // A data pointer with no size pointer cannot be bounded, so the call refuses it.
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    // A missing value name gives ERROR_FILE_NOT_FOUND even though a buffer and a size are given.
    EXPECT_EQ(RegQueryValueExA(key, "none", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);

    // subKeys starts at 9 so that a call which never wrote it cannot pass as zero.
    DWORD subKeys = 9, values = 0, maxName = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, &maxName,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    // There are five values: Vcontent Debug Level, Count, Path, the quoted name and Long; the
    // longest name is the first, at 20 characters.
    EXPECT_EQ(values, 5u);
    EXPECT_EQ(maxName, strlen("Vcontent Debug Level"));
    veyra::test::Guarded<char, 64> name;
    DWORD nameSize = name.size();
    // Index 1 is Count, the second value in the file, so enumeration follows file order rather
    // than sorting by name.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Count");
    nameSize = 3;
    name.Refill();
    // Five characters plus a terminator do not fit in 3, so the call fails with ERROR_MORE_DATA.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_TRUE(name.IntactAfter(3));
    nameSize = 3;
    EXPECT_EQ(RegEnumKeyExA(HKEY_LOCAL_MACHINE, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA); // "Software"
    EXPECT_TRUE(name.IntactAfter(3));
    nameSize = name.size();
    // Index 5 is one past the last of the five values.
    EXPECT_EQ(RegEnumValueA(key, 5, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The two subkeys under Software come back in the order listed in want, and index 2 ends the
    // list.
    const char* want[] = {"Classes", "Teskar Inc"};
    for (DWORD i = 0; i < 2; ++i) {
        nameSize = name.size();
        EXPECT_EQ(RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_STREQ(name, want[i]);
    }
    nameSize = name.size();
    EXPECT_EQ(RegEnumKeyExA(key, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

// Creates a key and three values, then searches the hive text for the header, the key line with
// its separators doubled, a string with its escapes, the eight-digit dword, the default value
// written as @ with hex data, and a #time line.
TEST_F(Registry, WritesBackInWineFormat) {
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    HKEY key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Teskar Inc\\Veyra", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // A backslash, two quotes and a byte above 0x7f each need an escape in the file; sizeof text
    // counts the terminator, so the stored string ends in one zero.
    const char text[] = "a\\b \"q\" \xe9";
    EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    DWORD number = 0x1234;
    EXPECT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, nullptr, 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01\xff"), 2),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::string hive = HiveText();
    EXPECT_EQ(hive.rfind("WINE REGISTRY Version 2\n", 0), 0u);
    EXPECT_NE(hive.find("\n[Software\\\\Teskar Inc\\\\Veyra] "), std::string::npos) << hive;
    EXPECT_NE(hive.find("\n\"Text\"=\"a\\\\b \\\"q\\\" \\xe9\"\n"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\n\"Number\"=dword:00001234\n"), std::string::npos) << hive;
    // A null value name sets the key's default value, which the file names @.
    EXPECT_NE(hive.find("\n@=hex:01,ff\n"), std::string::npos) << hive;
    EXPECT_NE(hive.find("\n#time="), std::string::npos) << hive;

    // what was written reads back after the cache is dropped
    machine.Reinstall(machine.Machine());
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "software\\teskar inc\\veyra", "text"), text);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Teskar Inc\\Veyra", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // The second create finds the key that Reinstall read back from the file, so the disposition
    // reports an opened key.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(RegDeleteValueA(key, "Number"), ERROR_SUCCESS);
    // A second delete finds nothing; after the handle closes, the hive holds no trace of Number.
    EXPECT_EQ(RegDeleteValueA(key, "Number"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(HiveText().find("Number"), std::string::npos);
}

// Checks error codes for a missing key, a path that starts with a backslash, a missing result
// pointer, deleting a key that still has a subkey, and using or closing handles of deleted or
// closed keys.
TEST_F(Registry, KeysAndHandlesFailAsOnWindows) {
    HKEY key, child;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\None", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
    if (!veyra::test::UnderWine()) {
        // Wine writes through the missing result pointer and faults, where the documented answer for a
        // missing required parameter is ERROR_INVALID_PARAMETER; the row cannot run there.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr),
                  ERROR_INVALID_PARAMETER);
    } else {
        veyra::test::NoteWineDifference("RegOpenKeyExA faults on a null result pointer");
    }
    // child keeps A\\B open throughout, so the later set shows what a handle to a deleted key
    // gets.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A"), ERROR_ACCESS_DENIED); // it has a subkey
    // The delete is relative to the handle of A, and the lowercase name still matches B.
    EXPECT_EQ(RegDeleteKeyA(key, "b"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(child, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2),
              ERROR_KEY_DELETED);
    // The same name is gone now, so a second delete finds nothing.
    EXPECT_EQ(RegDeleteKeyA(key, "b"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    // A handle that was already closed is no longer valid, so closing it again fails.
    EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // the user hive is also HKEY_USERS\.DEFAULT
    VEYRA_REST_OURS_ALONE("HKEY_USERS\\.DEFAULT is the user hive on our machine profiles");
    // A, created through HKEY_CURRENT_USER, is found here under .Default written in mixed case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, ".Default\\A", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A hive with an unknown value format makes both open and create fail with ERROR_BADDB, and the
// file stays byte for byte as it was; CheckHiveFile names the line and the reason. A file with a
// different header, here REGEDIT4, is refused the same way and also left unchanged.
TEST_F(Registry, AHiveThatCannotBeParsedIsRefusedAndKept) {
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    const std::string broken = "WINE REGISTRY Version 2\n[Software] 0\n\"v\"=bogus:1\n";
    WriteHive(broken);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(HiveText(), broken);
    EXPECT_EQ(veyra::platform::CheckHiveFile(machine.Machine().machineHive), "line 3: unknown value format");
    WriteHive("REGEDIT4\n");
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(HiveText(), "REGEDIT4\n");
}

// The registry's timestamps count from 1601; a key line's stamp counts seconds from 1970.
constexpr uint64_t kUnixEpochTicks = 11644473600ull * 10000000ull;

// Joins the two 32-bit halves of a FILETIME into one count of 100-nanosecond ticks, so a key line
// stamped 1 second reads as kUnixEpochTicks + 10000000.
uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The first key line has 20 bytes that are not UTF-8; the second holds a parent with a valid UTF-8
// name and a child whose name is a sequence cut short. Each undecodable run is seen by an ANSI
// caller as '?', and each stamp must still be read from where the raw bytes put it.
TEST_F(Registry, KeyNamesAreReadByTheirOwnBytes) {
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    // Bytes that are no UTF-8 each read as U+FFFD, which is three bytes once encoded again: the stamp
    // after the name must still be found where the bytes put it.
    WriteHive("WINE REGISTRY Version 2\n[" + std::string(20, '\xff') + "] 1\n" +
              "[caf\xc3\xa9\\\\\xe2\x82] 2\n");
    char name[64];
    DWORD size = sizeof name;
    FILETIME written{};
    ASSERT_EQ(RegEnumKeyExA(HKEY_LOCAL_MACHINE, 1, name, &size, nullptr, nullptr, nullptr, &written),
              ERROR_SUCCESS); // U+FFFD comes after the letters
    EXPECT_EQ(std::string(name), std::string(20, '?'));
    // Stamp 1 is one second past 1970, that is 10000000 ticks past the epoch offset, so the 20
    // widened characters did not move where the stamp was read.
    EXPECT_EQ(Ticks(written), kUnixEpochTicks + 10000000ull);
    HKEY key;
    // The parent is opened by an ANSI name in a different case, so its UTF-8 bytes must have been
    // decoded rather than compared as they were stored.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "CAF\xc9", 0, KEY_READ, &key), ERROR_SUCCESS);
    size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "?"); // a sequence cut short
    // Stamp 2 gives 20000000 ticks past the epoch offset.
    EXPECT_EQ(Ticks(written), kUnixEpochTicks + 20000000ull);
    RegCloseKey(key);
}

// Only a value's data continues over lines; a comment or a key line ending in backslashes is whole.
TEST_F(Registry, OnlyValueLinesContinue) {
    // Each hive ends in a comment whose trailing backslashes would swallow the next line if read
    // as a continuation. After a write and Reinstall, the new key must read back and the file must
    // check clean.
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    for (const char* comment : {";\\", ";\\\\", ";\\\\\n"}) {
        SCOPED_TRACE(comment);
        WriteHive(std::string("WINE REGISTRY Version 2\n") + comment);
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        machine.Reinstall(machine.Machine()); // read the written file again
        EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "Software\\Kept", "v"), "1") << HiveText();
        EXPECT_EQ(veyra::platform::CheckHiveFile(machine.Machine().machineHive), "");
    }
}

TEST_F(Registry, KeysDeeperThanWindowsAllowsAreRefused) {
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    auto deep = [](int levels) {
        std::string path = "k";
        for (int i = 1; i < levels; ++i)
            path += "\\\\k";
        return "WINE REGISTRY Version 2\n\n[Top] 0\n\n[" + path + "] 0\n\"v\"=dword:00000001\n";
    };
    // 512 levels is the deepest that loads: a write through Top succeeds and the rewritten file
    // checks clean.
    WriteHive(deep(512));
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Top", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(veyra::platform::CheckHiveFile(machine.Machine().machineHive), "");
    for (int levels : {513, 20000}) {
        WriteHive(deep(levels));
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Top", 0, KEY_READ, &key), ERROR_BADDB) << levels;
        EXPECT_EQ(veyra::platform::CheckHiveFile(machine.Machine().machineHive),
                  "line 5: key deeper than 512 levels");
    }
    // and what cannot be read back is not made either
    WriteHive("WINE REGISTRY Version 2\n");
    // Here the path goes through the API, so separators are single backslashes; 513 levels is
    // refused with ERROR_BADKEY, and not even the first level k is left behind.
    std::string path = "k";
    for (int i = 1; i < 513; ++i)
        path += "\\k";
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_BADKEY);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "k", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

#ifndef _WIN32
// A write that fails part-way: the file size limit stops the temporary file of the replacement,
// which is a fault even a superuser's process meets (a read-only folder is none to root).
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so a write past the limit fails with an error instead of ending
    // the test process; only the soft limit is lowered, and the hard limit stays so the destructor
    // can raise the soft one back.
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse order: the limit first, then the signal handler.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    // The limits in force before construction, copied back by the destructor.
    struct rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// With the file size limit set just above the current hive, every write of a replacement file
// fails. Each step must leave the hive byte for byte as before, the change must stay readable in
// memory, and no temporary file may remain. Once the limit is lifted, a flush must write the
// pending data.
TEST_F(Registry, AFailedWriteLeavesTheHiveWholeAndTheChangeInMemory) {
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Keep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const std::string before = HiveText();
    ASSERT_NE(before.find("[Keep]"), std::string::npos);
    const std::string big(4096, 'x');
    {
        // 100 bytes of room cannot hold the 4096-byte value, so any rewrite that includes it
        // fails.
        FileSizeLimit limit(before.size() + 100);
        const char* why =
            "Windows writes later and cannot tell the caller; a write due now reports its failure";
        struct Step {
            const char* what;
            std::function<LONG()> call;
            veyra::test::Expected<LONG> result;
        } steps[] = {
            // with no handle open, a change through a predefined key is written at once
            {"set through a predefined key",
             [&] {
                 return RegSetValueExA(HKEY_LOCAL_MACHINE, "Big", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(big.c_str()),
                                       static_cast<DWORD>(big.size() + 1));
             },
             {ERROR_SUCCESS, ERROR_REGISTRY_IO_FAILED, why}},
            {"close of the last handle",
             [&] {
                 HKEY key;
                 // This is the only handle open, so its close is the call that must write the
                 // change and report that the write failed.
                 RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Keep", 0, KEY_ALL_ACCESS, &key);
                 RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
                 return RegCloseKey(key);
             },
             {ERROR_SUCCESS, ERROR_REGISTRY_IO_FAILED, why}},
            {"RegFlushKey", [] { return RegFlushKey(HKEY_LOCAL_MACHINE); }, {ERROR_REGISTRY_IO_FAILED}},
        };
        for (const auto& step : steps) {
            EXPECT_EQ(step.call(), step.result.Value()) << step.what;
            // Where a row records a difference, the two answers must really differ, so no row
            // claims a difference it does not have.
            if (step.result.KnownDifference()) {
                EXPECT_NE(step.result.windows, *step.result.ours) << step.what;
            }
            // After every step the file must be unchanged, showing that a failed write neither
            // replaces nor truncates the hive.
            EXPECT_EQ(HiveText(), before) << step.what;
        }
        // the change is kept, not dropped: the caller was told it is not on disk yet
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "Big", nullptr, nullptr, nullptr, &size),
                  ERROR_SUCCESS);
        // The size is the 4096 bytes plus the terminator, so the value is still held in memory.
        EXPECT_EQ(size, big.size() + 1);
    }
    size_t leftovers = 0;
    // Any file in the machine root whose name starts with system.reg. counts as a leftover.
    for (const auto& entry : std::filesystem::directory_iterator(machine.Root()))
        leftovers += entry.path().filename().string().rfind("system.reg.", 0) == 0;
    EXPECT_EQ(leftovers, 0u); // no temporary file is left beside the hive
    // With the limit gone a flush succeeds and the value reaches the file, so the change was kept
    // pending rather than dropped.
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_NE(HiveText().find(big), std::string::npos);
}

#endif // _WIN32

// Changes to a hive are held while any handle into it is open, and are written when the last one
// closes or on RegFlushKey; a handle into the other hive holds nothing back. Reinstall also writes
// what is pending, and old handles keep working afterwards.
TEST_F(Registry, ChangesAreWrittenWhenTheLastHandleCloses) {
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    HKEY a, b, user;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &a, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "U", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user, nullptr),
              ERROR_SUCCESS);
    // The baseline is taken with three handles open and before any value is set.
    const std::string empty = HiveText();
    EXPECT_EQ(empty.find("[A]"), std::string::npos); // nothing written while handles are open
    EXPECT_EQ(RegSetValueExA(a, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(HiveText(), empty); // B is still open
    // A flush through any key of the hive writes everything pending, including the value set
    // through a, which is already closed.
    EXPECT_EQ(RegFlushKey(b), ERROR_SUCCESS);
    const std::string flushed = HiveText();
    EXPECT_NE(flushed.find("\"v\"=\"1\""), std::string::npos) << flushed;
    EXPECT_EQ(RegSetValueExA(b, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 2), ERROR_SUCCESS);
    // Setting w while b is still open leaves the file as it was just after the flush.
    EXPECT_EQ(HiveText(), flushed);
    EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS); // an open key of the other hive holds nothing back
    EXPECT_NE(HiveText().find("\"w\"=\"2\""), std::string::npos);

    // replacing the machine writes what is pending; the handle then names its key on the new machine
    EXPECT_EQ(RegSetValueExA(user, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("3"), 2), ERROR_SUCCESS);
    machine.Reinstall(machine.Machine());
    EXPECT_EQ(QueryString(HKEY_CURRENT_USER, "U", "x"), "3");
    // The old handle still works on the reinstalled machine; closing it as the last handle writes
    // y, which another Reinstall then finds under HKEY_USERS\\.DEFAULT.
    EXPECT_EQ(RegSetValueExA(user, "y", 0, REG_SZ, reinterpret_cast<const BYTE*>("4"), 2), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(user), ERROR_SUCCESS);
    machine.Reinstall(machine.Machine());
    EXPECT_EQ(QueryString(HKEY_USERS, ".DEFAULT\\U", "y"), "4");
}

#ifndef _WIN32
// A child process sets a value and exits without closing its key. It exits with 0 only if the hive
// did not yet hold the key. The parent then finds the value in the file, so the write happened as
// the process ended.
TEST_F(Registry, PendingChangesAreWrittenWhenTheProcessEnds) {
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        HKEY key;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "AtExit", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
        std::exit(HiveText().find("AtExit") == std::string::npos ? 0 : 3); // the key is left open
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED rules out a crash, and status 0 shows that nothing was written before exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    machine.Reinstall(machine.Machine());
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "AtExit", "v"), "1");
}

#endif // _WIN32

// A handle refers to one key, not to a path: after a delete and a re-create under the same name,
// the old handle gets ERROR_KEY_DELETED while the new one works.
TEST_F(Registry, AHandleKeepsNamingItsKey) {
    HKEY key, again;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gone"), ERROR_SUCCESS);
    // a key made again under the same name is another key: the old handle stays on the deleted one
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &again, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExA(again, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 2), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);

    // another program rewrites the hive: an open handle sees it once a key is opened again
    VEYRA_REST_OURS_ALONE("it rewrites the hive file, which is our platform's");
    // key stays open while the file is rewritten from outside.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Gone", 0, KEY_READ, &key), ERROR_SUCCESS);
    WriteHive("WINE REGISTRY Version 2\n\n[Software\\\\Gone] 0\n\"v\"=\"3\"\n");
    // Opening another key makes the platform take up the rewritten file, and the old handle then
    // reads the new value 3.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &again), ERROR_SUCCESS);
    char data[8] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "3");
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    // The second rewrite leaves out Software\\Gone; after another open, the still-open handle
    // reports its key deleted.
    WriteHive("WINE REGISTRY Version 2\n\n[Software] 0\n");
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &again), ERROR_SUCCESS);
    size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Callers size their buffers from RegQueryInfoKeyA: its longest name, class and data must hold what
// the enumerations hand an ANSI caller, also where a character takes more bytes than units.
TEST_F(Registry, KeyInfoCoversWhatTheEnumerationsReturn) {
    // For each ANSI code page the machine is reinstalled, and a key, a subkey with a class, a
    // string value and a multi-string are made from the same three characters. The maxima from
    // RegQueryInfoKeyA must cover every name, class and data size the enumerations return.
    VEYRA_OURS_ALONE("it installs machines of other ANSI code pages");
    for (UINT codePage : {1252u, static_cast<UINT>(CP_UTF8)}) {
        SCOPED_TRACE(codePage);
        auto m = machine.Machine();
        m.ansiCodePage = codePage;
        machine.Reinstall(m);
        // Three characters in each code page: one byte each under 1252, giving 3 bytes, and three
        // bytes each under UTF-8, giving 9.
        const std::string text =
            codePage == CP_UTF8 ? "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac" : "\x80\x80\x80";
        HKEY key, sub;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, ("K" + text).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        std::string className = "c" + text;
        ASSERT_EQ(RegCreateKeyExA(key, text.c_str(), 0, className.data(), 0, KEY_ALL_ACCESS, nullptr, &sub,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(sub);
        RegSetValueExA(key, text.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
        // Two copies of text, each ending in a zero, then a final zero to close the list: 2 × (n +
        // 1) + 1 bytes, which is 9 under 1252 and 21 under UTF-8.
        const std::string multi = text + '\0' + text + '\0' + '\0';
        RegSetValueExA(key, "multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                       static_cast<DWORD>(multi.size()));
        DWORD subKeys = 0, maxSub = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0;
        ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, &maxClass, &values,
                                   &maxName, &maxData, nullptr, nullptr),
                  ERROR_SUCCESS);
        char name[64], cls[64];
        BYTE data[64];
        DWORD nameSize = sizeof name, classSize = sizeof cls, dataSize = sizeof data;
        ASSERT_EQ(RegEnumKeyExA(key, 0, name, &nameSize, nullptr, cls, &classSize, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::string(name), text);
        EXPECT_GE(maxSub, nameSize);
        EXPECT_GE(maxClass, classSize);
        for (DWORD i = 0; i < values; ++i) {
            nameSize = sizeof name;
            dataSize = sizeof data;
            ASSERT_EQ(RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, data, &dataSize),
                      ERROR_SUCCESS);
            EXPECT_GE(maxName, nameSize) << i;
            EXPECT_GE(maxData, dataSize) << i;
        }
        if (codePage == CP_UTF8) {
            // Windows counts names and classes in units and data as stored (UTF-16); a caller that
            // sized an ANSI buffer from those would fall short where a character takes three bytes.
            const char* why = "an ANSI caller sizes its buffers from these";
            // Windows' figures are 3 and 4 characters for the subkey and class, 5 for the name
            // multi, and 18 bytes for the multi-string held as 9 UTF-16 units; this platform's are
            // the ANSI byte counts 9, 10, 9 and 21.
            struct Row {
                const char* what;
                DWORD got;
                veyra::test::Expected<DWORD> want;
            } rows[] = {
                {"longest subkey name", maxSub, {3, 9, why}},
                {"longest class", maxClass, {4, 10, why}},
                {"longest value name", maxName, {5, 9, why}},
                {"longest data", maxData, {18, 21, why}},
            };
            for (const auto& r : rows) {
                EXPECT_EQ(r.got, r.want.Value()) << r.what;
                // Every row must be a recorded difference, so each of the four counts differs from
                // Windows under UTF-8.
                EXPECT_TRUE(r.want.KnownDifference()) << r.what;
            }
        }
        RegCloseKey(key);
    }
    // HKEY_USERS holds the default user alone
    DWORD subKeys = 0, maxSub = 0, values = 9;
    // values starts at 9 so that a call which never wrote it cannot pass as zero.
    EXPECT_EQ(RegQueryInfoKeyA(HKEY_USERS, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    // .DEFAULT is the only subkey, so the longest name is its 8 characters.
    EXPECT_EQ(maxSub, strlen(".DEFAULT"));
    EXPECT_EQ(values, 0u);
}

// Whatever is in memory reads back the same from the written file: every kind of value, names and
// data with escapes and characters outside ASCII, classes, stamps, and header and key lines the hive
// brought along.
TEST_F(Registry, WhatIsWrittenReadsBackAsItWasInMemory) {
    // The hive begins with a header comment, an #arch line and a comment ending in backslashes,
    // then a key with a stamp, #time, #class, #link and an empty value of type 0 whose name is a
    // \\x escape. Sixty rounds then add keys, classes and values of random types and content. The
    // dump of memory must equal the dump read back from the file, and the file must check clean.
    VEYRA_OURS_ALONE("it reads or writes the hive files, which are our platform's");
    WriteHive("WINE REGISTRY Version 2\n;; comment \\\\\n#arch=win32\n;\\\\\n\n"
              "[Old\\\\Key] 5\n#time=1d6dfc3e8a0b5f2\n#class=\"c\\\\\"\n#link\n\"\\x1b\"=hex(0):\n");
    // A fixed seed builds the same tree on every run, so a failure repeats.
    std::mt19937 random(11);
    // Characters the hive format must escape, control bytes and bytes above 0x7f, 22 in all; one
    // zero is then appended, giving 23.
    const std::string alphabet =
        std::string("abcXYZ \\\"[]@=;#\x01\t\n\x7f\x80\xe9\xff", 22) + std::string(1, '\0');
    // The length is random() % (most + 1), so empty names and empty data occur.
    auto text = [&](size_t most) {
        std::string t;
        for (size_t n = random() % (most + 1); n > 0; --n)
            t += alphabet[random() % alphabet.size()];
        return t;
    };
    for (int round = 0; round < 60; ++round) {
        std::string path = "Tree";
        for (int depth = random() % 4; depth > 0; --depth) {
            std::string name = text(6);
            // A backslash would split the name into more levels and a zero would end the C string
            // early, so both are removed; a name left empty becomes n.
            std::erase(name, '\\');
            std::erase(name, '\0');
            path += "\\" + (name.empty() ? "n" : name);
        }
        std::string className = text(4);
        std::erase(className, '\0');
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, className.data(), 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << path;
        // The last entry is a type number outside the named constants, so an arbitrary type must
        // survive the round trip.
        const DWORD types[] = {REG_SZ,    REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY,
                               REG_DWORD, REG_NONE,      0x12345678};
        for (int v = random() % 4; v >= 0; --v) {
            std::string name = text(5);
            std::erase(name, '\0');
            std::string data = text(120);
            // An empty name sets the default value; the data length is passed, so zeros in the
            // data are kept. Return codes are not checked, so only the dumps decide the result.
            RegSetValueExA(key, name.empty() ? nullptr : name.c_str(), 0, types[random() % std::size(types)],
                           reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        }
        RegCloseKey(key);
    }
    // The dump is taken before the flush, so it records memory; the second is taken after
    // Reinstall, so it reflects the file.
    const std::string inMemory = DumpTree(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    machine.Reinstall(machine.Machine());
    EXPECT_EQ(DumpTree(HKEY_LOCAL_MACHINE), inMemory) << HiveText();
    EXPECT_EQ(veyra::platform::CheckHiveFile(machine.Machine().machineHive), "");
}

// Several threads making, filling and reading their own keys while another flushes.
TEST_F(Registry, ThreadsShareTheRegistry) {
    // Four workers each create 25 keys under their own Threads\\T<n>, while a flusher calls
    // RegFlushKey in a loop until they finish.
    constexpr int kThreads = 4, kKeys = 25;
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done)
            RegFlushKey(HKEY_LOCAL_MACHINE);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k) {
                std::string path = "Threads\\T" + std::to_string(t) + "\\K" + std::to_string(k);
                HKEY key;
                // A failed create skips that key; the final count of 25 per thread catches any
                // skip.
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &key, nullptr) != ERROR_SUCCESS)
                    continue;
                DWORD value = static_cast<DWORD>(k);
                RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
                DWORD subKeys = 0;
                RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
                RegCloseKey(key);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    done = true;
    flusher.join();
    // After Reinstall the counts come from the file, so every key made during the concurrent
    // flushes must have been written.
    machine.Reinstall(machine.Machine());
    for (int t = 0; t < kThreads; ++t) {
        HKEY key;
        ASSERT_EQ(
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("Threads\\T" + std::to_string(t)).c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
        DWORD subKeys = 0;
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
        EXPECT_EQ(subKeys, static_cast<DWORD>(kKeys));
        RegCloseKey(key);
    }
}

} // namespace
