// Windows paths on the host: normalising, the drive map, case-insensitive and short-name lookup,
// wildcard matching, and the current directories.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "machine/current.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

veyra::platform::Mutex g_cwdMutex;
std::string g_currentDirectory GUARDED_BY(g_cwdMutex) = "C:\\";
// The last directory set on each other drive.
std::map<char, std::string> g_driveDirectories GUARDED_BY(g_cwdMutex);

constexpr char kStar = '*';
constexpr char kDosStar = '<';
constexpr char kDosQm = '>';
constexpr char kDosDot = '"';

bool IsShortNameChar(unsigned char c) {
    if (c >= 0x80 || std::isalnum(c)) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool IsInvalidNameChar(unsigned char c) {
    return c < 0x20 || std::strchr("<>:\"/|?*", c) != nullptr;
}

char Upper(char c) {
    return static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
}

// Win32 rewrites a find pattern into the matching language of the file system.
std::string TranslatePattern(std::string_view pattern) {
    if (pattern == "*.*") return "*";
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '?')
            out.push_back(kDosQm);
        else if (c == '.' && (next == '?' || next == '*' || next == '\0'))
            out.push_back(kDosDot);
        else if (c == '*' && next == '.')
            out.push_back(kDosStar);
        else
            out.push_back(c);
    }
    return out;
}

struct Matcher {
    std::string_view p, n;
    size_t lastDot;
    std::vector<signed char> memo;

    bool At(size_t pi, size_t ni) {
        signed char& m = memo[pi * (n.size() + 1) + ni];
        if (m < 0) m = Compute(pi, ni) ? 1 : 0;
        return m == 1;
    }
    bool Compute(size_t pi, size_t ni) {
        if (pi == p.size()) return ni == n.size();
        bool more = ni < n.size();
        switch (p[pi]) {
        case kStar:
            return At(pi + 1, ni) || (more && At(pi, ni + 1));
        case kDosStar:
            return At(pi + 1, ni) || (more && ni != lastDot && At(pi, ni + 1));
        case kDosQm:
            if (more && n[ni] != '.') return At(pi + 1, ni + 1);
            while (pi < p.size() && p[pi] == kDosQm)
                ++pi;
            return At(pi, ni);
        case kDosDot:
            if (!more) return At(pi + 1, ni);
            return n[ni] == '.' && At(pi + 1, ni + 1);
        default:
            return more && Upper(n[ni]) == Upper(p[pi]) && At(pi + 1, ni + 1);
        }
    }
};

// ---- folded-name indexes ----
//
// A look-up that misses a name's own spelling needs the folder's names without regard to case.
// Reading the whole folder for each such look-up made a folder of n new files cost n^2; instead each
// folder keeps an index of its folded names while it is unchanged (the same inode, size, modification
// and change times), and the platform notes the names it adds and removes itself, having checked just
// before its change that the index was current. Another program's change is seen through the folder's
// times: on a host whose file system stamps a change after a look at the folder with a finer time than
// the last look saw, at once; on one with coarse times only, a name added in the same clock tick as the
// index's last check can be missed by a look-up in another case until the folder changes again. Its own
// spelling always finds it, and so does a change that falls between the platform's check and its own
// change only in that window of a few system calls.

struct FolderIndex {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    uint64_t lastUse = 0;
    std::unordered_map<std::string, std::string> windowsOf; // host name to Windows name
    std::unordered_map<std::string, std::string> byFolded;  // folded Windows name to a host name
    // Names that fold alike (the host tells case apart): removing one must find the other.
    size_t foldedTwins = 0;
    std::unordered_map<std::string, std::string> byShortName; // folded short name to host name
    bool shortNamesMade = false;
};

// Folders a program fills are few at a time; the least recently used index goes first, so that a
// large folder whose subfolders are being filled one by one keeps its own.
constexpr size_t kMaxIndexedFolders = 64;

veyra::platform::Mutex g_indexMutex;
uint64_t g_indexUses GUARDED_BY(g_indexMutex) = 0;

// Never destroyed: the registry's last flush at exit may still make a file and note its name.
std::unordered_map<std::string, FolderIndex>& FolderIndexes() REQUIRES(g_indexMutex) {
    static auto* indexes = new std::unordered_map<std::string, FolderIndex>;
    return *indexes;
}

std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = Upper(c);
    return out;
}

