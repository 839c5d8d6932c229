// Processes: CreateProcessA runs, in the start folder, the host program that a Windows program maps
// to, with the arguments a Windows C runtime would have read from the command line. Nothing goes
// through a shell, and a program the host cannot run is refused rather than imitated. On a machine
// read from a Wine prefix, a Windows image is that prefix's own kind of program: Wine runs it there.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kernel32/handles.h"
#include "kernel32/last_error.h"
#include "kernel32/paths.h"
#include "kernel32/sync.h"
#include "kernel32/text.h"
#include "machine/current.h"
#include "platform/wine_command.h"

extern char** environ;

namespace veyra::platform::detail {
namespace {

// CreateProcessA flags that would change what runs and that the platform cannot honour.
constexpr DWORD kCreateUnicodeEnvironment = 0x00000400;
constexpr DWORD kUnsupportedFlags = CREATE_SUSPENDED | kCreateUnicodeEnvironment;
// A child ended by a signal reports it as shells do; Windows has no signals to say it with.
constexpr DWORD kSignalExitBase = 128;
// The child was reaped by someone else (SIGCHLD ignored), so its code is lost.
constexpr DWORD kExitCodeLost = 0xFFFFFFFF;

struct Process : Waitable {
    bool finished GUARDED_BY(SyncMutex()) = false;
    DWORD exitCode GUARDED_BY(SyncMutex()) = STILL_ACTIVE;
    bool Signaled() const override REQUIRES(SyncMutex()) { return finished; }
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The arguments a program built with the Windows C runtime finds in its command line. The first is
// the program: quotes only group, and backslashes are plain. After it, 2n backslashes before a quote
// give n and the quote groups; 2n+1 give n and a literal quote; inside quotes a doubled quote is one
// literal quote; other backslashes are plain.
std::vector<std::string> CommandLineArguments(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    std::string program;
    for (bool quoted = false; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && IsBlank(line[i]))
            break;
        else
            program += line[i];
    }
    args.push_back(std::move(program));
    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else if (slashes) {
                arg.append(slashes, '\\');
            } else if (i < line.size()) {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The readings of the program name in a command line without an application name, in the order
// Windows tries them: a quoted name is the one reading; otherwise each blank may end the name
// ("C:\Program Files\x.exe a" tries "C:\Program", then "C:\Program Files\x.exe", ...).
std::vector<std::string> ProgramReadings(std::string_view line) {
    while (!line.empty() && IsBlank(line.front()))
        line.remove_prefix(1);
    if (!line.empty() && line.front() == '"') {
        size_t end = line.find('"', 1);
        return {
            std::string(line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1))};
    }
    std::vector<std::string> readings;
    for (size_t i = 0; i < line.size(); ++i)
        if (IsBlank(line[i]) && i && !IsBlank(line[i - 1])) readings.emplace_back(line.substr(0, i));
    size_t end = line.size();
    while (end && IsBlank(line[end - 1]))
        --end;
    if (end) readings.emplace_back(line.substr(0, end));
    return readings;
}

std::string FileNamePart(std::string_view path) {
    size_t sep = path.find_last_of("\\:");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string JoinWindows(std::string folder, std::string_view name) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder.append(name);
}

// What a program name stands for: a host command from the machine's program map, or a file (its
// host path, and the full Windows path it was found at).
struct Program {
    std::vector<std::string> command;
    std::string hostFile;
    std::string windowsFile;
};

const std::vector<std::string>* MappedCommand(const Machine& machine, const std::string& fullPath) {
    for (const auto& [key, command] : machine.programs) {
        if (key.find_first_of("\\:") == std::string::npos) continue;
        std::string full;
        DWORD error = 0;
        if (FullWindowsPath(key, full, error) && EqualNoCase(full, fullPath)) return &command;
    }
    return nullptr;
}

const std::vector<std::string>* MappedByName(const Machine& machine, std::string_view fileName) {
    for (const auto& [key, command] : machine.programs)
        if (key.find_first_of("\\:") == std::string::npos && EqualNoCase(key, fileName)) return &command;
    return nullptr;
}

// Finds one reading of the program name. A name from the command line gets ".exe" when it has no
// extension, as the documented readings show; a name without a folder is looked for in the
// program's folder, the current, the system and the Windows folders.
bool Locate(const Machine& machine, std::string name, bool defaultExtension, Program& out, DWORD& error) {
    if (name.empty()) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::string fileName = FileNamePart(name);
    if (defaultExtension && fileName.find('.') == std::string::npos) {
        name += ".exe";
        fileName += ".exe";
    }
    const bool hasFolder = name.find_first_of("\\:") != std::string::npos;
    std::vector<std::string> places;
    if (hasFolder) {
        std::string full;
        if (!FullWindowsPath(name, full, error)) return false;
        places.push_back(std::move(full));
    } else {
        size_t slash = machine.moduleFileName.rfind('\\');
        if (slash != std::string::npos)
            places.push_back(JoinWindows(machine.moduleFileName.substr(0, slash), name));
        std::string current;
        if (FullWindowsPath(name, current, error)) places.push_back(std::move(current));
        places.push_back(JoinWindows(machine.systemDirectory, name));
        places.push_back(JoinWindows(machine.windowsDirectory, name));
    }
    for (const auto& place : places)
        if (auto command = MappedCommand(machine, place)) {
            out.command = *command;
            return true;
        }
    if (auto command = MappedByName(machine, fileName)) {
        out.command = *command;
        return true;
    }
    error = ERROR_FILE_NOT_FOUND;
    for (const auto& place : places) {
        ResolvedPath r;
        DWORD resolveError = 0;
        if (!Resolve(place.c_str(), r, resolveError)) {
            if (hasFolder) error = resolveError;
            continue;
        }
        if (!r.exists) continue;
        if (r.isDirectory) {
            if (hasFolder) error = ERROR_ACCESS_DENIED;
            continue;
        }
        out.hostFile = r.host;
        out.windowsFile = r.windows;
        return true;
    }
    return false;
}

// A host executable runs itself: the exec bit and an ELF image or a "#!" script. A Windows image,
// or anything else, is not a program this host can run.
DWORD CheckHostExecutable(const std::string& hostPath) {
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
    if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return ERROR_BAD_EXE_FORMAT;
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    unsigned char start[4] = {};
    ssize_t n;
    do
        n = ::read(fd, start, sizeof start);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    const bool elf = n == 4 && std::memcmp(start,
                                           "\x7f"
                                           "ELF",
                                           4) == 0;
    const bool script = n >= 2 && start[0] == '#' && start[1] == '!';
    return elf || script ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

// A Windows image: the "MZ" header, and at the offset it gives, the "PE\0\0" signature.
constexpr size_t kPeOffsetField = 0x3C;

bool IsPeImage(const std::string& hostPath) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[kPeOffsetField + 4] = {};
    unsigned char signature[4] = {};
    bool pe = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
              header[0] == 'M' && header[1] == 'Z';
    if (pe) {
        const off_t at = static_cast<off_t>(header[kPeOffsetField] | header[kPeOffsetField + 1] << 8 |
                                            header[kPeOffsetField + 2] << 16 |
                                            static_cast<uint32_t>(header[kPeOffsetField + 3]) << 24);
        pe = ::pread(fd, signature, sizeof signature, at) == 4 && std::memcmp(signature, "PE\0\0", 4) == 0;
    }
    ::close(fd);
    return pe;
}

std::vector<std::string> HostEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

DWORD SpawnError(int err) {
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    default:
        return Win32ErrorFromErrno(err);
    }
}

// An environment block ("NAME=value", each ending in a zero, then one more) in host form. Windows
// keeps per-drive folders in entries starting with '='; they mean nothing to a host program.
std::vector<std::string> EnvironmentFromBlock(const char* block) {
    std::vector<std::string> entries;
    for (const char* p = block; *p; p += std::strlen(p) + 1)
        if (*p != '=') entries.push_back(AnsiToHost(p));
    return entries;
}

// Waits for the child in a thread of its own, so that no zombie is left whether or not anyone waits
// on its handles, and signals both of them when it ends.
bool StartReaper(pid_t pid, std::shared_ptr<Process> process, std::shared_ptr<Thread> thread) {
    try {
        std::thread([pid, process, thread] {
            int status = 0;
            pid_t r;
            do
                r = ::waitpid(pid, &status, 0);
            while (r < 0 && errno == EINTR);
            DWORD code = kExitCodeLost;
            if (r == pid && WIFEXITED(status))
                code = static_cast<DWORD>(WEXITSTATUS(status));
            else if (r == pid && WIFSIGNALED(status))
                code = kSignalExitBase + static_cast<DWORD>(WTERMSIG(status));
            MutexLock lock(SyncMutex());
            process->exitCode = thread->exitCode = code;
            process->finished = thread->finished = true;
            process->WakeWaiters();
            thread->WakeWaiters();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace
} // namespace veyra::platform::detail

namespace veyra::platform {

HostCommand WineCommand(const Machine& machine, const std::string& windowsProgram,
                        const std::string& hostProgram, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
    namespace fs = std::filesystem;
    // The prefix knows a drive when its own link for the letter leads to the folder the machine maps;
    // veyra's drive, or one a profile added, is reached through the host path, which Wine maps itself.
    bool prefixDrive = false;
    if (windowsProgram.size() > 2 && windowsProgram[1] == ':') {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(windowsProgram[0])));
        auto drive = machine.drives.find(letter);
        std::error_code ec;
        const std::string link = std::string(1, static_cast<char>(std::tolower(letter))) + ":";
        prefixDrive =
            letter != machine.dataDrive && drive != machine.drives.end() &&
            fs::equivalent(fs::path(machine.winePrefix) / "dosdevices" / link, drive->second.hostRoot, ec);
    }
    HostCommand command;
    command.arguments = {"wine", prefixDrive ? detail::AnsiToHost(windowsProgram) : hostProgram};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    bool debugSet = false;
    for (const auto& entry : environment) {
        if (entry.rfind("WINEPREFIX=", 0) == 0) continue;
        debugSet = debugSet || entry.rfind("WINEDEBUG=", 0) == 0;
        command.environment.push_back(entry);
    }
    command.environment.push_back("WINEPREFIX=" + machine.winePrefix);
    if (!debugSet) command.environment.push_back("WINEDEBUG=-all");
    return command;
}

} // namespace veyra::platform

using veyra::platform::MutexLock;
using namespace veyra::platform::detail;

extern "C" {

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                           LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                           LPPROCESS_INFORMATION processInformation) {
    if (!startupInfo || !processInformation || (!applicationName && !commandLine))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (creationFlags & kUnsupportedFlags) return Fail(ERROR_NOT_SUPPORTED, FALSE);
    auto machine = Current();

    // The start folder, or the caller's current directory.
    std::string folder = currentDirectory ? currentDirectory : "";
    if (!currentDirectory) {
        char buffer[MAX_PATH];
        DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
        if (n == 0 || n >= sizeof buffer) return Fail(ERROR_DIRECTORY, FALSE);
        folder = buffer;
    }
    ResolvedPath start;
    DWORD error = 0;
    if (!Resolve(folder.c_str(), start, error) || !start.exists || !start.isDirectory)
        return Fail(ERROR_DIRECTORY, FALSE);

    // The program: the application name as given, or the first reading of the command line that
    // names one.
    std::string line = commandLine ? commandLine : applicationName;
    Program program;
    if (applicationName) {
        if (!Locate(*machine, applicationName, false, program, error)) return Fail(error, FALSE);
    } else {
        auto readings = ProgramReadings(line);
        if (readings.empty()) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
        DWORD firstError = 0;
        bool found = false;
        for (const auto& reading : readings) {
            if (Locate(*machine, reading, true, program, error)) {
                found = true;
                break;
            }
            if (!firstError) firstError = error;
        }
        // The plain reading, up to the first blank, is the one whose failure is told.
        if (!found) return Fail(firstError, FALSE);
    }
    // The child sees the arguments after the program's own, as its C runtime would split them.
    std::vector<std::string> childArguments;
    auto parsed = CommandLineArguments(line);
    for (size_t i = 1; i < parsed.size(); ++i)
        childArguments.push_back(AnsiToHost(parsed[i]));
    std::vector<std::string> environmentEntries;
    bool ownEnvironment = environment != nullptr;
    if (ownEnvironment) environmentEntries = EnvironmentFromBlock(static_cast<const char*>(environment));

    std::vector<std::string> args = program.command;
    if (program.command.empty()) {
        DWORD bad = CheckHostExecutable(program.hostFile);
        if (bad && !machine->winePrefix.empty() && IsPeImage(program.hostFile)) {
            auto wine =
                veyra::platform::WineCommand(*machine, program.windowsFile, program.hostFile, childArguments,
                                             ownEnvironment ? environmentEntries : HostEnvironment());
            args = std::move(wine.arguments);
            environmentEntries = std::move(wine.environment);
            ownEnvironment = true;
            childArguments.clear();
        } else if (bad) {
            return Fail(bad, FALSE);
        } else {
            args.push_back(program.hostFile);
        }
    }
    args.insert(args.end(), childArguments.begin(), childArguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environmentEntries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addchdir_np(&actions, start.host.c_str());
    // The child starts with no signal blocked and none ignored, whatever this process chose.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const bool searchPath = args[0].find('/') == std::string::npos;
    char** childEnvironment = ownEnvironment ? envp.data() : environ;
    int rc = searchPath
                 ? posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argv.data(), childEnvironment)
                 : posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), childEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return Fail(SpawnError(rc), FALSE);

    auto process = std::make_shared<Process>();
    auto thread = std::make_shared<Thread>();
    if (!StartReaper(pid, process, thread)) {
        // Without a reaper the child would be left a zombie: it is not let run unwatched.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
    processInformation->hProcess = AddHandle(process);
    processInformation->hThread = AddHandle(thread);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid); // the main thread's id on the host
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
    auto process = LookupHandleAs<Process>(handle);
    if (!process) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    MutexLock lock(SyncMutex());
    *exitCode = process->exitCode;
    return TRUE;
}

} // extern "C"
