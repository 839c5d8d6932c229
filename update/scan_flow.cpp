// The walk of the machine's fixed drives into the process's scan image, or the image of the last walk
// read back.

#include <cstdio>
#include <cstring>

#include <lxcore.h>

#include "scan_engine.h"
#include "flow_support.h"
#include "update_core.h"

namespace veyra::update {

namespace {

constexpr size_t kMaxExclusions = 14;
constexpr DWORD kValueSize = 261;
// How often a walk or an import tells where it stands.
constexpr DWORD kReportMilliseconds = 250;
constexpr char kScanImageFile[] = "scan.db";

struct RegistryExclusion {
    HKEY root;
    const char* key;
    const char* value;
};
const RegistryExclusion kRegistryExclusions[] = {
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Url History",
     "Directory"},
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Paths",
     "Directory"},
    {HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Cache", "Cache Dir"},
};

std::vector<std::string> FixedDriveRoots() {
    std::vector<std::string> roots;
    char buffer[520] = {};
    const DWORD length = GetLogicalDriveStringsA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) return roots;
    CharUpperBuffA(buffer, length);
    for (const char* root = buffer; *root; root += std::strlen(root) + 1)
        if (GetDriveTypeA(root) == DRIVE_FIXED) roots.emplace_back(root);
    return roots;
}

bool ReadRegistryText(HKEY root, const char* key, const char* value, std::string& text) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
    char data[kValueSize] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    const LONG result = RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // A value that fills the buffer without its terminator was longer than it.
    const size_t length = strnlen(data, sizeof data);
    if (length == sizeof data) return false;
    text.assign(data, length);
    return !text.empty();
}

// Waits for the engine's walk or import, calling report at the page's pace meanwhile. False when a stop
// ended it: the engine is stopped and waited for, and the observer told.
bool WaitForOperation(ScanEngine* engine, HANDLE stop, Observer& observer,
                      const std::function<void()>& report) {
    const HANDLE handles[] = {ScanGetDoneEvent(engine), stop};
    for (;;) {
        // The end of the operation or a stop wakes the wait at once.
        const DWORD wake = WaitForMultipleObjects(stop ? 2 : 1, handles, FALSE, kReportMilliseconds);
        if (wake == WAIT_OBJECT_0) return true;
        if (wake == WAIT_OBJECT_0 + 1) {
            ScanStop(engine);
            WaitForSingleObject(handles[0], INFINITE);
            observer.OnAborted();
            return false;
        }
        report();
    }
}

Result Stopped() {
    return {Outcome::Stopped, "interrupted"};
}

std::string ImageFile(const ScanPlan& plan) {
    return plan.imageFile.empty() ? JoinPath(plan.dataDirectory, kScanImageFile) : plan.imageFile;
}

// Walks the roots into a new engine; the image is written to the data folder on the engine's thread.
Result Walk(const ScanPlan& plan, Observer& observer, HANDLE stop, std::shared_ptr<ScanEngine>& image) {
    observer.OnPhase(Phase::ScanSystem);
    ScanEngine* engine = ScanCreateWithRule(plan.roots.c_str(), WalkRuleOfListedFolders(plan.exclusions));
    if (!engine) return {Outcome::Failed, "the scan engine cannot be made"};
    // Without a fixed drive there is nothing to walk: the engine would take the current drive.
    if (!plan.roots.empty()) {
        // A walk that has already ended counts as started: only a failure to start fails.
        if (!ScanStart(engine) || ScanGetStatus(engine) == SCAN_STATUS_FAILED) {
            ScanDestroy(engine);
            return {Outcome::Failed, "the walk of " + plan.roots + " did not start"};
        }
        std::string reported; // the last folder told, in this walk
        const bool ended = WaitForOperation(engine, stop, observer, [&] {
            const char* folder = ScanGetCurrentDirectory(engine);
            if (folder && reported != folder) {
                reported = folder;
                observer.OnScanning(reported);
            }
        });
        if (!ended) {
            ScanDestroy(engine);
            return Stopped();
        }
        if (ScanGetStatus(engine) != SCAN_STATUS_DONE) {
            ScanDestroy(engine);
            return {Outcome::Failed, "the walk of " + plan.roots + " failed"};
        }
    }
    if (plan.imageFile.empty()) gtCreateDirEx(plan.dataDirectory.c_str());
    // The export runs on the engine's thread while the detection reads the image; whoever replaces the
    // process's engine waits for it.
    ScanExportImage(engine, ImageFile(plan).c_str());
    ScanSetProcessEngine(engine);
    image = ScanGetProcessEngine();
    observer.OnPhase(Phase::ScanComplete);
    return {Outcome::Done, {}};
}

} // namespace

