// Install steps: their records and validity.

#include "InstallSteps.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <platform/message_wait.h>

#include "gtpath.h"
#include "lxvcont_internal.h"
#include "packing.h"

tkInstallStep::~tkInstallStep() = default;

bool tkInstallStep::WriteType(ZFile* file) {
    if (WriteLong(file, m_type)) return true;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return false;
}

int tkInstallStep::ReadFailed() {
    VC_SET_ERROR(ERR_FILE_READ, nullptr);
    return 0;
}

int tkInstallStep::WriteFailed() {
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}

tkInstallStep* CreateInstallStep(LONG type) {
    switch (type) {
    case IST_RUN:
        return new (std::nothrow) tkIS_Run;
    case IST_COPY_FILE:
        return new (std::nothrow) tkIS_CopyFile;
    case IST_DELETE_FILE:
        return new (std::nothrow) tkIS_DeleteFile;
    case IST_REBOOT:
        return new (std::nothrow) tkIS_RebootMachine;
    case IST_INSTALL_HARDWARE:
        return new (std::nothrow) tkIS_InstallHardware;
    case IST_UNZIP_FILE:
        return new (std::nothrow) tkIS_UnzipFile;
    case IST_SHUTDOWN_APP:
        return new (std::nothrow) tkIS_ShutdownApp;
    case IST_SPAWN_BROWSER:
        return new (std::nothrow) tkIS_SpawnBrowser;
    default:
        return nullptr;
    }
}

// ---- records ----

int tkIS_Run::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_file.Read(file) && m_arguments.Read(file) ? 1 : ReadFailed();
}

int tkIS_Run::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_file.Write(file) && m_arguments.Write(file) ? 1 : WriteFailed();
}

int tkIS_CopyFile::IsValidData() {
    return m_source.IsValidData() && m_destination.IsValidData();
}

DWORD tkIS_CopyFile::SetVirtualDestName(const char* location) {
    DWORD error = m_destination.SetVirtualLocation(location);
    if (error == 0) m_destination.SetFileName(m_source.GetFileName());
    return error;
}

int tkIS_CopyFile::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_source.Read(file) && m_destination.Read(file) ? 1 : ReadFailed();
}

int tkIS_CopyFile::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_source.Write(file) && m_destination.Write(file) ? 1 : WriteFailed();
}

int tkIS_DeleteFile::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_file.Read(file) ? 1 : ReadFailed();
}

int tkIS_DeleteFile::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_file.Write(file) ? 1 : WriteFailed();
}

int tkIS_UnzipFile::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_file.Read(file) ? 1 : ReadFailed();
}

int tkIS_UnzipFile::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_file.Write(file) ? 1 : WriteFailed();
}

int tkIS_InstallHardware::IsValidData() {
    return m_file.IsValidData() && !m_section.IsEmpty();
}

DWORD tkIS_InstallHardware::SetInstallSection(const char* section) {
    if (!section || !*section) return ERR_INVALID_ARGUMENT;
    m_section = section;
    return 0;
}

int tkIS_InstallHardware::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_file.Read(file) && m_section.Read(file) ? 1 : ReadFailed();
}

int tkIS_InstallHardware::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_file.Write(file) && m_section.Write(file) ? 1 : WriteFailed();
}

int tkIS_RebootMachine::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_info.Read(file) ? 1 : ReadFailed();
}

int tkIS_RebootMachine::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_info.Write(file) ? 1 : WriteFailed();
}

int tkIS_ShutdownApp::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_windowName.Read(file) && m_className.Read(file) ? 1 : ReadFailed();
}

int tkIS_ShutdownApp::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_windowName.Write(file) && m_className.Write(file) ? 1 : WriteFailed();
}

int tkIS_SpawnBrowser::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_url.Read(file) ? 1 : ReadFailed();
}

int tkIS_SpawnBrowser::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteType(file)) return 0;
    return m_url.Write(file) ? 1 : WriteFailed();
}

