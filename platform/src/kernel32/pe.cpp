// PE images: the resource directory.

#include "kernel32/pe.h"

#include <cstring>

#include "platform/byte_codec.h"

namespace veyra::platform::detail {
namespace {

constexpr DWORD kResourceDirectoryIndex = 2;
// Entry 2 of the optional header's data directories describes the resources; each directory entry
// is 8 bytes, an RVA and then a size.
constexpr DWORD kSubdirectoryFlag = 0x80000000u;
// The high bit of an entry's target marks a subdirectory, and the high bit of its name marks a
// string name rather than a numeric id.
constexpr DWORD kNameIsStringFlag = 0x80000000u;

struct Section {
    DWORD virtualAddress;
    DWORD virtualSize;
    DWORD rawSize;
    DWORD rawOffset;
};

// Parse must succeed before RvaToOffset is used, since it sets the section table offset and count
// that the lookup walks.
class PeFile {
public:
    explicit PeFile(const bytes::ByteReader& image) : m_image(image) {}

    bool Parse() {
        WORD magic = 0;
        DWORD pe = 0, signature = 0;
        // The "MZ" header keeps, at 0x3C, the offset of the "PE\0\0" signature, and the COFF
        // header starts 4 bytes after that signature.
        if (!m_image.U16At(0, magic) || magic != 0x5A4D || !m_image.U32At(0x3C, pe)) return false;
        if (!m_image.U32At(pe, signature) || signature != 0x00004550) return false;
        const size_t coff = static_cast<size_t>(pe) + 4;
        WORD sections = 0, optionalSize = 0, optionalMagic = 0;
        if (!m_image.U16At(coff + 2, sections) || !m_image.U16At(coff + 16, optionalSize)) return false;
        const size_t optional = coff + 20;
        if (!m_image.U16At(optional, optionalMagic)) return false;
        size_t countOffset, directories;
        // 0x10B is PE32 and 0x20B is PE32+. The directory count sits at 92 or 108 in the optional
        // header, and the directories start 4 bytes later.
        if (optionalMagic == 0x10B) {
            countOffset = optional + 92;
            directories = optional + 96;
        } else if (optionalMagic == 0x20B) {
            countOffset = optional + 108;
            directories = optional + 112;
        } else {
            return false;
        }
        DWORD count = 0;
        if (!m_image.U32At(countOffset, count)) return false;
        // Resources count only when entry 2 lies inside the optional header. With directories at
        // optional+96 it ends at optional+120, so optionalSize must be at least 120. Parse still
        // succeeds without resources.
        m_hasResources = count > kResourceDirectoryIndex &&
                         directories + 8 * (kResourceDirectoryIndex + 1) <= optional + optionalSize &&
                         m_image.U32At(directories + 8 * kResourceDirectoryIndex, m_resourceRva) &&
                         m_image.U32At(directories + 8 * kResourceDirectoryIndex + 4, m_resourceSize) &&
                         m_resourceRva != 0 && m_resourceSize != 0;
        m_sectionTable = optional + optionalSize;
        m_sectionCount = sections;
        // The section table follows the optional header directly, with 40 bytes per section, and
        // all of it must lie inside the image.
        return m_image.Has(m_sectionTable, static_cast<size_t>(sections) * 40);
    }

    // The file offset of an RVA and the bytes of its section that follow it.
    bool RvaToOffset(DWORD rva, size_t& offset, size_t& available) const {
        for (WORD i = 0; i < m_sectionCount; ++i) {
            Section s{};
            size_t at = m_sectionTable + static_cast<size_t>(i) * 40;
            m_image.U32At(at + 8, s.virtualSize);
            m_image.U32At(at + 12, s.virtualAddress);
            m_image.U32At(at + 16, s.rawSize);
            m_image.U32At(at + 20, s.rawOffset);
            // Only the raw bytes of a section can hold the RVA. With virtualAddress 0x2000 and
            // rawSize 0x400, RVA 0x2100 gives rawOffset+0x100 with 0x300 bytes available.
            if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
            offset = static_cast<size_t>(s.rawOffset) + (rva - s.virtualAddress);
            available = s.rawSize - (rva - s.virtualAddress);
            // Only the start offset is checked against the image; callers check the full length
            // with Has.
            if (!m_image.Has(offset, 0)) return false;
            return true;
        }
        return false;
    }

    bool HasResources() const { return m_hasResources; }
    DWORD ResourceRva() const { return m_resourceRva; }

private:
    // The reader is held by reference, so it must outlive this object.
    const bytes::ByteReader& m_image;
    bool m_hasResources = false;
    DWORD m_resourceRva = 0;
    DWORD m_resourceSize = 0;
    size_t m_sectionTable = 0;
    WORD m_sectionCount = 0;
};

struct Entry {
    DWORD name;
    DWORD target;
};

// The entries of the directory at offset (relative to the resource section's start).
class Directory {
public:
    // base is the file offset of the resource directory, and limit is the number of bytes its
    // section holds after base; every directory offset is relative to base.
    Directory(const bytes::ByteReader& image, size_t base, size_t limit)
        : m_image(image), m_base(base), m_limit(limit) {}

