#include "catalog_command.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "catalog.h"
#include "catalog_files.h"
#include "exit_codes.h"
#include "generator.h"
#include "host_machine.h"
#include "interrupt.h"
#include "nginx_conf.h"
#include "scratch_folder.h"
#include "serve_command.h"

namespace fs = std::filesystem;

namespace veyra::tools {

namespace {

int ExitOf(catalog::Outcome outcome) {
    switch (outcome) {
    case catalog::Outcome::Done:
        return kExitDone;
    case catalog::Outcome::BadData:
        return kExitBadData;
    case catalog::Outcome::Failed:
        break;
    }
    return kExitFailed;
}

bool ReadHostFile(const fs::path& path, std::string& bytes, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        why = "the file cannot be read to its end";
        return false;
    }
    bytes = s.str();
    return true;
}

// A folder of our own for the library's work files, removed with the object.
// The output folder, made when missing, in its Windows form.
int OutputFolder(const std::string& hostPath, const char* command, std::string& windowsPath) {
    std::string why;
    if (!ToWindowsPath(hostPath, windowsPath, why))
        return Report(kExitUsage,
                      std::string(command) + ": the output folder " + hostPath + " cannot be used", why,
                      "choose a folder whose path has a Windows form");
    std::error_code ec;
    fs::create_directories(hostPath, ec);
    if (ec || !fs::is_directory(hostPath))
        return Report(kExitFailed, std::string(command) + ": cannot make the output folder " + hostPath,
                      ec ? ec.message() : "a file of that name is in the way",
                      "choose another folder or free that one");
    return kExitDone;
}

} // namespace

CatalogCommand::CatalogCommand(CLI::App& app) {
    m_catalog =
        app.add_subcommand("catalog", "Make, build and show catalogues (products.db and updates databases)");
    m_catalog->require_subcommand(1);

    m_generate =
        m_catalog->add_subcommand("generate", "Write a made-up catalogue, the same for the same seed");
    m_generate->add_option("--seed", m_seed, "Seed of the made-up content")->required();
    m_generate->add_option("--products", m_products, "Number of products")
        ->required()
        ->check(CLI::Range(0, 65534));
    m_generate
        ->add_option("--updates-per-product", m_updatesPerProduct, "Mean number of updates a product (10)")
        ->check(CLI::Range(0, 10000));
    m_generate->add_option("--layout", m_layout, "The databases' createdWith: 256 (default) or 255")
        ->check(CLI::IsMember({255u, 256u}));
    m_generate->add_option("OUTDIR", m_outDir, "Folder for products.db and each P%07d\\updates.db")
        ->required();

    m_build = m_catalog->add_subcommand("build", "Write the databases of a JSON catalogue source");
    m_build->add_option("SOURCE", m_source, "The JSON source (docs/catalog.md)")->required();
    m_build->add_option("OUTDIR", m_outDir, "Folder for products.db and each P%07d\\updates.db")->required();

    m_dump = m_catalog->add_subcommand("dump", "Show a products.db, an updates.db or a data folder as JSON");
    m_dump->add_option("FILE", m_file, "A database, or a folder with products.db and its products' folders")
        ->required();

    m_publish = m_catalog->add_subcommand(
        "publish", "Write the nginx configuration that serves a catalogue folder (as veyra serve does)");
    m_publish->add_option("OUTDIR", m_outDir, "The catalogue folder, as catalog build wrote it")->required();
    m_publish->add_option("--public-url", m_publicUrl, "How clients reach the server, such as https://host")
        ->required();
    m_publish->add_option("--listen", m_listen, "Address and port nginx listens on")->capture_default_str();
    m_publish->add_option("--nginx-conf", m_nginxConf,
                          "The configuration file (default: OUTDIR.nginx.conf beside the folder)");
}

int CatalogCommand::Run() {
    if (m_generate->parsed()) return Generate();
    if (m_build->parsed()) return Build();
    if (m_dump->parsed()) return Dump();
    if (m_publish->parsed()) return Publish();
    return Report(kExitUsage, "wrong command line", "no command given", "run veyra --help for the commands");
}

