// The registry: the machine, user and default user hives as Wine text files. A hive is read when a key is
// opened and its file changed on disk; changes are kept in memory and the whole hive is written back
// atomically when it is flushed: when its last open handle closes, on RegFlushKey, when the machine
// is replaced and when the process ends. A change made while no handle to its hive is open (through
// a predefined key) is written at once. A hive with an overlay (a Wine prefix's) is only read: what
// the process changed is written to the overlay, as what differs from the hive file.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "advapi32/registry.h"
#include "kernel32/files.h"
#include "kernel32/text.h"
#include "machine/current.h"
#include "machine/hive.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr std::u16string_view kDefaultUser = u".DEFAULT";

// DefaultUser is HKEY_USERS\.DEFAULT when the machine has a hive of its own for it (a Wine prefix's
// userdef.reg); without one, .DEFAULT is the user hive.
enum class HiveId { Machine, User, DefaultUser };

// One version of a hive file. A replacement by rename brings a new inode, so that a rewrite by
// another program within the same clock tick and of the same size is still seen.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct Hive {
    std::string path;        // empty: kept in memory only
    std::string overlayPath; // where changes go when the file at path is only read
    bool loaded = false;
    bool broken = false; // the file cannot be read or parsed: refused until it changes
    bool dirty = false;  // changed in memory since it was read or last written
    std::string error;
    std::optional<FileStamp> stamp; // of the file as read or last written; none when there was none
    std::optional<FileStamp> overlayStamp;
    std::shared_ptr<RegKey> root;
    std::shared_ptr<const RegKey> base; // with an overlay: the tree of the file at path, as read
    std::vector<std::string> header;
    uint64_t generation = 0; // a new number each time root is replaced
    size_t handles = 0;      // open HKEYs naming keys of this hive, kept across a change of machine
};

// The names from a hive's root to a key, each link shared with the keys opened below it: an open
// adds its own names without copying its parent's.
struct KeyPath {
    std::shared_ptr<const KeyPath> parent;
    std::u16string name;
    size_t depth = 0;
};
using KeyPathPtr = std::shared_ptr<const KeyPath>;

KeyPathPtr Below(KeyPathPtr parent, std::u16string name) {
    const size_t depth = parent ? parent->depth + 1 : 1;
    return std::make_shared<const KeyPath>(KeyPath{std::move(parent), std::move(name), depth});
}

std::vector<const std::u16string*> NamesOf(const KeyPathPtr& path) {
    std::vector<const std::u16string*> names(path ? path->depth : 0);
    for (const KeyPath* link = path.get(); link; link = link->parent.get())
        names[link->depth - 1] = &link->name;
    return names;
}

// An open key reaches its node directly. Its path from the hive's root finds the key again once
// the hive was read anew (another program wrote it, or the machine changed).
struct OpenKey {
    HiveId hive = HiveId::Machine;
    bool usersRoot = false; // HKEY_USERS itself, which names no key of a hive
    KeyPathPtr path;
    std::shared_ptr<RegKey> node; // null once the key is gone
    uint64_t generation = 0;      // of the hive's tree that node belongs to
    // The subkey last enumerated through this handle: a search opens it next, by the name it just got.
    size_t lastEnumerated = SIZE_MAX;
};

// Guards the hives (their trees, flags and handle counts), the table of open keys and the counters.
veyra::platform::Mutex g_registryMutex;
Hive g_hives[3] GUARDED_BY(g_registryMutex); // by HiveId
std::unordered_map<uintptr_t, OpenKey> g_openKeys GUARDED_BY(g_registryMutex);
uintptr_t g_nextKey GUARDED_BY(g_registryMutex) = 0x1000;
uint64_t g_nextGeneration GUARDED_BY(g_registryMutex) = 1;
// Counts every change of any key; a key's cached answers hold only while it stays.
uint64_t g_revision GUARDED_BY(g_registryMutex) = 1;

Hive& HiveOf(HiveId id) REQUIRES(g_registryMutex) {
    return g_hives[static_cast<size_t>(id)];
}

uint64_t Now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::vector<std::string> DefaultHeader(HiveId id) {
    return {id == HiveId::Machine ? ";; All keys relative to \\\\Machine"
                                  : ";; All keys relative to \\\\User\\\\.Default",
            "", "#arch=win32"};
}

