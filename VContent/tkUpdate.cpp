// Updates: their fields, lists, record and applicability.

#include "tkUpdate.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lxvcont_internal.h"
#include "product.h"

namespace {

constexpr LONG kExtendedLayout = 256;
constexpr size_t kMaxFolder = 260;

// The bits of the flags word.
constexpr DWORD kFlagDetected = 1;
constexpr DWORD kFlagAUIUpdate = 2;
constexpr DWORD kFlagHideTKUpdate = 4;
constexpr DWORD kFlagReplaceTKUpdate = 8;

template <typename T>
bool MakeList(TKList<T>*& list) {
    if (list) return true;
    if ((list = new (std::nothrow) TKList<T>)) return true;
    VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
    return false;
}

// Unlinks the first element equal to value, without deleting it.
template <typename T>
void Unlink(TKList<T>* list, const T& value) {
    for (TKPOSITION p = list ? list->GetHeadPosition() : nullptr; p;) {
        TKPOSITION at = p;
        if (list->GetNext(p) == value) {
            list->RemoveAt(at);
            return;
        }
    }
}

template <typename T>
void DeleteAll(TKList<T*>*& list) {
    if (!list) return;
    for (TKPOSITION p = list->GetHeadPosition(); p;)
        delete list->GetNext(p);
    delete list;
    list = nullptr;
}

} // namespace

tkUpdate::tkUpdate() {
    m_rkIds = new (std::nothrow) TKList<DWORD>;
    m_files = new (std::nothrow) TKList<tkUpdateFile*>;
    m_verifications = new (std::nothrow) TKVerificationList;
    m_steps = new (std::nothrow) TKList<tkInstallStep*>;
}

tkUpdate::~tkUpdate() {
    CleanUp();
}

void tkUpdate::CleanUp() {
    ClearUpdateFileList();
    ClearVerificationList();
    ClearInstallStepList();
    delete m_rkIds;
    m_rkIds = nullptr;
}

DWORD tkUpdate::SetUpdateName(const char* name) {
    if (!name || !*name) return ERR_INVALID_ARGUMENT;
    m_name = name;
    return 0;
}

DWORD tkUpdate::SetDetailedDesc(const char* text) {
    if (!text || !*text) return ERR_INVALID_ARGUMENT;
    m_detailedDesc = text;
    return 0;
}

// ---- identifiers ----

void tkUpdate::GetUpdateIdStr(char* buffer, DWORD size) const {
    WriteIdText('U', GetUpdateId(), buffer, size);
}

int tkUpdate::SetUpdateId(WORD number, tkProductId base) {
    return m_updateId.SetTKId(number, base);
}

int tkUpdate::SetUpdateId(tkUpdateId id) {
    return static_cast<int>(m_updateId.Set(id.GetRegFormat()));
}

int tkUpdate::SetUpdateId(const char* text) {
    return static_cast<int>(m_updateId.Set(text));
}

int tkUpdate::Compare(tkUpdateId id) const {
    return m_updateId.Compare(id);
}

// ---- files and addresses ----

tkUpdateFile* tkUpdate::AddUpdateFile(const char* url) {
    if (!MakeList(m_files)) return nullptr;
    tkUpdateFile* file = new (std::nothrow) tkUpdateFile(url);
    if (!file || !m_files->InsertTail(file)) {
        delete file;
        return nullptr;
    }
    return file;
}

void tkUpdate::ClearUpdateFileList() {
    DeleteAll(m_files);
}

const char* tkUpdate::GetUrl() const {
    TKPOSITION p = GetUpdateFileHeadPosition();
    return p ? m_files->GetAt(p)->GetUrl() : nullptr;
}

DWORD tkUpdate::SetUrl(const char* url) {
    tkUrl check;
    DWORD result = check.SetUrl(url);
    if (result != 0) return result;
    ClearUpdateFileList();
    AddUpdateFile(url);
    return result;
}

const char* tkUpdate::GetFirstUrl(TKPOSITION& position) const {
    position = GetUpdateFileHeadPosition();
    if (!position) return nullptr;
    return m_files->GetNext(position)->GetUrl();
}

const char* tkUpdate::GetNextUrl(TKPOSITION& position) const {
    if (!position) position = GetUpdateFileHeadPosition();
    if (!position) return nullptr;
    return m_files->GetNext(position)->GetUrl();
}