// ---- the run ----

namespace {

// Program exit codes that mean the install went well; the last two say a restart is needed to finish.
constexpr DWORD kExitSuccess = 0;
constexpr DWORD kExitRebootRequired = 3010;
constexpr DWORD kExitRebootInitiated = 1641;
constexpr size_t kMaxPath = 260;
constexpr DWORD kPollMilliseconds = 100;
const char kHardwareArguments[] = "SETUPX.DLL,InstallHinfSection ";
const char kHardwareMode[] = " 132 ";
const char kHardwareProgram[] = "RUNDLL.EXE";

int Fail(DWORD error, const std::string& detail) {
    InstallStepOutcome& outcome = LastInstallStepOutcome();
    outcome.detail = detail;
    outcome.systemError = error;
    SetLastError(error);
    return 0;
}

// The resolved path of a location, or false with the reason: a location that does not resolve here,
// or resolves to no folder (no application folder, a file no scan found), would act on "\name" at a
// drive's root; a path too long would be cut into another.
// Whether the folders and the file name after a location's token stay below the folder it names: ".."
// may only leave a folder the path itself went into. Each part is read as Windows reads it, without its
// trailing dots and blanks: "..." and ".. " climb, " " and ". ." are no folder at all.
bool StaysBelowItsLocation(const char* location, const char* fileName) {
    std::string text = location ? location : "";
    if (fileName && *fileName) text += std::string("\\") + fileName;
    int depth = 0;
    bool token = true;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find_first_of("\\/", start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        start = end + 1;
        if (token) {
            token = false;
            continue;
        }
        const bool climbs =
            part.find("..") != std::string::npos && part.find_first_not_of(". ") == std::string::npos;
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        if (climbs) {
            if (--depth < 0) return false;
        } else if (!part.empty()) {
            ++depth;
        }
    }
    return true;
}

bool ResolvedPath(tkFileInfo& file, const char* folder, tkInstallDB* installDB, std::string& path) {
    char name[kMaxPath + 1];
    file.GetVirtualFileName(name, sizeof name);
    if (!StaysBelowItsLocation(file.GetVirtualLocation(), file.GetFileName())) {
        Fail(ERROR_INVALID_NAME, std::string(name) + " leaves its location through \"..\"");
        return false;
    }
    if (!file.SetActualLocation(folder, installDB) || !file.GetActualLocation() ||
        !*file.GetActualLocation()) {
        Fail(ERROR_PATH_NOT_FOUND, std::string("no folder here for ") + name);
        return false;
    }
    path = file.GetActualLocation();
    if (path.back() != '\\') path += '\\';
    path += file.GetFileName() ? file.GetFileName() : "";
    if (path.size() >= kMaxPath) {
        Fail(ERROR_FILENAME_EXCED_RANGE, path);
        return false;
    }
    return true;
}

std::string Shortened(const std::string& path) {
    char shorter[kMaxPath + 1];
    ShortenFolder(path.c_str(), shorter, sizeof shorter);
    return shorter;
}

// A program's outcome as a step's: started and ended with a code of success.
int RunStep(const std::string& program, const char* arguments) {
    InstallStepOutcome& outcome = LastInstallStepOutcome();
    outcome.detail = "\"" + program + "\"" + (arguments && *arguments ? std::string(" ") + arguments : "");
    if (program.find('"') != std::string::npos) return Fail(ERROR_INVALID_NAME, outcome.detail);
    DWORD exitCode = 0;
    const DWORD error = RunAndWait(program.c_str(), arguments, nullptr, 0, 0, &exitCode);
    if (error != 0) return Fail(error, outcome.detail);
    outcome.exited = true;
    outcome.exitCode = exitCode;
    return exitCode == kExitSuccess || exitCode == kExitRebootRequired || exitCode == kExitRebootInitiated;
}

// An INF section name goes into a command line: blanks, quotes, commas and control characters would
// make it another command.
bool SafeSection(const char* section) {
    if (!section || !*section) return false;
    for (const char* c = section; *c; ++c)
        if (static_cast<unsigned char>(*c) < 32 || *c == ' ' || *c == '"' || *c == ',' || *c == '\t' ||
            *c == 127)
            return false;
    return true;
}

} // namespace

