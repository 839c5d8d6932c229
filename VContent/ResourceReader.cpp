// The executable resource reader.

#include "ResourceReader.h"

#include <algorithm>
#include <cstring>

#include <platform/byte_codec.h>

#include "lxvcont_internal.h"

namespace {

constexpr WORD kVersionType = 16;
constexpr WORD kStringType = 6;
constexpr DWORD kFixedInfoSize = 52;
constexpr size_t kPeHeaderSpan = 248; // signature, file header and the 32-bit optional header
constexpr size_t kMaxKey = 8;
constexpr size_t kMaxText = 511;
constexpr DWORD kSubdirectory = 0x80000000u;
// However a directory's entries point at each other, no walk visits more leaves than this.
constexpr size_t kMaxLeaves = 1 << 16;

// Little-endian reads that answer false instead of reading outside [0, size).
struct Bytes {
    const BYTE* data;
    size_t size;
    bool Has(size_t at, size_t n) const { return Reader().Has(at, n); }
    bool U16(size_t at, WORD& v) const { return Reader().U16At(at, v); }
    bool U32(size_t at, DWORD& v) const { return Reader().U32At(at, v); }
    veyra::bytes::ByteReader Reader() const { return veyra::bytes::ByteReader(data, size); }
};

size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// A zero-terminated UTF-16 text at [at, end), kept up to max units; false when it has no end.
bool ReadText(const Bytes& b, size_t at, size_t end, size_t max, std::u16string& text, size_t& after) {
    text.clear();
    for (size_t p = at;; p += 2) {
        WORD c;
        if (p + 2 > end || !b.U16(p, c)) return false;
        if (c == 0) {
            after = p + 2;
            return true;
        }
        if (text.size() < max) text += static_cast<char16_t>(c);
    }
}

bool KeyIs(const std::u16string& key, const char* ascii) {
    size_t n = std::strlen(ascii);
    if (key.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (key[i] != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

// One node of a version block: [begin, end) with its key, value and children.
struct Node {
    size_t end;
    WORD valueLength;
    WORD type;
    std::u16string key;
    size_t value;
    size_t children;
};

bool ReadNode(const Bytes& b, size_t at, size_t limit, size_t maxKey, Node& n) {
    WORD length;
    if (!b.U16(at, length) || length < 6 || at + length > limit) return false;
    n.end = at + length;
    b.U16(at + 2, n.valueLength);
    b.U16(at + 4, n.type);
    size_t afterKey;
    if (!ReadText(b, at + 6, n.end, maxKey, n.key, afterKey)) return false;
    n.value = std::min(Align4(afterKey), n.end);
    size_t valueBytes = n.type == 1 ? size_t{n.valueLength} * 2 : n.valueLength;
    n.children = std::min(Align4(n.value + std::min(valueBytes, n.end - n.value)), n.end);
    return true;
}

} // namespace

std::string ResourceTextToAnsi(const std::u16string& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

ResourceReader::ResourceReader() = default;

ResourceReader::~ResourceReader() = default;

void ResourceReader::Forget() {
    m_entries.RemoveAll();
    m_translations.RemoveAll();
    m_strings.RemoveAll();
    m_image = nullptr;
    m_size = 0;
    m_hasRoot = false;
}

int ResourceReader::LoadVersionInfo(const char* path) {
    return LoadFile(path, Kind::Version);
}

int ResourceReader::LoadStrings(const char* path) {
    return LoadFile(path, Kind::Strings);
}

int ResourceReader::LoadVersionInfo(const BYTE* image, size_t size) {
    Forget();
    return Parse(image, size, Kind::Version);
}

int ResourceReader::LoadStrings(const BYTE* image, size_t size) {
    Forget();
    return Parse(image, size, Kind::Strings);
}

int ResourceReader::LoadFile(const char* path, Kind kind) {
    Forget();
    m_openState = RR_NO_FILE;
    HANDLE file = path ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                       : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return 0;
    int result = 0;
    DWORD size = GetFileSize(file, nullptr);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        m_openState = RR_NO_MAPPING;
    } else {
        const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (!view) {
            m_openState = RR_NO_VIEW;
        } else {
            result = Parse(view, size == INVALID_FILE_SIZE ? 0 : size, kind);
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
    }
    CloseHandle(file);
    m_image = nullptr;
    m_size = 0;
    return result;
}

int ResourceReader::Parse(const BYTE* image, size_t size, Kind kind) {
    m_image = image;
    m_size = image ? size : 0;
    Bytes b{m_image, m_size};
    WORD mz = 0;
    DWORD pe = 0, signature = 0;
    if (!b.U16(0, mz) || mz != 0x5A4D || !b.U32(0x3C, pe) || !b.U32(pe, signature) ||
        signature != 0x00004550 || !b.Has(pe, kPeHeaderSpan)) {
        m_openState = RR_NOT_IMAGE;
        m_image = nullptr;
        m_size = 0;
        return 0;
    }
    m_openState = RR_OPENED;

    const size_t optional = static_cast<size_t>(pe) + 24;
    WORD magic = 0, sections = 0, optionalSize = 0;
    b.U16(optional, magic);
    b.U16(static_cast<size_t>(pe) + 6, sections);
    b.U16(static_cast<size_t>(pe) + 20, optionalSize);
    // The resource table's entry of the data directory, in a 32-bit or a 64-bit optional header.
    const size_t directory = optional + (magic == 0x20B ? 112 : 96) + 2 * 8;
    DWORD rva = 0;
    if (!b.U32(directory, rva) || rva == 0) return 1; // an image without resources
    const size_t table = optional + optionalSize;
    for (WORD i = 0; i < sections; ++i) {
        DWORD va, rawSize, rawOffset;
        size_t at = table + static_cast<size_t>(i) * 40;
        if (!b.U32(at + 12, va) || !b.U32(at + 16, rawSize) || !b.U32(at + 20, rawOffset)) break;
        if (va <= rva && static_cast<ULONGLONG>(va) + rawSize > rva) {
            size_t root = static_cast<size_t>(rva - va) + rawOffset;
            if (!b.Has(root, 16)) break;
            m_root = root;
            m_hasRoot = true;
            m_sectionVa = va;
            m_sectionRaw = rawOffset;
            break;
        }
    }
    if (!m_hasRoot) return 1;
    if (kind == Kind::Version)
        VisitLeaves(kVersionType, &ResourceReader::ReadVersionLeaf);
    else
        VisitLeaves(kStringType, &ResourceReader::ReadStringLeaf);
    m_image = nullptr;
    m_size = 0;
    return 1;
}

namespace {

// The entries of one directory: named ones first, then numeric ones, as many as the bytes hold.
struct Directory {
    size_t at = 0;
    size_t count = 0;
};

bool OpenDirectory(const Bytes& b, size_t root, DWORD offset, Directory& d) {
    WORD named, ids;
    d.at = root + offset;
    if (!b.U16(d.at + 12, named) || !b.U16(d.at + 14, ids)) return false;
    size_t room = b.size - d.at > 16 ? (b.size - d.at - 16) / 8 : 0;
    d.count = std::min<size_t>(size_t{named} + ids, room);
    return true;
}

bool Entry(const Bytes& b, const Directory& d, size_t i, DWORD& name, DWORD& target) {
    return i < d.count && b.U32(d.at + 16 + 8 * i, name) && b.U32(d.at + 20 + 8 * i, target);
}

// The directory one level down from entry i of d (a subdirectory entry), with the entry's name.
bool Down(const Bytes& b, size_t root, const Directory& d, size_t i, Directory& below, DWORD& name) {
    DWORD target;
    return Entry(b, d, i, name, target) && (target & kSubdirectory) &&
           OpenDirectory(b, root, target & ~kSubdirectory, below);
}

} // namespace

void ResourceReader::VisitLeaves(WORD type, LeafVisitor visit) {
    const Bytes b{m_image, m_size};
    // Each directory entry read and each data byte handed on spends from this; a sound image spends
    // well under its own size once.
    size_t budget = 4 * m_size + 65536;
    auto spend = [&budget](size_t cost) {
        if (cost > budget) return false;
        budget -= cost;
        return true;
    };
    Directory types, names, languages;
    if (!OpenDirectory(b, m_root, 0, types)) return;
    for (size_t t = 0; t < types.count && spend(8); ++t) {
        DWORD typeName, target;
        if (!Entry(b, types, t, typeName, target)) return;
        if (typeName != type || !(target & kSubdirectory)) continue;
        if (!Down(b, m_root, types, t, names, typeName)) return;
        size_t leaves = 0;
        for (size_t i = 0; i < names.count && leaves < kMaxLeaves && spend(8); ++i) {
            DWORD resourceName;
            if (!Down(b, m_root, names, i, languages, resourceName)) continue;
            for (size_t j = 0; j < languages.count && leaves < kMaxLeaves && spend(8); ++j, ++leaves) {
                DWORD languageName, leaf, dataRva, dataSize;
                if (!Entry(b, languages, j, languageName, leaf) || (leaf & kSubdirectory) ||
                    !b.U32(m_root + leaf, dataRva) || !b.U32(m_root + leaf + 4, dataSize))
                    continue;
                // Translated with the directory's own section; what it points at must lie in the file.
                if (dataRva < m_sectionVa) continue;
                size_t offset = static_cast<size_t>(dataRva - m_sectionVa) + m_sectionRaw;
                if (!b.Has(offset, dataSize)) continue;
                if (!spend(dataSize)) return;
                const WORD name = (resourceName & 0x80000000u) ? 0 : static_cast<WORD>(resourceName);
                (this->*visit)({m_image + offset, dataSize, name, static_cast<WORD>(languageName)});
            }
        }
        return; // the first directory of the type is the one Windows uses
    }
}

void ResourceReader::ReadVersionLeaf(const Leaf& leaf) {
    ReadVersionBlock(leaf.data, leaf.size);
}

void ResourceReader::ReadVersionBlock(const BYTE* data, DWORD size) {
    Bytes b{data, size};
    Node root;
    if (!ReadNode(b, 0, size, kMaxText, root) || root.valueLength != kFixedInfoSize) return;
    size_t at = root.children;
    for (int child = 0; child < 2 && at < root.end; ++child) {
        Node info;
        if (!ReadNode(b, at, root.end, kMaxText, info)) return;
        if (KeyIs(info.key, "StringFileInfo")) {
            for (size_t t = info.children; t < info.end;) {
                Node table;
                if (!ReadNode(b, t, info.end, kMaxKey, table)) break;
                for (size_t s = table.children; s < table.end;) {
                    Node string;
                    if (!ReadNode(b, s, table.end, kMaxText, string)) break;
                    ResourceStringEntry entry{table.key, string.key, {}};
                    if (string.valueLength != 0) {
                        size_t after;
                        if (!ReadText(b, string.value, string.end, kMaxText, entry.value, after)) {
                            // A value that runs to the node's end without its zero keeps what it has.
                            for (size_t p = string.value;
                                 p + 2 <= string.end && entry.value.size() < kMaxText; p += 2) {
                                WORD c = 0;
                                b.U16(p, c);
                                entry.value += static_cast<char16_t>(c);
                            }
                        }
                    }
                    m_entries.InsertTail(entry);
                    s = Align4(string.end);
                }
                t = Align4(table.end);
            }
        } else if (KeyIs(info.key, "VarFileInfo")) {
            Node var;
            if (ReadNode(b, info.children, info.end, kMaxText, var)) {
                const size_t count = (size_t{var.valueLength} + 3) / 4;
                for (size_t k = 0; k < count; ++k) {
                    WORD language, codePage;
                    if (!b.U16(var.value + 4 * k, language) || !b.U16(var.value + 4 * k + 2, codePage) ||
                        var.value + 4 * k + 4 > var.end)
                        break;
                    m_translations.InsertTail((static_cast<DWORD>(language) << 16) | codePage);
                }
            }
        } else {
            return; // an unknown child ends the block
        }
        at = Align4(info.end);
    }
}

void ResourceReader::ReadStringLeaf(const Leaf& leaf) {
    // A named block has no number, so no identifiers for its strings: it is left out.
    if (leaf.name == 0) return;
    Bytes b{leaf.data, leaf.size};
    size_t at = 0;
    for (DWORD k = 0; k < 16; ++k) {
        WORD length;
        if (!b.U16(at, length) || !b.Has(at + 2, size_t{length} * 2)) break;
        if (length > 0) {
            std::u16string text;
            text.reserve(length);
            for (WORD u = 0; u < length; ++u) {
                WORD unit = 0;
                b.U16(at + 2 + 2 * size_t{u}, unit);
                text += static_cast<char16_t>(unit);
            }
            std::string ansi = ResourceTextToAnsi(text);
            if (ansi.size() > kMaxText) ansi.resize(kMaxText);
            m_strings.InsertTail({(static_cast<DWORD>(leaf.name) - 1) * 16 + k, leaf.language, ansi});
        }
        at += 2 + size_t{length} * 2;
    }
}