tkUrl* tkUpdate::GetUrlObject() const {
    TKPOSITION p = GetUpdateFileHeadPosition();
    if (!p) return nullptr;
    tkUpdateFile* file = m_files->GetAt(p);
    TKPOSITION u = file->GetURLHeadPosition();
    return u ? file->GetNextURL(u) : nullptr;
}

DWORD tkUpdate::GetRequiredSpace() const {
    DWORD total = 0;
    for (TKPOSITION p = GetUpdateFileHeadPosition(); p;)
        total += m_files->GetNext(p)->GetSpaceRequired();
    return total;
}

namespace {
tkDate Latest(const TKList<tkUpdateFile*>* files) {
    tkDate latest;
    for (TKPOSITION p = files ? files->GetHeadPosition() : nullptr; p;) {
        tkDate date(files->GetNext(p)->GetLastModificationDateTime());
        if (latest < date) latest = date;
    }
    return latest;
}
} // namespace

void tkUpdate::GetLastModificationDate(char* buffer, DWORD size) const {
    Latest(m_files).GetDateString(buffer, static_cast<int>(size));
}

void tkUpdate::GetLastModificationTime(char* buffer, DWORD size) const {
    Latest(m_files).GetTimeString(buffer, static_cast<int>(size));
}

// ---- verifications ----

int tkUpdate::AddVerification(tkVerification* verification) {
    if (!MakeList(m_verifications)) return 0;
    return m_verifications->InsertTail(verification) ? 1 : 0;
}

void tkUpdate::RemoveVerification(tkVerification* verification) {
    Unlink(m_verifications, verification);
}

void tkUpdate::ClearVerificationList() {
    DeleteAll(m_verifications);
}

// ---- install steps ----

int tkUpdate::AddInstallStep(tkInstallStep* step) {
    if (!MakeList(m_steps)) return 0;
    return m_steps->InsertTail(step) ? 1 : 0;
}

TKPOSITION tkUpdate::InsertBeforeInstallStep(TKPOSITION& position, tkInstallStep* step) {
    if (!MakeList(m_steps)) return nullptr;
    return m_steps->InsertBefore(position, step);
}

TKPOSITION tkUpdate::InsertAfterInstallStep(TKPOSITION& position, tkInstallStep* step) {
    if (!MakeList(m_steps)) return nullptr;
    return m_steps->InsertAfter(position, step);
}

void tkUpdate::RemoveInstallStep(tkInstallStep* step) {
    Unlink(m_steps, step);
}

void tkUpdate::ClearInstallStepList() {
    DeleteAll(m_steps);
}

namespace {
int HasStepOfType(const TKList<tkInstallStep*>* steps, INSTALL_STEP_TYPE type) {
    for (TKPOSITION p = steps ? steps->GetHeadPosition() : nullptr; p;)
        if (steps->GetNext(p)->GetInstallStepType() == type) return 1;
    return 0;
}
} // namespace

int tkUpdate::IsSpawnBrowser() const {
    return HasStepOfType(m_steps, IST_SPAWN_BROWSER);
}

int tkUpdate::HasRebootStep() const {
    return HasStepOfType(m_steps, IST_REBOOT);
}

// ---- RK ids ----

int tkUpdate::IsRK_IDSet(DWORD id) const {
    for (TKPOSITION p = GetRK_IDHeadPosition(); p;)
        if (m_rkIds->GetNext(p) == id) return 1;
    return 0;
}

void tkUpdate::AddRK_ID(DWORD id) {
    if (m_rkIds) m_rkIds->InsertTail(id);
}

void tkUpdate::RemoveRK_ID(DWORD id) {
    for (TKPOSITION p = GetRK_IDHeadPosition(); p;) {
        TKPOSITION at = p;
        if (m_rkIds->GetNext(p) == id) m_rkIds->RemoveAt(at);
    }
}

void tkUpdate::ClearRK_IDList() {
    delete m_rkIds;
    m_rkIds = new (std::nothrow) TKList<DWORD>;
}

// ---- decisions ----

void tkUpdate::GetProductLocationCopy(char* buffer) const {
    if (!buffer) return;
    if (m_product)
        m_product->GetProductLocationCopy(buffer);
    else
        buffer[0] = '\0';
}

