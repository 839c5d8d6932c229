#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../platform/sync_fault.h"
#include "InstallSteps.h"
#include "error.h"
#include "installDB.h"
#include "memory_file.h"
#include "tkUpdate.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::MemoryFile;
using veyra::test::Text;

constexpr const char* kDownload = "C:\\Download";
constexpr const char* kApp = "C:\\App";

// The CRC-32 of zip, as the catalogue tools store a file's checksum.
LONG Crc32(const std::string& bytes) {
    DWORD c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return static_cast<LONG>(c ^ 0xFFFFFFFFu);
}

class InstallRun : public ::testing::Test {
public:
    veyra::test::ContentMachine content;
    veyra::test::TestMachine& machine = content.Machine();
    tkUpdate update;
    tkInstallDB db;
    tkUpdate* target = &update; // where the helpers below add steps

    void SetUp() override {
        machine.MakeFolder(kDownload);
        machine.MakeFolder(kApp);
        db.SetProductName("Editor");
        db.SetDownloadDir(kDownload);
        db.SetApplExeDir(kApp);
        db.SetUpdate(&update);
    }
    void TearDown() override { g_syncFault = SyncFault::None; }

    // A shell script standing in for a Windows installer.
    void Script(const std::string& windowsPath, const std::string& body) {
        machine.WriteFile(windowsPath, "#!/bin/sh\n" + body + "\n");
        ::chmod(machine.HostPath(windowsPath).c_str(), 0755);
    }
    bool Exists(const std::string& windowsPath) const {
        return std::filesystem::exists(machine.HostPath(windowsPath));
    }
    std::string Journal() const { return machine.ReadFile(std::string(kDownload) + "\\install.log"); }

    void Run(const char* location, const char* arguments = nullptr) {
        auto* step = new tkIS_Run;
        ASSERT_EQ(step->SetVirtualFileName(location), 0u) << location;
        if (arguments) step->SetCommandLineArgs(arguments);
        ASSERT_EQ(target->AddInstallStep(step), 1);
    }
    void Copy(const char* source, const char* destinationFolder) {
        auto* step = new tkIS_CopyFile;
        ASSERT_EQ(step->SetVirtualSourceName(source), 0u);
        ASSERT_EQ(step->SetVirtualDestName(destinationFolder), 0u);
        ASSERT_EQ(target->AddInstallStep(step), 1);
    }
    void Hardware(const char* inf, const char* section) {
        auto* step = new tkIS_InstallHardware;
        ASSERT_EQ(step->SetVirtualFileName(inf), 0u);
        ASSERT_EQ(step->SetInstallSection(section), 0u);
        ASSERT_EQ(target->AddInstallStep(step), 1);
    }
};

TEST_F(InstallRun, StepsRunInOrderAndMarkersOnlyCarryData) {
    machine.WriteFile("C:\\Download\\payload.dll", "new code");
    // The program sees the copy of the step before it.
    Script("C:\\Download\\setup.exe", "[ -f '" + machine.HostPath("C:\\App\\payload.dll") +
                                          "' ] && echo copied > ran.txt || echo no > ran.txt");
    Copy("DOWNLOAD_DIR\\payload.dll", "EXE_DIR");
    Run("DOWNLOAD_DIR\\setup.exe");
    ASSERT_EQ(update.AddInstallStep(new tkIS_RebootMachine("restart")), 1);

    EXPECT_EQ(db.DoItAll(), 1);
    EXPECT_EQ(update.HasRebootStep(), 1);
    EXPECT_EQ(machine.ReadFile("C:\\App\\payload.dll"), "new code");
    EXPECT_EQ(machine.ReadFile("C:\\Download\\ran.txt"), "copied\n");
    EXPECT_EQ(db.GetFailedStep(), -1);
    const std::string journal = Journal();
    EXPECT_NE(journal.find("step 1 (copy)"), std::string::npos) << journal;
    EXPECT_NE(journal.find("step 2 (run): \"C:\\Download\\setup.exe\" exit code 0 done"), std::string::npos)
        << journal;
    EXPECT_NE(journal.find("result: installed"), std::string::npos) << journal;
}