bool SameFolder(const FolderIndex& index, const struct stat& st) {
    return index.device == st.st_dev && index.inode == st.st_ino && index.size == st.st_size &&
           index.modified.tv_sec == st.st_mtim.tv_sec && index.modified.tv_nsec == st.st_mtim.tv_nsec &&
           index.changed.tv_sec == st.st_ctim.tv_sec && index.changed.tv_nsec == st.st_ctim.tv_nsec;
}

void Stamp(FolderIndex& index, const struct stat& st) {
    index.device = st.st_dev;
    index.inode = st.st_ino;
    index.size = st.st_size;
    index.modified = st.st_mtim;
    index.changed = st.st_ctim;
}

void AddName(FolderIndex& index, const std::string& hostName) {
    auto [entry, added] = index.windowsOf.try_emplace(hostName);
    if (!added) return;
    entry->second = HostNameToWindows(hostName);
    if (!index.byFolded.try_emplace(Folded(entry->second), hostName).second) ++index.foldedTwins;
    index.shortNamesMade = false;
}

void RemoveName(FolderIndex& index, const std::string& hostName) {
    auto entry = index.windowsOf.find(hostName);
    if (entry == index.windowsOf.end()) return;
    const std::string folded = Folded(entry->second);
    index.windowsOf.erase(entry);
    index.shortNamesMade = false;
    auto it = index.byFolded.find(folded);
    if (it == index.byFolded.end() || it->second != hostName) {
        if (index.foldedTwins) --index.foldedTwins;
        return;
    }
    index.byFolded.erase(it);
    if (!index.foldedTwins) return;
    for (const auto& [host, windows] : index.windowsOf)
        if (Folded(windows) == folded) {
            index.byFolded.emplace(folded, host);
            --index.foldedTwins;
            return;
        }
}

void EvictLeastUsed(std::unordered_map<std::string, FolderIndex>& indexes) REQUIRES(g_indexMutex) {
    auto oldest = indexes.begin();
    for (auto it = indexes.begin(); it != indexes.end(); ++it)
        if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    if (oldest != indexes.end()) indexes.erase(oldest);
}

// The index of a folder as it is now, listed again when it changed; null when it cannot be read.
FolderIndex* IndexOf(const std::string& folder) REQUIRES(g_indexMutex) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto& indexes = FolderIndexes();
    auto it = indexes.find(folder);
    if (it != indexes.end() && SameFolder(it->second, st)) {
        it->second.lastUse = ++g_indexUses;
        return &it->second;
    }
    // Listed with the bare system calls into one buffer: most folders listed here are small, and the
    // stream of opendir would cost an allocation and a query of the folder each time.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return nullptr;
    if (it == indexes.end()) {
        if (indexes.size() >= kMaxIndexedFolders) EvictLeastUsed(indexes);
        it = indexes.try_emplace(folder).first;
    }
    FolderIndex& index = it->second;
    index = FolderIndex{};
    Stamp(index, st);
    index.lastUse = ++g_indexUses;
    static char buffer[32768]; // under g_indexMutex
    for (;;) {
        ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) {
                ::close(dir);
                indexes.erase(it);
                return nullptr;
            }
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            AddName(index, e->d_name);
        }
    }
    ::close(dir);
    return &index;
}

// Whether `folder` has an entry that `name` names without regard to case or by its short name, and
// its host name; kNoFolder when the folder cannot be read.
enum class Lookup { kNoFolder, kMissing, kFound };

Lookup FindInFolder(const std::string& folder, std::string_view name, std::string& hostName) {
    veyra::platform::MutexLock lock(g_indexMutex);
    FolderIndex* index = IndexOf(folder);
    if (!index) return Lookup::kNoFolder;
    std::string folded = Folded(name);
    if (auto it = index->byFolded.find(folded); it != index->byFolded.end()) {
        hostName = it->second;
        return Lookup::kFound;
    }
    if (name.find('~') == std::string_view::npos || !IsValidShortName(name)) return Lookup::kMissing;
    if (!index->shortNamesMade) {
        index->byShortName.clear();
        std::vector<std::string> hosts, names;
        hosts.reserve(index->windowsOf.size());
        names.reserve(index->windowsOf.size());
        for (const auto& [host, windows] : index->windowsOf) {
            hosts.push_back(host);
            names.push_back(windows);
        }
        auto shorts = AssignShortNames(names);
        for (size_t i = 0; i < shorts.size(); ++i)
            if (!shorts[i].empty()) index->byShortName.try_emplace(Folded(shorts[i]), hosts[i]);
        index->shortNamesMade = true;
    }
    auto it = index->byShortName.find(folded);
    if (it == index->byShortName.end()) return Lookup::kMissing;
    hostName = it->second;
    return Lookup::kFound;
}