// Reads one hive file into root; a missing file is an empty tree.
LONG ReadHiveFile(Hive& hive, const std::string& path, const std::optional<FileStamp>& stamp, RegKey& root,
                  std::vector<std::string>& header) {
    if (!stamp) return ERROR_SUCCESS;
    std::string text;
    DWORD error = 0;
    if (!ReadWholeFile(path, text, error)) {
        hive.broken = true;
        hive.error = path + ": cannot be read";
        return ERROR_REGISTRY_IO_FAILED;
    }
    if (!ParseHive(text, root, header, hive.error)) {
        // Never written over: the user's file stays as it is until someone mends it.
        hive.broken = true;
        hive.error = path + ": " + hive.error;
        OutputDebugStringA(("registry hive refused: " + hive.error + "\n").c_str());
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

LONG Load(Hive& hive, HiveId id) REQUIRES(g_registryMutex) {
    hive.root = std::make_shared<RegKey>();
    hive.base.reset();
    hive.header.clear();
    hive.generation = g_nextGeneration++;
    hive.loaded = true;
    hive.broken = false;
    hive.dirty = false;
    hive.stamp = StampOf(hive.path);
    hive.overlayStamp = StampOf(hive.overlayPath);
    LONG status = ReadHiveFile(hive, hive.path, hive.stamp, *hive.root, hive.header);
    if (status == ERROR_SUCCESS && !hive.overlayPath.empty()) {
        // The overlay's own header is kept once it has one; until then the hive file's, whose
        // architecture line tells the reader what the keys describe.
        RegKey overlay;
        std::vector<std::string> overlayHeader;
        status = ReadHiveFile(hive, hive.overlayPath, hive.overlayStamp, overlay, overlayHeader);
        if (status == ERROR_SUCCESS) {
            hive.base = hive.root;
            hive.root = CloneTree(*hive.base);
            ApplyOverlay(*hive.root, overlay);
            if (hive.overlayStamp) hive.header = std::move(overlayHeader);
        }
    }
    if (status != ERROR_SUCCESS) {
        hive.root = std::make_shared<RegKey>();
        hive.base.reset();
        return status;
    }
    if (!hive.stamp && !hive.overlayStamp) hive.header = DefaultHeader(id);
    return ERROR_SUCCESS;
}

// Writes a changed hive whole. A failed write leaves the old file whole; the change stays in memory
// and the hive stays marked changed, so that what this process reads is what it wrote and the next
// flush tries again. The call that asked for the flush reports the failure: no one else could tell
// the caller that its change is not on disk.
LONG Flush(Hive& hive) REQUIRES(g_registryMutex) {
    if (!hive.dirty) return ERROR_SUCCESS;
    if (hive.path.empty()) {
        hive.dirty = false;
        return ERROR_SUCCESS;
    }
    const bool overlaid = !hive.overlayPath.empty();
    std::string text;
    if (overlaid) {
        RegKey overlay;
        if (!DiffOverlay(*hive.base, *hive.root, overlay) && !hive.overlayStamp) {
            hive.dirty = false; // back to the hive file as it is: no overlay to make
            return ERROR_SUCCESS;
        }
        text = WriteHive(overlay, hive.header);
    } else {
        text = WriteHive(*hive.root, hive.header);
    }
    const std::string& target = overlaid ? hive.overlayPath : hive.path;
    DWORD error = 0;
    if (!ReplaceFileAtomically(target, text, error)) {
        OutputDebugStringA(("registry hive not written: " + target + "\n").c_str());
        return ERROR_REGISTRY_IO_FAILED;
    }
    (overlaid ? hive.overlayStamp : hive.stamp) = StampOf(target);
    hive.dirty = false;
    return ERROR_SUCCESS;
}

// After a change: written at once when no handle to the hive is open, else when the last closes.
LONG Changed(Hive& hive) REQUIRES(g_registryMutex) {
    ++g_revision;
    hive.dirty = true;
    return hive.handles == 0 ? Flush(hive) : ERROR_SUCCESS;
}

// The hive, read again when its file changed on disk since it was read or written. Changes not yet
// written keep the hive as it is in memory: the flush then writes it whole over the other program's
// version, the same whole-file rule as any other writer of the file.
LONG Use(HiveId id, Hive*& out) REQUIRES(g_registryMutex) {
    auto machine = Current();
    Hive& hive = HiveOf(id);
    out = &hive;
    if (!MachineError().empty()) return ERROR_BADDB;
    const std::string& path = id == HiveId::Machine ? machine->machineHive
                              : id == HiveId::User  ? machine->userHive
                                                    : machine->defaultUserHive;
    const std::string& overlay = id == HiveId::Machine ? machine->machineHiveOverlay
                                 : id == HiveId::User  ? machine->userHiveOverlay
                                                       : machine->defaultUserHiveOverlay;
    if (hive.path != path || hive.overlayPath != overlay) {
        Flush(hive);
        hive.path = path;
        hive.overlayPath = overlay;
        hive.loaded = false;
    }
    if (hive.loaded && !hive.dirty &&
        (StampOf(path) != hive.stamp || (!overlay.empty() && StampOf(overlay) != hive.overlayStamp)))
        hive.loaded = false;
    if (!hive.loaded) return Load(hive, id);
    return hive.broken ? ERROR_BADDB : ERROR_SUCCESS;
}

bool SplitPath(LPCSTR subKey, std::vector<std::u16string>& parts, LONG& status) {
    if (!subKey) return true;
    if (subKey[0] == '\\') {
        status = ERROR_BAD_PATHNAME;
        return false;
    }
    parts = SplitKeyPath(AnsiToUtf16(subKey));
    for (const auto& comp : parts) {
        if (comp.size() > kMaxKeyNameLength) {
            status = ERROR_INVALID_PARAMETER;
            return false;
        }
    }
    return true;
}

bool IsPredefined(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
           key == HKEY_USERS;
}

// A key a call works on: its hive, its node, and the path that names it from the hive's root.
struct Found {
    HiveId id = HiveId::Machine;
    Hive* hive = nullptr;
    bool usersRoot = false;
    std::shared_ptr<RegKey> node;
    KeyPathPtr path;
    OpenKey* open = nullptr; // the handle's entry, for a handle of ours
};

const std::vector<std::u16string> kClassesNames{u"Software", u"Classes"};
const KeyPathPtr kClassesPath = Below(Below(nullptr, u"Software"), u"Classes");

// The key a handle names. A predefined key looks at its hive's file, as an open does; an open
// handle goes straight to its node and looks its path up again only when the hive was read anew.
LONG KeyOf(HKEY handle, Found& found) REQUIRES(g_registryMutex) {
    found = Found{};
    if (handle == HKEY_USERS) {
        found.usersRoot = true;
        return ERROR_SUCCESS;
    }
    if (IsPredefined(handle)) {
        found.id = handle == HKEY_CURRENT_USER ? HiveId::User : HiveId::Machine;
        if (LONG status = Use(found.id, found.hive); status != ERROR_SUCCESS) return status;
        found.node = found.hive->root;
        found.path = nullptr;
        if (handle == HKEY_CLASSES_ROOT) {
            found.path = kClassesPath;
            for (const auto& name : kClassesNames) {
                const std::shared_ptr<RegKey>* child = found.node->Find(name);
                if (!child) return ERROR_FILE_NOT_FOUND;
                found.node = *child;
            }
        }
        return ERROR_SUCCESS;
    }
    auto it = g_openKeys.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_openKeys.end()) return ERROR_INVALID_HANDLE;
    OpenKey& open = it->second;
    if (open.usersRoot) {
        found.usersRoot = true;
        return ERROR_SUCCESS;
    }
    found.id = open.hive;
    found.hive = &HiveOf(open.hive);
    if (!found.hive->loaded || found.hive->generation != open.generation) {
        if (LONG status = Use(open.hive, found.hive); status != ERROR_SUCCESS) return status;
        if (open.node && !open.node->deleted) {
            std::shared_ptr<RegKey> node = found.hive->root;
            for (const std::u16string* name : NamesOf(open.path)) {
                const std::shared_ptr<RegKey>* child = node->Find(*name);
                if (!child) {
                    node.reset();
                    break;
                }
                node = *child;
            }
            open.node = std::move(node);
        }
        open.generation = found.hive->generation;
    }
    if (found.hive->broken) return ERROR_BADDB;
    if (!open.node || open.node->deleted) return ERROR_KEY_DELETED;
    found.node = open.node;
    found.path = open.path;
    found.open = &open;
    return ERROR_SUCCESS;
}

// The users HKEY_USERS lists: the default user, then the user of HKEY_CURRENT_USER when the machine
// names that user's key (a Wine prefix does).
std::vector<std::u16string> UserNames() {
    std::vector<std::u16string> names{std::u16string(kDefaultUser)};
    if (auto machine = Current(); !machine->userSid.empty()) names.push_back(AnsiToUtf16(machine->userSid));
    return names;
}

// A path below HKEY_USERS starts with a user's name, which is taken off and that user's hive's root
// found in its place: .DEFAULT's own hive when the machine has one, else the user hive.
LONG EnterUser(Found& found, std::vector<std::u16string>& parts) REQUIRES(g_registryMutex) {
    if (parts.empty()) return ERROR_FILE_NOT_FOUND;
    const auto machine = Current();
    if (EqualNoCase16(parts[0], kDefaultUser))
        found.id = machine->defaultUserHive.empty() ? HiveId::User : HiveId::DefaultUser;
    else if (!machine->userSid.empty() && EqualNoCase16(parts[0], AnsiToUtf16(machine->userSid)))
        found.id = HiveId::User;
    else
        return ERROR_FILE_NOT_FOUND;
    parts.erase(parts.begin());
    found.usersRoot = false;
    if (LONG status = Use(found.id, found.hive); status != ERROR_SUCCESS) return status;
    found.node = found.hive->root;
    found.path = nullptr;
    return ERROR_SUCCESS;
}

HKEY AddOpenKey(OpenKey open) REQUIRES(g_registryMutex) {
    uintptr_t value = g_nextKey;
    g_nextKey += 4;
    if (!open.usersRoot) ++HiveOf(open.hive).handles;
    g_openKeys.emplace(value, std::move(open));
    return reinterpret_cast<HKEY>(value);
}

LONG OpenOrCreate(HKEY base, LPCSTR subKey, bool create, PHKEY result, LPDWORD disposition,
                  LPCSTR className) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::u16string> parts;
    LONG status = ERROR_SUCCESS;
    if (!SplitPath(subKey, parts, status)) return status;
    veyra::platform::MutexLock lock(g_registryMutex);
    // An open from a root key looks at the hive's file: a change by another program is read there, not
    // on every call. An open below an open key does not look again: its hive was looked at when that
    // key was opened, and a search that opens every key of a tree would otherwise stat the file for
    // each of them.
    Found found;
    if ((status = KeyOf(base, found)) != ERROR_SUCCESS) {
        // HKEY_CLASSES_ROOT before its key exists: an open finds nothing, a create makes it
        if (!(base == HKEY_CLASSES_ROOT && status == ERROR_FILE_NOT_FOUND && create)) return status;
        found.node = found.hive->root;
        found.path = nullptr;
        parts.insert(parts.begin(), kClassesNames.begin(), kClassesNames.end());
    }
    if (found.usersRoot) {
        if (parts.empty()) {
            if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
            *result = AddOpenKey(OpenKey{HiveId::User, true, nullptr, nullptr, 0});
            return ERROR_SUCCESS;
        }
        if ((status = EnterUser(found, parts)) != ERROR_SUCCESS)
            return status == ERROR_FILE_NOT_FOUND && create ? ERROR_ACCESS_DENIED : status;
    }
    KeyPathPtr path = found.path;
    // Windows documents the limit, not its error: a path too deep names a key that cannot be.
    if ((path ? path->depth : 0) + parts.size() > kMaxKeyDepth)
        return create ? ERROR_BADKEY : ERROR_FILE_NOT_FOUND;
    std::shared_ptr<RegKey> node = found.node;
    bool made = false;
    uint64_t now = Now();
    // A search enumerates a key's subkeys and opens each by the name it got: that one is tried first.
    const size_t hint = found.open && parts.size() == 1 ? found.open->lastEnumerated : SIZE_MAX;
    for (auto& part : parts) {
        const std::shared_ptr<RegKey>* child =
            hint < node->subkeys.size() && EqualNoCase16(node->subkeys[hint]->name, part)
                ? &node->subkeys[hint]
                : node->Find(part);
        if (child) {
            node = *child;
        } else {
            if (!create) return ERROR_FILE_NOT_FOUND;
            node = node->Add(part, now);
            if (className) node->className = AnsiToUtf16(className);
            made = true;
        }
        path = Below(std::move(path), std::move(part));
    }
    if (made) {
        found.hive->dirty = true; // written when the handle made here closes
        ++g_revision;
    }
    if (disposition) *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = AddOpenKey(OpenKey{found.id, false, std::move(path), std::move(node), found.hive->generation});
    return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value's data as an ANSI caller sees it: strings in the ANSI code page.
const std::string& AnsiData(const RegValue& value) {
    if (value.ansiData) return *value.ansiData;
    if (!IsStringType(value.type)) return *(value.ansiData = value.data);
    std::u16string units;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(value.data[i]) |
                                              (static_cast<unsigned char>(value.data[i + 1]) << 8)));
    return *(value.ansiData = Utf16ToAnsi(units));
}

