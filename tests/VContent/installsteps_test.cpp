/*
 * Checks the install steps against their byte records and their setters. Each step type is made
 * through CreateInstallStep, read from a hand-built record of its fields, checked for valid data
 * and then written back with its type in front. Every shortened record, and every failing or null
 * stream, must end with the matching error code. The setters are checked for which combinations of
 * values make a step valid and which names they refuse. ShortenFolder is run against a folder made
 * on the content machine, so that short names exist for it.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "InstallSteps.h"
#include "error.h"
#include "memory_file.h"
#include "vcontent_machine.h"

namespace {

using veyra::test::Int32;
using veyra::test::MemoryFile;
using veyra::test::Text;

// A location record: virtual location, file name and size.
std::string Location(const std::string& location, const std::string& name) {
    // The trailing zero fills the size field, so every location record built here has size 0.
    return Text(location) + Text(name) + Int32(0);
}

class InstallStepTest : public ::testing::Test {
protected:
    // Gives each test its own machine image, which ShortenFolder needs for the folder it makes.
    veyra::test::ContentMachine content;
};

// Each step's record by hand: the type, then its fields; reading takes only the fields.
TEST_F(InstallStepTest, RecordsByHand) {
    struct Case {
        LONG type;
        std::string fields;
    };
    const Case cases[] = {
        {IST_RUN, Location("DOWNLOAD_DIR", "setup.exe") + Text("/quiet /norestart")},
        {IST_COPY_FILE, Location("DOWNLOAD_DIR", "x.dll") + Location("SYSTEM_DIR", "x.dll")},
        {IST_DELETE_FILE, Location("WIN_DIR\\Temp", "old.tmp")},
        {IST_REBOOT, std::string("\x02\x00\x00\x00x\x00", 6)},
        {IST_INSTALL_HARDWARE, Location("DOWNLOAD_DIR", "drv.inf") + Text("DefaultInstall")},
        {IST_UNZIP_FILE, Location("DOWNLOAD_DIR", "patch.zip")},
        {IST_SHUTDOWN_APP, Text("Editor") + Text("EditorFrame")},
        {IST_SPAWN_BROWSER, Int32(0) + Int32(0) + std::string(16, '\0') + Text("http://h/readme") + Int32(0)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<tkInstallStep> step(CreateInstallStep(c.type));
        ASSERT_TRUE(step) << c.type;
        EXPECT_EQ(step->GetInstallStepType(), c.type);
        MemoryFile in(c.fields);
        // Read returns 1 on success and takes only the fields, since the type was already chosen
        // through CreateInstallStep.
        ASSERT_EQ(step->Read(&in), 1) << c.type;
        EXPECT_TRUE(step->IsValidData()) << c.type;
        MemoryFile out;
        ASSERT_EQ(step->Write(&out), 1) << c.type;
        // Write puts the type as a 32-bit value before the fields, so a read then a write gives
        // back the record with that prefix; for IST_RUN that is Int32(IST_RUN), then the location
        // and the argument text.
        EXPECT_EQ(out.Bytes(), Int32(c.type) + c.fields) << c.type;
        // Every cut of the fields fails with one report of 4097.
        for (size_t cut = 0; cut < c.fields.size(); ++cut) {
            // A fresh step for each cut keeps the data from the full read from hiding a failed
            // read.
            std::unique_ptr<tkInstallStep> again(CreateInstallStep(c.type));
            MemoryFile part(c.fields.substr(0, cut));
            // Resets the last error so the check below sees only what this Read reports.
            SetError("t", 0, 0, nullptr);
            EXPECT_EQ(again->Read(&part), 0) << c.type << " cut at " << cut;
            EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_READ));
        }
        // A failing stream and a null one.
        MemoryFile full;
        // The stream stops accepting bytes partway through, which must turn into 0 and
        // ERR_FILE_WRITE rather than a partial success.
        full.FailAt(5);
        EXPECT_EQ(step->Write(&full), 0);
        EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_FILE_WRITE));
        EXPECT_EQ(step->Read(nullptr), 0);
        EXPECT_EQ(GetLastVcontentError(), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    }
    // Values outside the step types listed above, whether above or below them, give no step.
    EXPECT_EQ(CreateInstallStep(8), nullptr);
    EXPECT_EQ(CreateInstallStep(-1), nullptr);

    // The reboot step made by authoring code with its info: 03 00 00 00, then the text "x".
    tkIS_RebootMachine reboot("x");
    MemoryFile out;
    ASSERT_EQ(reboot.Write(&out), 1);
    // The ten bytes have the same shape as the loop's IST_REBOOT write: the type in four bytes,
    // then the six-byte info record.
    EXPECT_EQ(out.Bytes(), std::string("\x03\x00\x00\x00\x02\x00\x00\x00x\x00", 10));
}

TEST_F(InstallStepTest, ValidityAndAccessors) {
    tkIS_CopyFile copy;
    EXPECT_FALSE(copy.IsValidData());
    // The setters return 0 on success and an error code otherwise.
    ASSERT_EQ(copy.SetVirtualSourceName("DOWNLOAD_DIR\\new.dll"), 0u);
    // A copy step becomes valid only once both a source and a destination are set.
    EXPECT_FALSE(copy.IsValidData());
    EXPECT_EQ(copy.SetVirtualDestName("NOWHERE"), static_cast<DWORD>(ERR_BAD_LOCATION));
    // A destination given as a folder only takes its file name from the source, so the destination
    // file becomes new.dll.
    ASSERT_EQ(copy.SetVirtualDestName("SYSTEM_DIR\\drivers"), 0u);
    EXPECT_STREQ(copy.GetVirtualDestDir(), "SYSTEM_DIR\\drivers");
    EXPECT_STREQ(copy.GetDestinationFile()->GetFileName(), "new.dll");
    EXPECT_TRUE(copy.IsValidData());
    char name[MAX_PATH];
    copy.GetVirtualSourceName(name, sizeof name);
    EXPECT_STREQ(name, "DOWNLOAD_DIR\\new.dll");

    tkIS_InstallHardware hardware;
    ASSERT_EQ(hardware.SetVirtualFileName("DOWNLOAD_DIR\\drv.inf"), 0u);
    EXPECT_FALSE(hardware.IsValidData()); // no section
    // Empty and null sections are refused and leave the section unset, which is why the getter
    // still returns null.
    EXPECT_EQ(hardware.SetInstallSection(""), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(hardware.SetInstallSection(nullptr), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    EXPECT_EQ(hardware.GetInstallSection(), nullptr);
    ASSERT_EQ(hardware.SetInstallSection("DefaultInstall"), 0u);
    EXPECT_TRUE(hardware.IsValidData());

    tkIS_Run run;
    EXPECT_FALSE(run.IsValidData());
    run.SetVirtualFileName("EXE_DIR\\setup.exe");
    run.SetCommandLineArgs("-q");
    // A run step counts as valid once its file name and arguments are set.
    EXPECT_TRUE(run.IsValidData());
    EXPECT_STREQ(run.GetCommandLineArgs(), "-q");

    // A reboot step needs no fields to be valid.
    EXPECT_TRUE(tkIS_RebootMachine().IsValidData());
    tkIS_ShutdownApp shutdown;
    EXPECT_FALSE(shutdown.IsValidData());
    shutdown.SetClassName("Frame");
    // A shutdown step needs both the class name and the window name; either one alone is not
    // enough.
    EXPECT_FALSE(shutdown.IsValidData());
    shutdown.SetWindowName("Editor");
    EXPECT_TRUE(shutdown.IsValidData());
    EXPECT_STREQ(shutdown.GetClassNameA(), "Frame");
    tkIS_SpawnBrowser browser;
    EXPECT_FALSE(browser.IsValidData());
    // An empty URL is refused in the same way as an empty install section.
    EXPECT_EQ(browser.SetUrl(""), static_cast<DWORD>(ERR_INVALID_ARGUMENT));
    ASSERT_EQ(browser.SetUrl("http://h/"), 0u);
    EXPECT_TRUE(browser.IsValidData());
    tkIS_DeleteFile remove;
    EXPECT_FALSE(remove.IsValidData());
    // The part before the backslash must be a known virtual location; "bad" is not one, so the
    // name is refused.
    EXPECT_EQ(remove.SetVirtualFileName("bad\\x"), static_cast<DWORD>(ERR_BAD_LOCATION));
    tkIS_UnzipFile unzip;
    // A known location with nothing after the backslash has no file name, so it is refused with
    // ERR_BAD_FILE_NAME and the step stays invalid.
    EXPECT_EQ(unzip.SetVirtualFileName("DOWNLOAD_DIR\\"), static_cast<DWORD>(ERR_BAD_FILE_NAME));
    EXPECT_FALSE(unzip.IsValidData());
}

} // namespace

namespace {

// The short form of a path's folder, the file name kept as it is: what the copy step hands the copy.
TEST_F(InstallStepTest, ShortenFolder) {
    // Only this folder exists, so the first three cases find short names and the missing folder
    // does not.
    content.Machine().MakeFolder("C:\\Program Files\\Long Folder Name");
    struct Case {
        const char* path;
        const char* shortened;
        bool found;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Long Folder Name\\app.exe", "C:\\PROGRA~1\\LONGFO~1\\app.exe", true},
        // No file name: the whole path is the folder, and the backslash still follows it.
        {"C:\\Program Files\\Long Folder Name\\", "C:\\PROGRA~1\\LONGFO~1\\\\", true},
        {"C:\\Program Files\\Long Folder Name", "C:\\PROGRA~1\\Long Folder Name", true},
        // A folder that is not there: the path as it was.
        {"C:\\Missing Folder\\app.exe", "C:\\Missing Folder\\app.exe", false},
    };
    for (const Case& c : cases) {
        char out[MAX_PATH] = "";
        const DWORD result = ShortenFolder(c.path, out, sizeof out);
        // A nonzero result means the folder was found and shortened; on 0 the output still holds
        // the path unchanged.
        EXPECT_EQ(result != 0, c.found) << c.path;
        EXPECT_STREQ(out, c.shortened) << c.path;
    }
}

} // namespace