bool InstallStepCanRun(tkInstallStep* step, const char* downloadDir, tkInstallDB* installDB) {
    std::string path;
    switch (step->GetInstallStepType()) {
    case IST_COPY_FILE: {
        auto* copy = static_cast<tkIS_CopyFile*>(step);
        std::string source;
        return ResolvedPath(*copy->GetSourceFile(), downloadDir, nullptr, source) &&
               ResolvedPath(*copy->GetDestinationFile(), downloadDir, installDB, path);
    }
    case IST_RUN:
        if (!ResolvedPath(*static_cast<tkIS_FileStep*>(step)->GetFile(), downloadDir, installDB, path))
            return false;
        // The program path is quoted on the command line: a quote inside would end it early.
        if (path.find('"') != std::string::npos) return Fail(ERROR_INVALID_NAME, path);
        return true;
    case IST_DELETE_FILE:
    case IST_UNZIP_FILE:
        return ResolvedPath(*static_cast<tkIS_FileStep*>(step)->GetFile(), downloadDir, installDB, path);
    case IST_INSTALL_HARDWARE: {
        auto* hardware = static_cast<tkIS_InstallHardware*>(step);
        if (!ResolvedPath(*hardware->GetFile(), downloadDir, installDB, path)) return false;
        if (!SafeSection(hardware->GetInstallSection()))
            return Fail(ERROR_INVALID_PARAMETER,
                        std::string("install section ") +
                            (hardware->GetInstallSection() ? hardware->GetInstallSection() : ""));
        return true;
    }
    default:
        return true;
    }
}

DWORD ShortenFolder(const char* path, char* output, DWORD size) {
    if (!path || !output || size == 0) return 0;
    std::string folder = path, name;
    const size_t slash = folder.rfind('\\');
    if (slash != std::string::npos && slash + 1 < folder.size()) {
        name = folder.substr(slash + 1);
        folder.resize(slash);
    }
    char shortFolder[kMaxPath + 1];
    const DWORD result = GetShortPathNameA(folder.c_str(), shortFolder, sizeof shortFolder);
    std::string out = path;
    if (result != 0 && result < sizeof shortFolder) out = std::string(shortFolder) + "\\" + name;
    lstrcpynA(output, out.c_str(), static_cast<int>(size));
    return result < sizeof shortFolder ? result : 0;
}

DWORD RunAndWait(const char* program, const char* arguments, const char* startFolder, int noWait,
                 int noFolder, DWORD* exitCode) {
    if (!program) return 0;
    std::string commandLine = std::string("\"") + program + "\"";
    if (arguments && *arguments) commandLine += std::string(" ") + arguments;
    GTSPLITPATH parts;
    const bool split = gtSplitPath(program, &parts) != 0;
    std::string folder = startFolder ? startFolder : (split ? parts.driveDir : "");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        noFolder == 1 || folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        const DWORD error = GetLastError();
        char text[501] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       text, sizeof text - 1, nullptr);
        OutputDebugStringA(text);
        return error ? error : ERROR_GEN_FAILURE;
    }
    if (noWait == 1) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return 0;
    }
    std::string finishTitle;
    char format[256];
    if (LoadStringA(VContentModule(), MSG_FINISHED, format, sizeof format) > 0 && split) {
        char title[600];
        std::snprintf(title, sizeof title, format, parts.fileName);
        finishTitle = title;
    }
    // The wait ends with the program; the thread's windows answer meanwhile. Nothing signals that a
    // program opened its "finished" window, so that alone is looked for now and then.
    veyra::platform::MessageWaitOptions options;
    if (!finishTitle.empty()) options.timeoutMs = kPollMilliseconds;
    for (;;) {
        const veyra::platform::WaitResult wait =
            veyra::platform::WaitDispatchingMessages(&process.hProcess, 1, options);
        if (wait.end != veyra::platform::WaitEnd::TimedOut) break;
        if (HWND finished = FindWindowA(nullptr, finishTitle.c_str())) SendMessageA(finished, WM_CLOSE, 0, 0);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (exitCode) *exitCode = code;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return 0;
}

