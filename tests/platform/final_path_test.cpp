// GetFinalPathNameByHandleA: where an open file really is, whatever link led to it.

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

TEST(FinalPath, TheRealPlaceOfAnOpenFile) {
    veyra::test::TestMachine machine;
    machine.WriteFile("C:\\Real Folder\\file.txt", "x");
    std::filesystem::create_directory_symlink(machine.HostPath("C:\\Real Folder"),
                                              machine.HostPath("C:\\Link"));
    HANDLE file =
        CreateFileA("C:\\link\\FILE.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE folder = CreateFileA("C:\\Link", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    struct Case {
        HANDLE handle;
        DWORD flags;
        const char* path; // null: the call fails
        DWORD error;
    };
    const Case cases[] = {
        {file, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, "\\\\?\\C:\\Real Folder\\file.txt", ERROR_SUCCESS},
        {file, VOLUME_NAME_NONE, "\\Real Folder\\file.txt", ERROR_SUCCESS},
        {folder, VOLUME_NAME_DOS, "\\\\?\\C:\\Real Folder", ERROR_SUCCESS},
        // Volumes have no GUID or device names on this machine.
        {file, VOLUME_NAME_GUID, nullptr, ERROR_INVALID_PARAMETER},
        {nullptr, VOLUME_NAME_DOS, nullptr, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        char path[MAX_PATH] = "";
        SetLastError(kSentinel);
        const DWORD length = GetFinalPathNameByHandleA(c.handle, path, sizeof path, c.flags);
        if (!c.path) {
            EXPECT_EQ(length, 0u) << c.flags;
            EXPECT_EQ(GetLastError(), c.error) << c.flags;
            continue;
        }
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(length, std::string(c.path).size());
    }
    // A buffer too small: the size needed, its terminator counted, and nothing written.
    char small[8] = "unset";
    EXPECT_EQ(GetFinalPathNameByHandleA(file, small, sizeof small, VOLUME_NAME_DOS),
              std::string("\\\\?\\C:\\Real Folder\\file.txt").size() + 1);
    EXPECT_STREQ(small, "unset");
    CloseHandle(file);
    CloseHandle(folder);
}

} // namespace
