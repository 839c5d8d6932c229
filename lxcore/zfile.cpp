// File streams on the platform's file handles.

#include "zfile.h"

#include <cstring>
#include <new>

namespace {
// Large enough that a record read or written field by field costs one system call per 64 KB.
constexpr DWORD kBufferSize = 64 * 1024;
} // namespace

ZFile::ZFile() = default;
ZFile::~ZFile() = default;

int ZFile::Open(int) {
    return 0;
}
int ZFile::Create(int) {
    return 0;
}
int ZFile::IsExist() {
    return 0;
}
LONG ZFile::Read(void*, LONG) {
    return 0;
}
LONG ZFile::Write(const void*, LONG, int) {
    return 0;
}
int ZFile::Flush() {
    return 1;
}
int ZFile::Close() {
    return 1;
}
void ZFile::Init() {
    Close();
    m_name.clear();
}
int ZFile::SetName(const char* path) {
    if (!path) return 0;
    m_name = path;
    return 1;
}
int ZFile::Delete() {
    return 0;
}
LONG ZFile::GetLength() {
    return -1;
}
LONG ZFile::GetPosition() {
    return -1;
}

ZNativeFile::ZNativeFile(const char* path) {
    if (path) m_name = path;
}

ZNativeFile::~ZNativeFile() {
    Close();
    delete[] m_buffer;
}

int ZNativeFile::OpenHandle(DWORD access, DWORD disposition, int mode) {
    Close();
    if (m_name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    if (!m_buffer) {
        m_buffer = new (std::nothrow) char[kBufferSize];
        if (!m_buffer) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    }
    m_handle = CreateFileA(m_name.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) return 0;
    m_writing = mode == ZFILE_WRITE;
    m_failed = false;
    m_used = m_taken = 0;
    m_position = 0;
    // Records ask for the length to check their counts against it; one query at open serves them all,
    // as a file read here is not written meanwhile and one written here starts empty.
    m_length = 0;
    if (!m_writing) {
        DWORD size = GetFileSize(m_handle, nullptr);
        m_length = size == INVALID_FILE_SIZE ? -1 : static_cast<LONG>(size);
    }
    return 1;
}

int ZNativeFile::Open(int mode) {
    // Writing starts a fresh file: what an earlier, longer content left behind must not trail the new.
    if (mode == ZFILE_WRITE) return OpenHandle(GENERIC_WRITE, TRUNCATE_EXISTING, mode);
    if (mode == ZFILE_READ) return OpenHandle(GENERIC_READ, OPEN_EXISTING, mode);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

int ZNativeFile::Create(int mode) {
    if (mode != ZFILE_WRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return OpenHandle(GENERIC_WRITE, CREATE_ALWAYS, mode);
}

int ZNativeFile::IsExist() {
    if (m_name.empty()) return 0;
    DWORD attributes = GetFileAttributesA(m_name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

LONG ZNativeFile::Read(void* buffer, LONG count) {
    if (m_handle == INVALID_HANDLE_VALUE || m_writing || !buffer || count <= 0) return 0;
    char* out = static_cast<char*>(buffer);
    DWORD wanted = static_cast<DWORD>(count);
    while (wanted > 0) {
        if (m_taken == m_used) {
            // A large read goes straight to the caller's buffer.
            if (wanted >= kBufferSize) {
                DWORD got = 0;
                if (!ReadFile(m_handle, out, wanted, &got, nullptr)) return -1;
                m_position += static_cast<LONG>(got);
                if (got < wanted) return 0;
                return count;
            }
            DWORD got = 0;
            if (!ReadFile(m_handle, m_buffer, kBufferSize, &got, nullptr)) return -1;
            m_used = got;
            m_taken = 0;
            if (got == 0) return 0;
        }
        DWORD n = std::min(wanted, m_used - m_taken);
        std::memcpy(out, m_buffer + m_taken, n);
        m_taken += n;
        m_position += static_cast<LONG>(n);
        out += n;
        wanted -= n;
    }
    return count;
}

bool ZNativeFile::FlushBuffer() {
    if (m_used == 0) return !m_failed;
    DWORD written = 0;
    if (!WriteFile(m_handle, m_buffer, m_used, &written, nullptr) || written != m_used) m_failed = true;
    m_used = 0;
    return !m_failed;
}

LONG ZNativeFile::Write(const void* buffer, LONG count, int) {
    if (m_handle == INVALID_HANDLE_VALUE || !m_writing || !buffer || count < 0 || m_failed) return -1;
    const char* in = static_cast<const char*>(buffer);
    DWORD left = static_cast<DWORD>(count);
    if (left >= kBufferSize) {
        if (!FlushBuffer()) return -1;
        DWORD written = 0;
        if (!WriteFile(m_handle, in, left, &written, nullptr) || written != left) {
            m_failed = true;
            return -1;
        }
        m_position += count;
        return count;
    }
    if (m_used + left > kBufferSize && !FlushBuffer()) return -1;
    std::memcpy(m_buffer + m_used, in, left);
    m_used += left;
    m_position += count;
    return count;
}

int ZNativeFile::Flush() {
    if (m_handle == INVALID_HANDLE_VALUE || !m_writing) return 1;
    return FlushBuffer() ? 1 : 0;
}

int ZNativeFile::Close() {
    if (m_handle == INVALID_HANDLE_VALUE) return 1;
    int ok = Flush();
    if (!CloseHandle(m_handle)) ok = 0;
    m_handle = INVALID_HANDLE_VALUE;
    m_used = m_taken = 0;
    return ok;
}

void ZNativeFile::Init() {
    Close();
    m_name.clear();
}

int ZNativeFile::Delete() {
    if (m_name.empty()) return 0;
    return DeleteFileA(m_name.c_str()) ? 1 : 0;
}

LONG ZNativeFile::GetLength() {
    if (m_handle == INVALID_HANDLE_VALUE) return -1;
    return m_writing ? m_position : m_length;
}

LONG ZNativeFile::GetPosition() {
    return m_handle == INVALID_HANDLE_VALUE ? -1 : m_position;
}
