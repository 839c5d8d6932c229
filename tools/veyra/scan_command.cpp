#include "scan_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "catalogue_fetch.h"
#include "exit_codes.h"
#include "global_options.h"
#include "interrupt.h"
#include "pc_machine.h"
#include "progress.h"
#include "scan_engine.h"

namespace fs = std::filesystem;

namespace veyra::tools {

ScanCommand::ScanCommand(CLI::App& app, const GlobalOptions& global) : m_global(global) {
    m_scan = app.add_subcommand("scan", "Walk the machine's fixed drives and write the scan image");
    m_scan->add_option("--image", m_image, "The image file to write (default: DATA/scan.db)");
}

int ScanCommand::Run() {
    ChosenMachine chosen;
    if (int code = ChooseMachine(m_global, chosen)) return code;
    const std::string image = m_image.empty() ? chosen.dataFolder + "/scan.db" : m_image;
    std::string windowsImage, why;
    if (!HostPathOnMachine(chosen, image, windowsImage, why))
        return Report(kExitUsage, "scan: cannot write the image " + image, why,
                      "name another file with --image");
    update::ScanPlan plan;
    plan.dataDirectory = MachineDataFolder(chosen);
    plan.imageFile = windowsImage;
    plan.roots = update::ScanRoots();
    plan.exclusions = update::ScanExclusions();
    // Shown as a person names drive roots: "C:\;D:\".
    std::string roots;
    for (size_t at = 0; at < plan.roots.size(); ++at)
        roots += plan.roots[at] == ';' ? std::string("\\;") : std::string(1, plan.roots[at]);
    if (roots.empty())
        return Report(kExitBadData, "scan: nothing to walk", chosen.description + " has no fixed drive",
                      "give the machine a fixed drive, or set one with --drive=C:fixed");
    roots += "\\";

    InterruptWatch interrupts;
    ProgressLine progress(!m_global.noProgress && !m_global.quiet);
    ProgressObserver observer(progress, nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<ScanEngine> engine;
    const update::Result walked = update::ScanMachine(plan, observer, interrupts.StopEvent(), engine);
    if (walked.outcome == update::Outcome::Stopped)
        return Report(kExitInterrupted, "scan: stopped", "interrupted", "no image was written");
    if (!walked.Ok())
        return Report(kExitFailed, "scan: the walk of " + roots + " failed", walked.why,
                      "check that the drives' folders can be read");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Show("writing the image");
    const update::Result written = update::WaitForImageFile(engine.get());
    progress.Clear();
    if (!written.Ok())
        return Report(kExitFailed, "scan: cannot write the image " + image, written.why,
                      "check that its folder exists and can be written");

    size_t files = 0, folders = 0;
    std::ifstream in(image, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    if (!ScanCountImage(data.data(), data.size(), &files, &folders))
        return Report(kExitBadData, "scan: the image " + image + " does not read back",
                      "it was changed meanwhile", "scan again");
    const std::string absolute = fs::absolute(image).lexically_normal().string();
    if (m_global.json) {
        nlohmann::json out = {{"machine", chosen.description},
                              {"roots", roots},
                              {"files", files},
                              {"folders", folders},
                              {"seconds", seconds},
                              {"image", absolute}};
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::printf("scanned %s of %s: %zu files in %zu folders, %.1f s\nimage: %s\n", roots.c_str(),
                    chosen.description.c_str(), files, folders, seconds, absolute.c_str());
    }
    return kExitDone;
}

} // namespace veyra::tools
