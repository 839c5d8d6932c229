// Version resources: GetFileVersionInfoSizeA, GetFileVersionInfoA, VerQueryValueA.
//
// The block handed to the caller is the resource as the file holds it (UTF-16 texts), then a marker
// and an area of the same size where VerQueryValueA puts the ANSI form of a text it is asked for, at
// the offset of the text's UTF-16 form; single-byte code pages keep that form within its room.
//
// The block records how much of it is valid in its root's length, and the four bytes of the marker's
// slot after that length (aligned) always lie inside the caller's buffer: a buffer too short for them
// gets a root cut short enough. The slot holds the marker only when the whole ANSI area fits, and is
// cleared otherwise, so that a marker left in a reused buffer is never taken for one.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/pe.h"
#include "kernel32/text.h"
#include "platform/byte_codec.h"

namespace veyra::platform::detail {
namespace {

constexpr WORD kVersionType = 16; // RT_VERSION
constexpr WORD kVersionName = 1;  // VS_VERSION_INFO
constexpr char kAnsiMarker[4] = {'V', 'Y', 'A', 'N'};
// The fixed part of every node: wLength, wValueLength, wType.
constexpr size_t kNodeHeader = 6;

size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

class MappedFile {
public:
    bool Open(LPCSTR path, DWORD& error) {
        ResolvedPath r;
        if (!Resolve(path, r, error)) return false;
        m_fd = ::open(r.host.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            error = r.exists ? Win32ErrorFromErrno(errno) : ERROR_FILE_NOT_FOUND;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = ERROR_ACCESS_DENIED;
            return false;
        }
        m_size = static_cast<size_t>(st.st_size);
        if (m_size == 0) return true;
        void* view = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (view == MAP_FAILED) {
            error = Win32ErrorFromErrno(errno);
            return false;
        }
        m_view = static_cast<const BYTE*>(view);
        return true;
    }
    ~MappedFile() {
        if (m_view) ::munmap(const_cast<BYTE*>(m_view), m_size);
        if (m_fd >= 0) ::close(m_fd);
    }
    const BYTE* Data() const { return m_view; }
    size_t Size() const { return m_size; }

private:
    int m_fd = -1;
    const BYTE* m_view = nullptr;
    size_t m_size = 0;
};

// The version resource of a file and the length of its root block.
bool FindVersion(LPCSTR path, MappedFile& file, PeResource& resource, size_t& rootLength, DWORD& error) {
    if (!path) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (!file.Open(path, error)) return false;
    const LANGID languages[] = {GetUserDefaultLangID(), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};
    if (!FindPeResource(file.Data(), file.Size(), kVersionType, kVersionName, languages, 3, resource,
                        error) &&
        !(error == ERROR_RESOURCE_NAME_NOT_FOUND &&
          FindPeResource(file.Data(), file.Size(), kVersionType, 0, languages, 3, resource, error)))
        return false;
    WORD length = resource.size >= 2 ? bytes::DecodeFixed16(resource.data) : 0;
    rootLength = std::min<size_t>(length, resource.size);
    if (rootLength < kNodeHeader) {
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
        return false;
    }
    return true;
}

// One node of the block: its key, its value and where its children lie, all inside [begin, end).
struct Node {
    size_t begin = 0;
    size_t end = 0;
    WORD valueLength = 0;
    WORD type = 0;
    std::u16string key;
    size_t value = 0;
    size_t valueBytes = 0;
    size_t children = 0;
};

bool ReadNode(const BYTE* block, size_t at, size_t limit, Node& node) {
    if (at + kNodeHeader > limit) return false;
    WORD length = bytes::DecodeFixed16(block + at);
    if (length < kNodeHeader || at + length > limit) return false;
    node.begin = at;
    node.end = at + length;
    node.valueLength = bytes::DecodeFixed16(block + at + 2);
    node.type = bytes::DecodeFixed16(block + at + 4);
    node.key.clear();
    size_t p = at + kNodeHeader;
    for (;; p += 2) {
        if (p + 2 > node.end) return false;
        char16_t c = bytes::DecodeFixed16(block + p);
        if (c == 0) break;
        node.key += c;
    }
    node.value = std::min(Align4(p + 2), node.end);
    // Texts count their length in characters, binary values in bytes.
    node.valueBytes = std::min<size_t>(node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength,
                                       node.end - node.value);
    node.children = std::min(Align4(node.value + node.valueBytes), node.end);
    return true;
}

bool KeyMatches(const std::u16string& key, std::string_view wanted) {
    std::u16string w = AnsiToUtf16(wanted);
    if (w.size() != key.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
        char16_t a = key[i], b = w[i];
        if (a < 0x80 && b < 0x80) {
            if (std::tolower(a) != std::tolower(b)) return false;
        } else if (a != b) {
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    MappedFile file;
    PeResource resource;
    size_t root = 0;
    DWORD error = 0;
    if (!FindVersion(fileName, file, resource, root, error)) return Fail(error, 0u);
    return static_cast<DWORD>(Align4(root) + sizeof kAnsiMarker + root);
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
    if (!data || length == 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (length < 2) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE); // no room to say what is valid
    MappedFile file;
    PeResource resource;
    size_t root = 0;
    DWORD error = 0;
    if (!FindVersion(fileName, file, resource, root, error)) return Fail(error, FALSE);
    BYTE* out = static_cast<BYTE*>(data);
    const size_t full = Align4(root) + sizeof kAnsiMarker + root;
    // What stays valid: the whole root when the marker's slot fits after it, else a root cut so
    // that the slot does (queries of the cut part then find nothing).
    size_t valid = root;
    if (length < Align4(root) + sizeof kAnsiMarker)
        valid = length >= sizeof kAnsiMarker ? std::min(root, (length - sizeof kAnsiMarker) & ~size_t{3}) : 0;
    std::memcpy(out, resource.data, std::min<size_t>(valid, length));
    if (length >= 2) {
        out[0] = static_cast<BYTE>(valid);
        out[1] = static_cast<BYTE>(valid >> 8);
    }
    if (length < Align4(valid) + sizeof kAnsiMarker) return TRUE; // too short to hold even a root
    std::memset(out + valid, 0, Align4(valid) - valid);
    if (valid == root && length >= full)
        std::memcpy(out + Align4(valid), kAnsiMarker, sizeof kAnsiMarker);
    else
        std::memset(out + Align4(valid), 0, sizeof kAnsiMarker);
    return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    if (!block || !subBlock || !buffer || !length) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const BYTE* data = static_cast<const BYTE*>(block);
    const size_t root = veyra::bytes::DecodeFixed16(data);
    Node node;
    if (!ReadNode(data, 0, root, node)) return Fail(ERROR_RESOURCE_DATA_NOT_FOUND, FALSE);

    // Walk the path one key at a time; each child must lie inside its parent.
    std::string_view path(subBlock);
    bool underStrings = false;
    size_t depth = 0;
    while (!path.empty()) {
        size_t sep = path.find('\\');
        std::string_view key = path.substr(0, sep);
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
        if (key.empty()) continue;
        bool found = false;
        for (size_t at = node.children; at < node.end;) {
            Node child;
            if (!ReadNode(data, at, node.end, child)) break;
            if (KeyMatches(child.key, key)) {
                node = child;
                found = true;
                break;
            }
            at = Align4(child.end);
        }
        if (!found) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
        if (depth++ == 0) underStrings = KeyMatches(node.key, "StringFileInfo");
    }

    if (!(underStrings && node.type == 1 && depth == 3)) {
        *buffer = const_cast<BYTE*>(data + node.value);
        *length = static_cast<UINT>(node.valueBytes);
        return TRUE;
    }
    // A text: its ANSI form goes into the area after the marker, where the caller's block has room.
    if (std::memcmp(data + Align4(root), kAnsiMarker, sizeof kAnsiMarker) != 0)
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::u16string text;
    for (size_t p = node.value; p + 2 <= node.value + node.valueBytes; p += 2) {
        char16_t c = veyra::bytes::DecodeFixed16(data + p);
        if (c == 0) break;
        text += c;
    }
    std::string ansi = Utf16ToAnsi(text);
    BYTE* area = const_cast<BYTE*>(data) + Align4(root) + sizeof kAnsiMarker;
    if (node.value + ansi.size() + 1 > root) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy(area + node.value, ansi.c_str(), ansi.size() + 1);
    *buffer = area + node.value;
    *length = static_cast<UINT>(ansi.size() + (text.size() < node.valueLength ? 1 : 0));
    return TRUE;
}

} // extern "C"