void SplitHostPath(const std::string& hostPath, std::string& folder, std::string& name) {
    size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return;
    folder = hostPath.substr(0, slash);
    name = hostPath.substr(slash + 1);
}

} // namespace

FolderChange::FolderChange(const std::string& hostPath) {
    SplitHostPath(hostPath, m_folder, m_name);
    if (m_folder.empty()) return;
    veyra::platform::MutexLock lock(g_indexMutex);
    auto& indexes = FolderIndexes();
    auto it = indexes.find(m_folder);
    if (it == indexes.end()) return;
    // Changed since its last check by someone else: the note must not make it look current.
    struct stat st;
    if (::stat(m_folder.c_str(), &st) != 0 || !SameFolder(it->second, st)) {
        indexes.erase(it);
        return;
    }
    m_current = true;
}

void FolderChange::AddedFolder() {
    Added();
    // A folder just made is empty: its first look-up need not list it.
    const std::string folder = m_folder + "/" + m_name;
    struct stat st;
    veyra::platform::MutexLock lock(g_indexMutex);
    if (::stat(folder.c_str(), &st) != 0) return;
    auto& indexes = FolderIndexes();
    if (!indexes.count(folder) && indexes.size() >= kMaxIndexedFolders) EvictLeastUsed(indexes);
    FolderIndex& index = indexes[folder];
    index = FolderIndex{};
    Stamp(index, st);
    index.lastUse = ++g_indexUses;
}

