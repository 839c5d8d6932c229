#pragma once

// veyra catalog generate | build | dump | publish

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace veyra::tools {

class CatalogCommand {
public:
    explicit CatalogCommand(CLI::App& app);
    bool Parsed() const { return m_catalog->parsed(); }
    // The exit code of the subcommand that was given.
    int Run();

private:
    int Generate();
    int Build();
    int Dump();
    int Publish();

    CLI::App* m_catalog = nullptr;
    CLI::App* m_generate = nullptr;
    CLI::App* m_build = nullptr;
    CLI::App* m_dump = nullptr;
    CLI::App* m_publish = nullptr;
    std::uint64_t m_seed = 1;
    int m_products = 100;
    int m_updatesPerProduct = 10;
    unsigned m_layout = 256;
    std::string m_outDir;
    std::string m_source;
    std::string m_file;
    std::string m_publicUrl;
    std::string m_listen = "127.0.0.1:8080";
    std::string m_nginxConf;
};

} // namespace veyra::tools
