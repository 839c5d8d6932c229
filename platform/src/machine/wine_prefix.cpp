// A Wine prefix read as a machine: its drives, its hives (only read, under overlays in veyra's data
// folder) and the facts its registry holds.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel32/environment.h"
#include "kernel32/files.h"
#include "kernel32/locale.h"
#include "kernel32/text.h"
#include "machine/current.h"
#include "machine/hive.h"

namespace fs = std::filesystem;

namespace veyra::platform {
namespace {

using detail::RegKey;
using detail::RegValue;

// Key paths below the roots of the prefix's machine and user trees, walked one name at a time by
// KeyAt.
constexpr const char* kNtVersionKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kVersionKey9x = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kWineDrivesKey = "Software\\Wine\\Drives";
constexpr const char* kUserLocaleKey = "Control Panel\\International";
constexpr const char* kSystemLanguageKey = "System\\CurrentControlSet\\Control\\Nls\\Language";
constexpr const char* kSystemLocaleKey = "System\\CurrentControlSet\\Control\\Nls\\Locale";
constexpr const char* kProfileListKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// veyra's own drive takes the first letter free from here downward: clear of the letters Wine gives
// its own drives (c:, z:, then d: upward for what it finds mounted).
constexpr char kDataDriveHighest = 'V';
// The search for veyra's letter stops here; with every letter from D: to V: taken, the prefix
// cannot be loaded.
constexpr char kDataDriveLowest = 'D';

// Widens byte by byte, which gives the right UTF-16 only for ASCII text.
std::u16string Ascii16(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

// Walks one name at a time from root; an empty path gives root itself and any missing name gives
// nullptr.
const RegKey* KeyAt(const RegKey& root, std::string_view path) {
    const RegKey* key = &root;
    for (const auto& name : detail::SplitKeyPath(Ascii16(path))) {
        const std::shared_ptr<RegKey>* child = key->Find(name);
        if (!child) return nullptr;
        key = child->get();
    }
    return key;
}

// Bytes are read as little-endian UTF-16 pairs; reading stops at the first zero unit and an odd
// last byte is dropped: 41 00 42 00 00 00 gives u"AB".
std::u16string UnitsOf(const std::string& bytes) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    return units;
}

// REG_MULTI_SZ and all other types do not count as strings here.
bool IsString(const RegValue& value) {
    return value.type == REG_SZ || value.type == REG_EXPAND_SZ;
}

// The registry of a prefix as the loader reads it, strings in the code page it has settled on.
class PrefixRegistry {
public:
    // The two trees after their overlays. codePage starts at 1252 until LoadWinePrefix sets it
    // from the locales, and only strings read after that use the prefix's own code page.
    RegKey machine;
    RegKey user;
    UINT codePage = 1252;