int CatalogCommand::Generate() {
    std::string folder;
    if (int code = OutputFolder(m_outDir, "catalog generate", folder)) return code;
    catalog::GeneratorOptions options;
    options.seed = m_seed;
    options.products = m_products;
    options.updatesPerProduct = m_updatesPerProduct;
    options.layout = m_layout;
    auto products = catalog::GenerateCatalogue(options);
    catalog::Result result = catalog::WriteGeneratedCatalogue(*products, folder);
    if (!result)
        return Report(ExitOf(result.outcome), "catalog generate: cannot write the catalogue into " + m_outDir,
                      result.message, "check that the folder can be written and has room");
    return kExitDone;
}

int CatalogCommand::Build() {
    std::string bytes, why;
    const fs::path source = m_source;
    if (!ReadHostFile(source, bytes, why))
        return Report(kExitFailed, "catalog build: cannot read " + m_source, why, "check the source's path");
    // "auto" values: the files are looked for beside the source, each read once.
    const fs::path base = source.parent_path();
    std::map<fs::path, catalog::FileFacts> seen;
    catalog::LoadOptions options;
    options.files = [&](const std::string& folder, const std::string& name, catalog::FileFacts& facts,
                        std::string& reason) {
        const fs::path path = (base / folder / name).lexically_normal();
        if (auto it = seen.find(path); it != seen.end()) {
            facts = it->second;
            return true;
        }
        std::string contents;
        if (!ReadHostFile(path, contents, reason)) {
            reason = "the file " + path.string() + " for \"auto\" cannot be read: " + reason;
            return false;
        }
        if (contents.size() > 0xFFFFFFFFull) {
            reason = "the file " + path.string() + " is larger than a catalogue's 32-bit size";
            return false;
        }
        facts.size = static_cast<DWORD>(contents.size());
        facts.checksum = catalog::Checksum(contents.data(), contents.size());
        seen.emplace(path, facts);
        return true;
    };
    catalog::Catalogue catalogue;
    catalog::Fault fault;
    if (!catalog::LoadCatalogue(bytes.data(), bytes.size(), catalogue, fault, options))
        return Report(kExitBadData,
                      "catalog build: " + m_source + (fault.pointer.empty() ? "" : " at " + fault.pointer),
                      fault.message, "correct the source and build again");
    std::string folder;
    if (int code = OutputFolder(m_outDir, "catalog build", folder)) return code;
    catalog::Result result = catalog::WriteCatalogue(catalogue, folder);
    if (!result)
        return Report(ExitOf(result.outcome), "catalog build: cannot write the catalogue into " + m_outDir,
                      result.message, "check that the folder can be written and has room");
    if (catalogue.products) {
        size_t updates = 0;
        for (const auto& database : catalogue.updates)
            if (database) updates += static_cast<size_t>(database->GetUpdateCount());
        std::printf("built %s: %ld products, %zu updates\n", m_outDir.c_str(),
                    static_cast<long>(catalogue.products->GetProductCount()), updates);
    } else {
        std::printf("built %s: one updates database of %ld updates\n", m_outDir.c_str(),
                    catalogue.updates.empty() || !catalogue.updates[0]
                        ? 0L
                        : static_cast<long>(catalogue.updates[0]->GetUpdateCount()));
    }
    return kExitDone;
}