const std::string& AnsiName(const RegValue& value) {
    return value.ansiName ? *value.ansiName : *(value.ansiName = Utf16ToAnsi(value.name));
}

const std::string& AnsiName(const RegKey& key) {
    return key.ansiName ? *key.ansiName : *(key.ansiName = Utf16ToAnsi(key.name));
}

LONG CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD cbData) {
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    if (type) *type = value.type;
    const std::string& bytes = AnsiData(value);
    if (!cbData) return ERROR_SUCCESS;
    DWORD room = *cbData;
    *cbData = static_cast<DWORD>(bytes.size());
    if (!data) return ERROR_SUCCESS;
    if (room < bytes.size()) return ERROR_MORE_DATA;
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG CopyAnsiName(const std::string& ansi, LPSTR buffer, LPDWORD count) {
    if (!buffer || !count) return ERROR_INVALID_PARAMETER;
    if (*count <= ansi.size()) return ERROR_MORE_DATA;
    std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
    *count = static_cast<DWORD>(ansi.size());
    return ERROR_SUCCESS;
}

LONG CopyName(std::u16string_view name, LPSTR buffer, LPDWORD count) {
    return CopyAnsiName(Utf16ToAnsi(name), buffer, count);
}

// The length a caller must be ready for: the ANSI form it receives, and never less than Windows'
// own count of units.
DWORD AnsiLength(const std::string& ansi, std::u16string_view text) {
    return static_cast<DWORD>(std::max(ansi.size(), text.size()));
}

DWORD AnsiLength(std::u16string_view text) {
    return AnsiLength(Utf16ToAnsi(text), text);
}

LONG FlushAll() REQUIRES(g_registryMutex) {
    LONG status = ERROR_SUCCESS;
    for (auto& hive : g_hives)
        if (LONG s = Flush(hive); s != ERROR_SUCCESS) status = s;
    return status;
}

// What a process leaves unwritten is written when it ends, as Windows' lazy flush would.
struct FlushAtExit {
    ~FlushAtExit() {
        veyra::platform::MutexLock lock(g_registryMutex);
        FlushAll();
    }
} g_flushAtExit;

} // namespace