int tkUpdate::IsValidData() {
    if (m_name.IsEmpty()) return 0;
    for (TKPOSITION p = GetVerificationHeadPosition(); p;)
        if (!m_verifications->GetNext(p)->IsValidData()) return 0;
    for (TKPOSITION p = GetInstallStepHeadPosition(); p;)
        if (!m_steps->GetNext(p)->IsValidData()) return 0;
    return 1;
}

int tkUpdate::CanThisUpdateBeApplied() {
    // An update without a verification list is one whose list is empty: the systems mask still counts.
    if (!IsValidData()) {
        char text[32];
        std::snprintf(text, sizeof text, "IVD: U%u\r\n", static_cast<unsigned>(GetUpdateId()));
        LogTrace(text);
        return 0;
    }
    char folder[kMaxFolder];
    GetProductLocationCopy(folder);
    if (ContentOperatingMode() != 0) {
        char text[48];
        if (m_product)
            std::snprintf(text, sizeof text, "Chk: P%u U%u ",
                          static_cast<unsigned>(m_product->GetProductId()),
                          static_cast<unsigned>(GetUpdateId()));
        else
            std::snprintf(text, sizeof text, "Chk: PXXXX U%u ", static_cast<unsigned>(GetUpdateId()));
        LogTrace(text);
    }
    int result = 0;
    if (IsOSSupported(m_supportedOSs)) result = CombineVerifications(m_verifications, m_onlyNeedOne, folder);
    LogTrace("\r\n");
    return result;
}

int tkUpdate::CanAutoInstall() const {
    return GetInstallStepCount() == 0 ? 0 : m_canAutoinstall;
}

// ---- the record ----

int tkUpdate::ReadFilesToDownload(ZFile* file) {
    LONG count = 0;
    if (!ReadLong(file, count)) {
        VC_SET_ERROR(ERR_FILE_READ, nullptr);
        return 0;
    }
    ClearUpdateFileList();
    if (!MakeList(m_files)) return 0;
    for (LONG i = 0; i < count; ++i) {
        tkUpdateFile* updateFile = new (std::nothrow) tkUpdateFile;
        if (!updateFile || !m_files->InsertTail(updateFile)) {
            delete updateFile;
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return 0;
        }
        if (!updateFile->Read(file)) return 0; // listed all the same
    }
    return 1;
}

int tkUpdate::WriteFilesToDownload(ZFile* file) {
    if (!m_files) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    if (!WriteLong(file, m_files->GetCount())) {
        VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
        return 0;
    }
    for (TKPOSITION p = m_files->GetHeadPosition(); p;)
        if (!m_files->GetNext(p)->Write(file)) return 0;
    return 1;
}

int tkUpdate::ReadInstallSteps(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    LONG count = 0;
    if (!ReadLong(file, count)) {
        VC_SET_ERROR(ERR_FILE_READ, nullptr);
        return 0;
    }
    ClearInstallStepList();
    if (!MakeList(m_steps)) return 0;
    for (LONG i = 0; i < count; ++i) {
        LONG type = 0;
        if (!ReadLong(file, type)) {
            VC_SET_ERROR(ERR_FILE_READ, nullptr);
            return 0;
        }
        if (type < IST_RUN || type > IST_SPAWN_BROWSER) {
            // Its fields have no known length: reading on would take them for further steps, and the
            // update would lose a step without a word.
            char text[48];
            std::snprintf(text, sizeof text, "Unknown install step type %ld", static_cast<long>(type));
            VC_SET_ERROR(ERR_FILE_READ, text);
            return 0;
        }
        tkInstallStep* step = CreateInstallStep(type);
        if (!step || !m_steps->InsertTail(step)) {
            delete step;
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return 0;
        }
        if (!step->Read(file)) return 0; // listed all the same
    }
    return 1;
}

int tkUpdate::WriteInstallSteps(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteLong(file, GetInstallStepCount())) {
        VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
        return 0;
    }
    for (TKPOSITION p = GetInstallStepHeadPosition(); p;)
        if (!m_steps->GetNext(p)->Write(file)) return 0;
    return 1;
}