int CatalogCommand::Dump() {
    std::error_code ec;
    const fs::path path = m_file;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return Report(kExitFailed, "catalog dump: cannot read " + m_file,
                      ec ? ec.message() : "no such file or folder", "check the path");
    // The container unpacks each body beside its database: copies in a folder of our own keep the
    // given folder untouched (and readable when it is read-only).
    ScratchFolder scratch;
    if (scratch.path.empty())
        return Report(kExitFailed, "catalog dump: cannot make a work folder", std::strerror(errno),
                      "check the temporary folder (TMPDIR)");
    // The library reads a whole catalogue in one call: a signal meanwhile takes the copies with it.
    const InterruptWatch interrupts([&scratch](int signal) {
        // No second signal cuts the clean-up short; the main thread may still be making files there, so
        // the folder is removed until it is gone.
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        std::error_code ignored;
        for (int tries = 0; tries < 100 && fs::exists(scratch.path, ignored); ++tries)
            fs::remove_all(scratch.path, ignored);
        _exit(128 + signal);
    });
    // A reader that has had enough (head) is no failure, and the copies still go.
    ::signal(SIGPIPE, SIG_IGN);
    const bool folder = fs::is_directory(status);
    if (folder) {
        if (!fs::exists(path / "products.db"))
            return Report(kExitFailed, "catalog dump: cannot read " + m_file,
                          "the folder holds no products.db",
                          "name a products.db, an updates.db or a data folder");
        fs::copy_file(path / "products.db", scratch.path / "products.db", ec);
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            const std::string name = entry.path().filename().string();
            if (ec || name.size() != 8 || name[0] != 'P' || !fs::exists(entry.path() / "updates.db"))
                continue;
            fs::create_directory(scratch.path / name, ec);
            fs::copy_file(entry.path() / "updates.db", scratch.path / name / "updates.db", ec);
        }
    } else {
        fs::copy_file(path, scratch.path / "database.db", ec);
    }
    if (ec)
        return Report(kExitFailed, "catalog dump: cannot read " + m_file, ec.message(),
                      "check that it can be read");
    std::string windows, why;
    if (!ToWindowsPath(scratch.path.string(), windows, why))
        return Report(kExitFailed,
                      "catalog dump: the work folder " + scratch.path.string() + " cannot be used", why,
                      "set TMPDIR to a folder with a plain path");
    catalog::Catalogue catalogue;
    catalog::Result result = folder ? catalog::ReadCatalogueFolder(windows, catalogue)
                                    : catalog::ReadDatabaseFile(windows + "\\database.db", catalogue);
    if (!result) {
        // The message names the copy; the user knows the file by the name they gave.
        std::string message = result.message;
        const std::string copy = folder ? windows : windows + "\\database.db";
        if (message.compare(0, copy.size(), copy) == 0) message = m_file + message.substr(copy.size());
        return Report(ExitOf(result.outcome), "catalog dump: cannot read " + m_file, message,
                      result.outcome == catalog::Outcome::BadData
                          ? "the file is not a catalogue the library can read"
                          : "check that it can be read");
    }
    std::string json;
    catalog::Fault fault;
    if (!catalog::DumpCatalogue(catalogue, json, fault))
        return Report(kExitBadData,
                      "catalog dump: " + m_file + " has no JSON form" +
                          (fault.pointer.empty() ? "" : " at " + fault.pointer),
                      fault.message, "the database cannot be shown as a catalogue source");
    const bool written = std::fwrite(json.data(), 1, json.size(), stdout) == json.size();
    if (!(std::fflush(stdout) == 0 && written && !std::ferror(stdout))) {
        if (errno == EPIPE) return kExitBrokenPipe;
        return Report(kExitFailed, "catalog dump: cannot write the JSON", std::strerror(errno),
                      "check standard output");
    }
    return kExitDone;
}

int CatalogCommand::Publish() {
    std::string host;
    int port = 0;
    if (!ParseListen(m_listen, host, port) || port == 0)
        return Report(kExitUsage, "catalog publish: cannot use --listen " + m_listen,
                      "it is not ADDRESS:PORT", "give an address and a fixed port such as 127.0.0.1:8080");
    std::string folder = m_outDir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string conf = m_nginxConf.empty() ? folder + ".nginx.conf" : m_nginxConf;
    if (!fs::exists(fs::path(folder) / "products.db"))
        return Report(kExitFailed, "catalog publish: nothing to publish in " + m_outDir,
                      "the folder holds no products.db",
                      "build the catalogue there first with veyra catalog build");
    serve::NginxOptions options;
    options.root = folder;
    options.listen = host + ":" + std::to_string(port);
    options.publicUrl = m_publicUrl;
    std::string error;
    if (!serve::WriteNginxConfig(options, conf, error))
        return Report(kExitFailed, "catalog publish: cannot write the nginx configuration " + conf, error,
                      "check that the file's folder can be written");
    std::printf("wrote %s; run: nginx -c %s\n", conf.c_str(), fs::absolute(conf).string().c_str());
    return kExitDone;
}

} // namespace veyra::tools