void FolderChange::Done(bool added) {
    if (!m_current) return;
    m_current = false;
    veyra::platform::MutexLock lock(g_indexMutex);
    auto& indexes = FolderIndexes();
    if (!added) indexes.erase(m_folder + "/" + m_name); // a removed folder's own index
    auto it = indexes.find(m_folder);
    if (it == indexes.end()) return;
    struct stat st;
    if (::stat(m_folder.c_str(), &st) != 0) {
        indexes.erase(it);
        return;
    }
    if (added)
        AddName(it->second, m_name);
    else
        RemoveName(it->second, m_name);
    Stamp(it->second, st);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool HasWildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

bool MatchPattern(std::string_view pattern, std::string_view name) {
    std::string translated = TranslatePattern(pattern);
    size_t dot = name.rfind('.');
    Matcher m{translated, name, dot == std::string_view::npos ? name.size() + 1 : dot, {}};
    m.memo.assign((translated.size() + 1) * (name.size() + 1), -1);
    return m.At(0, 0);
}

bool IsValidShortName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    for (std::string_view part : {base, ext})
        for (char c : part)
            if (!IsShortNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string ShortNameBase(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == 0) dot = std::string_view::npos; // ".profile" has no extension
    auto clean = [](std::string_view part, size_t limit) {
        std::string out;
        for (char c : part) {
            if (out.size() == limit) break;
            if (c == ' ' || c == '.') continue;
            unsigned char u = static_cast<unsigned char>(c);
            out.push_back(IsShortNameChar(u) ? Upper(c) : '_');
        }
        return out;
    };
    std::string base = clean(name.substr(0, dot), 6);
    if (base.empty()) base = "_";
    std::string ext = dot == std::string_view::npos ? std::string() : clean(name.substr(dot + 1), 3);
    return ext.empty() ? base : base + "." + ext;
}

// Short names are numbered within each group of names that share a base in the order of the long
// names, skipping names that an existing 8.3 name or an earlier generated one already holds. Windows
// numbers by creation order; a host folder has no such order, and the sorted one keeps names stable
// from one listing to the next. As on Windows, the first four of a group keep six characters of the
// base and the rest keep two, followed by four hexadecimal digits drawn from the long name, so that a
// group of thousands of names does not search through thousands of numbers.
std::vector<std::string> AssignShortNames(const std::vector<std::string>& names) {
    constexpr int kNumberedInFull = 4;
    std::vector<std::string> result(names.size());
    std::unordered_set<std::string> used;
    std::vector<size_t> pending;
    for (size_t i = 0; i < names.size(); ++i) {
        if (IsValidShortName(names[i]))
            used.insert(Folded(names[i]));
        else if (names[i] != "." && names[i] != "..")
            pending.push_back(i);
    }
    std::sort(pending.begin(), pending.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    std::unordered_map<std::string, int> groupSize;
    for (size_t i : pending) {
        std::string stem = ShortNameBase(names[i]);
        size_t dot = stem.find('.');
        std::string base = stem.substr(0, dot), ext = dot == std::string::npos ? "" : stem.substr(dot);
        int& members = groupSize[stem];
        ++members;
        if (members > kNumberedInFull) {
            uint32_t hash = 2166136261u;
            for (char c : names[i])
                hash = (hash ^ static_cast<unsigned char>(Upper(c))) * 16777619u;
            char digits[8];
            std::snprintf(digits, sizeof digits, "%04X", (hash ^ (hash >> 16)) & 0xFFFF);
            base = base.substr(0, 2) + digits;
        }
        std::string candidate;
        for (int n = members > kNumberedInFull ? 1 : members;; ++n) {
            std::string tail = "~" + std::to_string(n);
            candidate = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail + ext;
            if (used.insert(candidate).second) break;
        }
        result[i] = candidate;
    }
    return result;
}

std::string HostNameToWindows(std::string_view hostName) {
    std::string ansi;
    HostToAnsi(hostName, ansi);
    return ansi;
}

std::string DriveCurrentDirectory(char drive) {
    veyra::platform::MutexLock lock(g_cwdMutex);
    if (Upper(g_currentDirectory[0]) == drive) return g_currentDirectory;
    auto it = g_driveDirectories.find(drive);
    if (it != g_driveDirectories.end()) return it->second;
    return std::string(1, drive) + ":\\";
}

bool FullWindowsPath(std::string_view path, std::string& full, DWORD& error) {
    if (path.empty()) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        error = ERROR_BAD_PATHNAME; // network and device paths name no drive of the machine
        return false;
    }
    std::string base; // "X:\..." that a relative path continues
    std::string_view rest = path;
    bool hasDrive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (hasDrive) {
        char drive = Upper(path[0]);
        rest = path.substr(2);
        if (!rest.empty() && rest[0] == '\\')
            base = std::string(1, drive) + ":\\";
        else
            base = DriveCurrentDirectory(drive);
    } else if (path[0] == '\\') {
        veyra::platform::MutexLock lock(g_cwdMutex);
        base = g_currentDirectory.substr(0, 3);
    } else {
        veyra::platform::MutexLock lock(g_cwdMutex);
        base = g_currentDirectory;
    }
    std::vector<std::string> parts;
    auto push = [&](std::string_view text) {
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t sep = text.find('\\', pos);
            std::string comp(
                text.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
            pos = sep == std::string_view::npos ? text.size() + 1 : sep + 1;
            if (comp == "..") {
                if (!parts.empty()) parts.pop_back();
                continue;
            }
            // Windows drops trailing dots and blanks of a name; "." is the folder itself.
            while (!comp.empty() && (comp.back() == '.' || comp.back() == ' '))
                comp.pop_back();
            if (!comp.empty()) parts.push_back(std::move(comp));
        }
    };
    push(std::string_view(base).substr(3));
    push(rest);
    full = base.substr(0, 3);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) full += '\\';
        full += parts[i];
    }
    if (!parts.empty() && path.back() == '\\') full += '\\';
    return true;
}