int tkUpdate::ReadVerifications(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    LONG combine = 0, count = 0;
    // The list is replaced only once its head has been read.
    if (!ReadVerificationListHead(file, combine, count)) return 0;
    m_onlyNeedOne = combine;
    ClearVerificationList();
    if (!MakeList(m_verifications)) return 0;
    return ReadVerificationRecords(file, count, *m_verifications);
}

int tkUpdate::WriteVerifications(ZFile* file) {
    if (!m_verifications) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    return WriteVerificationList(file, m_onlyNeedOne, m_verifications);
}

int tkUpdate::ReadRK_IDs(ZFile* file) {
    if (!m_rkIds) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    DWORD first = 0, second = 0;
    if (!ReadDword(file, first) || !ReadDword(file, second)) {
        VC_SET_ERROR(ERR_FILE_READ, nullptr);
        return 0;
    }
    if (first) m_rkIds->InsertTail(first);
    if (second) m_rkIds->InsertTail(second);
    return 1;
}

int tkUpdate::WriteRK_IDs(ZFile* file) {
    if (!m_rkIds) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    TKPOSITION p = m_rkIds->GetHeadPosition();
    const DWORD first = p ? m_rkIds->GetNext(p) : 0;
    const DWORD second = p ? m_rkIds->GetNext(p) : 0;
    if (WriteDword(file, first) && WriteDword(file, second)) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}

int tkUpdate::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    DWORD number = 0, reserved = 0, flags = 0;
    LONG canUndo = 0, canAutoinstall = 0, enabled = 0, international = 0;
    bool ok = ReadDword(file, number) && m_nextVersion.Read(file) && m_name.Read(file) &&
              m_detailedDesc.Read(file) && ReadDword(file, m_carried) && ReadDword(file, reserved) &&
              ReadLong(file, canUndo) && ReadLong(file, canAutoinstall) && ReadLong(file, enabled) &&
              ReadLong(file, international);
    if (ok) {
        m_canUndo = canUndo;
        m_canAutoinstall = canAutoinstall;
        m_enabled = enabled;
        m_internationalOK = international;
        ok = ReadFilesToDownload(file) && ReadInstallSteps(file) && ReadVerifications(file) &&
             ReadRK_IDs(file) && ReadDword(file, flags) && ReadDword(file, m_supportedOSs);
    }
    if (ok) {
        m_detected = (flags & kFlagDetected) ? 1 : 0;
        m_auiUpdate = (flags & kFlagAUIUpdate) ? 1 : 0;
        m_hideTKUpdate = (flags & kFlagHideTKUpdate) ? 1 : 0;
        m_replaceTKUpdate = (flags & kFlagReplaceTKUpdate) ? 1 : 0;
        if (m_contentVersion < kExtendedLayout) {
            tkProductId numberZero;
            numberZero.SetTKId(0);
            SetUpdateId(static_cast<WORD>(number), numberZero);
        } else {
            ok = m_tkUpdateId.Read(file) && m_updateId.Read(file) && m_cpId.Read(file) && m_cpName.Read(file);
        }
    }
    if (ok) return 1;
    VC_SET_ERROR(ERR_FILE_READ, nullptr);
    return 0;
}

int tkUpdate::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    const DWORD flags = (m_detected ? kFlagDetected : 0u) | (m_auiUpdate ? kFlagAUIUpdate : 0u) |
                        (m_hideTKUpdate ? kFlagHideTKUpdate : 0u) |
                        (m_replaceTKUpdate ? kFlagReplaceTKUpdate : 0u);
    bool ok = WriteDword(file, GetUpdateId()) && m_nextVersion.Write(file) && m_name.Write(file) &&
              m_detailedDesc.Write(file) && WriteDword(file, m_carried) && WriteDword(file, 0) &&
              WriteLong(file, m_canUndo) && WriteLong(file, m_canAutoinstall) && WriteLong(file, m_enabled) &&
              WriteLong(file, m_internationalOK) && WriteFilesToDownload(file) && WriteInstallSteps(file) &&
              WriteVerifications(file) && WriteRK_IDs(file) && WriteDword(file, flags) &&
              WriteDword(file, m_supportedOSs);
    if (ok && m_contentVersion >= kExtendedLayout)
        ok = m_tkUpdateId.Write(file) && m_updateId.Write(file) && m_cpId.Write(file) && m_cpName.Write(file);
    if (ok) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}