    // A directory has a 16-byte header with its named and id counts at 12 and 14, followed by
    // 8-byte entries.
    bool Open(DWORD offset) {
        m_at = m_base + offset;
        WORD named = 0, ids = 0;
        if (offset >= m_limit || !m_image.U16At(m_at + 12, named) || !m_image.U16At(m_at + 14, ids))
            return false;
        m_count = static_cast<size_t>(named) + ids;
        // A count larger than the section could hold is cut to what fits.
        size_t room = m_limit - offset;
        // With limit 0x100 and offset 0x20, room is (0xE0 - 16) / 8 = 26 entries.
        room = room > 16 ? (room - 16) / 8 : 0;
        if (m_count > room) m_count = room;
        return true;
    }
    size_t Count() const { return m_count; }
    Entry At(size_t i) const {
        Entry e{};
        // A failed read leaves the field zero.
        m_image.U32At(m_at + 16 + i * 8, e.name);
        m_image.U32At(m_at + 16 + i * 8 + 4, e.target);
        return e;
    }

private:
    const bytes::ByteReader& m_image;
    size_t m_base;
    size_t m_limit;
    size_t m_at = 0;
    size_t m_count = 0;
};

bool IsId(const Entry& e, WORD id) {
    // A string-named entry never matches an id.
    return !(e.name & kNameIsStringFlag) && (e.name & 0xFFFF) == id;
}

} // namespace

bool FindPeResource(const BYTE* data, size_t size, WORD type, WORD name, const LANGID* languages,
                    size_t languageCount, PeResource& out, DWORD& error) {
    bytes::ByteReader image(data, size);
    PeFile pe(image);
    if (!data || !pe.Parse()) {
        error = ERROR_BAD_EXE_FORMAT;
        return false;
    }
    // The error is reset before each level, so a failure reports the deepest level that was
    // reached.
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    size_t base = 0, limit = 0;
    // limit becomes the bytes left in the resource section, not the directory's declared size.
    if (!pe.HasResources() || !pe.RvaToOffset(pe.ResourceRva(), base, limit)) return false;

    // Type, then name, then language: each level must be a subdirectory, the last a data entry.
    Directory types(image, base, limit);
    if (!types.Open(0)) return false;
    Entry found{};
    bool haveType = false;
    for (size_t i = 0; i < types.Count() && !haveType; ++i)
        if (Entry e = types.At(i); IsId(e, type) && (e.target & kSubdirectoryFlag)) {
            found = e;
            haveType = true;
        }
    if (!haveType) return false;

    error = ERROR_RESOURCE_NAME_NOT_FOUND;
    Directory names(image, base, limit);
    if (!names.Open(found.target & ~kSubdirectoryFlag)) return false;
    bool haveName = false;
    for (size_t i = 0; i < names.Count() && !haveName; ++i)
        if (Entry e = names.At(i); (name == 0 || IsId(e, name)) && (e.target & kSubdirectoryFlag)) {
            found = e;
            haveName = true;
        }
    if (!haveName) return false;

    error = ERROR_RESOURCE_LANG_NOT_FOUND;
    Directory languageDir(image, base, limit);
    if (!languageDir.Open(found.target & ~kSubdirectoryFlag) || languageDir.Count() == 0) return false;
    size_t chosen = 0;
    bool matched = false;
    // The preference order is the outer loop, so an earlier preferred language wins over directory
    // order. With preferences {0x0409, 0x0407} and entries 0x0407 then 0x0409, index 1 is chosen;
    // with no match, entry 0 is kept.
    for (size_t p = 0; p < languageCount && !matched; ++p)
        for (size_t i = 0; i < languageDir.Count() && !matched; ++i)
            if (IsId(languageDir.At(i), languages[p])) {
                chosen = i;
                matched = true;
            }
    Entry leaf = languageDir.At(chosen);
    // The leaf must be a data entry, whose RVA is at offset 0 and size at offset 4.
    if (leaf.target & kSubdirectoryFlag) return false;

    error = ERROR_RESOURCE_DATA_NOT_FOUND;
    DWORD dataRva = 0, dataSize = 0;
    if (leaf.target >= limit || !image.U32At(base + leaf.target, dataRva) ||
        !image.U32At(base + leaf.target + 4, dataSize))
        return false;
    size_t dataOffset = 0, available = 0;
    // The data RVA goes through the section map again, and its size must fit both the section's
    // raw bytes and the image.
    if (!pe.RvaToOffset(dataRva, dataOffset, available) || dataSize > available ||
        !image.Has(dataOffset, dataSize))
        return false;
    // out.data points into the caller's buffer and is valid only while that buffer is.
    out.data = image.Data() + dataOffset;
    out.size = dataSize;
    out.language = static_cast<WORD>(leaf.name & 0xFFFF);
    error = 0;
    return true;
}

} // namespace veyra::platform::detail
