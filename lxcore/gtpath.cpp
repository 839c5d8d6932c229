// Path functions and the host's stop flag.

#include "gtpath.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::atomic<int> g_stopRequested{0};

bool CopyPart(char* field, size_t fieldSize, const std::string& text) {
    if (text.size() >= fieldSize) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

int gtAppendTrailingSlash(char* path, int size) {
    if (!path) return 0;
    size_t capacity = size > 0 ? static_cast<size_t>(size) : MAX_PATH;
    size_t length = strnlen(path, capacity);
    if (length == capacity) return 0; // not terminated inside the buffer
    if (length > 0 && path[length - 1] == '\\') return 1;
    if (length + 2 > capacity) return 0;
    path[length] = '\\';
    path[length + 1] = '\0';
    return 1;
}

int gtRemoveTrailingSlash(char* path) {
    if (!path) return 0;
    size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '\\') path[length - 1] = '\0';
    return 1;
}

int gtAllTrim(char* text, char character) {
    if (!text) return 0;
    size_t length = std::strlen(text);
    size_t start = 0;
    while (start < length && text[start] == character)
        ++start;
    while (length > start && text[length - 1] == character)
        --length;
    std::memmove(text, text + start, length - start);
    text[length - start] = '\0';
    return 1;
}

int gtSplitPath(const char* path, GTSPLITPATH* parts) {
    if (!parts) return 0;
    std::memset(parts, 0, sizeof *parts);
    if (!path) return 0;
    std::string p(path);
    std::string drive;
    if (p.size() >= 2 && p[1] == ':') {
        drive = p.substr(0, 2);
        p.erase(0, 2);
    }
    size_t sep = p.rfind('\\');
    std::string dir = sep == std::string::npos ? std::string() : p.substr(0, sep + 1);
    std::string fileName = sep == std::string::npos ? p : p.substr(sep + 1);
    size_t dot = fileName.rfind('.');
    std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot);
    std::string driveDir = drive + dir;
    if (!driveDir.empty() && driveDir.back() != '\\') driveDir += '\\'; // a bare drive, "C:"
    if (!CopyPart(parts->drive, sizeof parts->drive, drive) ||
        !CopyPart(parts->dir, sizeof parts->dir, dir) || !CopyPart(parts->name, sizeof parts->name, name) ||
        !CopyPart(parts->ext, sizeof parts->ext, ext) ||
        !CopyPart(parts->driveDir, sizeof parts->driveDir, driveDir) ||
        !CopyPart(parts->fileName, sizeof parts->fileName, fileName)) {
        std::memset(parts, 0, sizeof *parts);
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    return 1;
}

int gtCopyFile(const char* destinationPath, const char* sourcePath) {
    if (!destinationPath || !sourcePath) return 0;
    return CopyFileA(sourcePath, destinationPath, FALSE) ? 1 : 0;
}

int gtDeleteFile(const char* path) {
    if (!path) return 0;
    return DeleteFileA(path) ? 1 : 0;
}

int gtIsFileExist(const char* path) {
    if (!path || !*path) return 0;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int gtIsDirExist(const char* path) {
    if (!path || !*path) return 0;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int gtCreateDirEx(const char* path) {
    if (!path || !*path) return 0;
    std::string p(path);
    while (p.size() > 3 && p.back() == '\\')
        p.pop_back();
    if (gtIsDirExist(p.c_str())) return 1;
    // Parents first, from the first folder below the root ("C:\" or "\\server\share\" are not made).
    size_t start = p.size() >= 3 && p[1] == ':' && p[2] == '\\' ? 3 : 0;
    if (p.rfind("\\\\", 0) == 0) {
        size_t share = p.find('\\', 2);
        share = share == std::string::npos ? p.size() : p.find('\\', share + 1);
        start = share == std::string::npos ? p.size() : share + 1;
    }
    for (size_t sep = p.find('\\', start); sep != std::string::npos; sep = p.find('\\', sep + 1)) {
        std::string parent = p.substr(0, sep);
        if (!gtIsDirExist(parent.c_str()) && !CreateDirectoryA(parent.c_str(), nullptr)) return 0;
    }
    if (!CreateDirectoryA(p.c_str(), nullptr) && !gtIsDirExist(p.c_str())) return 0;
    return 1;
}

int gtGetFileDateTime(const char* path, WORD* dosDate, WORD* dosTime) {
    if (!path || !dosDate || !dosTime) return 0;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    FILETIME local;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) return 0;
    return FileTimeToDosDateTime(&local, dosDate, dosTime) ? 1 : 0;
}

int GetStopRequestFlag() {
    return g_stopRequested.load(std::memory_order_acquire);
}

void SetStopRequestFlag(int stop) {
    g_stopRequested.store(stop, std::memory_order_release);
}