// A program that fails to start or reports failure stops the run there; the steps after it do not run.
TEST_F(InstallRun, ProgramOutcomesDecideTheStep) {
    struct Case {
        const char* name;
        const char* body; // null: no program file at all
        int result;
        DWORD error;
    };
    const Case cases[] = {
        {"exit 0", "exit 0", 1, 0},
        {"exit 1", "exit 1", 0, 1},
        {"missing program", nullptr, 0, ERROR_FILE_NOT_FOUND},
        // A Windows image the machine maps to no host program cannot run here.
        {"unmapped PE image", "", 0, ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tkUpdate fresh;
        db.SetUpdate(&fresh);
        std::filesystem::remove(machine.HostPath("C:\\Download\\setup.exe"));
        std::filesystem::remove(machine.HostPath("C:\\Download\\after.txt"));
        std::filesystem::remove(machine.HostPath("C:\\Download\\install.log"));
        if (c.body && *c.body) Script("C:\\Download\\setup.exe", c.body);
        if (c.body && !*c.body) {
            machine.WriteFile("C:\\Download\\setup.exe", std::string("MZ\x90\0\3\0\0\0", 8));
            ::chmod(machine.HostPath("C:\\Download\\setup.exe").c_str(), 0755);
        }
        Script("C:\\Download\\after.exe", "echo ran > after.txt");
        for (const char* program : {"DOWNLOAD_DIR\\setup.exe", "DOWNLOAD_DIR\\after.exe"}) {
            auto* step = new tkIS_Run;
            step->SetVirtualFileName(program);
            fresh.AddInstallStep(step);
        }
        EXPECT_EQ(db.DoItAll(), c.result);
        EXPECT_EQ(Exists("C:\\Download\\after.txt"), c.result == 1);
        EXPECT_EQ(db.GetFailedStep(), c.result ? -1 : 0);
        EXPECT_EQ(db.GetFailedError(), c.error);
        const std::string journal = Journal();
        EXPECT_NE(journal.find(c.result ? "result: installed" : "result: failed at step 1"),
                  std::string::npos)
            << journal;
        if (c.error == ERROR_BAD_EXE_FORMAT) {
            EXPECT_NE(journal.find("error 193"), std::string::npos) << journal;
        }
        db.SetUpdate(&update);
    }
}

// The program path is quoted whole and the arguments are split as the Windows C runtime splits them.
TEST_F(InstallRun, ProgramInAFolderWithSpacesGetsItsArguments) {
    db.SetDownloadDir("C:\\Program Files\\Vendor Setup");
    machine.MakeFolder("C:\\Program Files\\Vendor Setup");
    Script("C:\\Program Files\\Vendor Setup\\setup.exe",
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt");
    Run("DOWNLOAD_DIR\\setup.exe", "\"a b\" c\\\"d /q");
    EXPECT_EQ(db.DoItAll(), 1);
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Vendor Setup\\args.txt"), "a b\nc\"d\n/q\n");
}

TEST_F(InstallRun, HardwareDriverRunsTheSystemInstallerWithTheShortInfPath) {
    veyra::platform::Machine mapped = machine.Machine();
    mapped.programs["RUNDLL.EXE"] = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > args.txt", "rundll"};
    machine.Reinstall(mapped);
    char windows[MAX_PATH];
    ASSERT_NE(GetWindowsDirectoryA(windows, sizeof windows), 0u);
    machine.MakeFolder(windows);
    machine.MakeFolder("C:\\Driver Files");
    machine.WriteFile("C:\\Driver Files\\drv.inf", "[DefaultInstall]\n");
    db.SetDownloadDir("C:\\Driver Files");
    Hardware("DOWNLOAD_DIR\\drv.inf", "DefaultInstall");

    EXPECT_EQ(db.DoItAll(), 1) << Journal();
    char shortInf[MAX_PATH];
    ASSERT_NE(GetShortPathNameA("C:\\Driver Files\\drv.inf", shortInf, sizeof shortInf), 0u);
    EXPECT_EQ(std::string(shortInf).find(' '), std::string::npos);
    EXPECT_EQ(machine.ReadFile(std::string(windows) + "\\args.txt"),
              std::string("SETUPX.DLL,InstallHinfSection\nDefaultInstall\n132\n") + shortInf + "\n");
}

// What would act somewhere unintended is refused before the first step, so nothing is half done.
TEST_F(InstallRun, UnsafeOrUnresolvableStepsAreRefusedBeforeAnyRuns) {
    machine.WriteFile("C:\\Download\\payload.dll", "new code");
    machine.WriteFile("C:\\Download\\drv.inf", "");
    struct Case {
        const char* name;
        std::function<void(InstallRun&)> add;
        const char* applicationFolder;
    };
    const Case cases[] = {
        {"section with a blank", [](InstallRun& t) { t.Hardware("DOWNLOAD_DIR\\drv.inf", "a b"); }, kApp},
        {"section with a comma", [](InstallRun& t) { t.Hardware("DOWNLOAD_DIR\\drv.inf", "a,b"); }, kApp},
        {"no application folder", [](InstallRun& t) { t.Run("EXE_DIR\\setup.exe"); }, ""},
        // A path stays below the location it names.
        {"a copy that climbs out",
         [](InstallRun& t) { t.Copy("DOWNLOAD_DIR\\payload.dll", "EXE_DIR\\..\\..\\.."); }, kApp},
        {"a copy that climbs out of a folder of its own",
         [](InstallRun& t) { t.Copy("DOWNLOAD_DIR\\payload.dll", "EXE_DIR\\sub\\..\\.."); }, kApp},
        {"a delete that climbs out",
         [](InstallRun& t) {
             auto* step = new tkIS_DeleteFile;
             ASSERT_EQ(step->SetVirtualFileName("BOOT_DIR\\..\\victim.txt"), 0u);
             ASSERT_EQ(t.target->AddInstallStep(step), 1);
         },
         kApp},
        {"a copy that climbs past parts Windows drops",
         [](InstallRun& t) { t.Copy("DOWNLOAD_DIR\\payload.dll", "EXE_DIR\\ \\. .\\..\\.."); }, kApp},
        {"a run whose name climbs with dots and blanks",
         [](InstallRun& t) { t.Run("DOWNLOAD_DIR\\.. \\x.exe"); }, kApp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tkUpdate fresh;
        db.SetUpdate(&fresh);
        db.SetApplExeDir(c.applicationFolder);
        auto* copy = new tkIS_CopyFile;
        copy->SetVirtualSourceName("DOWNLOAD_DIR\\payload.dll");
        copy->SetVirtualDestName("WIN_DIR");
        fresh.AddInstallStep(copy);
        machine.MakeFolder("C:\\WINDOWS");
        std::filesystem::remove(machine.HostPath("C:\\WINDOWS\\payload.dll"));
        target = &fresh;
        c.add(*this);
        target = &update;
        machine.WriteFile("C:\\victim.txt", "kept");
        EXPECT_EQ(db.DoItAll(), 0);
        EXPECT_EQ(db.GetFailedStep(), -2);
        EXPECT_FALSE(Exists("C:\\WINDOWS\\payload.dll"));
        EXPECT_FALSE(Exists("C:\\payload.dll"));
        EXPECT_TRUE(Exists("C:\\victim.txt"));
        db.SetUpdate(&update);
    }
}

TEST_F(InstallRun, CopyFailuresLeaveTheDestinationAsItWas) {
    machine.WriteFile("C:\\Download\\payload.dll", "new code");
    // A destination folder that does not exist has no short form: the copy is tried at the path as it is.
    Copy("DOWNLOAD_DIR\\payload.dll", "EXE_DIR\\missing");
    EXPECT_EQ(db.DoItAll(), 0);
    EXPECT_NE(Journal().find("C:\\App\\missing\\payload.dll"), std::string::npos) << Journal();

    tkUpdate over;
    db.SetUpdate(&over);
    machine.WriteFile("C:\\App\\payload.dll", "old code");
    auto* copy = new tkIS_CopyFile;
    copy->SetVirtualSourceName("DOWNLOAD_DIR\\payload.dll");
    copy->SetVirtualDestName("EXE_DIR");
    over.AddInstallStep(copy);
    g_syncFault = SyncFault::Files;
    EXPECT_EQ(db.DoItAll(), 0);
    g_syncFault = SyncFault::None;
    EXPECT_EQ(machine.ReadFile("C:\\App\\payload.dll"), "old code");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(machine.HostPath(kApp)))
        ++entries;
    EXPECT_EQ(entries, 1); // no temporary file left beside it
    db.SetUpdate(&update);
}

// Downloaded code runs only when it is the code the catalogue names.
TEST_F(InstallRun, DownloadedFilesMustMatchTheirChecksums) {
    const std::string program = "#!/bin/sh\necho ran > ran.txt\n";
    machine.WriteFile("C:\\Download\\setup.exe", program);
    ::chmod(machine.HostPath("C:\\Download\\setup.exe").c_str(), 0755);
    tkUpdateFile* file = update.AddUpdateFile("http://updates.example/files/setup.exe?v=2");
    ASSERT_NE(file, nullptr);
    TKPOSITION p = file->GetURLHeadPosition();
    tkUrl* url = file->GetNextURL(p);
    Run("DOWNLOAD_DIR\\setup.exe");

    url->SetChecksum(Crc32(program) ^ 1);
    SetError("t", 0, 0, nullptr);
    EXPECT_EQ(db.DoItAll(), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_FORMAT));
    EXPECT_EQ(db.GetFailedError(), static_cast<DWORD>(ERROR_CRC));
    EXPECT_FALSE(Exists("C:\\Download\\ran.txt"));

    url->SetChecksum(Crc32(program));
    EXPECT_EQ(db.DoItAll(), 1);
    EXPECT_TRUE(Exists("C:\\Download\\ran.txt"));

    // No checksum in the catalogue: the run goes on and the journal says the file was not verified.
    url->SetChecksum(0);
    EXPECT_EQ(db.DoItAll(), 1);
    EXPECT_NE(Journal().find("not verified"), std::string::npos);
}

