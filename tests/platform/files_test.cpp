/*
 * Checks the Win32 file calls against Windows and Wine: find-data layout, wildcard and names-only
 * listings, short 8.3 names and their numbering, case-blind path resolution, creation
 * dispositions, attributes, copy, move and delete, full paths, mapped views, system folders,
 * temporary names, drives and module names. Each test gets a fresh TestMachine from the Files
 * fixture, writes files through the machine or straight on the host under HostPath, and reads them
 * back through the API. Where Wine's answer differs, WindowsOrWine and Expected carry both answers
 * with the reason. Most failure checks set kSentinel as the last error first, so an unchanged
 * error shows the call wrote none.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Our own extensions stay out of the Win32 headers, so that the sources build against the real ones.
#ifdef FIND_FIRST_EX_NAMES_ONLY
#error "windows.h must not define the platform's own FIND_FIRST_EX_NAMES_ONLY"
#endif

#include <gtest/gtest.h>
#include <platform/find_ex.h>

#include "conformance.h"
#include "sync_fault.h"
#include "test_machine.h"

namespace {

// Set as the last error before a call so a check can tell whether the call wrote one.
constexpr DWORD kSentinel = 0xDEADBEEF;

// Where Wine answers other than Windows does.
constexpr const char* kWineShortNames =
    "Wine makes every generated short name of four characters, '~' and a hash of the long name, where "
    "Windows keeps six and numbers them";
constexpr const char* kWineArchive = "Wine reports every file with FILE_ATTRIBUTE_ARCHIVE";
// Used where Windows refuses writing a read-only file but Wine running as root is let through.
constexpr const char* kWineReadOnlyAsRoot =
    "Wine leaves a read-only file to the host's write permission, which binds no process of root's";

// Gives each test its own machine and a Find helper that collects a whole listing.
class Files : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;

    // The names a search yields, in order.
    std::vector<std::string> Find(const std::string& pattern, DWORD* error = nullptr) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        // The sentinel makes a failure that sets no error visible to the caller through *error.
        SetLastError(kSentinel);
        HANDLE h = FindFirstFileA(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            // error is optional; with nullptr a failed search just gives an empty list.
            if (error) *error = GetLastError();
            return names;
        }
        // FindFirstFileA already filled data with the first entry, so the loop stores before it
        // asks for the next.
        do
            names.push_back(data.cFileName);
        while (FindNextFileA(h, &data));
        // The loop must end on the normal end of the listing, not on some other failure.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        FindClose(h);
        return names;
    }
};

TEST_F(Files, FindDataHasTheWindowsLayout) {
    // In the Windows layout dwFileAttributes takes bytes 0 to 3 and three 8-byte FILETIMEs follow,
    // so creation time starts at 4 and nFileSizeHigh at 4 + 3 × 8 = 28.
    static_assert(offsetof(WIN32_FIND_DATAA, ftCreationTime) == 4);
    static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28);
    // nFileSizeHigh, nFileSizeLow and two reserved DWORDs take 28 to 44; cFileName's MAX_PATH of
    // 260 then ends at 304.
    static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);
    static_assert(offsetof(WIN32_FIND_DATAA, cAlternateFileName) == 304);
    // The 14-byte short name ends at 318, and the DWORD members' alignment pads the structure to
    // 320.
    static_assert(offsetof(WIN32_FIND_DATAA, cAlternateFileName) + 14 == 318);
    static_assert(sizeof(WIN32_FIND_DATAA) == 320);
    // The version and time structures passed between callers and the platform keep their Windows
    // sizes too.
    static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);
    static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(FILETIME) == 8);
}

TEST_F(Files, WildcardsMatchAsWindowsMatchesThem) {
    // Every file is empty; only the names matter to the patterns.
    for (const char* name :
         {"readme", "readme.txt", "a.txt", "a.txt.bak", "ab.txt", "abc.txt", "notes.text", "x.y.z"})
        machine.WriteFile(std::string("C:\\w\\") + name, "");
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*",
         {".", "..", "a.txt", "a.txt.bak", "ab.txt", "abc.txt", "notes.text", "readme", "readme.txt",
          "x.y.z"}},
        {"*.*",
         {".", "..", "a.txt", "a.txt.bak", "ab.txt", "abc.txt", "notes.text", "readme", "readme.txt",
          "x.y.z"}},
        {"*.txt", {"a.txt", "ab.txt", "abc.txt", "readme.txt"}},
        // the short name NOTES~1.TEX does not end in .txt; "*.tex" finds the long name through it
        {"*.tex", {"notes.text"}},
        {"*.", veyra::test::WindowsOrWine<std::vector<std::string>>(
                   {".", "..", "readme"},
                   {".", "..", "a.txt", "a.txt.bak", "ab.txt", "abc.txt", "notes.text", "readme", "readme.txt",
                    "x.y.z"},
                   "FindFirstFileA matches \"*.\" as \"*\"")},
        {"?.txt", {"a.txt"}},
        // '?' matches nothing before the dot
        {"??.txt", veyra::test::WindowsOrWine<std::vector<std::string>>(
                       {"a.txt", "ab.txt"}, {"ab.txt"}, "FindFirstFileA matches '?' to one character only")},
        {"readme.*", {"readme", "readme.txt"}},
        {"README", {"readme"}},
        {"*.z", {"x.y.z"}},
        {"a*", {"a.txt", "a.txt.bak", "ab.txt", "abc.txt"}},
        {"*.bak", {"a.txt.bak"}},
        {"x.y.?", {"x.y.z"}},
    };
    // Every pattern lists the same C:\w folder from its start.
    for (const auto& c : cases)
        EXPECT_EQ(Find(std::string("C:\\w\\") + c.pattern), c.names) << c.pattern;

    DWORD error = 0;
    // A pattern that matches nothing in an existing folder fails with ERROR_FILE_NOT_FOUND, unlike
    // the missing folder and drive below.
    EXPECT_TRUE(Find("C:\\w\\*.none", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(Find("C:\\missing\\*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A drive the machine does not have counts as a missing path.
    EXPECT_TRUE(Find("Q:\\*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, NamesOnlyListingsGiveTheFolderFlag) {
    VEYRA_OURS_ALONE("names-only listings are our own flag, and the links are made on the host");
    machine.WriteFile("C:\\tree\\file.txt", "x");
    machine.MakeFolder("C:\\tree\\sub");
    // A folder's hidden and temporary bits are given, a file's are not read.
    machine.MakeFolder("C:\\tree\\hidden");
    machine.MakeFolder("C:\\tree\\temp");
    machine.WriteFile("C:\\tree\\secret.txt", "x");
    // Of the two bits set on this folder, only HIDDEN is expected back in the names-only listing.
    ASSERT_TRUE(SetFileAttributesA("C:\\tree\\hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesA("C:\\tree\\temp", FILE_ATTRIBUTE_TEMPORARY));
    // A file's attributes are not read, so this hidden file lists as FILE_ATTRIBUTE_NORMAL.
    ASSERT_TRUE(SetFileAttributesA("C:\\tree\\secret.txt", FILE_ATTRIBUTE_HIDDEN));
    // The folder link lists as a folder and a reparse point, the file link as a bare reparse
    // point.
    std::filesystem::create_directory_symlink(machine.HostPath("C:\\tree\\sub"),
                                              machine.HostPath("C:\\tree\\link"));
    std::filesystem::create_symlink(machine.HostPath("C:\\tree\\file.txt"),
                                    machine.HostPath("C:\\tree\\flink"));
    WIN32_FIND_DATAA data;
    // The folder part in another case also checks that the path resolves without regard to case.
    HANDLE h = FindFirstFileExA("c:\\TREE\\*.*", FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_NAMES_ONLY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::pair<std::string, DWORD>> seen;
    do {
        seen.push_back({data.cFileName, data.dwFileAttributes});
        // Names-only entries carry no size and no short name.
        EXPECT_EQ(data.nFileSizeLow, 0u);
        EXPECT_EQ(data.cAlternateFileName[0], '\0');
    } while (FindNextFileA(h, &data));
    FindClose(h);
    const std::vector<std::pair<std::string, DWORD>> expected = {
        {".", FILE_ATTRIBUTE_DIRECTORY},
        {"..", FILE_ATTRIBUTE_DIRECTORY},
        {"file.txt", FILE_ATTRIBUTE_NORMAL},
        {"flink", FILE_ATTRIBUTE_REPARSE_POINT},
        {"hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
        {"secret.txt", FILE_ATTRIBUTE_NORMAL},
        {"sub", FILE_ATTRIBUTE_DIRECTORY},
        {"temp", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY},
    };
    // The whole list must match, order included: dot entries first, then names sorted.
    EXPECT_EQ(seen, expected);
}

TEST_F(Files, DriveRootListsNoDotEntries) {
    // Unlike a subfolder listing, the drive root yields no "." entry.
    auto names = Find("C:\\*");
    EXPECT_EQ(std::count(names.begin(), names.end(), "."), 0);
    // Dropping the first three characters, "C:\", leaves the Windows folder's own name, which the
    // root listing must contain.
    const std::string windows = machine.Machine().windowsDirectory.substr(3);
    EXPECT_NE(std::find(names.begin(), names.end(), windows), names.end());
}

TEST_F(Files, ShortNamesAreMadeAndResolveBack) {
    // Each file holds its own long name, so reading one by its short name shows which entry
    // opened.
    for (const char* name : {"Program Files", "Progress Report.doc", "long name.html", "SHORT.TXT",
                             "lower.txt", ".profile", "a+b;c.txt"})
        machine.WriteFile(std::string("C:\\s\\") + name, name);
    // Expected holds the Windows answer first and Wine's with its reason; a name that already fits
    // 8.3, like SHORT.TXT or lower.txt, expects an empty short name.
    struct Case {
        const char* name;
        veyra::test::Expected<std::string> shortName;
    } cases[] = {
        {"Program Files", {"PROGRA~1", {}, nullptr, "PROG~FBU", kWineShortNames}},
        {"Progress Report.doc", {"PROGRE~1.DOC", {}, nullptr, "PROG~QSR.DOC", kWineShortNames}},
        {"long name.html", {"LONGNA~1.HTM", {}, nullptr, "LONG~M2P.HTM", kWineShortNames}},
        {"SHORT.TXT", {""}},
        {"lower.txt", {""}},
        {".profile", {"PROFIL~1", {}, nullptr, "_PRO~SFW", kWineShortNames}},
        {"a+b;c.txt", {"A_B_C~1.TXT", {}, nullptr, "A_B_~WA0.TXT", kWineShortNames}},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA((std::string("C:\\s\\") + c.name).c_str(), &data);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
        // Value() picks the answer for the platform the test runs on.
        const std::string shortName = c.shortName.Value();
        EXPECT_EQ(data.cAlternateFileName, shortName) << c.name;
        FindClose(h);
        // Only generated short names are opened, since an empty one names nothing.
        if (!shortName.empty()) {
            // the short name opens the same file, in any case
            std::string path = "c:\\S\\" + shortName;
            HANDLE f =
                CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
            char buffer[64] = {};
            DWORD read = 0;
            // One byte less than the buffer, so the zero-filled buffer stays terminated for the
            // string compare.
            EXPECT_TRUE(ReadFile(f, buffer, sizeof buffer - 1, &read, nullptr));
            EXPECT_STREQ(buffer, c.name);
            CloseHandle(f);
        }
    }
    veyra::test::Guarded<char, MAX_PATH> shortPath;
    const std::string programFiles = "C:\\s\\" + cases[0].shortName.Value();
    // With room, the return is the length without the terminator, checked against strlen below.
    DWORD n = GetShortPathNameA("C:\\s\\Program Files", shortPath, shortPath.size());
    EXPECT_EQ(std::string(shortPath), programFiles);
    EXPECT_EQ(n, strlen(shortPath));
    shortPath.Refill();
    // Five bytes are too few, so the call returns the size needed, the path length plus 1, and
    // writes nothing past byte 5.
    EXPECT_EQ(GetShortPathNameA("C:\\s\\Program Files", shortPath, 5), programFiles.size() + 1);
    EXPECT_TRUE(shortPath.IntactAfter(5));
    SetLastError(kSentinel);
    // A missing last component fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetShortPathNameA("C:\\s\\none", shortPath, shortPath.size()), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, ShortNamesOfOneStemAreNumberedInNameOrder) {
    // PROGRA~1 is a real folder here, made beside three long names that share its stem.
    for (const char* name : {"Program Files", "Program Data", "PROGRA~1", "Programs Old"})
        machine.MakeFolder(std::string("C:\\n\\") + name);
    std::vector<std::pair<std::string, std::string>> got;
    WIN32_FIND_DATAA data;
    // "Progr*" matches all four folders and nothing else.
    HANDLE h = FindFirstFileA("C:\\n\\Progr*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do
        got.emplace_back(data.cFileName, data.cAlternateFileName);
    while (FindNextFileA(h, &data));
    FindClose(h);
    // PROGRA~1 is taken by a real entry, so the generated names go on from ~2. The listing is in
    // the upper-case order of an NTFS folder, where '~' comes after the letters.
    using Names = std::vector<std::pair<std::string, std::string>>;
    const Names want = veyra::test::WindowsOrWine<Names>({{"Program Data", "PROGRA~2"},
                                                          {"Program Files", "PROGRA~3"},
                                                          {"Programs Old", "PROGRA~4"},
                                                          {"PROGRA~1", ""}},
                                                         {{"Program Data", "PROG~FZ4"},
                                                          {"Program Files", "PROG~FBU"},
                                                          {"Programs Old", "PROG~LNL"},
                                                          {"PROGRA~1", ""}},
                                                         kWineShortNames);
    EXPECT_EQ(got, want);
}

TEST_F(Files, ComponentsResolveWithoutRegardToCase) {
    machine.WriteFile("C:\\Data\\Sub Dir\\File.Txt", "x");
    // The attributes the machine gives a file it writes, expected back for every spelling of its
    // path.
    const DWORD file = veyra::test::TestMachine::kWrittenFileAttributes;
    // Windows converts forward slashes to backslashes; on our platform they separate nothing.
    const veyra::test::Expected<DWORD> slashes{file, INVALID_FILE_ATTRIBUTES,
                                               "forward slashes are no separators on our platform"};
    // error 0 means the last error is not checked for that case.
    struct Case {
        const char* path;
        DWORD attributes;
        DWORD error;
    } cases[] = {
        {"C:\\Data\\Sub Dir\\File.Txt", file, 0},
        {"c:\\DATA\\sub dir\\FILE.TXT", file, 0},
        {"C:\\data\\.\\x\\..\\SUB DIR\\file.txt", file, 0},
        {"C:\\Data\\Sub Dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\Data\\Sub Dir\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\Data\\Sub Dir\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"C:\\Data\\none\\file.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"C:\\Data\\Sub Dir\\File.Txt\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"C:/Data/Sub Dir/File.Txt", slashes.Value(),
         slashes.Value() == INVALID_FILE_ATTRIBUTES ? static_cast<DWORD>(ERROR_INVALID_NAME) : 0u},
        {"Q:\\x", INVALID_FILE_ATTRIBUTES,
         veyra::test::WindowsOrWine<DWORD>(ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND,
                                           "GetFileAttributesA answers ERROR_FILE_NOT_FOUND on a drive that is not "
                                           "there")},
        {"", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {nullptr, INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(kSentinel);
        // A null path prints as "(null)" in the failure message.
        EXPECT_EQ(GetFileAttributesA(c.path), c.attributes) << (c.path ? c.path : "(null)");
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << (c.path ? c.path : "(null)");
        }
    }
    // One 300-character component, past MAX_PATH, is refused for its length rather than looked up.
    std::string longPath = "C:\\" + std::string(300, 'a');
    SetLastError(kSentinel);
    EXPECT_EQ(GetFileAttributesA(longPath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// A name in another case opens the entry that is there rather than making a second one, also in a
// folder the platform fills itself and one that another program changes.
TEST_F(Files, AnEntryInAnotherCaseIsOpenedNotDoubled) {
    machine.MakeFolder("C:\\Many");
    char name[64];
    // 200 entries made through the platform fill the folder before the case-blind opens; the
    // three-digit numbers keep every name one width.
    for (int i = 0; i < 200; ++i) {
        std::snprintf(name, sizeof name, "C:\\Many\\file%03d.txt", i);
        HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        CloseHandle(h);
    }
    // opens tells whether a handle is expected; error is the exact last error, where 0 means the
    // call wrote 0 over the sentinel.
    struct Case {
        const char* path;
        DWORD disposition;
        bool opens;
        DWORD error;
    } cases[] = {
        {"C:\\MANY\\FILE007.TXT", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {"c:\\many\\File150.Txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {"C:\\many\\FILE199.txt", CREATE_NEW, false, ERROR_FILE_EXISTS},
        {"C:\\Many\\A Long Name.txt", CREATE_NEW, true, 0},
        // by the short name of the entry just made
        {veyra::test::WindowsOrWine("C:\\MANY\\ALONGN~1.TXT", "C:\\MANY\\A_LO~MCC.TXT", kWineShortNames),
         OPEN_EXISTING, true, 0},
    };
    for (const auto& c : cases) {
        SetLastError(kSentinel);
        HANDLE h =
            CreateFileA(c.path, GENERIC_WRITE, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // Counts entries on the host, so a second entry in another case would show as one more.
    auto count = [&] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator(machine.HostPath("C:\\Many")))
            ++n;
        return n;
    };
    // The 200 from the loop plus "A Long Name.txt"; the case-blind opens added none.
    EXPECT_EQ(count(), 201u);
    // another program adds, renames and removes names; the folder's times tell the change
    machine.WriteFile("C:\\Many\\Late.TXT", "late");
    std::filesystem::rename(machine.HostPath("C:\\Many\\file001.txt"),
                            machine.HostPath("C:\\Many\\Moved.txt"));
    // On our platform the folder's time must move past the granularity of its own look; Windows needs no
    // such help (and gives a folder's time to no file call).
    if (!veyra::test::kWindowsBuild)
        std::filesystem::last_write_time(machine.HostPath("C:\\Many"), std::filesystem::file_time_type::clock::now() +
                                                                            std::chrono::seconds(2));
    struct Look {
        const char* path;
        DWORD attributes;
    } looks[] = {
        {"C:\\MANY\\LATE.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"C:\\MANY\\moved.TXT", FILE_ATTRIBUTE_ARCHIVE},
        {"C:\\MANY\\FILE001.TXT", INVALID_FILE_ATTRIBUTES},
    };
    // Only presence is compared: the attribute values in looks just say whether the name should be
    // found.
    for (const auto& l : looks) {
        DWORD got = GetFileAttributesA(l.path);
        EXPECT_EQ(got == INVALID_FILE_ATTRIBUTES, l.attributes == INVALID_FILE_ATTRIBUTES) << l.path;
    }
    // OPEN_ALWAYS in another case must open the Late.TXT written from outside, not make a second
    // file.
    HANDLE h = CreateFileA("C:\\MANY\\LATE.TXT", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // 201 plus Late.TXT makes 202; the rename replaced file001.txt without changing the count.
    EXPECT_EQ(count(), 202u);
}

// A large folder's look-ups stay true to the folder while this program and another change it in turns,
// with no look-up between the other program's change and this program's own, and while so many other
// folders are looked in that its index is no longer the newest.
TEST_F(Files, LookupsInALargeFolderSeeChangesFromBothSides) {
    machine.MakeFolder("C:\\Big");
    // The folder's host path with "/" appended, so names can be added for the writes done as the
    // other program.
    const std::string host = machine.HostPath("C:\\Big") + "/";
    // 20000 entries written straight on the host, none of them through the platform.
    for (int i = 0; i < 20000; ++i)
        std::ofstream(host + "entry" + std::to_string(i) + ".dat");
    auto exists = [](const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; };
    // The last entry must be found before the steps start changing the folder.
    ASSERT_TRUE(exists("C:\\BIG\\ENTRY19999.DAT"));
    // Makes a file through the platform; CREATE_NEW fails if the name is already there in any
    // case.
    auto ours = [](const char* path) {
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
        CloseHandle(h);
    };
    // 100 new folders, each looked in once for a missing name.
    auto otherFolders = [&] {
        for (int i = 0; i < 100; ++i) {
            const std::string folder = "C:\\Other" + std::to_string(i);
            CreateDirectoryA(folder.c_str(), nullptr);
            EXPECT_FALSE(exists((folder + "\\NONE").c_str()));
        }
    };
    // In each step the other program's change runs, then this program's own change if there is
    // one, with no look-up between, and then every look is checked.
    struct Step {
        std::function<void()> outside, then;
        std::vector<std::pair<const char*, bool>> looks;
    } steps[] = {
        {[&] { std::ofstream(host + "Outside.txt"); }, nullptr, {{"C:\\big\\OUTSIDE.TXT", true}}},
        {[&] { std::ofstream(host + "Second.txt"); },
         [&] { ours("C:\\Big\\mine.txt"); },
         {{"C:\\BIG\\SECOND.TXT", true}, {"C:\\BIG\\MINE.TXT", true}}},
        {[&] { std::filesystem::rename(host + "entry5.dat", host + "Renamed.dat"); },
         [&] { EXPECT_TRUE(DeleteFileA("C:\\Big\\entry6.dat")); },
         {{"C:\\BIG\\RENAMED.DAT", true}, {"C:\\BIG\\ENTRY5.DAT", false}, {"C:\\BIG\\ENTRY6.DAT", false}}},
        {[&] { std::filesystem::remove(host + "entry7.dat"); },
         [&] { EXPECT_TRUE(MoveFileExA("C:\\Big\\entry8.dat", "C:\\Big\\Moved.dat", 0)); },
         {{"C:\\BIG\\ENTRY7.DAT", false}, {"C:\\BIG\\ENTRY8.DAT", false}, {"C:\\BIG\\MOVED.DAT", true}}},
        {[&] { std::ofstream(host + "Late.txt"); }, otherFolders, {{"C:\\BIG\\LATE.TXT", true}}},
        {[&] { std::filesystem::remove(host + "Late.txt"); }, otherFolders, {{"C:\\BIG\\LATE.TXT", false}}},
    };
    // Steps run in order, each on the folder as the steps before left it.
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].outside();
        if (steps[i].then) steps[i].then();
        for (const auto& [path, present] : steps[i].looks)
            EXPECT_EQ(exists(path), present) << "step " << i << ": " << path;
    }
    // A name the other program made is opened, not made a second time in another case.
    std::ofstream(host + "Twice.txt");
    SetLastError(kSentinel);
    // CREATE_NEW on an upper-case spelling must fail because Twice.txt is there, not make a second
    // entry.
    EXPECT_EQ(CreateFileA("C:\\Big\\TWICE.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

// Short names stay unique when groups of names could number into each other's names, or into a
// real 8.3 name, and each opens its own entry.
TEST_F(Files, ShortNamesStayUniqueInCrowdedGroups) {
    std::vector<std::string> names = {"ABCDE~12.TXT"}; // a real name where the numbering would land
    // Thirty long names share the stem ABCDEF.
    for (int i = 0; i < 30; ++i)
        names.push_back("abcdef long " + std::to_string(i) + ".txt");
    // Fifteen long names whose stem already holds a '~'.
    for (int i = 0; i < 15; ++i)
        names.push_back("abcde~ " + std::to_string(i) + ".txt");
    for (const std::string& name : names)
        machine.WriteFile("C:\\Crowd\\" + name, name);
    std::map<std::string, std::string> shortOf;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\Crowd\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Dot entries are skipped; every other entry maps its long name to its short one.
    do
        if (data.cFileName[0] != '.') shortOf[data.cFileName] = data.cAlternateFileName;
    while (FindNextFileA(h, &data));
    FindClose(h);
    // The real 8.3 name plus 30 plus 15 makes 46 entries, all listed.
    ASSERT_EQ(shortOf.size(), names.size());
    EXPECT_EQ(shortOf["ABCDE~12.TXT"], "");
    // The first four of a group keep six characters, as on Windows; the rest two and a hash.
    EXPECT_EQ(shortOf["abcdef long 0.txt"], veyra::test::WindowsOrWine<std::string>("ABCDEF~1.TXT", "ABCD~W3S.TXT",
                                                                                     kWineShortNames));
    // Numbering follows name order: "abcdef long 0", "1", "10" and "11" take ~1 to ~4, so "10"
    // gets ~3 and "12" is the fifth.
    EXPECT_EQ(shortOf["abcdef long 10.txt"], veyra::test::WindowsOrWine<std::string>("ABCDEF~3.TXT", "ABCD~BMD.TXT",
                                                                                      kWineShortNames));
    const std::string fifth = shortOf["abcdef long 12.txt"];
    if (veyra::test::UnderWine()) {
        EXPECT_EQ(fifth, "ABCD~JMC.TXT");
    } else {
        // Off Wine, the fifth name is "AB", four hex digits and "~1.TXT", twelve characters in
        // all.
        EXPECT_TRUE(fifth.size() == 12 && fifth.compare(0, 2, "AB") == 0 &&
                    std::all_of(fifth.begin() + 2, fifth.begin() + 6, [](char c) { return std::isxdigit(c); }) &&
                    fifth.compare(6, 6, "~1.TXT") == 0)
            << fifth;
    }
    // Seeded with the real 8.3 name, so no generated name may equal it.
    std::set<std::string> seen = {"ABCDE~12.TXT"};
    for (const auto& [name, shortName] : shortOf) {
        if (shortName.empty()) continue;
        EXPECT_TRUE(seen.insert(shortName).second) << name << " -> " << shortName;
        // The dot sits at index 8 or earlier, so the stem fits eight characters.
        EXPECT_LE(shortName.find('.'), 8u) << shortName;
        HANDLE f = CreateFileA(("C:\\Crowd\\" + shortName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << shortName;
        char buffer[64] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(f, buffer, sizeof buffer - 1, &read, nullptr));
        // The contents show the short name opened its own entry.
        EXPECT_EQ(std::string(buffer), name) << shortName;
        CloseHandle(f);
    }
}

TEST_F(Files, CreateReadWriteSeekAndDispositions) {
    const char* path = "C:\\f.bin";
    SetLastError(kSentinel);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A successful CREATE_NEW writes 0 over the sentinel.
    EXPECT_EQ(GetLastError(), 0u);
    DWORD written = 0, read = 0;
    EXPECT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    // Five back from the end of the 11 bytes puts the pointer at 6, the start of "world".
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    char buffer[16] = {};
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "world");
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr)); // end of file is no error
    EXPECT_EQ(read, 0u);
    SetLastError(kSentinel);
    // Moving before the start fails with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // Preset to 1 so the call is seen to write the high part, 0 for an 11-byte file.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(kSentinel);
    // A second close of the same handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Each disposition is tried on the file that now exists; a disposition of 0 is no valid value
    // and is refused with ERROR_INVALID_PARAMETER.
    struct Case {
        DWORD disposition;
        bool opens;
        DWORD error;
    } cases[] = {
        {CREATE_NEW, false, ERROR_FILE_EXISTS},
        {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {OPEN_EXISTING, true, 0},
        {TRUNCATE_EXISTING, true, 0},
        {0, false, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(kSentinel);
        HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(f != INVALID_HANDLE_VALUE, c.opens) << c.disposition;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition;
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileA("C:\\none.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(kSentinel);
    // CREATE_ALWAYS into a missing folder reports the path, not the file.
    EXPECT_EQ(CreateFileA("C:\\no\\f.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileA(machine.Machine().windowsDirectory.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE); // a folder, opened without FILE_FLAG_BACKUP_SEMANTICS
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Files, AttributesAreKeptAndRespected) {
    machine.WriteFile("C:\\a\\plain.txt", "p");
    const char* path = "C:\\a\\plain.txt";
    // Expected holds the Windows value, then Wine's with the reason it differs.
    struct Case {
        DWORD set;
        veyra::test::Expected<DWORD> got;
    } cases[] = {
        {FILE_ATTRIBUTE_HIDDEN,
         {FILE_ATTRIBUTE_HIDDEN, {}, nullptr, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, kWineArchive}},
        {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE}},
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY,
         {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY, {}, nullptr,
          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, "Wine keeps no temporary attribute, and marks every file for archiving"}},
        {FILE_ATTRIBUTE_NORMAL, {FILE_ATTRIBUTE_NORMAL, {}, nullptr, FILE_ATTRIBUTE_ARCHIVE, kWineArchive}},
    };
    for (const auto& c : cases) {
        // Each set replaces whatever the step before left.
        EXPECT_TRUE(SetFileAttributesA(path, c.set));
        EXPECT_EQ(GetFileAttributesA(path), c.got.Value()) << c.set;
    }
    // A read-only file refuses writers and deletion, even to a superuser's process.
    ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY));
    SetLastError(kSentinel);
    // Whether a writer opens a read-only file depends on the platform and, under Wine, on running
    // as root.
    HANDLE writer = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool writable = veyra::test::WindowsOrWineAsRoot(false, true, kWineReadOnlyAsRoot);
    EXPECT_EQ(writer != INVALID_HANDLE_VALUE, writable);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    // The error is checked only where the open is expected to fail.
    if (!writable) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    SetLastError(kSentinel);
    // The delete is expected to fail on every platform, unlike the open above.
    EXPECT_FALSE(DeleteFileA(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Hidden in place of read-only, for the CREATE_ALWAYS checks below.
    ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_HIDDEN));
    // Replacing a hidden file must say it is hidden, as CreateFile documents.
    SetLastError(kSentinel);
    HANDLE plain = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool replacedHidden = veyra::test::WindowsOrWine(
        false, true, "CreateFileA replaces a hidden file with CREATE_ALWAYS and FILE_ATTRIBUTE_NORMAL");
    EXPECT_EQ(plain != INVALID_HANDLE_VALUE, replacedHidden);
    if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);
    if (!replacedHidden) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // Asking for FILE_ATTRIBUTE_HIDDEN matches the file's hidden bit, so the replacement succeeds
    // and the new file gets HIDDEN plus ARCHIVE.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA(path), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(Files, CopyMoveDeleteAndFolders) {
    machine.WriteFile("C:\\src.txt", "data");
    struct Step {
        const char* what;
        BOOL result;
        DWORD error;
    };
    // The last error is read only for expected failures.
    auto check = [](const Step& s, BOOL got) {
        EXPECT_EQ(got, s.result) << s.what;
        if (!s.result) {
            EXPECT_EQ(GetLastError(), s.error) << s.what;
        }
    };
    // Set once: each failing call below must write its own error over whatever the step before
    // left.
    SetLastError(kSentinel);
    check({"copy", TRUE, 0}, CopyFileA("C:\\src.txt", "C:\\copy.txt", TRUE));
    check({"copy onto existing, fail", FALSE, ERROR_FILE_EXISTS},
          CopyFileA("C:\\src.txt", "C:\\copy.txt", TRUE));
    check({"copy onto existing", TRUE, 0}, CopyFileA("C:\\src.txt", "C:\\copy.txt", FALSE));
    check({"copy of nothing", FALSE, ERROR_FILE_NOT_FOUND}, CopyFileA("C:\\none", "C:\\x", FALSE));
    check({"copy into no folder", FALSE, ERROR_PATH_NOT_FOUND}, CopyFileA("C:\\src.txt", "C:\\no\\x", FALSE));
    EXPECT_EQ(machine.ReadFile("C:\\copy.txt"), "data");
    // MoveFileA does not replace: onto the existing src.txt it fails with ERROR_ALREADY_EXISTS.
    check({"move onto existing", FALSE, ERROR_ALREADY_EXISTS}, MoveFileA("C:\\copy.txt", "C:\\src.txt"));
    check({"move", TRUE, 0}, MoveFileA("C:\\copy.txt", "C:\\moved.txt"));
    machine.WriteFile("C:\\other.txt", "other");
    check({"replace", TRUE, 0}, MoveFileExA("C:\\other.txt", "C:\\moved.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(machine.ReadFile("C:\\moved.txt"), "other");
    machine.WriteFile("C:\\other.txt", "data");
    SetFileAttributesA("C:\\moved.txt", FILE_ATTRIBUTE_READONLY);
    // Windows refuses replacing a read-only destination; Wine as root does it.
    const BOOL replaced = veyra::test::WindowsOrWineAsRoot(FALSE, TRUE, kWineReadOnlyAsRoot);
    check({"replace a read-only file", replaced, ERROR_ACCESS_DENIED},
          MoveFileExA("C:\\other.txt", "C:\\moved.txt", MOVEFILE_REPLACE_EXISTING));
    SetFileAttributesA("C:\\moved.txt", FILE_ATTRIBUTE_NORMAL);
    // A successful replacement used up other.txt, so it is written again for the next replace.
    if (replaced) machine.WriteFile("C:\\other.txt", "data");
    check({"replace", TRUE, 0}, MoveFileExA("C:\\other.txt", "C:\\moved.txt", MOVEFILE_REPLACE_EXISTING));
    const BOOL badFlagsTaken =
        veyra::test::WindowsOrWine(FALSE, TRUE, "MoveFileExA takes flags that are not defined and moves the file");
    // 0x100 is passed as a flag outside those MoveFileExA defines.
    check({"bad flags", badFlagsTaken, ERROR_INVALID_PARAMETER}, MoveFileExA("C:\\moved.txt", "C:\\x", 0x100));
    // Where the file moved to C:\x, it is moved back for the steps after.
    if (badFlagsTaken) MoveFileA("C:\\x", "C:\\moved.txt");
    // A rename that changes only case succeeds, and the file then reads under its new name.
    check({"rename in case", TRUE, 0}, MoveFileA("C:\\moved.txt", "C:\\MOVED.TXT"));
    EXPECT_EQ(machine.ReadFile("C:\\MOVED.TXT"), "data");
    check({"mkdir", TRUE, 0}, CreateDirectoryA("C:\\d", nullptr));
    check({"mkdir again", FALSE, ERROR_ALREADY_EXISTS}, CreateDirectoryA("C:\\d", nullptr));
    // Only one level is made: the missing C:\x fails the call.
    check({"mkdir deep", FALSE, ERROR_PATH_NOT_FOUND}, CreateDirectoryA("C:\\x\\y", nullptr));
    machine.WriteFile("C:\\f.txt", "f");
    // A file cannot replace a folder, even with MOVEFILE_REPLACE_EXISTING.
    check({"replace a folder", FALSE, ERROR_ACCESS_DENIED},
          MoveFileExA("C:\\f.txt", "C:\\d", MOVEFILE_REPLACE_EXISTING));
    DeleteFileA("C:\\f.txt");
    check({"move into folder", TRUE, 0}, MoveFileA("C:\\MOVED.TXT", "C:\\d\\m.txt"));
    check({"rmdir non-empty", FALSE, ERROR_DIR_NOT_EMPTY}, RemoveDirectoryA("C:\\d"));
    // RemoveDirectoryA on a file fails with ERROR_DIRECTORY.
    check({"rmdir a file", FALSE, ERROR_DIRECTORY}, RemoveDirectoryA("C:\\src.txt"));
    check({"delete a folder", FALSE, ERROR_ACCESS_DENIED}, DeleteFileA("C:\\d"));
    check({"delete", TRUE, 0}, DeleteFileA("C:\\d\\m.txt"));
    check({"delete again", FALSE, ERROR_FILE_NOT_FOUND}, DeleteFileA("C:\\d\\m.txt"));
    check({"rmdir", TRUE, 0}, RemoveDirectoryA("C:\\d"));
    // Once removed, the folder is reported as a missing file.
    check({"rmdir again", FALSE, ERROR_FILE_NOT_FOUND}, RemoveDirectoryA("C:\\d"));
}

// A copy is written beside its destination, synced and renamed over it: a copy that fails leaves the
// old file whole and nothing beside it, and one that succeeds carries the source's contents, time,
// attributes and mode.
TEST_F(Files, CopiesReplaceTheDestinationWholeOrNotAtAll) {
    VEYRA_OURS_ALONE("it makes our platform's syncs fail and reads the host's file modes");
    machine.WriteFile("C:\\src.txt", "new contents");
    machine.WriteFile("C:\\dest\\old.txt", "old contents");
    ASSERT_TRUE(SetFileAttributesA("C:\\src.txt", FILE_ATTRIBUTE_SYSTEM));
    // The host execute bit on the source is checked below to come through the copy.
    std::filesystem::permissions(machine.HostPath("C:\\src.txt"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    // Lists the destination folder on the host, so a file left beside the destination shows as an
    // extra name.
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(machine.HostPath("C:\\dest")))
            found.insert(e.path().filename().string());
        return found;
    };
    const std::set<std::string> before = {"old.txt"};

    // SyncFault::Files makes the first two copies fail at their sync; the last two fail before
    // writing, OLD.TXT matching old.txt without regard to case.
    struct Case {
        const char* to;
        BOOL failIfExists;
        SyncFault fault;
        DWORD error;
    } failures[] = {
        {"C:\\dest\\old.txt", FALSE, SyncFault::Files, ERROR_WRITE_FAULT},
        {"C:\\dest\\fresh.txt", FALSE, SyncFault::Files, ERROR_WRITE_FAULT},
        {"C:\\dest\\old.txt", TRUE, SyncFault::None, ERROR_FILE_EXISTS},
        {"C:\\dest\\OLD.TXT", TRUE, SyncFault::None, ERROR_FILE_EXISTS},
    };
    for (const auto& c : failures) {
        // The fault is set only around the one call and cleared before the checks run.
        g_syncFault = c.fault;
        SetLastError(kSentinel);
        EXPECT_FALSE(CopyFileA("C:\\src.txt", c.to, c.failIfExists)) << c.to;
        g_syncFault = SyncFault::None;
        EXPECT_EQ(GetLastError(), c.error) << c.to;
        // Every failure, a copy to a new name included, leaves old.txt with its old contents.
        EXPECT_EQ(machine.ReadFile("C:\\dest\\old.txt"), "old contents") << c.to;
        EXPECT_EQ(names(), before) << c.to;
    }

    SetLastError(kSentinel);
    ASSERT_TRUE(CopyFileA("C:\\src.txt", "C:\\dest\\old.txt", FALSE));
    EXPECT_EQ(machine.ReadFile("C:\\dest\\old.txt"), "new contents");
    // The successful copy leaves no name beside old.txt.
    EXPECT_EQ(names(), before);
    EXPECT_EQ(GetFileAttributesA("C:\\dest\\old.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM));
    // The copy carries the source's last write time.
    EXPECT_EQ(std::filesystem::last_write_time(machine.HostPath("C:\\dest\\old.txt")),
              std::filesystem::last_write_time(machine.HostPath("C:\\src.txt")));
    // A host program copied is still one.
    EXPECT_NE(std::filesystem::status(machine.HostPath("C:\\dest\\old.txt")).permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    // failIfExists TRUE is no bar for a name not yet there.
    ASSERT_TRUE(CopyFileA("C:\\src.txt", "C:\\dest\\fresh.txt", TRUE));
    EXPECT_EQ(names(), (std::set<std::string>{"fresh.txt", "old.txt"}));
}

TEST_F(Files, FullPathsAndCurrentDirectories) {
    machine.MakeFolder("C:\\Work\\Sub");
    veyra::test::Guarded<char, MAX_PATH> buffer;
    LPSTR part = nullptr;
    // The drive letter is given in lower case; what comes back differs per platform and is held in
    // drive.
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\work"));
    // Windows documents no case for the drive of the current folder; ours writes drives in capitals.
    const std::string drive = veyra::test::WindowsOrWine<std::string>(
        "C:", "c:", "the current folder keeps the drive letter's case as it was set");
    // The return is the length without the terminator, 7 for "C:\work" in either case.
    EXPECT_EQ(GetCurrentDirectoryA(buffer.size(), buffer), strlen("C:\\work"));
    EXPECT_EQ(std::string(buffer), drive + "\\work");
    // Relative inputs take the current folder's drive spelling, absolute ones keep the "C:" given;
    // D: has no current folder, so "D:rel" resolves at its root, ".." past the root stays there,
    // and trailing dots and spaces are cut from the last name.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a.txt", drive + "\\work\\a.txt"}, {"..\\b", drive + "\\b"},   {"\\x\\.\\y", drive + "\\x\\y"},
        {"C:rel", drive + "\\work\\rel"},   {"D:rel", "D:\\rel"},         {"C:\\a\\b\\..\\..\\..\\c", "C:\\c"},
        {"C:\\dir\\", "C:\\dir\\"},         {"C:\\name. . ", "C:\\name"},
    };
    for (const auto& c : cases) {
        DWORD n = GetFullPathNameA(c.in, buffer.size(), buffer, &part);
        EXPECT_EQ(std::string(buffer), c.out) << c.in;
        // n is the length written, without the terminator.
        EXPECT_EQ(n, c.out.size()) << c.in;
    }
    GetFullPathNameA("C:\\work\\a.txt", buffer.size(), buffer, &part);
    // part points at the last component inside the buffer.
    EXPECT_STREQ(part, "a.txt");
    buffer.Refill();
    // With 4 bytes the call returns the size needed: 13 characters plus the terminator, 14.
    EXPECT_EQ(GetFullPathNameA("C:\\work\\a.txt", 4, buffer, &part), strlen("C:\\work\\a.txt") + 1);
    EXPECT_TRUE(buffer.IntactAfter(4));
    buffer.Refill();
    // Likewise 3 bytes for "C:\work" give 7 + 1 = 8.
    EXPECT_EQ(GetCurrentDirectoryA(3, buffer), strlen("C:\\work") + 1);
    EXPECT_TRUE(buffer.IntactAfter(3));
    SetLastError(kSentinel);
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\nowhere"));
    // A missing folder reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, MappedViewsShowTheFile) {
    // 100000 bytes of 'm' then "end", so the view must reach past the first 65536 bytes.
    machine.WriteFile("C:\\m.bin", std::string(100000, 'm') + "end");
    HANDLE f = CreateFileA("C:\\m.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // Sizes of 0 and 0 map the whole file.
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view + 100000, 3), "end");
    SetLastError(kSentinel);
    // An offset of 100 is not a multiple of the allocation granularity, so the view is refused
    // with ERROR_MAPPED_ALIGNMENT.
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 100, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    SetLastError(kSentinel);
    // A write view of a PAGE_READONLY mapping is refused.
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // 65536 is an aligned offset, and 16 bytes from there still lie in the 'm' run.
    auto* second = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 16));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[0], 'm');
    EXPECT_TRUE(UnmapViewOfFile(second));
    EXPECT_TRUE(UnmapViewOfFile(view));
    SetLastError(kSentinel);
    // Unmapping the same view again fails with ERROR_INVALID_ADDRESS.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    CloseHandle(m);
    CloseHandle(f);

    machine.WriteFile("C:\\empty.bin", "");
    f = CreateFileA("C:\\empty.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetLastError(kSentinel);
    // Sizes of 0 and 0 ask for the whole file, which an empty file cannot give.
    EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    CloseHandle(f);
}

TEST_F(Files, SystemFoldersTempNamesAndDrives) {
    VEYRA_OURS_ALONE("its folders and drives are those of our machine profile");
    veyra::test::Guarded<char, MAX_PATH> buffer;
    struct Case {
        UINT (*get)(LPSTR, UINT);
        const char* want;
    } folders[] = {{GetWindowsDirectoryA, "C:\\WINNT"}, {GetSystemDirectoryA, "C:\\WINNT\\system32"}};
    for (const auto& c : folders) {
        // With room, the length without the terminator; with 3 bytes, below, the length plus 1 and
        // nothing past byte 3.
        EXPECT_EQ(c.get(buffer, buffer.size()), strlen(c.want));
        EXPECT_STREQ(buffer, c.want);
        buffer.Refill();
        EXPECT_EQ(c.get(buffer, 3), strlen(c.want) + 1);
        EXPECT_TRUE(buffer.IntactAfter(3)) << c.want;
    }
    // "C:\TEMP\" with its trailing backslash is 8 characters.
    EXPECT_EQ(GetTempPathA(buffer.size(), buffer), 8u);
    EXPECT_STREQ(buffer, "C:\\TEMP\\");

    char name[MAX_PATH];
    // Unique 0 lets the call pick the number; only the first three prefix characters, "tes", go
    // into the name, then the number in hex.
    UINT unique = GetTempFileNameA("C:\\TEMP", "tesk", 0, name);
    ASSERT_NE(unique, 0u);
    char want[MAX_PATH];
    snprintf(want, sizeof want, "C:\\TEMP\\tes%X.TMP", unique);
    EXPECT_STREQ(name, want);
    EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES); // made, so that the name stays ours
    // want is reused as the output; with the first file made, the second pick must differ.
    EXPECT_NE(GetTempFileNameA("C:\\TEMP", "tesk", 0, want), unique);
    DeleteFileA(name);
    DeleteFileA(want);
    // A given unique number, here 0x1A2B, is used as it is and returned; the folder's trailing
    // backslash gives no doubled one.
    EXPECT_EQ(GetTempFileNameA("C:\\TEMP\\", "ab", 0x1A2B, name), 0x1A2Bu);
    EXPECT_STREQ(name, "C:\\TEMP\\ab1A2B.TMP");
    SetLastError(kSentinel);
    // A missing folder fails with ERROR_DIRECTORY.
    EXPECT_EQ(GetTempFileNameA("C:\\none", "x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

    auto m = machine.Machine();
    // Adds a CD-ROM drive D: backed by the machine's root; Reinstall makes the platform see it.
    m.drives['D'] = veyra::platform::Drive{DRIVE_CDROM, machine.Root()};
    machine.Reinstall(m);
    // "C:\", NUL, "D:\", NUL are 8 characters; the 9th byte compared is the NUL that closes the
    // list.
    EXPECT_EQ(GetLogicalDriveStringsA(buffer.size(), buffer), 8u);
    EXPECT_EQ(std::string(buffer, 9), std::string("C:\\\0D:\\\0", 9));
    buffer.Refill();
    // Too small for the list, the call returns the 9 bytes needed and writes nothing past byte 4.
    EXPECT_EQ(GetLogicalDriveStringsA(4, buffer), 9u);
    EXPECT_TRUE(buffer.IntactAfter(4));
    EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(GetDriveTypeA("d:\\"), static_cast<UINT>(DRIVE_CDROM));
    EXPECT_EQ(GetDriveTypeA("E:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    // A null root means the current drive, here C:.
    EXPECT_EQ(GetDriveTypeA(nullptr), static_cast<UINT>(DRIVE_FIXED));
    // One bit per drive from A at bit 0: C is 4 and D is 8, making 0xC.
    EXPECT_EQ(GetLogicalDrives(), 0xCu);
}

TEST_F(Files, ModuleNames) {
    VEYRA_OURS_ALONE("the program's name is that of our machine profile");
    veyra::test::Guarded<char, MAX_PATH> buffer;
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, buffer.size()),
              strlen("C:\\Program Files\\Host\\host.exe"));
    EXPECT_STREQ(buffer, "C:\\Program Files\\Host\\host.exe");
    SetLastError(kSentinel);
    buffer.Refill();
    // With 8 bytes the name is cut to 7 characters and a terminator, "C:\Prog", and the call
    // returns 8 with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 8), 8u);
    EXPECT_TRUE(buffer.IntactAfter(8));
    EXPECT_STREQ(buffer, "C:\\Prog");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Module names match without regard to case, so HOST.EXE is the program's own module.
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA("HOST.EXE"));
    SetLastError(kSentinel);
    // A name that is not loaded gives ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleHandleA("nothing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

} // namespace
