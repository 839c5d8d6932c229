// The scan engine: its operations, the walk, the export and import threads and the traces.

#include "scan_engine.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <platform/critical_section.h>
#include <platform/mutex.h>

#if __has_include(<platform/find_ex.h>)
#include <platform/find_ex.h>
#endif

#include "scan_file.h"
#include "scan_image.h"
#include "walk_rule.h"

namespace {

using veyra::platform::CriticalSection;
using veyra::platform::CriticalSectionLock;
using veyra::platform::Mutex;
using veyra::platform::MutexLock;

constexpr size_t kMaxListText = 1023;
constexpr size_t kMaxFileName = 259;
// Full paths the engine keeps: longer ones are beyond its buffers and are left out of the image.
constexpr size_t kMaxPath = 259;
constexpr DWORD kPercentDivisor = 500;
#ifdef FIND_FIRST_EX_NAMES_ONLY
// Our platform can list names and the folder flags alone, without a file system query per entry.
constexpr DWORD kNamesOnly = FIND_FIRST_EX_NAMES_ONLY;
#else
constexpr DWORD kNamesOnly = 0;
#endif

std::atomic<DWORD> g_traceFlags{0};

// The trace file: named once per process, beside the host program.
std::string TraceFile() {
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] {
        char exe[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
        if (n == 0 || n >= sizeof exe) return;
        char* slash = std::strrchr(exe, '\\');
        if (!slash) return;
        *slash = '\0';
        char file[MAX_PATH];
        if (GetTempFileNameA(exe, "SCN", 0, file)) name = file;
    });
    return name;
}

void Trace(const char* prefix, const char* text) {
    std::string name = TraceFile();
    if (name.empty()) return;
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string line = std::string(prefix) + text + "\r\n";
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER)
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(file);
    CloseHandle(file);
}

std::string Cut(const char* text, size_t max) {
    return text ? std::string(text, strnlen(text, max)) : std::string();
}

} // namespace

struct ScanPosition {
    size_t index;
};

// What one walk, import or export works on, copied when the operation starts: the caller may change
// or free its texts, and a later operation may start, while this one still runs.
struct ScanWork {
    ScanEngine* engine;
    std::string fileName;                 // import and export
    std::string roots;                    // walk
    std::shared_ptr<const WalkRule> rule; // walk
};

struct ScanEngine {
    // Held by the walk of each root and by the whole import, export and clean-up. The find operations
    // read the image without it: they are used only when none of those runs.
    CriticalSection lock;
    ScanImage image GUARDED_BY(lock);
    std::string roots;                    // fixed at creation
    std::shared_ptr<const WalkRule> rule; // fixed at creation

    // The engine owns every thread it starts until the thread has ended: a handle is closed only then,
    // and the engine is freed only after all have.
    Mutex threadLock;
    std::vector<HANDLE> threads GUARDED_BY(threadLock);
    HANDLE lastThread GUARDED_BY(threadLock) = nullptr; // the last thread started since the last clean-up

    // The queries copy these on any thread while a walk writes them.
    Mutex textLock;
    std::string lastFile GUARDED_BY(textLock);
    std::string currentFolder GUARDED_BY(textLock);

    // Read without a lock by the queries; written with the done event under statusLock, so that the
    // event never says "done" while the status says an operation runs.
    Mutex statusLock;
    std::atomic<DWORD> status{SCAN_STATUS_IDLE};
    HANDLE done = nullptr; // manual reset, made signalled

    std::atomic<DWORD> imageProgress{0};
    std::atomic<DWORD> imageTotal{0};
    std::atomic<bool> stop{false};
    std::atomic<DWORD> fileCount{0};
    std::atomic<DWORD> folderCount{0};

    ScanProgress Progress() { return {&imageProgress, &imageTotal, &stop}; }
    void SetLastFile(const char* value, size_t length) EXCLUDES(textLock) {
        MutexLock guard(textLock);
        lastFile.assign(value, length);
    }
    void SetCurrentFolder(const char* value, size_t length) EXCLUDES(textLock) {
        MutexLock guard(textLock);
        currentFolder.assign(value, length);
    }
    void SetStatus(DWORD value) EXCLUDES(statusLock) {
        MutexLock guard(statusLock);
        status.store(value);
        const bool busy =
            value == SCAN_STATUS_SCANNING || value == SCAN_STATUS_IMPORTING || value == SCAN_STATUS_EXPORTING;
        if (busy)
            ResetEvent(done);
        else
            SetEvent(done);
    }
};

