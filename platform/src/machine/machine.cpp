// The machine profile and the process's current machine.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "advapi32/registry.h"
#include "kernel32/handles.h"
#include "kernel32/locale.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "machine/current.h"
#include "machine/ini.h"
#include "platform/mutex.h"

namespace fs = std::filesystem;

namespace veyra::platform {
namespace {

// The mutex guards both the installed machine and its load error; readers copy the shared pointer
// out under it and use the machine after unlocking.
veyra::platform::Mutex g_machineMutex;
std::shared_ptr<const Machine> g_machine GUARDED_BY(g_machineMutex);
std::string g_machineError GUARDED_BY(g_machineMutex); // why the machine in use could not be loaded

// A profile value may carry a comment after a semicolon, as the sample profiles do.
std::string Setting(const detail::IniText& ini, const char* section, const char* key) {
    // An absent key and an empty value both give "", so a caller that must tell them apart asks
    // Value first.
    auto v = ini.Value(section, key);
    if (!v) return {};
    // npos keeps the whole value: "C:\TEMP ; scratch" gives "C:\TEMP", so a semicolon can never be
    // part of a value.
    size_t semi = v->find(';');
    return detail::Trim(std::string_view(*v).substr(0, semi));
}

// A complaint about a setting of the profile, with the file and the line that holds it.
std::string Complaint(const std::string& profilePath, const detail::IniText& ini, const char* section,
                      const std::string& key, const std::string& what) {
    // LineOf gives 0 when the section is missing, and then no ":line" part is written: "m.ini:12:
    // [System] BuildNumber is not a number: x" against "m.ini: [System] ...".
    size_t line = ini.LineOf(section, key);
    return profilePath + (line ? ":" + std::to_string(line) : std::string()) + ": [" + section + "] " + key +
           " " + what;
}

// The whole text must be a number in the given base that fits in 32 bits: base 16 reads "0409" as
// 0x409, while "12x" and "" fail.
bool ParseNumber(const std::string& text, int base, DWORD& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    out = static_cast<DWORD>(v);
    return true;
}

// A relative path is taken from the profile's folder and then normalized: with base /home/u/m,
// "../shared/c" gives /home/u/shared/c; an absolute path is only normalized.
std::string HostPath(const fs::path& base, const std::string& text) {
    fs::path p(text);
    return (p.is_relative() ? base / p : p).lexically_normal().string();
}

// The words of a host command: blanks separate them, double quotes keep blanks inside one. It is
// never handed to a shell.
std::vector<std::string> CommandWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    // A quote toggles quoting and starts a word even if nothing follows it, so "" stands for an
    // empty word; quotes inside a word join its parts, as a"b c"d gives ab cd, and an unclosed
    // quote runs to the end.
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The folders a machine names exist, as they would on the PC: the Windows, system and temporary
// folders and the current directory (the program's folder when none is named). They are made only on
// a fixed drive whose own folder exists, so that a mistyped drive in a profile makes nothing; on a Wine
// prefix, only on veyra's own drive: the prefix is the user's and is never written to.
void MakeDefaultFolders(const Machine& m) {
    // Without a current directory, the folder of the module's name is used: "C:\APP\RUN.EXE" gives
    // "C:\APP".
    std::string current = m.currentDirectory;
    if (current.empty()) {
        size_t slash = m.moduleFileName.rfind('\\');
        if (slash != std::string::npos) current = m.moduleFileName.substr(0, slash);
    }
    for (const std::string* dir :
         {&m.windowsDirectory, &m.systemDirectory, &m.tempPath, static_cast<const std::string*>(&current)}) {
        // Only drive-letter paths such as "C:\WINDOWS" are made: the first three characters are
        // dropped and the rest goes under the drive's host folder with slashes, so C: at /m/c
        // gives /m/c/WINDOWS.
        if (dir->size() < 3 || (*dir)[1] != ':') continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>((*dir)[0])));
        auto drive = m.drives.find(letter);
        if (drive == m.drives.end()) continue;
        // Without a prefix only fixed drives are written to; with one only the data drive,
        // whatever its type.
        if (m.winePrefix.empty() ? drive->second.type != DRIVE_FIXED : letter != m.dataDrive) continue;
        std::error_code ec;
        if (!fs::is_directory(drive->second.hostRoot, ec)) continue;
        std::string rest = detail::AnsiToHost(std::string_view(*dir).substr(3));
        for (char& c : rest)
            if (c == '\\') c = '/';
        // Errors stay in ec and are ignored, so a folder that cannot be made is simply left
        // missing.
        fs::create_directories(fs::path(drive->second.hostRoot) / rest, ec);
    }
}

} // namespace

