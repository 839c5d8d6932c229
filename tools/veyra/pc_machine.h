#pragma once

// The PC that scan, products and register work on, chosen from the global options, and the Windows
// form of the host paths the user names on it.

#include <string>

namespace veyra::tools {

struct GlobalOptions;

struct ChosenMachine {
    std::string description; // "the Wine prefix /home/alice/.wine", for messages
    std::string dataFolder;  // veyra's data folder on the host, made when missing
    // A remote drive (never scanned) that maps the host's root, so that a catalogue or an image the user
    // names by its host path has a Windows path; 0 when every letter is taken.
    char hostDrive = 0;
    // veyra's own drive: the prefix's, or one made for a profile in the data folder's "drive" folder.
    char dataDrive = 0;
    std::string dataDriveHost;
};

// Chooses the machine (--machine, --wine-prefix, then VEYRA_MACHINE, $WINEPREFIX, ~/.wine when it
// exists; without any, none), applies --drive, installs it and has the content library read its
// settings from it. Returns an exit code, having reported the failure.
int ChooseMachine(const GlobalOptions& global, ChosenMachine& chosen);

// The data folder the options name: --data, else $XDG_DATA_HOME/veyra, else ~/.local/share/veyra.
std::string DataFolder(const GlobalOptions& global);

// A host path's Windows form on the machine's host drive; false with the reason.
bool HostPathOnMachine(const ChosenMachine& chosen, const std::string& hostPath, std::string& windowsPath,
                       std::string& why);

} // namespace veyra::tools
