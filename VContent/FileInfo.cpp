// Virtual locations and file information.

#include "FileInfo.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <platform/byte_codec.h>

#include "lxvcont_internal.h"
#include "ResourceReader.h"
#include "scan_engine.h"

namespace {

const char* const kLocationTokens[] = {"WIN_DIR",      "SYSTEM_DIR", "EXE_DIR", "APPL_EXE_DIR",
                                       "DOWNLOAD_DIR", "ANY_DIR",    "BOOT_DIR"};
const char kBootDrive[] = "C:";
// Of a location or virtual file name, only this many characters are looked at.
constexpr size_t kMaxLocationText = 259;
constexpr DWORD kShortPathSize = 261;

bool IsLocationToken(const std::string& token) {
    for (const char* t : kLocationTokens)
        if (token == t) return true;
    return false;
}

std::string FirstComponent(const char* location) {
    std::string text = location ? location : "";
    return text.substr(0, text.find('\\'));
}

std::string FolderOf(DWORD (*get)(LPSTR, UINT)) {
    char folder[MAX_PATH];
    UINT n = get(folder, sizeof folder);
    return n > 0 && n < sizeof folder ? std::string(folder, n) : std::string();
}

void CopyCut(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

UINT WindowsDirectory(LPSTR buffer, UINT size) {
    return GetWindowsDirectoryA(buffer, size);
}

UINT SystemDirectory(LPSTR buffer, UINT size) {
    return GetSystemDirectoryA(buffer, size);
}

} // namespace

// ---- tkDirInfo ----

tkDirInfo::tkDirInfo() = default;

tkDirInfo::tkDirInfo(const char* virtualLocation) : m_virtualLocation(virtualLocation) {}

tkDirInfo::~tkDirInfo() = default;

DWORD tkDirInfo::SetVirtualLocation(const char* location) {
    if (!location || !*location) return ERR_INVALID_ARGUMENT;
    std::string text(location, strnlen(location, kMaxLocationText));
    if (!IsLocationToken(FirstComponent(text.c_str()))) return ERR_BAD_LOCATION;
    m_virtualLocation = text.c_str();
    return 0;
}

int tkDirInfo::IsValidData() {
    return !m_virtualLocation.IsEmpty() && IsLocationToken(FirstComponent(m_virtualLocation.Get()));
}

bool tkDirInfo::BaseOf(const std::string& token, const char* directory, tkInstallDB* installDB, bool isFile,
                       const char* fileName, std::string& base) const {
    if (token == "WIN_DIR") {
        base = FolderOf(WindowsDirectory);
    } else if (token == "SYSTEM_DIR") {
        base = FolderOf(SystemDirectory);
    } else if (token == "BOOT_DIR") {
        base = kBootDrive;
    } else if (token == "DOWNLOAD_DIR" && directory) {
        base = directory;
    } else if ((token == "EXE_DIR" || (isFile && token == "APPL_EXE_DIR")) && directory) {
        const char* application = installDB ? ApplicationFolderOf(installDB) : directory;
        base = application ? application : "";
    } else if (isFile && token == "ANY_DIR") {
        // Where the process's drive scan found a file of this name; without a scan, nowhere.
        base.clear();
        char found[MAX_PATH + 1];
        HSCANPOS position = nullptr;
        const std::shared_ptr<ScanEngine> engine = ScanGetProcessEngine();
        if (fileName && ScanFindFirst(engine.get(), fileName, &position, found, sizeof found)) {
            const char* slash = std::strrchr(found, '\\');
            base.assign(found, slash ? static_cast<size_t>(slash - found) : 0);
            ScanFindClose(position);
        }
    } else {
        return false;
    }
    return true;
}

int tkDirInfo::Resolve(const char* directory, tkInstallDB* installDB, bool isFile, const char* fileName) {
    if (directory && *directory && m_virtualLocation.IsEmpty()) {
        m_virtualLocation = "EXE_DIR";
        m_actualLocation = directory;
        return 1;
    }
    std::string location = m_virtualLocation.Get() ? m_virtualLocation.Get() : "";
    size_t slash = location.find('\\');
    std::string token = location.substr(0, slash);
    std::string rest = slash == std::string::npos ? std::string() : location.substr(slash + 1);
    std::string base;
    if (!BaseOf(token, directory, installDB, isFile, fileName, base)) return 0;
    m_actualLocation = (rest.empty() ? base : base + "\\" + rest).c_str();
    return 1;
}

int tkDirInfo::SetActualLocation(const char* directory, tkInstallDB* installDB) {
    return Resolve(directory, installDB, false, nullptr);
}

int tkDirInfo::DoesDirectoryExist() {
    if (m_actualLocation.IsEmpty()) SetActualLocation(nullptr, nullptr);
    if (m_actualLocation.IsEmpty()) return 0;
    DWORD attributes = GetFileAttributesA(m_actualLocation.Get());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int tkDirInfo::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (m_virtualLocation.Read(file)) return 1;
    VC_SET_ERROR(ERR_FILE_READ, nullptr);
    return 0;
}

int tkDirInfo::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (m_virtualLocation.Write(file)) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}

// ---- tkFileInfo ----

tkFileInfo::tkFileInfo() = default;

tkFileInfo::tkFileInfo(const char* virtualLocation, const char* fileName)
    : tkDirInfo(virtualLocation), m_fileName(fileName) {}

tkFileInfo::tkFileInfo(const char* fullPath) {
    SetFullPath(fullPath);
}

tkFileInfo::~tkFileInfo() = default;