int tkIS_Run::DoIt(const char* downloadDir, tkInstallDB* installDB) {
    std::string program;
    if (!ResolvedPath(m_file, downloadDir, installDB, program)) return 0;
    if (!gtIsFileExist(program.c_str())) return Fail(ERROR_FILE_NOT_FOUND, program);
    return RunStep(program, m_arguments.Get());
}

int tkIS_CopyFile::DoIt(const char* downloadDir, tkInstallDB* installDB) {
    // The source is the download folder's: "EXE_DIR" there means it too.
    std::string source, destination;
    if (!ResolvedPath(m_source, downloadDir, nullptr, source) ||
        !ResolvedPath(m_destination, downloadDir, installDB, destination))
        return 0;
    const std::string from = Shortened(source), to = Shortened(destination);
    LastInstallStepOutcome().detail = from + " -> " + to;
    if (!gtCopyFile(to.c_str(), from.c_str())) return Fail(GetLastError(), from + " -> " + to);
    return 1;
}

int tkIS_DeleteFile::DoIt(const char* downloadDir, tkInstallDB* installDB) {
    std::string path;
    if (!ResolvedPath(m_file, downloadDir, installDB, path)) return 0;
    const std::string target = Shortened(path);
    LastInstallStepOutcome().detail = target;
    if (!gtDeleteFile(target.c_str())) return Fail(GetLastError(), target);
    return 1;
}

int tkIS_UnzipFile::DoIt(const char* downloadDir, tkInstallDB* installDB) {
    std::string archive;
    if (!ResolvedPath(m_file, downloadDir, installDB, archive)) return 0;
    GTSPLITPATH parts;
    if (!gtSplitPath(archive.c_str(), &parts)) return Fail(ERROR_INVALID_NAME, archive);
    gtRemoveTrailingSlash(parts.driveDir);
    LastInstallStepOutcome().detail = archive + " -> " + parts.driveDir;
    if (!tkUnzipFile(archive.c_str(), parts.driveDir, kUnzipOption).UnzipFile())
        return Fail(GetLastError(), archive + " -> " + parts.driveDir);
    return 1;
}

int tkIS_InstallHardware::DoIt(const char* downloadDir, tkInstallDB* installDB) {
    if (!InstallStepCanRun(this, downloadDir, installDB)) return 0;
    char shortInf[kMaxPath + 2];
    m_file.GetExecFileName(shortInf, 1, sizeof shortInf);
    // The INF path ends the command line unquoted: only a form without blanks names one file.
    if (std::strchr(shortInf, ' ') || std::strchr(shortInf, '"')) return Fail(ERROR_INVALID_NAME, shortInf);
    char windows[kMaxPath + 2] = {};
    GetWindowsDirectoryA(windows, kMaxPath + 1);
    gtAppendTrailingSlash(windows, sizeof windows);
    const std::string arguments =
        std::string(kHardwareArguments) + m_section.Get() + kHardwareMode + shortInf;
    return RunStep(std::string(windows) + kHardwareProgram, arguments.c_str());
}

// The marker steps carry data for whoever runs the install; they do nothing themselves.
int tkIS_RebootMachine::DoIt(const char*, tkInstallDB*) {
    return 1;
}
int tkIS_ShutdownApp::DoIt(const char*, tkInstallDB*) {
    return 1;
}
int tkIS_SpawnBrowser::DoIt(const char*, tkInstallDB*) {
    return 1;
}
