#pragma once

// The process's drive scan as the commands drive it through the client database manager: each step
// started, then waited for on the host's thread, which takes the interrupt message meanwhile and
// stops the step.

#include <lxvcont.h>

#include <string>

namespace veyra::tools {

class InterruptWatch;
class ProgressLine;

enum class StepEnd { Done, Interrupted, Failed };

// Walks the roots ("C:\;D:\"), showing the folder being walked.
StepEnd WalkDrives(tkClientDBManager& manager, const std::string& roots, InterruptWatch& interrupts,
                   ProgressLine& progress);
// Writes and reads the image file at a Windows path.
StepEnd ExportImage(tkClientDBManager& manager, const std::string& path, InterruptWatch& interrupts,
                    ProgressLine& progress);
StepEnd ImportImage(tkClientDBManager& manager, const std::string& path, InterruptWatch& interrupts,
                    ProgressLine& progress);

} // namespace veyra::tools
