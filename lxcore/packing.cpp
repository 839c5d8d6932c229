// Packing on libzip. Archives are built and read in memory, and every file goes through the platform,
// so that Windows paths, attributes and last errors behave as for any other file of the system.

#include "packing.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <windows.h>

namespace {

constexpr int kDeflateLevel = 6;
constexpr DWORD kChunk = 256 * 1024;

struct HandleCloser {
    void operator()(void* h) const {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

bool ReadWhole(const std::string& path, std::vector<char>& data, FILETIME* lastWrite = nullptr) {
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE) return false;
    if (lastWrite && !GetFileTime(file.get(), nullptr, nullptr, lastWrite)) return false;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    DWORD got = 0;
    if (size && (!ReadFile(file.get(), data.data(), size, &got, nullptr) || got != size)) return false;
    return true;
}

bool WriteWhole(const std::string& path, const void* data, size_t size) {
    UniqueHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    if (size &&
        (!WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size))
        return false;
    return CloseHandle(file.release()) != FALSE;
}

std::string BareName(const std::string& path) {
    size_t sep = path.find_last_of("\\:");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Stored names are UTF-8 (or code page 437 that libzip turns into UTF-8); the system's are ANSI.
std::string AnsiToUtf8(const std::string& ansi) {
    int wide = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    if (wide <= 0) return {};
    std::u16string w(static_cast<size_t>(wide), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, w.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return out;
}

bool Utf8ToAnsi(const char* utf8, std::string& ansi) {
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (wide <= 0) return false;
    std::u16string w(static_cast<size_t>(wide), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), wide);
    // A name the ANSI page cannot hold is refused, not fitted to look-alikes: a fullwidth backslash or
    // full stop would otherwise become a separator or a dot.
    BOOL lossy = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (bytes <= 0 || lossy) return false;
    ansi.assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, ansi.data(), bytes, nullptr, nullptr);
    ansi.pop_back();
    return true;
}

time_t UnixTime(const FILETIME& ft) {
    ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr ULONGLONG kEpochDifference = 116444736000000000ULL; // 1601 to 1970 in 100 ns
    return ticks < kEpochDifference ? 0 : static_cast<time_t>((ticks - kEpochDifference) / 10000000ULL);
}

// A stored name that stays inside the destination: no drive, no root, no "..", nothing empty between
// separators. Returns its components.
bool SafeComponents(const std::string& name, std::vector<std::string>& components) {
    components.clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.push_back(part);
        start = end + 1;
    }
    return !components.empty();
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

} // namespace

tkZipFile::tkZipFile(const char* sourcePath, const char* archivePath, int, int)
    : m_source(sourcePath ? sourcePath : ""), m_archive(archivePath ? archivePath : "") {}

int tkZipFile::ZipFile() {
    if (m_source.empty() || m_archive.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> body;
    FILETIME lastWrite{};
    if (!ReadWhole(m_source, body, &lastWrite)) return 0;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // The archive source must outlive the archive: zip_close hands it over and we read it after.
    zip_source_keep(out);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> outOwner(out, zip_source_free);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(out); // the reference that zip_open_from_source did not take
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::unique_ptr<zip_t, ZipCloser> archiveOwner(archive);
    zip_source_t* in = zip_source_buffer(archive, body.data(), body.size(), 0);
    if (!in) return 0;
    std::string name = AnsiToUtf8(BareName(m_source));
    zip_int64_t index = zip_file_add(archive, name.c_str(), in, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(in);
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), UnixTime(lastWrite), 0);
    if (zip_close(archive) != 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    archiveOwner.release();

    zip_stat_t st;
    if (zip_source_stat(out, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(out) != 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    std::vector<char> packed;
    bool ok = true;
    try {
        packed.resize(st.size);
    } catch (const std::bad_alloc&) {
        ok = false;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (ok && zip_source_read(out, packed.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
        ok = false;
        SetLastError(ERROR_WRITE_FAULT);
    }
    zip_source_close(out);
    return ok && WriteWhole(m_archive, packed.data(), packed.size()) ? 1 : 0;
}

tkUnzipFile::tkUnzipFile(const char* archivePath, const char* destinationFolder, int)
    : m_archive(archivePath ? archivePath : ""), m_folder(destinationFolder ? destinationFolder : "") {}

int tkUnzipFile::UnzipFile() {
    if (m_archive.empty() || m_folder.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> packed;
    if (!ReadWhole(m_archive, packed)) return 0;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* in = zip_source_buffer_create(packed.data(), packed.size(), 0, &error);
    if (!in) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    zip_t* archive = zip_open_from_source(in, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(in);
        SetLastError(ERROR_BAD_FORMAT);
        return 0;
    }
    std::unique_ptr<zip_t, ZipCloser> archiveOwner(archive);

    std::string folder = m_folder;
    if (folder.back() != '\\') folder += '\\';

    // Every name is checked before the first byte is written, so a hostile archive leaves nothing.
    struct Member {
        zip_uint64_t index;
        std::vector<std::string> components;
        bool isFolder;
    };
    std::vector<Member> members;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* stored = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        std::string name;
        Member m{static_cast<zip_uint64_t>(i), {}, false};
        if (!stored || !Utf8ToAnsi(stored, name) || !SafeComponents(name, m.components)) {
            SetLastError(ERROR_INVALID_NAME);
            return 0;
        }
        m.isFolder = name.back() == '/' || name.back() == '\\';
        members.push_back(std::move(m));
    }

    std::unique_ptr<char[]> chunk;
    size_t chunkSize = 0;
    for (const Member& m : members) {
        std::string path = folder;
        size_t folders = m.isFolder ? m.components.size() : m.components.size() - 1;
        for (size_t c = 0; c < folders; ++c) {
            path += m.components[c];
            DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (!CreateDirectoryA(path.c_str(), nullptr)) return 0;
            } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return 0;
            }
            path += '\\';
        }
        if (m.isFolder) continue;
        path += m.components.back();

        // Most members are small: their buffer is their size, not a chunk cleared for each.
        zip_stat_t st;
        const size_t wanted = zip_stat_index(archive, m.index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
                                  ? std::min<size_t>(std::max<zip_uint64_t>(st.size, 1), kChunk)
                                  : kChunk;
        if (chunkSize < wanted) {
            chunk.reset(new (std::nothrow) char[wanted]);
            chunkSize = chunk ? wanted : 0;
            if (!chunk) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
        }
        zip_file_t* member = zip_fopen_index(archive, m.index, 0);
        if (!member) {
            SetLastError(ERROR_BAD_FORMAT);
            return 0;
        }
        // A new file is written in its place and removed again if the member turns out damaged. One
        // that is there goes to a new file beside it, synced, and replaces it only once whole: a
        // damaged member, a full disk or a crash leaves the file that was there.
        char temporary[MAX_PATH] = {};
        UniqueHandle file(
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        const bool replaces = file.get() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
        if (replaces) {
            const std::string memberFolder = path.substr(0, path.rfind('\\') + 1);
            if (!GetTempFileNameA(memberFolder.c_str(), "unz", 0, temporary)) {
                zip_fclose(member);
                return 0;
            }
            file.reset(CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        }
        bool ok = file.get() != INVALID_HANDLE_VALUE;
        const bool made = ok;
        while (ok) {
            // libzip checks the member's CRC when its end is read, so a damaged member fails here.
            zip_int64_t got = zip_fread(member, chunk.get(), chunkSize);
            if (got < 0) {
                SetLastError(ERROR_BAD_FORMAT);
                ok = false;
            }
            if (got <= 0) break;
            DWORD written = 0;
            if (!WriteFile(file.get(), chunk.get(), static_cast<DWORD>(got), &written, nullptr) ||
                written != static_cast<DWORD>(got))
                ok = false;
        }
        zip_fclose(member);
        if (replaces) ok = ok && FlushFileBuffers(file.get());
        if (made) ok = CloseHandle(file.release()) && ok;
        if (replaces)
            ok = ok &&
                 MoveFileExA(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok) {
            const DWORD error = GetLastError();
            if (made) DeleteFileA(replaces ? temporary : path.c_str());
            SetLastError(error);
            return 0;
        }
    }
    return 1;
}