// The run keeps the caller's windows answering and closes the program's closing window.
class InstallWait : public InstallRun {
protected:
    static constexpr const char* kClass = "InstallWaitWindow";
    static std::atomic<int> s_posted;
    static std::string s_doneFile;

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_APP) ++s_posted;
        if (message == WM_CLOSE) {
            // The script waits for this file: closing the window is what lets it end.
            FILE* done = std::fopen(s_doneFile.c_str(), "w");
            if (done) std::fclose(done);
            DestroyWindow(window);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(window, message, w, l);
    }
    void SetUp() override {
        InstallRun::SetUp();
        WNDCLASSA wc{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassA(&wc), 0);
        s_posted = 0;
        s_doneFile = machine.HostPath("C:\\Download\\done");
    }
    void TearDown() override {
        UnregisterClassA(kClass, GetModuleHandleA(nullptr));
        InstallRun::TearDown();
    }
};
std::atomic<int> InstallWait::s_posted{0};
std::string InstallWait::s_doneFile;

TEST_F(InstallWait, TheFinishWindowIsClosedAndTheProgramThenAwaited) {
    Script("C:\\Download\\setup.exe", "while [ ! -f done ]; do sleep 0.02; done");
    Run("DOWNLOAD_DIR\\setup.exe");
    std::atomic<bool> ready{false};
    std::thread owner([&] {
        HWND finish = CreateWindowExA(0, kClass, "Finished - setup.exe", 0, 0, 0, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr);
        EXPECT_NE(finish, nullptr);
        ready = true;
        MSG message;
        while (finish && GetMessageA(&message, nullptr, 0, 0) > 0)
            DispatchMessageA(&message);
    });
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(db.DoItAll(), 1);
    owner.join();
    EXPECT_TRUE(Exists("C:\\Download\\done"));
}