int tkFileInfo::SetActualLocation(const char* directory, tkInstallDB* installDB) {
    if (directory && *directory && m_virtualLocation.IsEmpty())
        return Resolve(directory, installDB, true, nullptr);
    if (!Resolve(directory, installDB, true, m_fileName.Get())) return 0;
    m_cachedVersion.Set(nullptr);
    GetFileInformation();
    return 1;
}

int tkFileInfo::IsValidData() {
    return tkDirInfo::IsValidData() && !m_fileName.IsEmpty();
}

int tkFileInfo::SetFullPath(const char* path) {
    const char* slash = path ? std::strrchr(path, '\\') : nullptr;
    if (!slash) return 0;
    m_fileName = slash + 1;
    return SetActualLocation(std::string(path, static_cast<size_t>(slash - path)).c_str(), nullptr);
}

void tkFileInfo::GetVirtualFileName(char* buffer, int size) const {
    std::string text;
    if (!m_virtualLocation.IsEmpty()) text = std::string(m_virtualLocation.Get()) + "\\";
    if (!m_fileName.IsEmpty()) text += m_fileName.Get();
    CopyCut(text, buffer, size);
}

DWORD tkFileInfo::SetVirtualFileName(const char* text) {
    if (!text || !*text) return ERR_INVALID_ARGUMENT;
    std::string name(text, strnlen(text, kMaxLocationText));
    size_t slash = name.rfind('\\');
    if (slash == std::string::npos || slash + 1 == name.size()) return ERR_BAD_FILE_NAME;
    if (SetVirtualLocation(name.substr(0, slash).c_str()) != 0) return ERR_BAD_LOCATION;
    m_fileName = name.substr(slash + 1).c_str();
    return 0;
}

std::string tkFileInfo::ExecPath() const {
    std::string path = m_actualLocation.Get() ? m_actualLocation.Get() : "";
    if (path.empty() || path.back() != '\\') path += '\\';
    if (m_fileName.Get()) path += m_fileName.Get();
    return path;
}

int tkFileInfo::GetExecFileName(char* buffer, int shortForm, int size) const {
    std::string path = ExecPath();
    if (shortForm) {
        char shortPath[kShortPathSize];
        DWORD n = GetShortPathNameA(path.c_str(), shortPath, kShortPathSize);
        if (n > 0 && n < kShortPathSize) path.assign(shortPath, n);
    }
    CopyCut(path, buffer, size);
    return 1;
}

int tkFileInfo::DoesFileExist() const {
    if (m_actualLocation.IsEmpty()) return 0;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(ExecPath().c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return 1;
}

void tkFileInfo::GetFileInformation() {
    if (!DoesFileExist()) {
        m_valid = 0;
        return;
    }
    HANDLE file = CreateFileA(ExecPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        FILETIME written, local;
        SYSTEMTIME time;
        if (GetFileTime(file, nullptr, nullptr, &written) && FileTimeToLocalFileTime(&written, &local) &&
            FileTimeToSystemTime(&local, &time))
            m_modified.SetDateTime(time);
        m_size = GetFileSize(file, nullptr);
        CloseHandle(file);
    }
    m_valid = 1;
}

int tkFileInfo::GetCodepages(const void* versionBlock, TKList<DWORD>& codepages) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!versionBlock || !VerQueryValueA(versionBlock, "\\VarFileInfo\\Translation", &value, &length))
        return 0;
    const BYTE* bytes = static_cast<const BYTE*>(value);
    for (UINT i = 0; i + 4 <= length; i += 4) {
        const DWORD language = veyra::bytes::DecodeFixed16(bytes + i);
        const DWORD codePage = veyra::bytes::DecodeFixed16(bytes + i + 2);
        codepages.InsertTail((language << 16) | codePage);
    }
    return codepages.GetCount();
}

tkVersion tkFileInfo::GetVersion() {
    if (!DoesFileExist()) return tkVersion(nullptr);
    if (m_cachedVersion.IsEmpty()) {
        const std::string path = ExecPath();
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        std::vector<BYTE> block(size);
        if (size && GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
            TKList<DWORD> codepages;
            GetCodepages(block.data(), codepages);
            for (TKPOSITION p = codepages.GetHeadPosition(); p && m_cachedVersion.IsEmpty();) {
                char query[64];
                std::snprintf(query, sizeof query, "\\StringFileInfo\\%08X\\FileVersion",
                              static_cast<unsigned>(codepages.GetNext(p)));
                LPVOID value = nullptr;
                UINT length = 0;
                if (VerQueryValueA(block.data(), query, &value, &length) && value &&
                    *static_cast<char*>(value))
                    m_cachedVersion = static_cast<const char*>(value);
            }
        }
        // A block whose translations name no file version: the first "FileVersion" string of any table.
        if (m_cachedVersion.IsEmpty() && size) {
            ResourceReader reader;
            reader.LoadVersionInfo(path.c_str());
            for (TKPOSITION p = reader.GetStringEntryHeadPosition(); p;) {
                const ResourceStringEntry& entry = reader.GetNextStringEntry(p);
                if (entry.name != u"FileVersion") continue;
                m_cachedVersion = ResourceTextToAnsi(entry.value).c_str();
                break;
            }
        }
        if (m_cachedVersion.IsEmpty()) m_cachedVersion = "0";
    }
    return tkVersion(m_cachedVersion.Get());
}

int tkFileInfo::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (m_virtualLocation.Read(file) && m_fileName.Read(file) && ReadDword(file, m_size)) return 1;
    VC_SET_ERROR(ERR_FILE_READ, nullptr);
    return 0;
}

int tkFileInfo::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (m_virtualLocation.Write(file) && m_fileName.Write(file) && WriteDword(file, m_size)) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}