std::string ScanRoots() {
    std::string roots;
    for (const std::string& root : FixedDriveRoots()) {
        if (!roots.empty()) roots += ';';
        roots += root.substr(0, 2);
    }
    return roots;
}

std::vector<std::string> ScanExclusions() {
    std::vector<std::string> exclusions;
    auto add = [&](std::string folder) {
        if (exclusions.size() < kMaxExclusions && !folder.empty()) exclusions.push_back(std::move(folder));
    };
    for (const RegistryExclusion& source : kRegistryExclusions) {
        std::string folder;
        if (ReadRegistryText(source.root, source.key, source.value, folder)) add(folder);
    }
    char temporary[kValueSize] = {};
    const DWORD length = GetTempPathA(sizeof temporary, temporary);
    if (length > 0 && length < sizeof temporary) {
        std::string folder(temporary, length);
        if (folder.back() == '\\') folder.pop_back();
        add(folder);
    }
    for (const std::string& root : FixedDriveRoots())
        add(root + "recycled");
    return exclusions;
}

Result ScanMachine(const ScanPlan& plan, Observer& observer, HANDLE stop,
                   std::shared_ptr<ScanEngine>& image) {
    image.reset();
    const std::string file = ImageFile(plan);
    // The image went since the caller was told of it: a fresh walk serves better than a failure.
    if (!plan.reusePrevious || !gtIsFileExist(file.c_str())) return Walk(plan, observer, stop, image);
    observer.OnPhase(Phase::LoadingScanImage);
    ScanEngine* engine = ScanCreateWithRule("", WalkRuleOfListedFolders({}));
    if (!engine) return {Outcome::Failed, "the scan engine cannot be made"};
    if (!ScanImportImage(engine, file.c_str())) {
        ScanDestroy(engine);
        return {Outcome::Failed, "the scan image " + file + " cannot be read"};
    }
    auto report = [&] {
        char text[64];
        std::snprintf(text, sizeof text, "Percentage : %d%%", static_cast<int>(ScanGetPercent(engine)));
        observer.OnScanning(text);
    };
    if (ScanGetStatus(engine) == SCAN_STATUS_IMPORTING) report();
    if (!WaitForOperation(engine, stop, observer, report)) {
        ScanDestroy(engine);
        return Stopped();
    }
    if (ScanGetStatus(engine) != SCAN_STATUS_DONE) {
        ScanDestroy(engine);
        return {Outcome::BadData, "the scan image " + file + " is damaged"};
    }
    ScanSetProcessEngine(engine);
    image = ScanGetProcessEngine();
    observer.OnPhase(Phase::ScanComplete);
    return {Outcome::Done, {}};
}

Result WaitForImageFile(ScanEngine* image) {
    if (!image) return {Outcome::Failed, "there is no scan image"};
    // The export is bounded by the image's size: it is not stopped half-way, which would leave no file.
    WaitForSingleObject(ScanGetDoneEvent(image), INFINITE);
    if (ScanGetStatus(image) != SCAN_STATUS_DONE)
        return {Outcome::Failed, "the image file could not be written whole"};
    return {Outcome::Done, {}};
}

} // namespace veyra::update
