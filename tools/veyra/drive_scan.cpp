#include "drive_scan.h"

#include <platform/message_wait.h>

#include "interrupt.h"
#include "progress.h"
#include "scan_engine.h"

namespace veyra::tools {
namespace {

// How often the progress line is drawn again while the engine works.
constexpr DWORD kRedrawMs = 100;

// Waits for the end of the engine's operation, dispatching this thread's messages meanwhile (a window of
// this thread, the transport's, counts on having each); an interrupt stops the step once.
StepEnd WaitForStep(tkClientDBManager& manager, DWORD busy, InterruptWatch& interrupts,
                    ProgressLine& progress, const char* what) {
    const std::shared_ptr<ScanEngine> engine = ScanGetProcessEngine();
    HANDLE done = ScanGetDoneEvent(engine.get());
    if (!done) return StepEnd::Failed;
    bool stopped = false;
    auto stop = [&] {
        if (stopped) return;
        stopped = true;
        manager.StopScan();
    };
    // A signal whose message an earlier step took off the queue still stops this one.
    if (interrupts.Signal()) stop();
    platform::MessageWaitOptions options;
    options.timeoutMs = kRedrawMs;
    options.threadMessage = [&](const MSG& message) {
        if (message.message == kInterruptMessage) stop();
    };
    for (;;) {
        const platform::WaitResult wait = platform::WaitDispatchingMessages(&done, 1, options);
        if (wait.end != platform::WaitEnd::TimedOut) break;
        const char* folder = busy == SCAN_STATUS_SCANNING ? manager.GetCurScanDirectory() : nullptr;
        progress.Show(static_cast<int>(manager.GetPercentComplete()), folder && *folder ? folder : what);
    }
    progress.Clear();
    const DWORD status = manager.GetScanStatus();
    if (stopped || status == SCAN_STATUS_STOPPED) return StepEnd::Interrupted;
    return status == SCAN_STATUS_DONE ? StepEnd::Done : StepEnd::Failed;
}

} // namespace

StepEnd WalkDrives(tkClientDBManager& manager, const std::string& roots, InterruptWatch& interrupts,
                   ProgressLine& progress) {
    if (interrupts.Pending()) return StepEnd::Interrupted;
    manager.StartScan(roots.c_str(), "", nullptr);
    return WaitForStep(manager, SCAN_STATUS_SCANNING, interrupts, progress, "walking the drives");
}

StepEnd ExportImage(tkClientDBManager& manager, const std::string& path, InterruptWatch& interrupts,
                    ProgressLine& progress) {
    if (!manager.ExportDriveScan(path.c_str())) return StepEnd::Failed;
    // An export is not stopped halfway: it is written whole or not at all, and is quick.
    const StepEnd end =
        WaitForStep(manager, SCAN_STATUS_EXPORTING, interrupts, progress, "writing the image");
    return end == StepEnd::Interrupted ? StepEnd::Done : end;
}

StepEnd ImportImage(tkClientDBManager& manager, const std::string& path, InterruptWatch& interrupts,
                    ProgressLine& progress) {
    if (!manager.ImportDriveScan(path.c_str())) return StepEnd::Failed;
    return WaitForStep(manager, SCAN_STATUS_IMPORTING, interrupts, progress, "reading the image");
}

} // namespace veyra::tools
