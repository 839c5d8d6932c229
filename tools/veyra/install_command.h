#pragma once

// veyra install: an update found through the content library on the machine, its files downloaded
// through the transport and checked against the catalogue, its steps shown, then run by the install run.

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace veyra::tools {

struct GlobalOptions;

class InstallCommand {
public:
    InstallCommand(CLI::App& app, const GlobalOptions& global);
    bool Parsed() const { return m_install->parsed(); }
    int Run();

private:
    const GlobalOptions& m_global;
    CLI::App* m_install = nullptr;
    std::string m_server;
    std::vector<std::string> m_updates;
    bool m_yes = false;
    bool m_dryRun = false;
    bool m_allowHttp = false;
    bool m_allowUnverified = false;
};


} // namespace veyra::tools