bool Resolve(const char* path, ResolvedPath& out, DWORD& error) {
    if (!path || !*path) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (std::strlen(path) >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    std::string full;
    if (!FullWindowsPath(path, full, error)) return false;
    if (full.size() >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    auto machine = Current();
    auto drive = machine->drives.find(full[0]);
    if (drive == machine->drives.end()) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    out.windows = full;
    out.host = drive->second.hostRoot;
    out.isDriveRoot = full.size() == 3;
    out.exists = true;
    std::string_view rest = std::string_view(full).substr(3);
    if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    if (rest.empty()) {
        struct stat st;
        out.exists = ::stat(out.host.c_str(), &st) == 0;
        out.isDirectory = out.exists && S_ISDIR(st.st_mode);
        out.mode = out.exists ? st.st_mode : 0;
        if (!out.exists) error = ERROR_PATH_NOT_FOUND;
        return out.exists;
    }
    for (char c : rest) {
        if (c != '\\' && IsInvalidNameChar(static_cast<unsigned char>(c))) {
            error = ERROR_INVALID_NAME;
            return false;
        }
    }
    {
        // Most paths are spelled as the host spells them: then one look at the whole path settles
        // every component, each by its exact name, which is the match Windows prefers anyway.
        std::string exact = AnsiToHost(rest);
        for (char& c : exact)
            if (c == '\\') c = '/';
        exact = out.host + "/" + exact;
        struct stat st;
        if (::stat(exact.c_str(), &st) == 0) {
            out.host = std::move(exact);
            out.isDirectory = S_ISDIR(st.st_mode);
            out.mode = st.st_mode;
            return true;
        }
        // A name about to be made: its folder is spelled as the host spells it, so only the last
        // component needs the folder's index, whose look at the folder also shows the folder is there.
        const size_t slash = exact.rfind('/');
        const size_t sep = rest.rfind('\\');
        if (sep != std::string_view::npos) {
            const std::string folder = exact.substr(0, slash);
            const std::string_view last = rest.substr(sep + 1);
            std::string other;
            switch (FindInFolder(folder, last, other)) {
            case Lookup::kMissing:
                out.host = std::move(exact);
                out.exists = false;
                out.isDirectory = false;
                out.mode = 0;
                return true;
            case Lookup::kFound:
                exact = folder + "/" + other;
                if (::stat(exact.c_str(), &st) == 0) {
                    out.host = std::move(exact);
                    out.isDirectory = S_ISDIR(st.st_mode);
                    out.mode = st.st_mode;
                    return true;
                }
                break;
            case Lookup::kNoFolder:
                break;
            }
        }
    }
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t sep = rest.find('\\', pos);
        bool last = sep == std::string_view::npos;
        std::string_view comp = rest.substr(pos, last ? std::string_view::npos : sep - pos);
        pos = last ? rest.size() + 1 : sep + 1;
        for (char c : comp) {
            if (IsInvalidNameChar(static_cast<unsigned char>(c))) {
                error = ERROR_INVALID_NAME;
                return false;
            }
        }
        std::string hostName = AnsiToHost(comp);
        std::string candidate = out.host + "/" + hostName;
        struct stat st;
        bool found = ::stat(candidate.c_str(), &st) == 0;
        if (!found) {
            // Not under its own spelling: look for it without regard to case, then by short name.
            std::string other;
            if (FindInFolder(out.host, comp, other) == Lookup::kFound) {
                candidate = out.host + "/" + other;
                found = ::stat(candidate.c_str(), &st) == 0;
            }
        }
        if (last) {
            out.host = candidate;
            out.exists = found;
            out.isDirectory = found && S_ISDIR(st.st_mode);
            out.mode = found ? st.st_mode : 0;
            return true;
        }
        if (!found || !S_ISDIR(st.st_mode)) {
            error = ERROR_PATH_NOT_FOUND;
            return false;
        }
        out.host = candidate;
    }
    return true;
}

void ResetCurrentDirectories(const Machine& machine) {
    std::string start = machine.currentDirectory;
    if (start.empty()) {
        size_t slash = machine.moduleFileName.rfind('\\');
        start = slash == std::string::npos ? "C:\\" : machine.moduleFileName.substr(0, slash);
    }
    if (start.size() < 3 || start[1] != ':') start = "C:\\";
    start[0] = Upper(start[0]);
    if (start.size() > 3 && start.back() == '\\') start.pop_back();
    veyra::platform::MutexLock lock(g_cwdMutex);
    g_currentDirectory = start;
    g_driveDirectories.clear();
}

DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD size) {
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<DWORD>(text.size());
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    Current(); // the machine's first use sets the current directory
    std::string dir;
    {
        veyra::platform::MutexLock lock(g_cwdMutex);
        dir = g_currentDirectory;
    }
    return CopyOut(dir, buffer, size);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(path, r, error)) return Fail(error, FALSE);
    struct stat st;
    if (!r.exists || ::stat(r.host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY, FALSE);
    std::string dir = r.windows;
    if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
    veyra::platform::MutexLock lock(g_cwdMutex);
    if (Upper(g_currentDirectory[0]) != dir[0])
        g_driveDirectories[Upper(g_currentDirectory[0])] = g_currentDirectory;
    g_currentDirectory = dir;
    return TRUE;
}

DWORD WINAPI GetFullPathNameA(LPCSTR fileName, DWORD size, LPSTR buffer, LPSTR* filePart) {
    if (!fileName) return Fail(ERROR_INVALID_PARAMETER, 0u);
    std::string full;
    DWORD error = 0;
    if (!FullWindowsPath(fileName, full, error)) return Fail(error, 0u);
    DWORD result = CopyOut(full, buffer, size);
    if (filePart && result < size) {
        size_t slash = full.rfind('\\');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    return result;
}

} // extern "C"