void ResetRegistry() {
    veyra::platform::MutexLock lock(g_registryMutex);
    FlushAll();
    for (auto& h : g_hives) {
        size_t handles = h.handles;
        h = Hive{};
        h.handles = handles;
    }
}

size_t RegistryKeyCount() {
    veyra::platform::MutexLock lock(g_registryMutex);
    return g_openKeys.size();
}

} // namespace veyra::platform::detail

namespace veyra::platform {

std::string CheckHiveFile(const std::string& hostPath) {
    std::string text, error;
    DWORD readError = 0;
    if (!detail::ReadWholeFile(hostPath, text, readError)) return hostPath + ": cannot be read";
    detail::RegKey root;
    std::vector<std::string> header;
    return detail::ParseHive(text, root, header, error) ? std::string() : error;
}

} // namespace veyra::platform

using namespace veyra::platform::detail;

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return OpenOrCreate(key, subKey, false, result, nullptr, nullptr);
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR className, DWORD, REGSAM,
                            const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return OpenOrCreate(key, subKey, true, result, disposition, className);
}

// Closing the last handle to a hive writes its changes; a failed write is reported here, though the
// handle is closed all the same.
LONG WINAPI RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    veyra::platform::MutexLock lock(g_registryMutex);
    auto it = g_openKeys.find(reinterpret_cast<uintptr_t>(key));
    if (it == g_openKeys.end()) return ERROR_INVALID_HANDLE;
    bool usersRoot = it->second.usersRoot;
    Hive& hive = HiveOf(it->second.hive);
    g_openKeys.erase(it);
    if (usersRoot || --hive.handles > 0) return ERROR_SUCCESS;
    return Flush(hive);
}