// Names match without case; any other name gives DRIVE_UNKNOWN, which both callers in
// LoadMachineProfile reject as an error.
UINT DriveTypeFromName(const std::string& name) {
    static const std::pair<const char*, UINT> kTypes[] = {
        {"fixed", DRIVE_FIXED},   {"removable", DRIVE_REMOVABLE}, {"cdrom", DRIVE_CDROM},
        {"remote", DRIVE_REMOTE}, {"ramdisk", DRIVE_RAMDISK},
    };
    for (const auto& [n, t] : kTypes)
        if (detail::EqualNoCase(n, name)) return t;
    return DRIVE_UNKNOWN;
}

bool LoadMachineProfile(const std::string& profilePath, Machine& machine, std::string& error,
                        std::vector<std::string>* warnings) {
    // Read in binary, so the CR of CRLF lines reaches IniText, which strips it itself.
    std::ifstream in(profilePath, std::ios::binary);
    if (!in) {
        error = profilePath + ": the machine profile cannot be read";
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    detail::IniText ini(buffer.str());
    // Relative paths in the profile are resolved against this absolute folder, so they do not
    // depend on the process's working directory.
    fs::path base = fs::absolute(fs::path(profilePath)).parent_path();
    // m is filled here and moved into machine only at the very end, so on any failure the caller's
    // machine is left untouched.
    Machine m;
    // A prefix is the machine, and what the profile sets below is laid over it.
    if (auto prefix = Setting(ini, "Wine", "Prefix"); !prefix.empty()) {
        WinePrefixOptions options;
        if (auto data = Setting(ini, "Wine", "Data"); !data.empty())
            options.dataFolder = HostPath(base, data);
        const std::string types = Setting(ini, "Wine", "DriveTypes");
        // Items are "letter:type" split on commas: "Z:fixed, D:cdrom" sets Z to DRIVE_FIXED and D
        // to DRIVE_CDROM. An empty item, as between two commas, fails, while a trailing comma just
        // ends the loop.
        for (size_t pos = 0; pos < types.size();) {
            size_t comma = types.find(',', pos);
            std::string item = detail::Trim(std::string_view(types).substr(pos, comma - pos));
            pos = comma == std::string::npos ? types.size() : comma + 1;
            UINT type = item.size() > 2 ? DriveTypeFromName(item.substr(2)) : DRIVE_UNKNOWN;
            if (item.size() < 3 || !std::isalpha(static_cast<unsigned char>(item[0])) || item[1] != ':' ||
                type == DRIVE_UNKNOWN) {
                error = Complaint(profilePath, ini, "Wine", "DriveTypes",
                                  "must list letter:type, such as Z:fixed,D:cdrom");
                return false;
            }
            options.driveTypes[static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])))] = type;
        }
        std::string why;
        if (!LoadWinePrefix(HostPath(base, prefix), options, m, why, warnings)) {
            error = Complaint(profilePath, ini, "Wine", "Prefix", "cannot be read: " + why);
            return false;
        }
    }

    struct NumberKey {
        const char* key;
        int base;
        DWORD* target;
    };
    // Locales and code pages go through locals and reach m only after they are checked below; the
    // version numbers are written straight into m.
    DWORD systemLocale = m.systemLocale, userLocale = m.userLocale, ansi = m.ansiCodePage,
          oem = m.oemCodePage;
    const NumberKey numbers[] = {
        {"PlatformId", 10, &m.platformId},     {"MajorVersion", 10, &m.majorVersion},
        {"MinorVersion", 10, &m.minorVersion}, {"BuildNumber", 10, &m.buildNumber},
        {"SystemLocale", 16, &systemLocale},   {"UserLocale", 16, &userLocale},
        {"AnsiCodePage", 10, &ansi},           {"OemCodePage", 10, &oem},
    };
    for (const auto& n : numbers) {
        std::string text = Setting(ini, "System", n.key);
        if (!text.empty() && !ParseNumber(text, n.base, *n.target)) {
            error = Complaint(profilePath, ini, "System", n.key, "is not a number: " + text);
            return false;
        }
    }
    // Checked after reading, so it also holds for an id a prefix supplied.
    if (m.platformId != VER_PLATFORM_WIN32_WINDOWS && m.platformId != VER_PLATFORM_WIN32_NT) {
        error = Complaint(profilePath, ini, "System", "PlatformId", "must be 1 or 2");
        return false;
    }
    m.systemLocale = systemLocale;
    m.userLocale = userLocale;
    for (auto [l, key] : {std::pair{m.systemLocale, "SystemLocale"}, std::pair{m.userLocale, "UserLocale"}}) {
        if (!detail::FindLocale(l)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(l));
            error = Complaint(profilePath, ini, "System", key, std::string("names an unknown locale ") + hex);
            return false;
        }
    }
    // A code page of 0 skips the check and is stored as it is.
    for (auto [cp, key] : {std::pair{ansi, "AnsiCodePage"}, std::pair{oem, "OemCodePage"}}) {
        if (cp && !detail::IsKnownCodePage(cp)) {
            error = Complaint(profilePath, ini, "System", key,
                              "names an unsupported code page " + std::to_string(cp));
            return false;
        }
    }
    m.ansiCodePage = ansi;
    m.oemCodePage = oem;
    // Value, not Setting, tells a key set to nothing from a missing one, so "CSDVersion=" clears a
    // service pack a prefix gave.
    if (ini.Value("System", "CSDVersion")) m.csdVersion = Setting(ini, "System", "CSDVersion");
    if (auto v = Setting(ini, "System", "WindowsDirectory"); !v.empty()) m.windowsDirectory = v;
    if (auto v = Setting(ini, "System", "SystemDirectory"); !v.empty()) m.systemDirectory = v;
    if (auto v = Setting(ini, "System", "TempPath"); !v.empty()) m.tempPath = v;
    if (auto v = Setting(ini, "System", "UserProfile"); !v.empty()) m.userProfile = v;
    // Minutes as a signed decimal within a day either way: "-60" is accepted, "90m" and "1500" are
    // not.
    if (auto v = Setting(ini, "System", "TimeZoneBias"); !v.empty()) {
        char* end = nullptr;
        long bias = std::strtol(v.c_str(), &end, 10);
        if (*end != '\0' || bias < -24 * 60 || bias > 24 * 60) {
            error = Complaint(profilePath, ini, "System", "TimeZoneBias",
                              "must be minutes between -1440 and 1440");
            return false;
        }
        m.timeZoneBias = static_cast<LONG>(bias);
    }

    // Each key is one letter and its value "type,folder": "d = cdrom, ../cd" maps D: to a CD-ROM
    // at the folder cd beside the profile's folder, replacing any drive D: a prefix gave.
    for (const std::string& key : ini.Keys("Drives")) {
        std::string value = Setting(ini, "Drives", key.c_str());
        size_t comma = value.find(',');
        char letter =
            key.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))) : 0;
        UINT type = DriveTypeFromName(detail::Trim(std::string_view(value).substr(0, comma)));
        if (letter < 'A' || letter > 'Z' || comma == std::string::npos || type == DRIVE_UNKNOWN) {
            error = Complaint(profilePath, ini, "Drives", key, "must be a letter mapped to type,folder");
            return false;
        }
        m.drives[letter] =
            Drive{type, HostPath(base, detail::Trim(std::string_view(value).substr(comma + 1)))};
    }
    if (auto v = Setting(ini, "Registry", "Machine"); !v.empty()) m.machineHive = HostPath(base, v);
    if (auto v = Setting(ini, "Registry", "User"); !v.empty()) m.userHive = HostPath(base, v);
    // Each key names a program and its value the host command run for it, kept as words.
    for (const std::string& key : ini.Keys("Programs")) {
        std::vector<std::string> command = CommandWords(Setting(ini, "Programs", key.c_str()));
        if (command.empty() || command[0].empty()) {
            error = Complaint(profilePath, ini, "Programs", key, "must name a host command");
            return false;
        }
        // A program named by a path is taken from the profile's folder; a bare name from PATH.
        if (command[0].find('/') != std::string::npos) command[0] = HostPath(base, command[0]);
        m.programs[key] = std::move(command);
    }
    if (auto v = Setting(ini, "Process", "ModuleFileName"); !v.empty()) m.moduleFileName = v;
    if (auto v = Setting(ini, "Process", "CurrentDirectory"); !v.empty()) m.currentDirectory = v;
    machine = std::move(m);
    return true;
}

