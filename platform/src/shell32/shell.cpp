// The shell's file icons: SHGetFileInfoA with SHGFI_ICON, and DestroyIcon.
//
// An icon is an object in the handle table, so that its handle fits the 32-bit integers scripting
// interfaces pass icons as. Icons are shared, as icons loaded from a module are on Windows: one per
// file (per path and contents, so that a rewritten file shows its new icon), and one stock icon for
// files without an icon of their own and one for folders. DestroyIcon leaves a shared icon in place:
// a caller that frees the handle it was given cannot take it from another caller, and asking again
// for the same file's icon does not grow the table.

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <shellapi.h>

#include "kernel32/files.h"
#include "kernel32/handles.h"
#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/pe.h"
#include "platform/byte_codec.h"
#include "platform/icon.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

constexpr WORD kIconType = 3;       // RT_ICON
constexpr WORD kIconGroupType = 14; // RT_GROUP_ICON
// A group is a header (reserved, type 1, count) followed by entries of 14 bytes whose last field is
// the identifier of the icon resource that holds the image.
constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;
constexpr size_t kGroupEntryIdOffset = 12;
constexpr WORD kGroupTypeIcon = 1;
constexpr UINT kSupportedFlags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_SHELLICONSIZE;

struct Icon final : Object {
    bool ClosableByCloseHandle() const override { return false; }
    // Shared for the life of the process, like the icons of a loaded module: nothing a caller holds.
    bool CountsAsOpen() const override { return false; }
    std::string image;
};

veyra::platform::Mutex g_iconMutex;
// The icon handed out for each file identity or stock kind.
std::map<std::string, HANDLE> g_icons GUARDED_BY(g_iconMutex);

// The image of the first entry of the first icon group; false when the file has none that is whole.
bool FirstIconImage(const std::string& file, std::string& image) {
    const BYTE* data = reinterpret_cast<const BYTE*>(file.data());
    PeResource group;
    DWORD error = 0;
    if (!FindPeResource(data, file.size(), kIconGroupType, 0, nullptr, 0, group, error)) return false;
    if (group.size < kGroupHeaderSize + kGroupEntrySize || bytes::DecodeFixed16(group.data) != 0 ||
        bytes::DecodeFixed16(group.data + 2) != kGroupTypeIcon || bytes::DecodeFixed16(group.data + 4) == 0)
        return false;
    WORD id = bytes::DecodeFixed16(group.data + kGroupHeaderSize + kGroupEntryIdOffset);
    // The group names its images by identifier alone; its own language is the one to prefer.
    PeResource icon;
    if (id == 0 || !FindPeResource(data, file.size(), kIconType, id, &group.language, 1, icon, error))
        return false;
    image.assign(reinterpret_cast<const char*>(icon.data), icon.size);
    return true;
}

// The shared icon under key, made by make the first time.
template <class Make>
HANDLE SharedIcon(const std::string& key, Make make) REQUIRES(g_iconMutex) {
    if (auto it = g_icons.find(key); it != g_icons.end()) return it->second;
    auto icon = std::make_shared<Icon>();
    if (!make(*icon)) return nullptr;
    HANDLE handle = AddHandle(std::move(icon));
    g_icons.emplace(key, handle);
    return handle;
}

HANDLE FileIcon(const char* path, DWORD& error) {
    ResolvedPath r;
    if (!Resolve(path, r, error)) return nullptr;
    struct stat st;
    if (!r.exists || ::stat(r.host.c_str(), &st) != 0) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    veyra::platform::MutexLock lock(g_iconMutex);
    if (S_ISDIR(st.st_mode)) return SharedIcon("|folder", [](Icon&) { return true; });
    std::string key = r.host + '|' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                      std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                      std::to_string(st.st_mtim.tv_nsec);
    if (auto it = g_icons.find(key); it != g_icons.end()) return it->second;
    std::string file, image;
    if (ReadWholeFile(r.host, file, error) && FirstIconImage(file, image))
        return SharedIcon(key, [&](Icon& icon) {
            icon.image = std::move(image);
            return true;
        });
    // No icon of its own: the stock icon, remembered for this file too so that it is not read again.
    HANDLE stock = SharedIcon("|file", [](Icon&) { return true; });
    g_icons.emplace(key, stock);
    return stock;
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

DWORD_PTR WINAPI SHGetFileInfoA(LPCSTR pszPath, DWORD, SHFILEINFOA* psfi, UINT cbFileInfo, UINT uFlags) {
    if (!pszPath || !psfi || cbFileInfo < sizeof(SHFILEINFOA) || !(uFlags & SHGFI_ICON) ||
        (uFlags & ~kSupportedFlags))
        return Fail(ERROR_INVALID_PARAMETER, DWORD_PTR{0});
    DWORD error = 0;
    HANDLE icon;
    try {
        icon = FileIcon(pszPath, error);
    } catch (const std::bad_alloc&) {
        icon = nullptr;
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!icon) return Fail(error, DWORD_PTR{0});
    psfi->hIcon = static_cast<HICON>(icon);
    psfi->iIcon = 0;
    return 1;
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    if (!LookupHandleAs<Icon>(hIcon)) return Fail(ERROR_INVALID_CURSOR_HANDLE, FALSE);
    return TRUE;
}

} // extern "C"

namespace veyra::platform {

bool GetIconImage(HICON icon, std::string& image) {
    auto found = LookupHandleAs<Icon>(icon);
    if (!found) return false;
    image = found->image;
    return true;
}

} // namespace veyra::platform
