// Writing and reading the scan image file.

#include "scan_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <platform/byte_codec.h>

#include "scan_engine.h"

namespace {

const char kTextArea[] = "Veyra System Scan Image v1.00\n"
                         "Path components, preorder\n";
static_assert(sizeof kTextArea - 1 == 30 + 26, "the header's two lines are 30 and 26 bytes");
constexpr size_t kMagicOffset = 128;
constexpr size_t kVersionOffset = 132;
constexpr size_t kCountOffset = 136;
constexpr size_t kWriteChunk = 1 << 20;

bool WriteAll(HANDLE file, const void* data, size_t size) {
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

void MakeHeader(BYTE* header, DWORD count) {
    std::memset(header, 0, kScanHeaderSize);
    std::memcpy(header, kTextArea, sizeof kTextArea - 1);
    veyra::bytes::EncodeFixed32(header + kMagicOffset, kScanMagic);
    veyra::bytes::EncodeFixed32(header + kVersionOffset, kScanVersion);
    veyra::bytes::EncodeFixed32(header + kCountOffset, count);
}

// The file's bytes from memory when they fit there, else straight from the file.
class Source {
public:
    explicit Source(HANDLE file) : m_file(file) {
        DWORD size = GetFileSize(file, nullptr);
        if (size == 0 || size == INVALID_FILE_SIZE) return;
        std::unique_ptr<BYTE[]> whole(new (std::nothrow) BYTE[size]);
        DWORD got = 0;
        if (whole && ReadFile(file, whole.get(), size, &got, nullptr) && got == size) {
            m_data = std::move(whole);
            m_size = size;
            m_inMemory = true;
        } else {
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        }
    }

    // False when fewer than size bytes remain (failed then tells whether the file could not be read).
    bool Read(void* out, size_t size) {
        if (m_inMemory) {
            if (m_size - m_position < size) return false;
            std::memcpy(out, m_data.get() + m_position, size);
            m_position += size;
            return true;
        }
        BYTE* to = static_cast<BYTE*>(out);
        while (size > 0) {
            if (m_position == m_size) {
                if (!m_data) m_data.reset(new (std::nothrow) BYTE[kBuffer]);
                DWORD got = 0;
                if (!m_data || !ReadFile(m_file, m_data.get(), kBuffer, &got, nullptr)) {
                    failed = true;
                    return false;
                }
                if (got == 0) return false;
                m_size = got;
                m_position = 0;
            }
            size_t n = std::min(size, m_size - m_position);
            std::memcpy(to, m_data.get() + m_position, n);
            m_position += n;
            to += n;
            size -= n;
        }
        return true;
    }

    bool failed = false;

private:
    static constexpr size_t kBuffer = 64 * 1024;
    HANDLE m_file;
    std::unique_ptr<BYTE[]> m_data;
    size_t m_size = 0;
    size_t m_position = 0;
    bool m_inMemory = false;
};

} // namespace

bool WriteScanImage(HANDLE file, const ScanImage& image, const ScanProgress& progress) {
    BYTE header[kScanHeaderSize];
    MakeHeader(header, 0);
    if (!WriteAll(file, header, sizeof header)) return false;

    progress.done->store(0, std::memory_order_relaxed);
    std::vector<BYTE> buffer;
    buffer.reserve(kWriteChunk + 4 + 0x10000);
    bool ok = true;
    DWORD written = 0;
    struct Frame {
        const PathNode* node;
        DWORD level;
    };
    std::vector<Frame> stack;
    if (image.RootNode() && image.RootNode()->child) stack.push_back({image.RootNode()->child, 1});
    while (ok && !stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        const size_t length = std::strlen(f.node->name) + 1;
        if (length > 0xFFFF || f.level > 0xFFFF) {
            ok = false;
            break;
        }
        const BYTE record[4] = {static_cast<BYTE>(f.level), static_cast<BYTE>(f.level >> 8),
                                static_cast<BYTE>(length), static_cast<BYTE>(length >> 8)};
        buffer.insert(buffer.end(), record, record + 4);
        buffer.insert(buffer.end(), f.node->name, f.node->name + length);
        progress.done->store(++written, std::memory_order_relaxed);
        if (buffer.size() >= kWriteChunk) {
            ok = WriteAll(file, buffer.data(), buffer.size());
            buffer.clear();
        }
        // Siblings after everything below: pushed first, taken last.
        if (f.node->next) stack.push_back({f.node->next, f.level});
        if (f.node->child) stack.push_back({f.node->child, f.level + 1});
    }
    if (ok && !buffer.empty()) ok = WriteAll(file, buffer.data(), buffer.size());

    MakeHeader(header, ok ? written : kScanCountFailed);
    bool headerAgain =
        SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && WriteAll(file, header, sizeof header);
    return ok && headerAgain;
}

ScanReadResult ReadScanImage(HANDLE file, ScanImage& image, const ScanProgress& progress) {
    Source source(file);
    BYTE header[kScanHeaderSize];
    if (!source.Read(header, sizeof header) ||
        veyra::bytes::DecodeFixed32(header + kMagicOffset) != kScanMagic ||
        veyra::bytes::DecodeFixed32(header + kVersionOffset) != kScanVersion ||
        veyra::bytes::DecodeFixed32(header + kCountOffset) == kScanCountFailed)
        return ScanReadResult::Rejected;

    progress.total->store(veyra::bytes::DecodeFixed32(header + kCountOffset), std::memory_order_relaxed);
    progress.done->store(0, std::memory_order_relaxed);
    image.Clear();
    PathNode* root = image.Root();

    // The records below each node are read with an explicit stack, so that no file can make the
    // reader recurse as deep as its levels go.
    struct Frame {
        PathNode* node;
        WORD level;
    };
    std::vector<Frame> stack{{root, 0}};
    ScanReadResult result = ScanReadResult::Done;
    DWORD read = 0;
    char name[kScanMaxNameLength + 1];
    for (;;) {
        if (progress.stop->load(std::memory_order_relaxed)) {
            result = ScanReadResult::Stopped;
            break;
        }
        BYTE record[4];
        if (!source.Read(record, sizeof record)) {
            if (source.failed) result = ScanReadResult::Failed;
            break;
        }
        const WORD level = veyra::bytes::DecodeFixed16(record);
        const WORD length = veyra::bytes::DecodeFixed16(record + 2);
        if (length > kScanMaxNameLength) {
            result = ScanReadResult::Failed; // a name no buffer of the format can hold
            break;
        }
        name[0] = '\0';
        if (length > 0) {
            if (!source.Read(name, length)) {
                if (source.failed) result = ScanReadResult::Failed;
                break;
            }
            name[length] = '\0';
        }
        while (stack.size() > 1 && level <= stack.back().level)
            stack.pop_back();
        if (level <= stack.back().level) break; // a record above the root: the image ends here
        PathNode* child = image.NewChild(stack.back().node, std::string_view(name, std::strlen(name)));
        stack.push_back({child, level});
        progress.done->store(++read, std::memory_order_relaxed);
    }
    image.IndexLeaves();
    image.SortIndex();
    return result;
}

BOOL ScanCountImage(const void* bytes, size_t size, size_t* files, size_t* folders) {
    if (!files || !folders) return FALSE;
    *files = *folders = 0;
    veyra::bytes::ByteReader image(bytes, size);
    uint32_t magic = 0;
    if (!image.U32At(kMagicOffset, magic) || magic != kScanMagic || !image.Seek(kScanHeaderSize))
        return FALSE;
    uint16_t previous = 0;
    bool any = false;
    while (image.Left() > 0) {
        uint16_t level = 0, length = 0;
        if (!image.U16(level) || !image.U16(length) || !image.Skip(length)) return FALSE;
        if (any) ++(level > previous ? *folders : *files);
        previous = level;
        any = true;
    }
    if (any) ++*files;
    return TRUE;
}