LONG WINAPI RegFlushKey(HKEY key) {
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if (LONG status = KeyOf(key, found); status != ERROR_SUCCESS) return status;
    if (!found.usersRoot) return Flush(*found.hive);
    LONG status = Flush(HiveOf(HiveId::User));
    if (LONG s = Flush(HiveOf(HiveId::DefaultUser)); s != ERROR_SUCCESS) status = s;
    return status;
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD cbData) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if (LONG status = KeyOf(key, found); status != ERROR_SUCCESS) return status;
    if (found.usersRoot) return ERROR_FILE_NOT_FOUND;
    RegValue* value = found.node->FindValue(valueName ? AnsiToUtf16(valueName) : std::u16string());
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, type, data, cbData);
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    if (!data && cbData) return ERROR_NOACCESS;
    if (valueName && std::strlen(valueName) > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if (LONG status = KeyOf(key, found); status != ERROR_SUCCESS) return status;
    if (found.usersRoot) return ERROR_ACCESS_DENIED;
    RegValue value;
    value.name = valueName ? AnsiToUtf16(valueName) : std::u16string();
    value.type = type;
    std::string_view bytes(reinterpret_cast<const char*>(data), cbData);
    if (IsStringType(type)) {
        for (char16_t u : AnsiToUtf16(bytes)) {
            value.data.push_back(static_cast<char>(u & 0xFF));
            value.data.push_back(static_cast<char>(u >> 8));
        }
    } else {
        value.data.assign(bytes);
    }
    if (RegValue* existing = found.node->FindValue(value.name)) {
        value.name = existing->name; // the first spelling stays
        *existing = std::move(value);
    } else {
        found.node->values.push_back(std::move(value));
    }
    found.node->modified = Now();
    return Changed(*found.hive);
}

LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD cchValueName, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD cbData) {
    if (reserved || !cchValueName) return ERROR_INVALID_PARAMETER;
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if (LONG status = KeyOf(key, found); status != ERROR_SUCCESS) return status;
    if (found.usersRoot || index >= found.node->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = found.node->values[index];
    if (LONG status = CopyAnsiName(AnsiName(value), valueName, cchValueName); status != ERROR_SUCCESS)
        return status;
    return CopyData(value, type, data, cbData);
}

LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD cchName, LPDWORD reserved,
                          LPSTR className, LPDWORD cchClass, PFILETIME lastWriteTime) {
    if (reserved || !cchName) return ERROR_INVALID_PARAMETER;
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if (LONG status = KeyOf(key, found); status != ERROR_SUCCESS) return status;
    if (found.usersRoot) {
        const auto users = UserNames();
        if (index >= users.size()) return ERROR_NO_MORE_ITEMS;
        return CopyName(users[index], name, cchName);
    }
    if (index >= found.node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    if (found.open) found.open->lastEnumerated = index;
    const RegKey& sub = *found.node->subkeys[index];
    if (LONG status = CopyAnsiName(AnsiName(sub), name, cchName); status != ERROR_SUCCESS) return status;
    if (className && cchClass)
        if (LONG status = CopyName(sub.className, className, cchClass); status != ERROR_SUCCESS)
            return status;
    if (lastWriteTime)
        *lastWriteTime = FILETIME{static_cast<DWORD>(sub.modified), static_cast<DWORD>(sub.modified >> 32)};
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                             LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                             LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                             PFILETIME lastWriteTime) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if (LONG status = KeyOf(key, found); status != ERROR_SUCCESS) return status;
    RegKey usersRoot;
    if (found.usersRoot)
        for (auto& user : UserNames()) {
            usersRoot.subkeys.push_back(std::make_shared<RegKey>());
            usersRoot.subkeys.back()->name = std::move(user);
        }
    const RegKey& k = found.usersRoot ? usersRoot : *found.node;
    if (className && cchClass)
        if (LONG status = CopyName(k.className, className, cchClass); status != ERROR_SUCCESS) return status;
    // A search asks this of every key it visits, and of a key with thousands of subkeys again and
    // again: the answer is kept until the registry next changes (a reload makes new keys).
    RegKeyInfo& info = k.info;
    if (info.revision != g_revision) {
        info = RegKeyInfo{g_revision};
        for (const auto& s : k.subkeys) {
            info.maxSubKey = std::max(info.maxSubKey, AnsiLength(AnsiName(*s), s->name));
            info.maxClass = std::max(info.maxClass, AnsiLength(s->className));
        }
        for (const auto& v : k.values) {
            info.maxValueName = std::max(info.maxValueName, AnsiLength(AnsiName(v), v.name));
            info.maxValueData = std::max<DWORD>(
                info.maxValueData, static_cast<DWORD>(std::max(v.data.size(), AnsiData(v).size())));
        }
    }
    const DWORD maxSub = info.maxSubKey, maxClass = info.maxClass, maxName = info.maxValueName,
                maxData = info.maxValueData;
    if (subKeys) *subKeys = static_cast<DWORD>(k.subkeys.size());
    if (maxSubKeyLen) *maxSubKeyLen = maxSub;
    if (maxClassLen) *maxClassLen = maxClass;
    if (values) *values = static_cast<DWORD>(k.values.size());
    if (maxValueNameLen) *maxValueNameLen = maxName;
    if (maxValueLen) *maxValueLen = maxData;
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWriteTime)
        *lastWriteTime = FILETIME{static_cast<DWORD>(k.modified), static_cast<DWORD>(k.modified >> 32)};
    return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if (LONG status = KeyOf(key, found); status != ERROR_SUCCESS) return status;
    if (found.usersRoot) return ERROR_FILE_NOT_FOUND;
    std::u16string name = valueName ? AnsiToUtf16(valueName) : std::u16string();
    auto& vals = found.node->values;
    auto it = std::find_if(vals.begin(), vals.end(),
                           [&](const RegValue& v) { return EqualNoCase16(v.name, name); });
    if (it == vals.end()) return ERROR_FILE_NOT_FOUND;
    vals.erase(it);
    found.node->modified = Now();
    return Changed(*found.hive);
}

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> parts;
    LONG status = ERROR_SUCCESS;
    if (!SplitPath(subKey, parts, status)) return status;
    veyra::platform::MutexLock lock(g_registryMutex);
    Found found;
    if ((status = KeyOf(key, found)) != ERROR_SUCCESS) return status;
    if (found.usersRoot && (status = EnterUser(found, parts)) != ERROR_SUCCESS) return status;
    if (parts.empty()) return ERROR_ACCESS_DENIED; // a key does not delete itself through its own handle here
    RegKey* parent = found.node.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::shared_ptr<RegKey>* next = parent->Find(parts[i]);
        if (!next) return ERROR_FILE_NOT_FOUND;
        parent = next->get();
    }
    const std::shared_ptr<RegKey>* victim = parent->Find(parts.back());
    if (!victim) return ERROR_FILE_NOT_FOUND;
    if (!(*victim)->subkeys.empty()) return ERROR_ACCESS_DENIED; // Windows deletes only leaves
    (*victim)->deleted = true; // handles that still hold it answer ERROR_KEY_DELETED
    parent->subkeys.erase(parent->subkeys.begin() + (victim - parent->subkeys.data()));
    parent->modified = Now();
    return Changed(*found.hive);
}

} // extern "C"
