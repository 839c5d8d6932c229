#include "install_command.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <lxvcont.h>
#include <nlohmann/json.hpp>

#include "catalogue_fetch.h"
#include "exit_codes.h"
#include "global_options.h"
#include "install_rules.h"
#include "interrupt.h"
#include "library_error.h"
#include "pc_machine.h"
#include "products_command.h"
#include "progress.h"
#include "register_command.h"

namespace fs = std::filesystem;

namespace veyra::tools {
namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Described(tkInstallStep* step) {
    char file[MAX_PATH] = "";
    switch (step->GetInstallStepType()) {
    case IST_RUN: {
        auto* run = static_cast<tkIS_Run*>(step);
        run->GetVirtualFileName(file);
        const char* args = run->GetCommandLineArgs();
        return std::string("run ") + file + (args && *args ? std::string(" ") + args : "");
    }
    case IST_COPY_FILE: {
        auto* copy = static_cast<tkIS_CopyFile*>(step);
        copy->GetVirtualSourceName(file);
        const char* to = copy->GetVirtualDestDir();
        return std::string("copy ") + file + " to " + (to ? to : "");
    }
    case IST_DELETE_FILE:
        static_cast<tkIS_FileStep*>(step)->GetVirtualFileName(file);
        return std::string("delete ") + file;
    case IST_UNZIP_FILE:
        static_cast<tkIS_FileStep*>(step)->GetVirtualFileName(file);
        return std::string("unpack ") + file;
    case IST_INSTALL_HARDWARE: {
        auto* hardware = static_cast<tkIS_InstallHardware*>(step);
        hardware->GetVirtualFileName(file);
        const char* section = hardware->GetInstallSection();
        return std::string("install the driver ") + file + " [" + (section ? section : "") + "]";
    }
    case IST_REBOOT:
        return "restart the machine";
    case IST_SHUTDOWN_APP: {
        const char* window = static_cast<tkIS_ShutdownApp*>(step)->GetWindowName();
        return std::string("close the application ") + (window ? window : "");
    }
    case IST_SPAWN_BROWSER: {
        const char* url = static_cast<tkIS_SpawnBrowser*>(step)->GetUrl();
        return std::string("open ") + (url ? url : "");
    }
    }
    return "an unknown step";
}

// One update on its way: where it comes from, where its files go.
struct Planned {
    tkProduct* product = nullptr;
    tkUpdate* update = nullptr;
    std::string productId, updateId;
    std::string folder; // the download folder on the machine
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json steps = nlohmann::json::array();
};

} // namespace

InstallCommand::InstallCommand(CLI::App& app, const GlobalOptions& global) : m_global(global) {
    m_install =
        app.add_subcommand("install", "Download, check and install updates of the machine's products");
    m_install
        ->add_option("--server", m_server, "The update server: its address, or the address of its catalogue")
        ->transform([](const std::string& address) { return CatalogueAddress(address); })
        ->required();
    m_install->add_option("UPDATE", m_updates, "An update: P0000005/U0000001, or its name")->required();
    m_install->add_flag("--yes", m_yes, "Install without asking");
    m_install->add_flag("--dry-run", m_dryRun, "Download, check and show the steps, then stop");
    m_install->add_flag("--allow-http", m_allowHttp, "Download over plain http from any machine");
    m_install->add_flag("--allow-unverified", m_allowUnverified,
                        "Install files the catalogue gives no checksum for");
}

