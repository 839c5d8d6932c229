// The install database and the install run.

#include "installDB.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "InstallSteps.h"
#include "lxvcont_internal.h"
#include "tkUpdate.h"

namespace {

const char kJournal[] = "install.log";
constexpr size_t kMaxPath = 260;

const char* StepTypeName(INSTALL_STEP_TYPE type) {
    static const char* const kNames[] = {"run",      "copy",   "delete",   "reboot",
                                         "hardware", "unpack", "shutdown", "browser"};
    return type >= IST_RUN && type <= IST_SPAWN_BROWSER ? kNames[type] : "unknown";
}

std::string SystemText(DWORD error) {
    char text[256] = {};
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                        sizeof text, nullptr))
        return {};
    std::string s = text;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The run's journal beside the downloaded files: a line a step, written through at once, so that a
// failed install can be explained after the fact. A journal that cannot be written stops nothing.
class Journal {
public:
    explicit Journal(const char* downloadDir) {
        if (!downloadDir || !*downloadDir) return;
        std::string path = downloadDir;
        if (path.back() != '\\') path += '\\';
        path += kJournal;
        m_file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file != INVALID_HANDLE_VALUE) SetFilePointer(m_file, 0, nullptr, FILE_END);
    }
    ~Journal() {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    }
    void Line(const std::string& text) {
        LogTrace(("INST: " + text + "\r\n").c_str());
        if (m_file == INVALID_HANDLE_VALUE) return;
        const std::string line = text + "\r\n";
        DWORD written = 0;
        WriteFile(m_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        FlushFileBuffers(m_file);
    }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The name a downloaded file has in the download folder: the one the host recorded, else the last
// component of its first address.
std::string DownloadedName(tkUpdateFile* file) {
    if (file->GetDownloadedFileName() && *file->GetDownloadedFileName()) {
        const char* name = file->GetDownloadedFileName();
        const char* slash = std::strrchr(name, '\\');
        return slash ? slash + 1 : name;
    }
    const char* url = file->GetUrl();
    if (!url) return {};
    std::string address = url;
    address = address.substr(0, address.find_first_of("?#"));
    const size_t slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

} // namespace

const char* ApplicationFolderOf(const tkInstallDB* installDB) {
    return installDB ? installDB->GetApplExeDir() : nullptr;
}

InstallStepOutcome& LastInstallStepOutcome() {
    thread_local InstallStepOutcome outcome;
    return outcome;
}

bool FileCrc32(const char* path, DWORD& crc) {
    static DWORD table[256];
    static const bool made = [] {
        for (DWORD i = 0; i < 256; ++i) {
            DWORD c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD c = 0xFFFFFFFFu;
    std::vector<BYTE> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        for (DWORD i = 0; i < got; ++i)
            c = table[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
    }
    CloseHandle(file);
    crc = c ^ 0xFFFFFFFFu;
    return ok;
}

tkInstallDB::tkInstallDB() : tkClientDB(DB_INSTALL, nullptr) {}

int tkInstallDB::DoItAll() {
    m_failedStep = -1;
    m_failedError = 0;
    if (!m_update) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    Journal journal(m_downloadDir.Get());
    char header[64];
    std::snprintf(header, sizeof header, "update %u: %d steps",
                  static_cast<unsigned>(m_update->GetUpdateId()), m_update->GetInstallStepCount());
    journal.Line(header);
    auto refuse = [&](DWORD error, DWORD report, const std::string& why) {
        m_failedStep = -2;
        m_failedError = error;
        journal.Line("refused: " + why);
        journal.Line("result: failed before the first step");
        VC_SET_ERROR(report, why.c_str());
        return 0;
    };

    // Every step must hold what it needs before anything is done: a half-run install is worse than none.
    int number = 0;
    for (TKPOSITION p = m_update->GetInstallStepHeadPosition(); p; ++number) {
        tkInstallStep* step = m_update->GetNextInstallStep(p);
        if (!step->IsValidData())
            return refuse(ERROR_INVALID_DATA, ERR_INVALID_ARGUMENT,
                          "step " + std::to_string(number + 1) + " (" +
                              StepTypeName(step->GetInstallStepType()) + ") is incomplete");
    }
    // A location that resolves to no folder would act at a drive's root, and an unsafe section would be
    // another command: refuse both before the first step rather than stop half way.
    number = 0;
    for (TKPOSITION p = m_update->GetInstallStepHeadPosition(); p; ++number) {
        tkInstallStep* step = m_update->GetNextInstallStep(p);
        LastInstallStepOutcome() = InstallStepOutcome();
        if (!InstallStepCanRun(step, m_downloadDir.Get(), this)) {
            const InstallStepOutcome& outcome = LastInstallStepOutcome();
            const std::string why = "step " + std::to_string(number + 1) + " (" +
                                    StepTypeName(step->GetInstallStepType()) + "): " + outcome.detail;
            return refuse(outcome.systemError, ERR_INVALID_ARGUMENT, why);
        }
    }
    // Downloaded code runs only when it is the code the catalogue names.
    std::string folder = m_downloadDir.Get() ? m_downloadDir.Get() : "";
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    for (TKPOSITION p = m_update->GetUpdateFileHeadPosition(); p;) {
        tkUpdateFile* file = m_update->GetNextUpdateFile(p);
        TKPOSITION u = file->GetURLHeadPosition();
        tkUrl* url = u ? file->GetNextURL(u) : nullptr;
        const std::string name = DownloadedName(file);
        if (!url || name.empty()) continue;
        const std::string path = folder + name;
        if (url->GetChecksum() == 0) {
            journal.Line(path + ": not verified (the catalogue gives no checksum)");
            continue;
        }
        DWORD crc = 0;
        if (path.size() >= kMaxPath || !FileCrc32(path.c_str(), crc) ||
            static_cast<LONG>(crc) != url->GetChecksum())
            return refuse(ERROR_CRC, ERR_FILE_FORMAT, path + " does not match its checksum");
    }

    number = 0;
    for (TKPOSITION p = m_update->GetInstallStepHeadPosition(); p; ++number) {
        tkInstallStep* step = m_update->GetNextInstallStep(p);
        LastInstallStepOutcome() = InstallStepOutcome();
        SetLastError(0);
        const int done = step->DoIt(m_downloadDir.Get(), this);
        const InstallStepOutcome& outcome = LastInstallStepOutcome();
        char line[64];
        std::snprintf(line, sizeof line, "step %d (%s): ", number + 1,
                      StepTypeName(step->GetInstallStepType()));
        std::string text = line + outcome.detail;
        if (outcome.exited) text += " exit code " + std::to_string(outcome.exitCode);
        if (done) {
            journal.Line(text + " done");
            continue;
        }
        m_failedStep = number;
        m_failedError = outcome.exited ? outcome.exitCode : outcome.systemError;
        if (!outcome.exited)
            text += " error " + std::to_string(outcome.systemError) + " " + SystemText(outcome.systemError);
        journal.Line(text + " failed");
        journal.Line("result: failed at step " + std::to_string(number + 1));
        return 0;
    }
    journal.Line("result: installed");
    return 1;
}

int tkInstallDB::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!m_update) return 0;
    m_update->SetContentVersionNo(static_cast<LONG>(GetVersionCreatedWith()));
    if (m_productName.Read(file) && m_downloadDir.Read(file) && m_applExeDir.Read(file) &&
        m_update->Read(file))
        return 1;
    VC_SET_ERROR(ERR_FILE_READ, nullptr);
    return 0;
}

int tkInstallDB::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!m_update) return 0;
    m_update->SetContentVersionNo(static_cast<LONG>(GetVersionCreatedWith()));
    if (m_productName.Write(file) && m_downloadDir.Write(file) && m_applExeDir.Write(file) &&
        m_update->Write(file))
        return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}