// VEYRA_MACHINE, when set, is the only choice, and a profile there that fails to load is an error
// with no fallback. Next comes machine/machine.ini in the data folder, and last a bare machine
// made there with one fixed drive C: and its two hive files.
bool LoadDefaultMachine(Machine& machine, std::string& error, std::vector<std::string>* warnings) {
    if (const char* named = std::getenv("VEYRA_MACHINE"); named && *named) {
        if (!LoadMachineProfile(named, machine, error, warnings)) return false;
        MakeDefaultFolders(machine);
        return true;
    }
    const std::string data = detail::DefaultDataFolder();
    if (data.empty()) {
        error = "neither VEYRA_MACHINE, XDG_DATA_HOME nor HOME is set";
        return false;
    }
    fs::path dir = fs::path(data) / "machine";
    if (fs::exists(dir / "machine.ini")) {
        if (!LoadMachineProfile((dir / "machine.ini").string(), machine, error, warnings)) return false;
        MakeDefaultFolders(machine);
        return true;
    }
    Machine m;
    std::error_code ec;
    fs::create_directories(dir / "c", ec);
    if (ec) {
        error = "cannot make the default machine in " + dir.string() + ": " + ec.message();
        return false;
    }
    m.drives['C'] = Drive{DRIVE_FIXED, (dir / "c").string()};
    m.machineHive = (dir / "system.reg").string();
    m.userHive = (dir / "user.reg").string();
    MakeDefaultFolders(m);
    machine = std::move(m);
    return true;
}