TEST_F(InstallWait, MessagesToTheCallersWindowsAreDispatchedDuringTheWait) {
    Script("C:\\Download\\setup.exe", "sleep 0.6");
    Run("DOWNLOAD_DIR\\setup.exe");
    HWND mine = CreateWindowExA(0, kClass, "host", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    std::thread poster([mine] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PostMessageA(mine, WM_APP, 0, 0);
    });
    EXPECT_EQ(db.DoItAll(), 1);
    poster.join();
    EXPECT_EQ(s_posted, 1);
    DestroyWindow(mine);
}

// Product name, download folder, application folder, then the update's own record.
TEST_F(InstallRun, BodyByHand) {
    ASSERT_EQ(update.SetUpdateId("U0000007"), 0);
    update.AddUpdateFile("http://h/setup.exe");
    Run("DOWNLOAD_DIR\\setup.exe", "/q");
    MemoryFile updateRecord;
    ASSERT_EQ(update.Write(&updateRecord), 1);
    MemoryFile body;
    ASSERT_EQ(db.Write(&body), 1);
    EXPECT_EQ(body.Bytes(), Text("Editor") + Text(kDownload) + Text(kApp) + updateRecord.Bytes());

    tkUpdate read;
    tkInstallDB again;
    again.SetUpdate(&read);
    MemoryFile in(body.Bytes());
    ASSERT_EQ(again.Read(&in), 1);
    EXPECT_STREQ(again.GetDownloadDir(), kDownload);
    EXPECT_STREQ(again.GetApplExeDir(), kApp);
    EXPECT_EQ(read.GetInstallStepCount(), 1);

    tkInstallDB none;
    MemoryFile in2(body.Bytes());
    EXPECT_EQ(none.Read(&in2), 0);
    EXPECT_EQ(none.DoItAll(), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(db.Read(nullptr), 0);
    EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
}

} // namespace
