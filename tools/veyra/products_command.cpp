#include "products_command.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <lxcore.h>
#include <lxvcont.h>
#include <nlohmann/json.hpp>

#include "ansi_text.h"
#include "catalogue_fetch.h"
#include "exit_codes.h"
#include "global_options.h"
#include "interrupt.h"
#include "library_error.h"
#include "pc_machine.h"
#include "progress.h"
#include "register_command.h"
#include "scan_engine.h"

namespace fs = std::filesystem;

namespace veyra::tools {
namespace {

std::string Utf8(const char* ansi) {
    std::string out, why;
    if (!ansi) return out;
    if (!catalog::AnsiToUtf8(ansi, out, why)) return ansi;
    return out;
}

} // namespace

ProductsCommand::ProductsCommand(CLI::App& app, const GlobalOptions& global) : m_global(global) {
    m_products = app.add_subcommand("products", "List the products of a catalogue that the machine has");
    auto* catalog =
        m_products->add_option("--catalog", m_catalog, "A products.db, or a catalogue folder that holds one");
    auto* server =
        m_products
            ->add_option(
                "--server", m_server,
                "An update server to fetch the catalogue from: its address, or the address of its catalogue")
            ->transform([](const std::string& address) { return CatalogueAddress(address); });
    catalog->excludes(server);
    server->excludes(catalog);
    m_products->add_option("--image", m_image, "A scan image to use instead of walking the drives");
}

int DetectProducts(const ChosenMachine& chosen, const GlobalOptions& global, const std::string& command,
                   const fs::path& source, const std::string& shown, const std::string& image,
                   InterruptWatch& interrupts, Detection& detection) {
    const ScratchFolder& scratch = detection.scratch;
    if (scratch.path.empty())
        return Report(kExitFailed, command + ": cannot make a work folder", std::strerror(errno),
                      "check the temporary folder (TMPDIR)");
    // The container unpacks a database's body beside it: it reads a copy in the work folder.
    const fs::path copy = scratch.path / "products.db";
    std::error_code ec;
    if (!fs::copy_file(source, copy, ec))
        return Report(kExitFailed, command + ": cannot read the catalogue " + source.string(),
                      ec ? ec.message() : "it cannot be copied", "name a products.db with --catalog");
    std::string windowsCopy, why;
    if (!HostPathOnMachine(chosen, copy.string(), windowsCopy, why))
        return Report(kExitFailed, command + ": the work folder " + scratch.path.string() + " cannot be used",
                      why, "set TMPDIR to a folder with a plain path");

    ProgressLine progress(!global.noProgress && !global.quiet);
    ProgressObserver observer(progress, &detection.found);
    update::Result read =
        update::ReadCatalogue(windowsCopy, observer, interrupts.StopEvent(), detection.products);
    if (read.outcome == update::Outcome::Stopped)
        return Report(kExitInterrupted, command + ": stopped", "interrupted", "nothing was found");
    // A file cut short or changed fails its reading part-way: that is damage, as catalog dump says.
    if (!read.Ok())
        return Report(kExitBadData, command + ": cannot read the catalogue " + shown,
                      GetLastVcontentError() == ERR_FILE_READ
                          ? std::string("it is damaged: its header or body cannot be read (error 4097)")
                          : LastLibraryError("it is no products database"),
                      "name a products.db made by veyra catalog build");

    update::ScanPlan plan;
    plan.dataDirectory = MachineDataFolder(chosen);
    if (!image.empty()) {
        if (!fs::is_regular_file(image, ec))
            return Report(kExitFailed, command + ": cannot read the scan image " + image, "no such file",
                          "make one with veyra scan --image, or leave --image out to walk the drives");
        if (!HostPathOnMachine(chosen, image, plan.imageFile, why))
            return Report(kExitUsage, command + ": cannot read the scan image " + image, why,
                          "name another file");
        plan.reusePrevious = true;
    } else {
        plan.roots = update::ScanRoots();
        plan.exclusions = update::ScanExclusions();
        if (plan.roots.empty())
            return Report(kExitBadData, command + ": nothing to walk",
                          chosen.description + " has no fixed drive",
                          "give the machine a fixed drive, or name a scan image with --image");
    }
    std::shared_ptr<ScanEngine> engine;
    update::Result scanned = update::ScanMachine(plan, observer, interrupts.StopEvent(), engine);
    if (scanned.outcome == update::Outcome::Stopped)
        return Report(kExitInterrupted, command + ": stopped", "interrupted", "nothing was found");
    if (!scanned.Ok() && !image.empty())
        return Report(kExitBadData, command + ": cannot read the scan image " + image,
                      "it is not a scan image, or it is damaged", "make it again with veyra scan");
    if (!scanned.Ok())
        return Report(kExitFailed, command + ": " + scanned.why, "the scan engine did not walk",
                      "check that the drives' folders can be read");

    const update::Result detected =
        update::Detect(*detection.products, engine.get(), nullptr, observer, interrupts.StopEvent());
    progress.Clear();
    if (!detected.Ok())
        return Report(kExitInterrupted, command + ": stopped", "interrupted", "nothing was found");
    return kExitDone;
}

int ProductsCommand::Run() {
    if (m_catalog.empty() && m_server.empty())
        return Report(kExitUsage, "products: no catalogue", "neither --catalog nor --server was given",
                      "name a products.db with --catalog or an update server with --server");
    ChosenMachine chosen;
    if (int code = ChooseMachine(m_global, chosen)) return code;
    std::error_code ec;
    InterruptWatch interrupts;
    fs::path source;
    if (!m_server.empty()) {
        nlohmann::json registered = nlohmann::json::array();
        if (int code = RegisterServers(chosen, false, true, registered)) return code;
        ProgressLine progress(!m_global.noProgress && !m_global.quiet);
        ProgressObserver observer(progress, nullptr);
        FetchedCatalogue fetched;
        std::string why;
        const int code = FetchCatalogue(chosen, m_server, MachineLanguage(), interrupts.StopEvent(), observer,
                                        fetched, why);
        progress.Clear();
        if (code == kExitInterrupted)
            return Report(kExitInterrupted, "products: stopped", "interrupted", "nothing was found");
        if (code)
            return Report(code, "products: cannot fetch the catalogue from " + m_server, why,
                          code == kExitFailed
                              ? "run veyra register"
                              : "check the server's address, or name a local catalogue with --catalog");
        source = fetched.hostPath;
    } else {
        source = fs::is_directory(m_catalog, ec) ? fs::path(m_catalog) / "products.db" : fs::path(m_catalog);
    }
    Detection detection;
    if (int code = DetectProducts(chosen, m_global, "products", source,
                                  m_server.empty() ? m_catalog : m_server, m_image, interrupts, detection))
        return code;
    nlohmann::json list = nlohmann::json::array();
    for (tkProduct* product : detection.found) {
        char id[32] = "";
        product->GetProductIdStr(id, sizeof id);
        list.push_back({{"id", id},
                        {"name", Utf8(product->GetProductName())},
                        {"vendor", Utf8(product->GetVendorName())},
                        {"location", Utf8(product->GetScannedSigFileName())}});
    }
    if (m_global.json) {
        std::printf("%s\n",
                    nlohmann::json{{"machine", chosen.description}, {"products", list}}.dump(2).c_str());
        return kExitDone;
    }
    if (list.empty())
        std::printf("no product of the catalogue was found on %s\n", chosen.description.c_str());
    for (const auto& product : list)
        std::printf("%-9s %s (%s)\n          %s\n", product["id"].get<std::string>().c_str(),
                    product["name"].get<std::string>().c_str(), product["vendor"].get<std::string>().c_str(),
                    product["location"].get<std::string>().c_str());
    return kExitDone;
}

} // namespace veyra::tools
