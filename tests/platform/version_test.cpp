#include <windows.h>

#ifdef _WIN32
#include <memoryapi.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conformance.h"
#include "pe_builder.h"
#include "test_machine.h"

namespace {

using veyra::pe::PeBuilder;
using veyra::pe::VersionInfo;

constexpr DWORD kSentinel = 0xDEADBEEF;

// Pages of memory followed by one that faults when touched, so that a read past the end shows.
class FencedPages {
public:
    explicit FencedPages(size_t bytes) {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
        m_span = (bytes / m_page + 2) * m_page;
        m_memory =
            static_cast<BYTE*>(VirtualAlloc(nullptr, m_span, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        if (m_memory && !VirtualProtect(End(), m_page, PAGE_NOACCESS, &old)) m_memory = nullptr;
#else
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_span = (bytes / m_page + 2) * m_page;
        void* memory = mmap(nullptr, m_span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_memory = memory == MAP_FAILED ? nullptr : static_cast<BYTE*>(memory);
        if (m_memory && mprotect(End(), m_page, PROT_NONE) != 0) m_memory = nullptr;
#endif
    }
    ~FencedPages() {
        if (!m_memory) return;
#ifdef _WIN32
        VirtualFree(m_memory, 0, MEM_RELEASE);
#else
        munmap(m_memory, m_span);
#endif
    }
    FencedPages(const FencedPages&) = delete;
    FencedPages& operator=(const FencedPages&) = delete;
    bool Made() const {
        return m_memory != nullptr;
    }
    BYTE* Begin() const {
        return m_memory;
    }
    // Where the page that faults begins.
    BYTE* End() const {
        return m_memory + m_span - m_page;
    }

private:
    BYTE* m_memory = nullptr;
    size_t m_page = 0;
    size_t m_span = 0;
};

VersionInfo English() {
    VersionInfo v;
    v.language = 0x0409;
    v.tables = {{"040904B0",
                 {{"CompanyName", "Teskar"},
                  {"FileVersion", "5.00.2195.1"},
                  {"Comments", "\xc3\x9c"
                               "ber"}}}};
    v.translations = {0x04B00409};
    return v;
}

class Version : public ::testing::Test {
protected:
    // The block of a file as the system reads it: size, then the block.
    bool Load(const char* path, std::vector<BYTE>& block) {
        DWORD handle = kSentinel;
        DWORD size = GetFileVersionInfoSizeA(path, &handle);
        EXPECT_EQ(handle, 0u);
        if (size == 0) return false;
        block.assign(size, 0xCC);
        return GetFileVersionInfoA(path, 0, size, block.data()) != FALSE;
    }
    std::string Text(std::vector<BYTE>& block, const char* query) {
        LPVOID value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(block.data(), query, &value, &length)) return "<none>";
        return std::string(static_cast<const char*>(value));
    }

    veyra::test::TestMachine machine;
};

TEST_F(Version, QueriesOfTheBlock) {
    VersionInfo german = English();
    german.language = 0x0407;
    german.tables = {{"040704B0", {{"FileVersion", "5.00.2195.7"}}}};
    german.translations = {0x04B00407};
    machine.WriteFile("C:\\WINNT\\system32\\two.dll",
                      PeBuilder().AddVersion(german).AddVersion(English()).Build());

    std::vector<BYTE> block;
    ASSERT_TRUE(Load("C:\\WINNT\\system32\\two.dll", block)); // the user's language: English
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00050000u);

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(std::string(static_cast<const char*>(value), 4), std::string("\x09\x04\xb0\x04", 4));

    EXPECT_EQ(Text(block, "\\StringFileInfo\\040904B0\\FileVersion"), "5.00.2195.1");
    EXPECT_EQ(Text(block, "\\stringfileinfo\\040904b0\\FILEVERSION"), "5.00.2195.1");
    EXPECT_EQ(Text(block, "\\StringFileInfo\\040904B0\\Comments"), "\xdc"
                                                                   "ber"); // code page 1252
    EXPECT_EQ(Text(block, "\\StringFileInfo\\040904B0\\CompanyName"), "Teskar");
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
    EXPECT_EQ(length, 12u); // characters with the terminator
    EXPECT_EQ(Text(block, "\\StringFileInfo\\040904B0\\ProductVersion"), "<none>");
    EXPECT_EQ(Text(block, "\\StringFileInfo\\040704B0\\FileVersion"), "<none>");

    VEYRA_REST_OURS_ALONE("it installs a machine with a German user locale");
    veyra::test::MachineOptions options;
    auto m = machine.Machine();
    m.userLocale = 0x0407;
    machine.Reinstall(m);
    ASSERT_TRUE(Load("C:\\WINNT\\system32\\two.dll", block));
    EXPECT_EQ(Text(block, "\\StringFileInfo\\040704B0\\FileVersion"), "5.00.2195.7");
}

TEST_F(Version, FilesWithoutAVersion) {
    machine.WriteFile("C:\\text.dll", "just some text, long enough to have an MZ somewhere? no.");
    machine.WriteFile("C:\\empty.dll", "");
    machine.WriteFile("C:\\strings.dll", PeBuilder().AddString(0x0409, 1, "only strings").Build());
    machine.WriteFile("C:\\dos.exe", std::string("MZ") + std::string(200, '\0'));
    // Which error a file without a version block leaves is not documented; Wine answers
    // ERROR_RESOURCE_DATA_NOT_FOUND for all of them.
    const char* why = "GetFileVersionInfoSizeA answers ERROR_RESOURCE_DATA_NOT_FOUND for any file without a "
                      "version block";
    const veyra::test::Expected<DWORD> notAnImage{ERROR_BAD_EXE_FORMAT, {}, nullptr,
                                                  ERROR_RESOURCE_DATA_NOT_FOUND, why};
    struct Case {
        const char* path;
        veyra::test::Expected<DWORD> error;
    };
    const Case cases[] = {
        {"C:\\text.dll", notAnImage},
        {"C:\\empty.dll", notAnImage},
        {"C:\\dos.exe", notAnImage},
        {"C:\\strings.dll", {ERROR_RESOURCE_TYPE_NOT_FOUND, {}, nullptr, ERROR_RESOURCE_DATA_NOT_FOUND, why}},
        {"C:\\missing.dll", {ERROR_FILE_NOT_FOUND}},
        {"C:\\nofolder\\x.dll", {ERROR_PATH_NOT_FOUND}},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        DWORD handle = kSentinel;
        EXPECT_EQ(GetFileVersionInfoSizeA(c.path, &handle), 0u) << c.path;
        EXPECT_EQ(GetLastError(), c.error.Value()) << c.path;
        BYTE buffer[64];
        EXPECT_FALSE(GetFileVersionInfoA(c.path, 0, sizeof buffer, buffer)) << c.path;
    }
}

// A buffer shorter than GetFileVersionInfoSizeA asked for: queries neither read nor write past it.
// The block is put against a page that cannot be touched, so that a read past it faults.
TEST_F(Version, ShortBufferKeepsQueriesInsideIt) {
    if (veyra::test::UnderWine()) {
        // GetFileVersionInfoA is documented to fill no more than the length it is given; Wine writes past
        // a short one and faults against the fence, so the rows cannot run there.
        veyra::test::NoteWineDifference("GetFileVersionInfoA writes past a buffer shorter than the block");
        GTEST_SKIP() << "Wine's known difference: it writes past a short buffer";
    }
    machine.WriteFile("C:\\v.dll", PeBuilder().AddVersion(English()).Build());
    const DWORD size = GetFileVersionInfoSizeA("C:\\v.dll", nullptr);
    ASSERT_GT(size, 100u);
    FencedPages memory(size);
    ASSERT_TRUE(memory.Made());
    BYTE* fenceEnd = memory.End();
    const DWORD resource = size / 2 - 2; // about the resource's own length, without the ANSI area
    for (DWORD length : {size - 1, resource + 3, resource, resource - 1, size / 3, DWORD{7}, DWORD{2}}) {
        SCOPED_TRACE(length);
        BYTE* block = fenceEnd - length;
        ASSERT_TRUE(GetFileVersionInfoA("C:\\v.dll", 0, length, block));
        LPVOID value = nullptr;
        UINT got = 0;
        if (VerQueryValueA(block, "\\StringFileInfo\\040904B0\\FileVersion", &value, &got)) {
            ASSERT_GE(static_cast<BYTE*>(value), block);
            ASSERT_LE(static_cast<BYTE*>(value) + got, fenceEnd);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &got);
    }
    // A buffer used before for a whole block still holds its marker past the new, shorter length:
    // a text query must not take it for its own and write there.
    std::vector<BYTE> reused(size + 64, 0xCC);
    ASSERT_TRUE(GetFileVersionInfoA("C:\\v.dll", 0, size, reused.data()));
    const DWORD shorter = size / 2 + 8;
    ASSERT_TRUE(GetFileVersionInfoA("C:\\v.dll", 0, shorter, reused.data()));
    const std::vector<BYTE> past(reused.begin() + shorter, reused.end());
    LPVOID value = nullptr;
    UINT got = 0;
    VerQueryValueA(reused.data(), "\\StringFileInfo\\040904B0\\CompanyName", &value, &got);
    EXPECT_EQ(std::vector<BYTE>(reused.begin() + shorter, reused.end()), past);
}

// A damaged image never makes the reader leave the file (the page-sized images fault on a read past
// their end), and the answers hold together: a file without a readable version gives 0 and says why,
// one with a version gives the size it promised, and every value handed out lies in the block. Images
// cut before their resources have no version; cut after the page that holds the version they keep it.
TEST_F(Version, DamagedImagesYieldNoVersion) {
    if (veyra::test::UnderWine()) {
        veyra::test::NoteWineDifference(
            "GetFileVersionInfoA reads past the end of a damaged image and faults");
        GTEST_SKIP() << "Wine's known difference: a damaged image makes its reader fault";
    }
    auto build = [](size_t code) {
        return PeBuilder().CodeSize(code).AddVersion(English()).AddString(0x0409, 7, "x").Build();
    };
    // The whole image a multiple of the page size, so that a read past its end faults.
    const size_t code = 0x2000 + (4096 - build(0x2000).size() % 4096) % 4096;
    const std::string image = build(code);
    ASSERT_EQ(image.size() % 4096, 0u);
    const size_t rsrc = 0x200 + code;
    // Reads the block of path when it has one, and checks every query stays inside it.
    auto read = [this](const char* path, std::string* fileVersion) {
        SetLastError(kSentinel);
        const DWORD size = GetFileVersionInfoSizeA(path, nullptr);
        if (size == 0) {
            EXPECT_NE(GetLastError(), kSentinel) << path;
            EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << path;
            return false;
        }
        EXPECT_LE(size, 1u << 20);
        std::vector<BYTE> block(size);
        EXPECT_TRUE(GetFileVersionInfoA(path, 0, size, block.data())) << path;
        for (const char* query :
             {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\FileVersion"}) {
            LPVOID value = nullptr;
            UINT length = 0;
            if (!VerQueryValueA(block.data(), query, &value, &length)) continue;
            EXPECT_GE(static_cast<BYTE*>(value), block.data());
            EXPECT_LE(static_cast<BYTE*>(value) + length, block.data() + block.size());
        }
        if (fileVersion) *fileVersion = Text(block, "\\StringFileInfo\\040904B0\\FileVersion");
        return true;
    };
    struct Cut {
        size_t length;
        bool hasVersion;
    };
    const Cut cuts[] = {{0x3C, false},
                        {0x100, false},
                        {4096, false},
                        {8192, false},
                        {rsrc + 4096 - rsrc % 4096, true},
                        {image.size() - 1, true}};
    for (const Cut& c : cuts) {
        machine.WriteFile("C:\\cut.dll", image.substr(0, c.length));
        std::string fileVersion;
        EXPECT_EQ(read("C:\\cut.dll", &fileVersion), c.hasVersion) << c.length;
        if (c.hasVersion) {
            EXPECT_EQ(fileVersion, "5.00.2195.1") << c.length;
        }
    }

    std::mt19937 random(7);
    int versionsRead = 0;
    for (int round = 0; round < 400; ++round) {
        std::string damaged = image;
        for (int k = 0; k < 4; ++k) {
            size_t at = round % 2 ? 0x3C + random() % 0x200 : rsrc + random() % 0x200;
            damaged[at] = static_cast<char>(random());
        }
        machine.WriteFile("C:\\bad.dll", damaged);
        if (read("C:\\bad.dll", nullptr)) ++versionsRead;
    }
    EXPECT_GT(versionsRead, 20); // the damage left many images readable enough to be queried
}

} // namespace
