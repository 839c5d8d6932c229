#include "catalogue_fetch.h"

#include <cstdio>

#include "exit_codes.h"
#include "pc_machine.h"

namespace veyra::tools {

std::string CatalogueAddress(const std::string& server) {
    const size_t scheme = server.find("://");
    if (scheme == std::string::npos) return server;
    const size_t path = server.find_first_of("/?#", scheme + 3);
    if (path == std::string::npos) return server + "/catalog";
    if (path == server.size() - 1 && server[path] == '/') return server + "catalog";
    return server;
}

std::string MachineDataFolder(const ChosenMachine& machine) {
    return std::string(1, machine.dataDrive) + ":\\";
}

std::string HostPathInDataFolder(const ChosenMachine& machine, const std::string& windowsPath) {
    std::string relative = windowsPath.substr(MachineDataFolder(machine).size());
    for (char& c : relative)
        if (c == '\\') c = '/';
    return machine.dataDriveHost + "/" + relative;
}

std::string MachineLanguage() {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(GetUserDefaultLangID()));
    return text;
}

int ExitCodeOf(const update::Result& result) {
    switch (result.outcome) {
    case update::Outcome::Done:
        return kExitDone;
    case update::Outcome::Stopped:
        return kExitInterrupted;
    case update::Outcome::Unreachable:
        return kExitUnreachable;
    case update::Outcome::BadData:
        return kExitBadData;
    case update::Outcome::Failed:
        break;
    }
    return kExitFailed;
}

int FetchCatalogue(const ChosenMachine& machine, const std::string& serverUrl, const std::string& language,
                   HANDLE stop, update::Observer& observer, FetchedCatalogue& fetched, std::string& why) {
    update::Site site;
    site.serverUrl = serverUrl;
    site.dataDirectory = MachineDataFolder(machine);
    site.language = language;
    update::Catalogue catalogue;
    const update::Result result = update::FetchCatalogue(site, observer, stop, catalogue);
    why = result.why;
    fetched.windowsPath = catalogue.path;
    fetched.hostPath = HostPathInDataFolder(machine, catalogue.path);
    fetched.updatesUrl = catalogue.updatesBaseUrl;
    fetched.current = catalogue.current;
    return ExitCodeOf(result);
}

} // namespace veyra::tools
