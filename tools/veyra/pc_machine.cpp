#include "pc_machine.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include <windows.h>

#include <platform/machine.h>
#include <platform/module.h>

#include "exit_codes.h"
#include "global_options.h"
#include "host_machine.h"

namespace fs = std::filesystem;

namespace veyra::tools {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The first letter from `from` downward that the machine leaves free, or 0.
char FreeLetter(const platform::Machine& machine, char from) {
    for (char letter = from; letter >= 'D'; --letter)
        if (!machine.drives.count(letter)) return letter;
    return 0;
}

} // namespace

std::string DataFolder(const GlobalOptions& global) {
    if (!global.data.empty()) return global.data;
    const std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty()) return xdg + "/veyra";
    return Env("HOME") + "/.local/share/veyra";
}

int ChooseMachine(const GlobalOptions& global, ChosenMachine& chosen) {
    chosen.dataFolder = DataFolder(global);
    std::error_code ec;
    fs::create_directories(chosen.dataFolder, ec);
    if (ec)
        return Report(kExitFailed, "cannot make the data folder " + chosen.dataFolder, ec.message(),
                      "name a folder that can be written with --data");

    std::map<char, UINT> types;
    for (const std::string& drive : global.drives) {
        const UINT type = drive.size() > 2 ? platform::DriveTypeFromName(drive.substr(2)) : DRIVE_UNKNOWN;
        const char letter =
            drive.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
        if (letter < 'A' || letter > 'Z' || drive[1] != ':' || type == DRIVE_UNKNOWN)
            return Report(kExitUsage, "cannot use --drive " + drive, "it is not LETTER:TYPE",
                          "write it as Z:fixed (fixed, removable, cdrom, remote or ramdisk)");
        types[letter] = type;
    }

    // The prefix comes from the options, else the environment, unless a profile was asked for.
    std::string profile = global.machine, prefix = global.winePrefix;
    if (profile.empty() && prefix.empty()) {
        profile = Env("VEYRA_MACHINE");
        if (profile.empty()) prefix = Env("WINEPREFIX");
        if (profile.empty() && prefix.empty() && fs::is_directory(Env("HOME") + "/.wine", ec))
            prefix = Env("HOME") + "/.wine";
    }
    platform::Machine machine;
    std::string error;
    std::vector<std::string> warnings;
    if (!prefix.empty()) {
        chosen.description = "the Wine prefix " + prefix;
        platform::WinePrefixOptions options;
        options.dataFolder = chosen.dataFolder;
        // The types of --drive are set below, by one rule for a prefix and a profile alike.
        if (!fs::exists(prefix, ec))
            return Report(
                kExitFailed, "cannot use " + chosen.description, "no such folder",
                "name a Wine prefix made by wineboot with --wine-prefix, or a profile with --machine");
        if (!platform::LoadWinePrefix(prefix, options, machine, error, &warnings))
            return Report(
                kExitBadData, "cannot use " + chosen.description, error,
                "name a Wine prefix made by wineboot with --wine-prefix, or a profile with --machine");
    } else if (!profile.empty()) {
        chosen.description = "the machine profile " + profile;
        if (!platform::LoadMachineProfile(profile, machine, error, &warnings))
            return Report(kExitBadData, "cannot use " + chosen.description, error,
                          "correct the profile or name another with --machine");
    } else {
        // A made-up empty machine would be scanned as if it were the PC: no answer is better.
        return Report(
            kExitUsage, "no PC to work on",
            "neither --machine, --wine-prefix, VEYRA_MACHINE nor WINEPREFIX names one, and there is "
            "no ~/.wine",
            "name a Wine prefix with --wine-prefix DIR or a machine profile with --machine FILE");
    }
    for (const auto& [letter, type] : types) {
        auto drive = machine.drives.find(letter);
        if (drive == machine.drives.end())
            return Report(kExitUsage, std::string("cannot use --drive ") + letter + ":",
                          chosen.description + " has no such drive", "name one of its drives");
        drive->second.type = type;
    }
    if (!global.quiet)
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "veyra: warning: %s\n", warning.c_str());

    chosen.dataDrive = machine.dataDrive;
    if (!chosen.dataDrive && (chosen.dataDrive = FreeLetter(machine, 'V'))) {
        chosen.dataDriveHost = chosen.dataFolder + "/drive";
        fs::create_directories(chosen.dataDriveHost, ec);
        machine.drives[chosen.dataDrive] = platform::Drive{DRIVE_REMOTE, chosen.dataDriveHost};
    } else if (chosen.dataDrive) {
        chosen.dataDriveHost = machine.drives[chosen.dataDrive].hostRoot;
    }
    if ((chosen.hostDrive = FreeLetter(machine, 'Y')))
        machine.drives[chosen.hostDrive] = platform::Drive{DRIVE_REMOTE, "/"};
    platform::InstallMachine(machine);
    platform::AttachModuleAgain(GetModuleHandleA("lxvcont.dll"));
    return kExitDone;
}

bool HostPathOnMachine(const ChosenMachine& chosen, const std::string& hostPath, std::string& windowsPath,
                       std::string& why) {
    if (!chosen.hostDrive) {
        why = "the machine has no drive letter left for the host's files";
        return false;
    }
    return ToWindowsPath(hostPath, windowsPath, why, chosen.hostDrive);
}

} // namespace veyra::tools
