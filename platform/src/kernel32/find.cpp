// Folder searches: a snapshot of the folder's names taken when the search starts, matched against
// the pattern by long and by short name, the way Windows matches both.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel32/files.h"
#include "kernel32/handles.h"
#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "platform/find_ex.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

constexpr DWORD kReparseTagSymlink = 0xA000000C;

// One entry of a listing: its host and Windows names as places in the search's text, and the type the
// listing gave.
struct FindEntry {
    uint32_t host, hostLength;
    uint32_t name, nameLength;
    uint32_t folded; // the name folded to upper case, of the name's length: the order compares these
    uint32_t shortName, shortLength;
    unsigned char type = DT_UNKNOWN;
};

// A snapshot of a folder's names. A folder of tens of thousands of entries is common on a real PC,
// so the names live in one text and the entries are small; the memory of a closed search is kept for
// the next, since on a virtual machine fresh memory costs a fault per page.
struct Search : Object {
    ~Search() override;
    bool ClosableByCloseHandle() const override { return false; }
    std::string folder; // host path
    std::string text;   // every name of the entries
    std::vector<FindEntry> entries;
    size_t next = 0;
    bool namesOnly = false;

    std::string_view Host(const FindEntry& e) const {
        return std::string_view(text).substr(e.host, e.hostLength);
    }
    std::string_view Name(const FindEntry& e) const {
        return std::string_view(text).substr(e.name, e.nameLength);
    }
    std::string_view Short(const FindEntry& e) const {
        return std::string_view(text).substr(e.shortName, e.shortLength);
    }
    uint32_t Add(std::string_view name) {
        const uint32_t at = static_cast<uint32_t>(text.size());
        text.append(name);
        return at;
    }
};

// Buffers of ended searches, for the next ones.
veyra::platform::Mutex g_poolMutex;
std::vector<std::pair<std::string, std::vector<FindEntry>>> g_pool GUARDED_BY(g_poolMutex);
constexpr size_t kPooled = 4;

void TakeBuffers(Search& search) {
    veyra::platform::MutexLock lock(g_poolMutex);
    if (g_pool.empty()) return;
    search.text = std::move(g_pool.back().first);
    search.entries = std::move(g_pool.back().second);
    g_pool.pop_back();
    search.text.clear();
    search.entries.clear();
}

Search::~Search() {
    veyra::platform::MutexLock lock(g_poolMutex);
    if (g_pool.size() < kPooled) g_pool.emplace_back(std::move(text), std::move(entries));
}

std::string HostPathOf(const Search& search, const FindEntry& entry) {
    const std::string_view host = search.Host(entry);
    return host == "."    ? search.folder
           : host == ".." ? search.folder + "/.."
                          : search.folder + "/" + std::string(host);
}

