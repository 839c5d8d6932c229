#pragma once

// The update server's catalogue as the tool's commands fetch it: through the update core, as the control
// fetches it, into veyra's data folder on the machine.

#include <string>

#include "update_core.h"

namespace veyra::tools {

struct ChosenMachine;

struct FetchedCatalogue {
    std::string windowsPath; // products.db in veyra's data folder on the machine
    std::string hostPath;    // the same file on the host
    std::string updatesUrl;  // the base address of the products' updates catalogues
    bool current = false;    // the server found the copy in the data folder current: nothing was downloaded
};

// The machine's data folder as the control takes it: the root of veyra's drive ("V:\").
std::string MachineDataFolder(const ChosenMachine& machine);
// The host path of a Windows path in the machine's data folder.
std::string HostPathInDataFolder(const ChosenMachine& machine, const std::string& windowsPath);

// The address the catalogue request goes to: the address given, or, when it names a server alone
// ("http://host:8080" or "http://host:8080/"), that server's "/catalog", where veyra serve and the
// nginx configuration answer.
std::string CatalogueAddress(const std::string& server);

// The language the machine's user works in, as the server takes it: "0409".
std::string MachineLanguage();

// The exit code of a step of the core that did not succeed: 130 stopped, 3 the server, 4 bad data, 1.
int ExitCodeOf(const update::Result& result);

// Asks the server at serverUrl for its catalogue, in language, until stop is signalled. Returns an exit
// code (0, or as ExitCodeOf) with the reason in why.
int FetchCatalogue(const ChosenMachine& machine, const std::string& serverUrl, const std::string& language,
                   HANDLE stop, update::Observer& observer, FetchedCatalogue& fetched, std::string& why);

} // namespace veyra::tools