    std::optional<std::string> String(const RegKey& root, std::string_view path,
                                      std::string_view name) const {
        const RegKey* key = KeyAt(root, path);
        const RegValue* value = key ? key->FindValue(Ascii16(name)) : nullptr;
        if (!value || !IsString(*value)) return std::nullopt;
        return detail::Utf16ToCodePage(codePage, UnitsOf(value->data));
    }
    std::optional<DWORD> Dword(const RegKey& root, std::string_view path, std::string_view name) const {
        const RegKey* key = KeyAt(root, path);
        const RegValue* value = key ? key->FindValue(Ascii16(name)) : nullptr;
        // Only a four-byte REG_DWORD counts, read little-endian: 0A 00 00 00 gives 10.
        if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
        DWORD d = 0;
        for (int i = 3; i >= 0; --i)
            d = (d << 8) | static_cast<unsigned char>(value->data[static_cast<size_t>(i)]);
        return d;
    }
    // Every string value of the key with whether it is REG_EXPAND_SZ; an absent key gives none.
    std::vector<detail::EnvironmentValue> Values(const RegKey& root, std::string_view path) const {
        std::vector<detail::EnvironmentValue> values;
        if (const RegKey* key = KeyAt(root, path))
            for (const auto& v : key->values)
                if (IsString(v))
                    values.push_back({detail::Utf16ToCodePage(codePage, v.name),
                                      detail::Utf16ToCodePage(codePage, UnitsOf(v.data)),
                                      v.type == REG_EXPAND_SZ});
        return values;
    }
};

// A hive of the prefix with veyra's overlay laid over it, as the registry will show it.
bool ReadTree(const fs::path& file, const fs::path& overlay, bool required, RegKey& tree,
              std::vector<std::string>& fileHeader, std::string& error) {
    // The file is read before the overlay, which is laid over the tree the file gave. A missing
    // optional file leaves tree as it was passed in and lays any overlay over that; a missing
    // overlay changes nothing.
    for (const fs::path* path : {&file, &overlay}) {
        std::error_code ec;
        if (!fs::exists(*path, ec)) {
            if (path == &file && required) {
                error = file.string() + ": missing; a Wine prefix has one once wineboot has run";
                return false;
            }
            continue;
        }
        std::string text, why;
        DWORD readError = 0;
        if (!detail::ReadWholeFile(path->string(), text, readError)) {
            error = path->string() + ": cannot be read";
            return false;
        }
        RegKey root;
        std::vector<std::string> header;
        // The error names the file, and ParseHive's message names the line within it.
        if (!detail::ParseHive(text, root, header, why)) {
            error = path->string() + ": " + why;
            return false;
        }
        if (path == &file) {
            tree = std::move(root);
            fileHeader = std::move(header);
        } else
            detail::ApplyOverlay(tree, root);
    }
    return true;
}

// The user hive's header says which key of HKEY_USERS it is: ";; All keys relative to
// REGISTRY\\User\\S-1-5-21-0-0-0-1000". Its last name, unless it is the default user's.
std::string UserSid(const std::vector<std::string>& header) {
    constexpr std::string_view kRelativeTo = ";; All keys relative to ";
    constexpr std::string_view kUsers = "REGISTRY\\\\User\\\\";
    // Only the first line with this start decides. kUsers holds the backslashes doubled, as the
    // header writes them; an empty name, .Default, or a path going on past the name gives "".
    for (const auto& line : header) {
        if (!line.starts_with(kRelativeTo)) continue;
        std::string_view path = std::string_view(line).substr(kRelativeTo.size());
        if (!detail::EqualNoCase(path.substr(0, kUsers.size()), kUsers)) return {};
        std::string_view sid = path.substr(kUsers.size());
        if (sid.empty() || sid.find('\\') != std::string_view::npos || detail::EqualNoCase(sid, ".Default"))
            return {};
        return std::string(sid);
    }
    return {};
}

// The whole text must be a number in the given base that fits in 32 bits.
bool ParseUnsigned(const std::string& text, int base, DWORD& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    out = static_cast<DWORD>(v);
    return true;
}

// "5.0" or "4.10.2222": exactly `count` numbers separated by dots.
std::optional<std::vector<DWORD>> ParseDotted(const std::string& text, size_t count) {
    // Every piece but the last must end at a dot and the last must not: "4.10.2222" with count 3
    // gives 4, 10, 2222, while "5.0" with count 3, "5.0.1" with count 2 and the empty piece of
    // "5." fail.
    std::vector<DWORD> numbers;
    size_t pos = 0;
    while (numbers.size() < count) {
        size_t dot = text.find('.', pos);
        bool last = numbers.size() + 1 == count;
        if (last != (dot == std::string::npos)) return std::nullopt;
        DWORD n = 0;
        if (!ParseUnsigned(text.substr(pos, last ? std::string::npos : dot - pos), 10, n))
            return std::nullopt;
        numbers.push_back(n);
        pos = dot + 1;
    }
    return numbers;
}

// Maps the type names under Wine's Drives key to drive types; any other name gives DRIVE_UNKNOWN,
// and the drive keeps the type its folder gave.
UINT WineDriveType(const std::string& name) {
    static const std::pair<const char*, UINT> kTypes[] = {
        {"hd", DRIVE_FIXED},    {"network", DRIVE_REMOTE},  {"floppy", DRIVE_REMOVABLE},
        {"cdrom", DRIVE_CDROM}, {"ramdisk", DRIVE_RAMDISK},
    };
    for (const auto& [n, t] : kTypes)
        if (detail::EqualNoCase(n, name)) return t;
    return DRIVE_UNKNOWN;
}

// Compares whole path components, not characters: /p/drive_c is inside /p, but /p2 is not.
bool IsInside(const fs::path& target, const fs::path& folder) {
    auto [end, unused] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
    return end == folder.end();
}

// A folder name for the prefix's state: readable, and apart from any other prefix of the same name.
std::string StateFolderName(const fs::path& prefix) {
    // The hash covers the whole canonical path, so two prefixes with the same folder name in
    // different places get different state folders.
    uint64_t hash = 14695981039346656037ull; // FNV-1a: the same name on every run and build
    for (unsigned char c : prefix.string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    std::string name = prefix.filename().string();
    // Leading dots are dropped and anything but letters, digits, '-', '_' and '.' becomes '_':
    // /home/u/.wine gives "wine-" followed by the hash's 16 hex digits.
    name.erase(0, name.find_first_not_of('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(hash));
    return (name.empty() ? "prefix" : name) + suffix;
}

bool ReadDrives(const fs::path& prefix, const PrefixRegistry& reg, const WinePrefixOptions& options,
                Machine& m, std::string& error) {
    std::error_code ec;
    // directory_iterator reports errors through ec, which ends the loop; ec is checked after it.
    for (const auto& entry : fs::directory_iterator(prefix / "dosdevices", ec)) {
        // Drives are "c:" and the like; "c::" names the device under a drive, "com1" a port.
        const std::string name = entry.path().filename().string();
        if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
            continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        std::error_code linkError;
        // canonical follows the link, so the drive's host root is the real folder and IsInside
        // compares it with the canonical prefix.
        fs::path target = fs::canonical(entry.path(), linkError);
        if (linkError || !fs::is_directory(target, linkError)) continue; // a broken link is no drive
        // A drive outside the prefix is the user's own files (z: is the whole host): never walked as a
        // fixed drive unless the prefix's settings or the caller say so.
        UINT type = IsInside(target, prefix) ? DRIVE_FIXED : DRIVE_REMOTE;
        // The registry is looked up by the entry's own name, such as "c:", and a type Wine knows
        // overrides the one guessed from the folder.
        if (auto wine = reg.String(reg.machine, kWineDrivesKey, name))
            if (UINT set = WineDriveType(*wine); set != DRIVE_UNKNOWN) type = set;
        m.drives[letter] = Drive{type, target.string()};
    }
    if (ec) {
        error = (prefix / "dosdevices").string() + ": " + ec.message() + "; is this a Wine prefix?";
        return false;
    }
    // The caller's types come last and override both; naming a letter the prefix has no drive for
    // is an error, not ignored.
    for (const auto& [letter, type] : options.driveTypes) {
        auto drive = m.drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
        if (drive == m.drives.end()) {
            error = prefix.string() + ": has no drive " + std::string(1, letter) + ": to set the type of";
            return false;
        }
        drive->second.type = type;
    }
    return true;
}

} // namespace

bool LoadWinePrefix(const std::string& prefixPath, const WinePrefixOptions& options, Machine& machine,
                    std::string& error, std::vector<std::string>* warnings) {
    std::error_code ec;
    // canonical both fails for a path that does not exist and gives the single spelling that the
    // state folder's hash and IsInside depend on.
    const fs::path prefix = fs::canonical(prefixPath, ec);
    if (ec || !fs::is_directory(prefix / "dosdevices", ec)) {
        error = prefixPath + ": not a Wine prefix (it has no dosdevices folder)";
        return false;
    }
    fs::path data =
        options.dataFolder.empty() ? fs::path(detail::DefaultDataFolder()) : fs::path(options.dataFolder);
    if (data.empty()) {
        error = "no data folder for the prefix's overlay: neither XDG_DATA_HOME nor HOME is set";
        return false;
    }
    // State per prefix: the overlays of its hives and the folder that becomes veyra's drive, made
    // now so that the drive exists.
    const fs::path state = fs::absolute(data) / "wine" / StateFolderName(prefix);
    fs::create_directories(state / "drive", ec);
    if (ec) {
        error = (state / "drive").string() + ": cannot be made: " + ec.message();
        return false;
    }

    Machine m;
    m.winePrefix = prefix.string();
    m.machineHive = (prefix / "system.reg").string();
    m.userHive = (prefix / "user.reg").string();
    m.machineHiveOverlay = (state / "system.reg").string();
    m.userHiveOverlay = (state / "user.reg").string();
    // The default user's hive and its overlay are only named here; neither is read while loading.
    m.defaultUserHive = (prefix / "userdef.reg").string();
    m.defaultUserHiveOverlay = (state / "userdef.reg").string();
    PrefixRegistry reg;
    std::vector<std::string> machineHeader, userHeader;
    // system.reg must exist and user.reg need not; both are read under their overlays, so the
    // facts below include what the overlays changed.
    if (!ReadTree(m.machineHive, m.machineHiveOverlay, true, reg.machine, machineHeader, error) ||
        !ReadTree(m.userHive, m.userHiveOverlay, false, reg.user, userHeader, error))
        return false;
    m.userSid = UserSid(userHeader);
    // Drive types come from the machine tree, so the drives are read after the hives.
    if (!ReadDrives(prefix, reg, options, m, error)) return false;

    std::vector<std::string> unsaid; // what the registry does not say, for the one warning
    // Locales are hex text: "00000409" gives 0x409. A value that is missing, not hex or unknown to
    // the platform leaves out at the default machine's value and is noted for the warning.
    auto locale = [&](const std::optional<std::string>& text, const char* what, LCID& out) {
        DWORD lcid = 0;
        if (!text || !ParseUnsigned(*text, 16, lcid)) {
            unsaid.push_back(std::string("the ") + what);
        } else if (!detail::FindLocale(lcid)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(lcid));
            unsaid.push_back(std::string("the ") + what + " (" + hex + " is not one the platform knows)");
        } else {
            out = lcid;
        }
    };
    locale(reg.String(reg.user, kUserLocaleKey, "Locale"), "user locale", m.userLocale);
    // The system locale tries the Language key's Default, then its InstallLanguage, then the
    // Locale key's default value.
    auto systemLocale = reg.String(reg.machine, kSystemLanguageKey, "Default");
    if (!systemLocale) systemLocale = reg.String(reg.machine, kSystemLanguageKey, "InstallLanguage");
    if (!systemLocale) systemLocale = reg.String(reg.machine, kSystemLocaleKey, "");
    locale(systemLocale, "system locale", m.systemLocale);
    // Strings read from here on are converted in the ANSI code page these locales give.
    reg.codePage = detail::AnsiCodePageOf(m);

    // The NT family's version, with Windows 10's numbers over its CurrentVersion; else the 95 family's.
    auto ntVersion = reg.String(reg.machine, kNtVersionKey, "CurrentVersion");
    auto ntMajor = reg.Dword(reg.machine, kNtVersionKey, "CurrentMajorVersionNumber");
    auto ntMinor = reg.Dword(reg.machine, kNtVersionKey, "CurrentMinorVersionNumber");
    // The CurrentVersion string or the major DWORD marks an NT-family prefix. Both DWORDs together
    // win over the string: "6.3" with 10 and 0 gives 10.0; with only the major DWORD, the string's
    // numbers are used.
    if (ntVersion || ntMajor) {
        m.platformId = VER_PLATFORM_WIN32_NT;
        auto numbers = ntVersion ? ParseDotted(*ntVersion, 2) : std::nullopt;
        if (ntMajor && ntMinor) {
            m.majorVersion = *ntMajor;
            m.minorVersion = *ntMinor;
        } else if (numbers) {
            m.majorVersion = (*numbers)[0];
            m.minorVersion = (*numbers)[1];
        } else {
            unsaid.push_back(std::string("the version number (") + kNtVersionKey + " CurrentVersion)");
        }
        auto build = reg.String(reg.machine, kNtVersionKey, "CurrentBuildNumber");
        if (!build || !ParseUnsigned(*build, 10, m.buildNumber))
            unsaid.push_back(std::string("the build number (") + kNtVersionKey + " CurrentBuildNumber)");
        m.csdVersion = reg.String(reg.machine, kNtVersionKey, "CSDVersion").value_or("");
    } else if (auto version = reg.String(reg.machine, kVersionKey9x, "VersionNumber")) {
        // The 95 family keeps all three numbers in one string: "4.10.2222" gives major 4, minor 10
        // and build 2222.
        m.platformId = VER_PLATFORM_WIN32_WINDOWS;
        if (auto numbers = ParseDotted(*version, 3)) {
            m.majorVersion = (*numbers)[0];
            m.minorVersion = (*numbers)[1];
            m.buildNumber = (*numbers)[2];
        } else {
            unsaid.push_back(std::string("the version number (") + kVersionKey9x + " VersionNumber)");
        }
        m.csdVersion = reg.String(reg.machine, kVersionKey9x, "SubVersionNumber").value_or("");
    } else {
        unsaid.push_back(std::string("the Windows version (") + kNtVersionKey + " or " + kVersionKey9x + ")");
    }

    // Without SystemRoot under either key, the default machine's Windows folder stays and is
    // noted.
    auto windows = reg.String(reg.machine, kNtVersionKey, "SystemRoot");
    if (!windows) windows = reg.String(reg.machine, kVersionKey9x, "SystemRoot");
    if (windows)
        m.windowsDirectory = *windows;
    else
        unsaid.push_back(std::string("the Windows folder (") + kNtVersionKey + " SystemRoot)");
    const detail::EnvironmentSources sources{reg.Values(reg.machine, detail::kSystemEnvironmentKey),
                                             reg.Values(reg.user, detail::kVolatileEnvironmentKey),
                                             reg.Values(reg.user, detail::kUserEnvironmentKey)};
    // winsysdir when the system environment holds it, else a folder under the Windows one:
    // "C:\windows" gives "C:\windows\system32" on NT and "C:\windows\system" otherwise.
    if (auto system = reg.String(reg.machine, detail::kSystemEnvironmentKey, "winsysdir"))
        m.systemDirectory = *system;
    else
        m.systemDirectory =
            m.windowsDirectory + (m.platformId == VER_PLATFORM_WIN32_NT ? "\\system32" : "\\system");

    // The user's profile as the logon gives it, else the one profile the machine lists.
    if (auto profile = reg.String(reg.user, detail::kVolatileEnvironmentKey, "USERPROFILE")) {
        // The volatile environment's USERPROFILE is taken as it is, without expansion.
        m.userProfile = *profile;
    } else if (const RegKey* list = KeyAt(reg.machine, kProfileListKey); list && list->subkeys.size() == 1) {
        // Only a list of exactly one profile is used, and with none or several the default
        // machine's profile stays; its subkey's name is converted back to text to form the key
        // path.
        const std::string sub = std::string(kProfileListKey) + "\\" +
                                detail::Utf16ToCodePage(reg.codePage, list->subkeys[0]->name);
        // ProfileImagePath may hold %variables%, expanded with the registry environment built from
        // what m holds so far.
        if (auto image = reg.String(reg.machine, sub, "ProfileImagePath"))
            m.userProfile = detail::MakeRegistryEnvironment(m, sources).Expand(*image);
    }

    // GetTempPath's own order: TMP, TEMP, the user's profile, the Windows folder.
    const detail::Environment env = detail::MakeRegistryEnvironment(m, sources);
    const std::string* temp = env.Find("TMP");
    if (!temp || temp->empty()) temp = env.Find("TEMP");
    if (!temp || temp->empty()) temp = env.Find("USERPROFILE");
    m.tempPath = temp && !temp->empty() ? *temp : m.windowsDirectory;
    if (m.tempPath.back() != '\\') m.tempPath += '\\';

    char letter = 0;
    // The highest free letter from V: downward: with C:, D: and Z: taken, veyra's drive is V:.
    for (char c = kDataDriveHighest; c >= kDataDriveLowest && !letter; --c)
        if (!m.drives.count(c)) letter = c;
    if (!letter) {
        error = prefix.string() + ": every drive letter from D: to V: is taken; veyra needs one of its own";
        return false;
    }
    // veyra's drive: its data and the libraries it registers, never walked by a scan of fixed drives.
    m.drives[letter] = Drive{DRIVE_REMOTE, (state / "drive").string()};
    // For a prefix machine, MakeDefaultFolders writes on this drive only.
    m.dataDrive = letter;
    // The process runs from the root of veyra's drive: with V: the module is "V:\veyra.exe" and
    // the current directory "V:\".
    m.moduleFileName = std::string(1, letter) + ":\\veyra.exe";
    m.currentDirectory = std::string(1, letter) + ":\\";

    // Everything missing goes into a single warning; it never fails the load, and without a
    // warnings list it is dropped.
    if (!unsaid.empty() && warnings) {
        std::string text = prefix.string() + ": the registry does not give ";
        for (size_t i = 0; i < unsaid.size(); ++i)
            text += (i ? ", " : "") + unsaid[i];
        warnings->push_back(text + "; the default machine's are used");
    }
    // machine is written only here on success; every earlier return leaves it as it was.
    machine = std::move(m);
    return true;
}

} // namespace veyra::platform