// Names and the folder flag only, from what the listing already said: no call per file unless the
// listing left the type open or the entry is a link.
void FillNamesOnly(const Search& search, const FindEntry& entry, WIN32_FIND_DATAA& data) {
    std::memset(&data, 0, offsetof(WIN32_FIND_DATAA, cFileName));
    unsigned char type = entry.type;
    struct stat st;
    if (type == DT_UNKNOWN && ::lstat(HostPathOf(search, entry).c_str(), &st) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    if (type == DT_DIR) {
        // A walk leaves hidden and temporary folders out: the two bits cost one read per folder, and
        // folders are few beside files.
        data.dwFileAttributes =
            FILE_ATTRIBUTE_DIRECTORY | (StoredAttributes(HostPathOf(search, entry)) &
                                        (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY));
    } else if (type == DT_LNK) {
        bool folder = ::stat(HostPathOf(search, entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        data.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
        data.dwReserved0 = kReparseTagSymlink;
    } else {
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    const std::string_view name = search.Name(entry);
    size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
    std::memcpy(data.cFileName, name.data(), n);
    data.cFileName[n] = '\0';
    data.cAlternateFileName[0] = '\0';
}

void FillFindData(const Search& search, const FindEntry& entry, WIN32_FIND_DATAA& data) {
    if (search.namesOnly) return FillNamesOnly(search, entry, data);
    std::memset(&data, 0, sizeof data);
    std::string host = HostPathOf(search, entry);
    struct statx sx;
    struct stat st;
    bool isLink = ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (::stat(host.c_str(), &st) == 0) {
        data.dwFileAttributes = AttributesOf(host, st);
        if (::statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
            auto ft = [](const struct statx_timestamp& t) {
                return FileTimeFromTimespec(
                    timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
            };
            data.ftCreationTime = ft((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
            data.ftLastAccessTime = ft(sx.stx_atime);
            data.ftLastWriteTime = ft(sx.stx_mtime);
        }
        if (!S_ISDIR(st.st_mode)) {
            data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
            data.nFileSizeLow = static_cast<DWORD>(st.st_size);
        }
    } else {
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL; // a dangling link
    }
    if (isLink) {
        // A linked folder is reported as a reparse point so that a walk can keep out of cycles.
        data.dwFileAttributes =
            (data.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
        data.dwReserved0 = kReparseTagSymlink;
    }
    const std::string_view name = search.Name(entry), alternate = search.Short(entry);
    std::memcpy(data.cFileName, name.data(), std::min(name.size(), static_cast<size_t>(MAX_PATH - 1)));
    std::memcpy(data.cAlternateFileName, alternate.data(),
                std::min(alternate.size(), sizeof data.cAlternateFileName - 1));
}

bool NextMatch(Search& search, LPWIN32_FIND_DATAA data) {
    if (search.next >= search.entries.size()) return false;
    FillFindData(search, search.entries[search.next++], *data);
    return true;
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

HANDLE WINAPI FindFirstFileExA(LPCSTR fileName, FINDEX_INFO_LEVELS level, LPVOID findData,
                               FINDEX_SEARCH_OPS op, LPVOID filter, DWORD flags) {
    if (!fileName || !findData || filter || level >= FindExInfoMaxInfoLevel ||
        op >= FindExSearchLimitToDevices ||
        (flags & ~(FIND_FIRST_EX_CASE_SENSITIVE | FIND_FIRST_EX_LARGE_FETCH | FIND_FIRST_EX_NAMES_ONLY)))
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // The pattern is the last component as written: normalising it would drop the dot of "*.".
    std::string_view path(fileName);
    size_t sep = path.rfind('\\');
    std::string_view folderPart, pattern;
    if (sep != std::string_view::npos) {
        folderPart = path.substr(0, sep + 1);
        pattern = path.substr(sep + 1);
    } else if (path.size() >= 2 && path[1] == ':') {
        folderPart = path.substr(0, 2);
        pattern = path.substr(2);
    } else {
        folderPart = ".";
        pattern = path;
    }
    const std::string folder(folderPart);
    if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (pattern.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, INVALID_HANDLE_VALUE);
    ResolvedPath r;
    DWORD error = 0;
    if (!Resolve(folder.c_str(), r, error)) return Fail(error, INVALID_HANDLE_VALUE);
    if (!r.exists || !r.isDirectory) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);

    DIR* dir = ::opendir(r.host.c_str());
    if (!dir) return Fail(Win32ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
    auto search = std::make_shared<Search>();
    TakeBuffers(*search);
    search->folder = r.host;
    search->namesOnly = (flags & FIND_FIRST_EX_NAMES_ONLY) != 0;
    std::string windows;
    while (dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const std::string_view host(e->d_name);
        // Most names are plain ASCII and read the same on both sides: they are neither converted nor
        // kept twice.
        const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return (c & 0x80) == 0; });
        if (!ascii) windows = HostNameToWindows(host);
        const std::string_view name = ascii ? host : std::string_view(windows);
        if (name.size() >= MAX_PATH) continue; // no Windows program could name it
        FindEntry entry;
        entry.host = search->Add(host);
        entry.hostLength = static_cast<uint32_t>(host.size());
        entry.name = ascii ? entry.host : search->Add(name);
        entry.nameLength = static_cast<uint32_t>(name.size());
        entry.shortName = entry.shortLength = 0;
        entry.type = e->d_type;
        entry.folded = static_cast<uint32_t>(search->text.size());
        for (char c : name)
            search->text.push_back(static_cast<char>(FoldCase(static_cast<unsigned char>(c))));
        search->entries.push_back(entry);
    }
    ::closedir(dir);
    std::vector<FindEntry>& all = search->entries;
    // Short names are made only when they are shown or could match where the long name does not.
    const bool matchesAll = pattern == "*" || pattern == "*.*";
    std::vector<std::string> shorts;
    if (level == FindExInfoStandard || !matchesAll) {
        std::vector<std::string> names;
        names.reserve(all.size());
        for (const auto& e : all)
            names.emplace_back(search->Name(e));
        shorts = AssignShortNames(names);
    }
    bool caseSensitive = (flags & FIND_FIRST_EX_CASE_SENSITIVE) != 0;
    auto matches = [&](std::string_view name) {
        if (caseSensitive && !HasWildcards(pattern)) return name == pattern;
        return MatchPattern(pattern, name);
    };
    size_t kept = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string_view shortName = shorts.empty() ? std::string_view() : std::string_view(shorts[i]);
        if (!matchesAll && !matches(search->Name(all[i])) && (shortName.empty() || !matches(shortName)))
            continue;
        FindEntry entry = all[i];
        if (level == FindExInfoStandard && !shortName.empty()) {
            entry.shortName = search->Add(shortName);
            entry.shortLength = static_cast<uint32_t>(shortName.size());
        }
        all[kept++] = entry;
    }
    all.resize(kept);
    // The order of an NTFS folder: by name without regard to case.
    const Search& names = *search;
    std::sort(all.begin(), all.end(), [&names](const FindEntry& a, const FindEntry& b) {
        const int order = std::memcmp(names.text.data() + a.folded, names.text.data() + b.folded,
                                      std::min(a.nameLength, b.nameLength));
        return order != 0 ? order < 0 : a.nameLength < b.nameLength;
    });
    // "." and ".." come first, as in any folder but a drive's root.
    if (!r.isDriveRoot) {
        std::vector<FindEntry> dots;
        for (const char* name : {".", ".."}) {
            if (!matches(name)) continue;
            FindEntry entry;
            entry.host = entry.name = search->Add(name);
            entry.hostLength = entry.nameLength = static_cast<uint32_t>(std::strlen(name));
            entry.folded = entry.name;
            entry.shortName = entry.shortLength = 0;
            entry.type = DT_DIR;
            dots.push_back(entry);
        }
        all.insert(all.begin(), dots.begin(), dots.end());
    }
    if (search->entries.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    NextMatch(*search, static_cast<LPWIN32_FIND_DATAA>(findData));
    SetLastError(ERROR_SUCCESS);
    return AddHandle(search);
}

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    return FindFirstFileExA(fileName, FindExInfoStandard, findData, FindExSearchNameMatch, nullptr, 0);
}

BOOL WINAPI FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA findData) {
    auto search = LookupHandleAs<Search>(handle);
    if (!search) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!findData) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!NextMatch(*search, findData)) return Fail(ERROR_NO_MORE_FILES, FALSE);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle) {
    if (!LookupHandleAs<Search>(handle)) return Fail(ERROR_INVALID_HANDLE, FALSE);
    RemoveHandle(handle);
    return TRUE;
}

} // extern "C"