void InstallMachine(const Machine& machine) {
    auto installed = std::make_shared<const Machine>(machine);
    detail::ResetRegistry(); // what the old machine's hives hold goes to their files first
    {
        veyra::platform::MutexLock lock(g_machineMutex);
        g_machine = installed;
        g_machineError.clear();
    }
    // Done after the lock is released, on the machine just installed.
    detail::ResetCurrentDirectories(*installed);
}

void UninstallMachine() {
    // With no machine installed, the next call to Current loads the default machine again.
    detail::ResetRegistry();
    veyra::platform::MutexLock lock(g_machineMutex);
    g_machine.reset();
    g_machineError.clear();
}

std::shared_ptr<const Machine> CurrentMachine() {
    return detail::Current();
}

// lastError is written whatever the outcome; hostPath is set only on success and otherwise keeps
// what it held.
bool ResolveHostPath(const char* windowsPath, std::string& hostPath, DWORD* lastError) {
    detail::ResolvedPath r;
    DWORD error = 0;
    bool ok = detail::Resolve(windowsPath, r, error);
    if (lastError) *lastError = error;
    if (ok) hostPath = r.host;
    return ok;
}

size_t OpenHandleCount() {
    // Counts kernel handles, open registry keys and mapped views together.
    return detail::HandleCount() + detail::RegistryKeyCount() + detail::MappedViewCount();
}

namespace detail {

// XDG_DATA_HOME/veyra first, then HOME/.local/share/veyra; "" when neither is set to a non-empty
// value.
std::string DefaultDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return (fs::path(xdg) / "veyra").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / ".local" / "share" / "veyra").string();
    return {};
}

std::string MachineError() {
    veyra::platform::MutexLock lock(g_machineMutex);
    return g_machineError;
}

// The fast path returns the installed machine under the lock; otherwise the default machine is
// loaded with the lock released.
std::shared_ptr<const Machine> Current() {
    {
        veyra::platform::MutexLock lock(g_machineMutex);
        if (g_machine) return g_machine;
    }
    // First use without an installed machine: the one the environment names. A machine that cannot
    // be read leaves the process with no drives and no registry rather than a guess: paths answer
    // ERROR_PATH_NOT_FOUND and registry calls ERROR_BADDB. Nothing above the platform could tell the
    // user which file and line are at fault, so this one message goes to standard error, once.
    Machine m;
    std::string error;
    std::vector<std::string> warnings;
    bool loadedWell = LoadDefaultMachine(m, error, &warnings);
    // A failed load may have filled m in part; the empty Machine replaces it.
    if (!loadedWell) m = Machine{};
    auto loaded = std::make_shared<const Machine>(std::move(m));
    // Two threads may both load here: the first to publish wins, the others drop theirs, and only
    // the winner reports errors and warnings.
    bool first = false;
    {
        veyra::platform::MutexLock lock(g_machineMutex);
        if (!g_machine) {
            g_machine = loaded;
            g_machineError = loadedWell ? std::string() : error;
            first = true;
        }
        // Whether or not this thread published, it returns the one machine now in g_machine.
        loaded = g_machine;
    }
    if (first && !loadedWell) {
        std::fprintf(stderr, "veyra: no machine to run on: %s\n", error.c_str());
        OutputDebugStringA(("veyra platform: " + error + "\n").c_str());
    }
    // What a prefix left to the default machine, said the same way and as seldom.
    if (first && loadedWell) {
        for (const auto& warning : warnings) {
            std::fprintf(stderr, "veyra: %s\n", warning.c_str());
            OutputDebugStringA(("veyra platform: " + warning + "\n").c_str());
        }
    }
    // Runs on every call that reaches this point, even when another thread published first.
    ResetCurrentDirectories(*loaded);
    return loaded;
}

} // namespace detail
} // namespace veyra::platform