namespace {

bool IsRunning(HANDLE thread) {
    return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

// A folder of the walk whose node is made only when a file is found below it: folders without files
// are not part of the image. A node made by this walk has no children it did not add itself, so the
// entries of its listing, whose names are unique, become children without a search.
struct PendingFolder {
    PendingFolder* parent;
    std::string_view name; // in the walk's path buffer; for a root, its whole path
    DWORD attributes;      // as the parent's listing gave them
    PathNode* node;
    bool fresh;       // the node had no children before this walk listed it
    std::string real; // below a link: the real folder, folded as the walk compares them; else empty
};

// One walk: the rule of the engine and the path being walked, one buffer for the whole tree, each
// folder's name appended on the way down and cut on the way up. Each root is walked holding the
// engine's lock, which a clean-up or an import may take between roots.
class Walker {
public:
    // roots: those of the whole walk, so that a linked folder within any of them is left to the walk
    // of its own place.
    Walker(ScanEngine& engine, const WalkRule& rule, const std::vector<std::string>& roots)
        : m_engine(engine), m_rule(rule) {
        // As full paths: the empty root walks the current drive, a relative one is below the current
        // folder, and a link back into either must be known for what it is.
        for (const std::string& root : roots) {
            char full[kMaxPath + 1];
            const DWORD length =
                GetFullPathNameA(root.empty() ? "\\" : root.c_str(), sizeof full, full, nullptr);
            if (length > 0 && length < sizeof full) m_roots.push_back(Folded(std::string(full, length)));
        }
    }

    void WalkRoot(const std::string& root) EXCLUDES(m_engine.lock) {
        CriticalSectionLock guard(m_engine.lock);
        m_path = root;
        // Names are appended after a backslash of their own: a root given as "C:\" walks as "C:", so that
        // no path the walk reports or lists holds two in a row.
        if (m_path.size() > 1 && m_path.back() == '\\' && m_path[m_path.size() - 2] != '\\')
            m_path.pop_back();
        PendingFolder folder{nullptr, {}, FILE_ATTRIBUTE_DIRECTORY, nullptr, false, {}};
        Walk(folder);
    }

private:
    PathNode* NodeOf(PendingFolder& folder) REQUIRES(m_engine.lock) {
        if (folder.node) return folder.node;
        if (!folder.parent) {
            folder.node = m_engine.image.Folder(m_root);
        } else {
            PendingFolder& parent = *folder.parent;
            PathNode* parentNode = NodeOf(parent);
            folder.node = parent.fresh ? m_engine.image.NewChild(parentNode, folder.name)
                                       : m_engine.image.Child(parentNode, folder.name);
        }
        folder.fresh = folder.node->child == nullptr;
        return folder.node;
    }

    void Walk(PendingFolder& folder) REQUIRES(m_engine.lock) {
        if (!folder.parent) m_root = m_path;
        if (!m_rule.Enters(m_path, folder.attributes)) return;
        if (m_engine.stop.load(std::memory_order_relaxed)) return;
        m_engine.SetCurrentFolder(m_path.data(), m_path.size());
        const size_t folderLength = m_path.size();
        m_path.append("\\*.*");
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileExA(m_path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       kNamesOnly);
        m_path.resize(folderLength);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            if (m_engine.stop.load(std::memory_order_relaxed)) break;
            const char* name = data.cFileName;
            if ((name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0'))
                continue;
            const size_t nameLength = std::strlen(name);
            if (folderLength + 1 + nameLength > kMaxPath) continue;
            m_path.append(1, '\\').append(name, nameLength);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                bool enter = true;
                std::string real;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    enter = EntersLinkedFolder(real);
                } else if (!folder.real.empty()) {
                    // Below a link a folder is where its link led, and may be one entered through
                    // another link already.
                    const bool driveRoot = !folder.real.empty() && folder.real.back() == '\\';
                    real = Folded(folder.real + (driveRoot ? "" : "\\") + std::string(name, nameLength));
                    enter = !IsLinkedFolder(real);
                }
                if (enter) {
                    m_engine.folderCount.fetch_add(1, std::memory_order_relaxed);
                    std::string subName(name, nameLength); // the path buffer moves as it grows
                    PendingFolder sub{&folder, subName, data.dwFileAttributes,
                                      nullptr, false,   std::move(real)};
                    Walk(sub);
                }
            } else {
                AddFile(folder, std::string_view(name, nameLength));
            }
            m_path.resize(folderLength);
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }

    // A linked folder (the one at m_path) is walked where the link is when the folder it leads to is
    // walked nowhere else: not below a root of this walk, not below a linked folder entered before.
    // So every real folder is walked once, and a link back up the tree ends.
    bool IsLinkedFolder(const std::string& real) const {
        for (const std::string& entered : m_linked)
            if (entered == real) return true;
        return false;
    }

    bool EntersLinkedFolder(std::string& real) {
        HANDLE folder = CreateFileA(m_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder == INVALID_HANDLE_VALUE) return false;
        char final[kMaxPath + 8];
        const DWORD length = GetFinalPathNameByHandleA(folder, final, sizeof final, VOLUME_NAME_DOS);
        CloseHandle(folder);
        if (length == 0 || length >= sizeof final) return false; // outside every drive, or too long
        std::string target(final, length);
        if (target.rfind("\\\\?\\", 0) == 0) target.erase(0, 4);
        target = Folded(target);
        auto within = [&target](const std::string& place) {
            return target.size() >= place.size() && target.compare(0, place.size(), place) == 0 &&
                   (target.size() == place.size() || target[place.size()] == '\\' || place.back() == '\\');
        };
        for (const std::string& root : m_roots)
            if (within(root)) return false;
        for (const std::string& entered : m_linked)
            if (within(entered)) return false;
        m_linked.push_back(target);
        real = std::move(target);
        return true;
    }

    // A root or a real folder as the walk compares them: upper case, no final backslash but a drive's
    // ("C:\\"), a bare drive ("C:") as its root.
    static std::string Folded(std::string path) {
        if (path.size() == 2 && path[1] == ':') path += '\\';
        while (path.size() > 3 && path.back() == '\\')
            path.pop_back();
        CharUpperBuffA(path.data(), static_cast<DWORD>(path.size()));
        return path;
    }

    void AddFile(PendingFolder& folder, std::string_view name) REQUIRES(m_engine.lock) {
        m_engine.SetLastFile(m_path.data(), m_path.size());
        if (g_traceFlags.load(std::memory_order_relaxed) & SCAN_TRACE_WALK) Trace("SCAN: ", m_path.c_str());
        m_engine.fileCount.fetch_add(1, std::memory_order_relaxed);
        PathNode* parent = NodeOf(folder);
        PathNode* file =
            folder.fresh ? m_engine.image.NewChild(parent, name) : m_engine.image.Child(parent, name);
        m_engine.image.AddToIndex(file);
    }

    ScanEngine& m_engine;
    const WalkRule& m_rule;
    std::vector<std::string> m_roots;  // folded
    std::vector<std::string> m_linked; // the real folders entered through links, folded
    std::string m_path;
    std::string m_root;
};

DWORD WINAPI WalkThread(LPVOID parameter) {
    std::unique_ptr<ScanWork> work(static_cast<ScanWork*>(parameter));
    ScanEngine& engine = *work->engine;
    std::vector<std::string> roots;
    for (size_t start = 0; start <= work->roots.size();) {
        size_t end = work->roots.find(';', start);
        if (end == std::string::npos) end = work->roots.size();
        roots.push_back(work->roots.substr(start, end - start));
        start = end + 1;
    }
    Walker walker(engine, *work->rule, roots);
    bool stopped = false;
    for (const std::string& root : roots) {
        if (engine.stop.load(std::memory_order_relaxed)) {
            stopped = true;
            break;
        }
        walker.WalkRoot(root);
    }
    // The index is put in order once, when the walk ends: the find operations run only after it.
    CriticalSectionLock guard(engine.lock);
    engine.image.SortIndex();
    engine.SetStatus(stopped || engine.stop.load() ? SCAN_STATUS_STOPPED : SCAN_STATUS_DONE);
    return 0;
}

void TraceIndex(ScanEngine& engine, const char* prefix) REQUIRES(engine.lock) {
    char path[kMaxListText + 1];
    for (const IndexEntry& entry : engine.image.Index())
        if (ScanImage::FullPath(entry.node, path, sizeof path)) Trace(prefix, path);
}

// The image goes to a new file beside the target, which replaces the target only once it is whole:
// a failed or interrupted export leaves the previous image, which the next reuse of it needs.
bool ExportTo(ScanEngine& engine, const std::string& target) REQUIRES(engine.lock) {
    const size_t slash = target.find_last_of('\\');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    if (folder.size() == 2 && folder[1] == ':') folder += '\\'; // "C:" alone names the current folder
    char temporary[MAX_PATH];
    if (!GetTempFileNameA(folder.c_str(), "img", 0, temporary)) return false;
    HANDLE file = CreateFileA(temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(temporary);
        return false;
    }
    bool ok = WriteScanImage(file, engine.image, engine.Progress());
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    // The replacement keeps what the user made of the old file (hidden, say).
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (ok && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesA(temporary, attributes & ~FILE_ATTRIBUTE_READONLY);
    ok = ok && MoveFileExA(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(temporary);
    return ok;
}

DWORD WINAPI ExportThread(LPVOID parameter) {
    std::unique_ptr<ScanWork> work(static_cast<ScanWork*>(parameter));
    ScanEngine& engine = *work->engine;
    CriticalSectionLock guard(engine.lock);
    const bool ok = ExportTo(engine, work->fileName);
    if (ok && (g_traceFlags.load() & SCAN_TRACE_EXPORT)) TraceIndex(engine, "EXPORT: ");
    // The status is set while the lock is held, so that a clean-up waiting for it comes after.
    engine.SetStatus(ok ? SCAN_STATUS_DONE : SCAN_STATUS_FAILED);
    return 0;
}

DWORD WINAPI ImportThread(LPVOID parameter) {
    std::unique_ptr<ScanWork> work(static_cast<ScanWork*>(parameter));
    ScanEngine& engine = *work->engine;
    CriticalSectionLock guard(engine.lock);
    DWORD status = SCAN_STATUS_FAILED;
    HANDLE file = CreateFileA(work->fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        switch (ReadScanImage(file, engine.image, engine.Progress())) {
        case ScanReadResult::Done:
            status = engine.stop.load() ? SCAN_STATUS_STOPPED : SCAN_STATUS_DONE;
            break;
        case ScanReadResult::Stopped:
            status = SCAN_STATUS_STOPPED;
            break;
        case ScanReadResult::Failed:
        case ScanReadResult::Rejected:
            status = engine.stop.load() ? SCAN_STATUS_STOPPED : SCAN_STATUS_FAILED;
            break;
        }
        if (g_traceFlags.load() & SCAN_TRACE_IMPORT) TraceIndex(engine, "IMPORT: ");
        CloseHandle(file);
    }
    engine.SetStatus(status);
    return 0;
}

// Starts a thread that owns work; the engine keeps its handle until the thread has ended. Handles of
// threads that have ended are closed on the way. Null when the thread cannot be started.
HANDLE StartThread(ScanEngine* engine, LPTHREAD_START_ROUTINE routine, std::unique_ptr<ScanWork> work) {
    MutexLock guard(engine->threadLock);
    for (auto it = engine->threads.begin(); it != engine->threads.end();) {
        if (IsRunning(*it)) {
            ++it;
            continue;
        }
        if (engine->lastThread == *it) engine->lastThread = nullptr;
        CloseHandle(*it);
        it = engine->threads.erase(it);
    }
    HANDLE thread = CreateThread(nullptr, 0, routine, work.get(), 0, nullptr);
    if (!thread) return nullptr;
    work.release(); // the thread's now
    engine->threads.push_back(thread);
    engine->lastThread = thread;
    return thread;
}

BOOL StartImageThread(ScanEngine* engine, const char* fileName, DWORD busyStatus,
                      LPTHREAD_START_ROUTINE routine) {
    if (!engine) return FALSE;
    engine->stop.store(false);
    if (!fileName) return FALSE;
    if (engine->status.load() != busyStatus) {
        auto work = std::unique_ptr<ScanWork>(new (std::nothrow)
                                                  ScanWork{engine, Cut(fileName, kMaxFileName), {}, {}});
        engine->SetStatus(busyStatus);
        if (!work || !StartThread(engine, routine, std::move(work))) {
            engine->SetStatus(SCAN_STATUS_FAILED);
            return FALSE;
        }
        return TRUE;
    }
    {
        MutexLock guard(engine->threadLock);
        if (engine->lastThread) return TRUE;
    }
    engine->SetStatus(SCAN_STATUS_FAILED);
    return FALSE;
}

ScanEngine* NewEngine(const char* roots, std::shared_ptr<const WalkRule> rule) {
    if (!rule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ScanEngine* engine = new (std::nothrow) ScanEngine;
    HANDLE done = engine ? CreateEventA(nullptr, TRUE, TRUE, nullptr) : nullptr;
    if (!done) {
        delete engine;
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    engine->done = done;
    engine->roots = Cut(roots, kMaxListText);
    engine->rule = std::move(rule);
    return engine;
}

Mutex g_processEngineLock;
std::shared_ptr<ScanEngine> g_processEngine GUARDED_BY(g_processEngineLock);

} // namespace

ScanEngine* ScanCreate(const char* roots, const char* exclusions, int reserved1, int reserved2) {
    if (reserved1 != 0 || reserved2 != 0) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    try {
        std::vector<std::string> list;
        const std::string all = Cut(exclusions, kMaxListText);
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(';', start);
            if (end == std::string::npos) end = all.size();
            list.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        std::shared_ptr<const WalkRule> rule = WalkRuleOfExclusionTexts(list);
        if (!rule) throw std::bad_alloc();
        return NewEngine(roots, std::move(rule));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
}

ScanEngine* ScanCreateWithRule(const char* roots, std::shared_ptr<const WalkRule> rule) {
    try {
        return NewEngine(roots, std::move(rule));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
}

BOOL ScanStart(ScanEngine* engine) {
    if (!engine) return FALSE;
    ScanStop(engine);
    // The wait is outside threadLock: a clean-up on another thread holds the engine's lock and then
    // takes threadLock, while the walk needs the engine's lock to end. A handle is closed only once its
    // thread has ended (and handle values are not reused soon), so one closed meanwhile just ends the
    // wait.
    // Every thread still running is waited for, not only the last walk: an import started earlier that
    // has not yet taken the engine's lock would otherwise fill the image after the clean-up below and
    // the new walk would add each of its files a second time.
    std::vector<HANDLE> running;
    {
        MutexLock guard(engine->threadLock);
        for (HANDLE thread : engine->threads)
            if (IsRunning(thread)) running.push_back(thread);
    }
    if (!running.empty()) {
        engine->stop.store(true);
        for (HANDLE thread : running)
            WaitForSingleObject(thread, INFINITE);
    }
    ScanCleanUp(engine); // also clears the stop flag, before the thread can miss a new stop request
    engine->SetStatus(SCAN_STATUS_SCANNING);
    auto work =
        std::unique_ptr<ScanWork>(new (std::nothrow) ScanWork{engine, {}, engine->roots, engine->rule});
    if (!work || !StartThread(engine, WalkThread, std::move(work))) {
        engine->SetStatus(SCAN_STATUS_FAILED);
        return FALSE;
    }
    return TRUE;
}

void ScanStop(ScanEngine* engine) {
    if (!engine) return;
    DWORD status = engine->status.load();
    if (status == SCAN_STATUS_SCANNING || status == SCAN_STATUS_IMPORTING) engine->stop.store(true);
}

DWORD ScanGetStatus(ScanEngine* engine) {
    return engine ? engine->status.load() : SCAN_STATUS_NO_ENGINE;
}

DWORD ScanGetPercent(ScanEngine* engine) {
    if (!engine) return 0;
    if (engine->status.load() == SCAN_STATUS_IMPORTING) {
        ULONGLONG total = engine->imageTotal.load();
        return total ? static_cast<DWORD>(engine->imageProgress.load() * 100ULL / total) : 0;
    }
    return static_cast<DWORD>(engine->folderCount.load() * 100ULL / kPercentDivisor);
}

const char* ScanGetCurrentDirectory(ScanEngine* engine) {
    if (!engine) return nullptr;
    thread_local std::string copy;
    MutexLock guard(engine->textLock);
    copy = engine->currentFolder;
    return copy.c_str();
}

const char* ScanGetLastFile(ScanEngine* engine) {
    if (!engine) return nullptr;
    thread_local std::string copy;
    MutexLock guard(engine->textLock);
    copy = engine->lastFile;
    return copy.c_str();
}

namespace {

// The image as the find operations read it: without the engine's lock, since they are used only when
// no walk, import or clean-up runs.
const ScanImage& QuietImage(const ScanEngine* engine) NO_THREAD_SAFETY_ANALYSIS {
    return engine->image;
}

// From index entry i on, the first entry of that name whose whole path fits the buffer.
// known: entry i is already known to carry the name.
bool FindFrom(ScanEngine* engine, const char* fileName, size_t i, bool known, size_t& found, char* buffer,
              DWORD size) {
    const auto& index = QuietImage(engine).Index();
    for (; i < index.size() && (known || lstrcmpiA(index[i].node->name, fileName) == 0); ++i, known = false) {
        if (ScanImage::FullPath(index[i].node, buffer, size)) {
            found = i;
            return true;
        }
    }
    return false;
}

} // namespace

BOOL ScanFindFirst(ScanEngine* engine, const char* fileName, HSCANPOS* position, char* buffer, DWORD size) {
    if (position) *position = nullptr;
    if (!engine || !fileName || !position || !buffer) return FALSE;
    size_t found = 0;
    if (!FindFrom(engine, fileName, QuietImage(engine).FindFirstEntry(fileName), true, found, buffer, size))
        return FALSE;
    *position = new (std::nothrow) ScanPosition{found};
    return *position != nullptr;
}

BOOL ScanFindNext(ScanEngine* engine, const char* fileName, HSCANPOS position, char* buffer, DWORD size) {
    if (!engine || !fileName || !position || !buffer) return FALSE;
    size_t found = 0;
    if (!FindFrom(engine, fileName, position->index + 1, false, found, buffer, size)) {
        position->index = QuietImage(engine).Index().size();
        return FALSE;
    }
    position->index = found;
    return TRUE;
}

void ScanFindClose(HSCANPOS position) {
    delete position;
}

BOOL ScanExportImage(ScanEngine* engine, const char* fileName) {
    return StartImageThread(engine, fileName, SCAN_STATUS_EXPORTING, ExportThread);
}

BOOL ScanImportImage(ScanEngine* engine, const char* fileName) {
    return StartImageThread(engine, fileName, SCAN_STATUS_IMPORTING, ImportThread);
}

void ScanCleanUp(ScanEngine* engine) {
    if (!engine) return;
    CriticalSectionLock lock(engine->lock);
    engine->image.Clear();
    {
        // The engine forgets the last thread but keeps owning it: it may still be running.
        MutexLock guard(engine->threadLock);
        engine->lastThread = nullptr;
    }
    engine->SetStatus(SCAN_STATUS_IDLE);
    engine->stop.store(false);
    engine->fileCount.store(0);
    engine->folderCount.store(0);
    engine->SetLastFile("", 0);
    engine->SetCurrentFolder("", 0);
    engine->imageProgress.store(0);
    engine->imageTotal.store(0);
}

void ScanDestroy(ScanEngine* engine) {
    if (!engine) return;
    // Every thread the engine started uses the engine to its last step: all must have ended before the
    // engine goes.
    engine->stop.store(true);
    std::vector<HANDLE> threads;
    {
        MutexLock guard(engine->threadLock);
        threads.swap(engine->threads);
        engine->lastThread = nullptr;
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    ScanCleanUp(engine);
    CloseHandle(engine->done);
    delete engine;
}

void ScanSetTraceFlags(DWORD flags) {
    g_traceFlags.store(flags & (SCAN_TRACE_WALK | SCAN_TRACE_IMPORT | SCAN_TRACE_EXPORT));
}

HANDLE ScanGetDoneEvent(ScanEngine* engine) {
    return engine ? engine->done : nullptr;
}

std::shared_ptr<ScanEngine> ScanGetProcessEngine() {
    MutexLock guard(g_processEngineLock);
    return g_processEngine;
}

void ScanSetProcessEngine(ScanEngine* engine) {
    std::shared_ptr<ScanEngine> replaced;
    try {
        MutexLock guard(g_processEngineLock);
        replaced = std::move(g_processEngine);
        if (engine) g_processEngine = std::shared_ptr<ScanEngine>(engine, ScanDestroy);
    } catch (const std::bad_alloc&) {
        ScanDestroy(engine); // the engine was handed over: it goes like one replaced
    }
    // replaced goes here, outside the lock: destroying an engine waits for its threads.
}

void ScanGetImageSize(ScanEngine* engine, DWORD* nodes, size_t* bytes) {
    if (nodes) *nodes = engine ? static_cast<DWORD>(QuietImage(engine).NodeCount()) : 0;
    if (bytes) *bytes = engine ? QuietImage(engine).MemoryBytes() : 0;
}