int InstallCommand::Run() {
    ChosenMachine chosen;
    if (int code = ChooseMachine(m_global, chosen)) return code;
    nlohmann::json registered = nlohmann::json::array();
    if (int code = RegisterServers(chosen, false, true, registered)) return code;

    InterruptWatch interrupts;
    HANDLE stop = interrupts.StopEvent();
    auto stopped = [] {
        return Report(kExitInterrupted, "install: stopped", "interrupted", "nothing was installed");
    };
    ProgressLine progress(!m_global.noProgress && !m_global.quiet);
    ProgressObserver observer(progress, nullptr);
    const std::string language = MachineLanguage();
    FetchedCatalogue catalogue;
    std::string why;
    int code = FetchCatalogue(chosen, m_server, language, stop, observer, catalogue, why);
    progress.Clear();
    if (code == kExitInterrupted) return stopped();
    if (code)
        return Report(code, "install: cannot fetch the catalogue from " + m_server, why,
                      code == kExitFailed ? "run veyra register" : "check the server's address");
    Detection detection;
    if ((code = DetectProducts(chosen, m_global, "install", catalogue.hostPath, m_server, "", interrupts,
                               detection)))
        return code;

    // A product's updates database is fetched once, into the data folder beside the control's.
    const std::string dataFolder = MachineDataFolder(chosen);
    const std::shared_ptr<const update::Downloader> downloader =
        update::TransportDownloader(dataFolder, language);
    if (!downloader) return Report(kExitFailed, "install: out of memory", "", "");
    std::vector<tkProduct*> fetched;
    auto fetchUpdates = [&](tkProduct* product) -> int {
        for (tkProduct* done : fetched)
            if (done == product) return kExitDone;
        const update::Result result =
            update::FetchUpdates(*product, dataFolder, catalogue.updatesUrl, *downloader, stop);
        if (!result.Ok()) {
            char id[16] = "";
            product->GetProductIdStr(id, sizeof id);
            return Report(ExitCodeOf(result), std::string("install: cannot fetch the updates of ") + id,
                          result.why, "check the server, or tell the update server's keeper");
        }
        fetched.push_back(product);
        return kExitDone;
    };

    update::FileRules rules;
    rules.admits = [this](const std::string& url, std::string& refused) {
        if (IsAllowedDownloadUrl(url, m_allowHttp, refused)) return true;
        refused += " (--allow-http allows it)";
        return false;
    };
    rules.allowUnverified = m_allowUnverified;

    nlohmann::json done = nlohmann::json::array();
    for (const std::string& named : m_updates) {
        const UpdateReference ref = ParseUpdateReference(named);
        Planned plan;
        for (size_t p = 0; p < detection.found.size() && !plan.update; ++p) {
            tkProduct* product = detection.found[p];
            if (ref.product >= 0 && product->GetProductId() != ref.product) continue;
            if ((code = fetchUpdates(product))) return code;
            for (TKPOSITION u = product->GetUpdateHeadPosition(); u && !plan.update;) {
                tkUpdate* update = product->GetNextUpdate(u);
                const bool match = ref.product >= 0
                                       ? update->GetUpdateId() == ref.update
                                       : lstrcmpiA(update->GetUpdateName(), ref.name.c_str()) == 0;
                if (match) {
                    plan.product = product;
                    plan.update = update;
                }
            }
        }
        if (!plan.update)
            return Report(kExitFailed, "install: no update " + named,
                          ref.product >= 0 ? "that product is not on the machine, or has no such update"
                                           : "no product on the machine has an update of that name",
                          "list the machine's updates with veyra updates");
        char id[16] = "";
        plan.product->GetProductIdStr(id, sizeof id);
        plan.productId = id;
        plan.update->GetUpdateIdStr(id, sizeof id);
        plan.updateId = id;
        const std::string shown = plan.productId + "/" + plan.updateId;
        if (plan.update->CanThisUpdateBeApplied() != 1)
            return Report(kExitFailed, "install: " + shown + " does not apply",
                          "its checks fail on this machine, or it is installed already",
                          "list the machine's updates with veyra updates");
        plan.folder = dataFolder + plan.productId + "\\" + plan.updateId;

        std::vector<update::FetchedFile> files;
        const update::Result got = update::DownloadUpdateFiles(
            *plan.update, plan.folder, *downloader, rules, stop,
            [&](const std::string& name, LONG received, LONG total) {
                progress.Show(total > 0 ? static_cast<int>(received * 100.0 / total) : 0,
                              "downloading " + name);
            },
            files);
        progress.Clear();
        if (got.outcome == update::Outcome::Stopped) return stopped();
        if (!got.Ok())
            return Report(ExitCodeOf(got), "install: " + shown + " is refused", got.why,
                          got.why.find("no checksum") != std::string::npos
                              ? "--allow-unverified takes it all the same"
                              : "try again later, or tell the update server's keeper");
        for (const update::FetchedFile& file : files)
            plan.files.push_back({{"name", file.name},
                                  {"url", file.url},
                                  {"size", file.size},
                                  {"checksum", file.checksum},
                                  {"verified", file.verified}});

        for (TKPOSITION s = plan.update->GetInstallStepHeadPosition(); s;)
            plan.steps.push_back(Described(plan.update->GetNextInstallStep(s)));
        const char* signature = plan.product->GetScannedSigFileName();
        std::string applicationFolder = signature ? signature : "";
        applicationFolder = applicationFolder.substr(0, applicationFolder.rfind('\\'));
        nlohmann::json entry = {{"product", plan.productId},
                                {"update", plan.updateId},
                                {"name", plan.update->GetUpdateName() ? plan.update->GetUpdateName() : ""},
                                {"folder", plan.folder},
                                {"applicationFolder", applicationFolder},
                                {"files", plan.files},
                                {"steps", plan.steps},
                                {"installed", false}};
        if (!m_global.json) {
            std::printf("%s %s\n  files in %s\n", shown.c_str(), entry["name"].get<std::string>().c_str(),
                        plan.folder.c_str());
            for (const auto& f : plan.files)
                std::printf("    %s (%ju bytes, %s)\n", f["name"].get<std::string>().c_str(),
                            f["size"].get<uintmax_t>(),
                            f["verified"].get<bool>() ? "checksum matches" : "not verified");
            std::printf("  steps, with EXE_DIR %s:\n", applicationFolder.c_str());
            int number = 0;
            for (const auto& step : plan.steps)
                std::printf("    %d. %s\n", ++number, step.get<std::string>().c_str());
            std::fflush(stdout);
        }
        if (m_dryRun) {
            done.push_back(entry);
            continue;
        }
        if (!m_yes) {
            // Only a person at a terminal can answer; a script says --yes.
            std::string answer;
            if (::isatty(0)) {
                std::fprintf(stderr, "Install %s now? [y/N] ", shown.c_str());
                std::fflush(stderr);
                std::getline(std::cin, answer);
            }
            if (Lower(answer) != "y" && Lower(answer) != "yes")
                return Report(kExitFailed, "install: " + shown + " was not installed",
                              ::isatty(0) ? "it was not confirmed"
                                          : "it was not confirmed (no terminal to ask at)",
                              "answer y, or run with --yes");
        }
        tkInstallDB install;
        install.SetProductName(plan.product->GetProductName());
        install.SetDownloadDir(plan.folder.c_str());
        install.SetApplExeDir(applicationFolder.c_str());
        install.SetUpdate(plan.update);
        if (install.DoItAll() != 1) {
            const int step = install.GetFailedStep();
            const std::string where = step == -2 ? "it was refused before its first step"
                                                 : "step " + std::to_string(step + 1) + " failed";
            return Report(kExitFailed, "install: " + shown + " failed",
                          where + ": " + LastLibraryError("see install.log"),
                          "read " + HostPathInDataFolder(chosen, plan.folder) + "/install.log");
        }
        entry["installed"] = true;
        done.push_back(entry);
        if (!m_global.json)
            std::printf("  installed%s\n", plan.update->HasRebootStep() ? "; restart the machine" : "");
    }
    if (m_global.json)
        std::printf("%s\n",
                    nlohmann::json{{"machine", chosen.description}, {"server", m_server}, {"updates", done}}
                        .dump(2)
                        .c_str());
    return kExitDone;
}

} // namespace veyra::tools
