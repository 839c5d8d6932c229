// Products: their fields, lists, record, updates database and presence.

#include "product.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lxvcont_internal.h"
#include "scan_engine.h"
#include "updatesDB.h"

namespace {

constexpr LONG kExtendedLayout = 256;
constexpr size_t kMaxPath = 260;
const char kUpdatesFile[] = "updates.db";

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

} // namespace

tkProduct::tkProduct() = default;

tkProduct::tkProduct(const char* name, const char* vendor) : m_name(name), m_vendor(vendor) {}

tkProduct::~tkProduct() {
    CleanUp();
}

// ---- identifiers ----

void tkProduct::GetProductIdStr(char* buffer, DWORD size) const {
    WriteIdText('P', GetProductId(), buffer, size);
}

int tkProduct::SetProductId(WORD number) {
    return m_productId.SetTKId(number);
}

int tkProduct::SetProductId(char* text) {
    return static_cast<int>(m_productId.Set(text));
}

int tkProduct::SetProductId(tkProductId id) {
    return m_productId.SetTKId(id.GetOldId());
}

tkProductId tkProduct::GetUpdateIdBase() {
    if (m_updateIdBase.IsEmpty()) m_updateIdBase.SetTKId(GetProductId());
    return m_updateIdBase;
}

// ---- verifications ----

int tkProduct::AddVerification(tkVerification* verification) {
    if (!m_verifications && !(m_verifications = new (std::nothrow) TKVerificationList)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    return m_verifications->InsertTail(verification) ? 1 : 0;
}

void tkProduct::RemoveVerification(tkVerification* verification) {
    Unlink(m_verifications, verification);
}

void tkProduct::ClearVerificationList() {
    if (!m_verifications) return;
    for (TKPOSITION p = m_verifications->GetHeadPosition(); p;)
        delete m_verifications->GetNext(p);
    delete m_verifications;
    m_verifications = nullptr;
}

// ---- updates ----

int tkProduct::AddUpdate(tkUpdate* update) {
    if (!update) return 0;
    if (!m_updates) {
        if (!(m_updates = new (std::nothrow) TKList<tkUpdate*>)) {
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return 0;
        }
    } else if (!update->GetLUpdateId().IsEmpty() && FindUpdate(update->GetLUpdateId())) {
        return 0;
    }
    update->SetProductRef(this);
    update->SetContentVersionNo(m_contentVersion);
    if (!m_updates->InsertTail(update)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    return 1;
}

tkUpdate* tkProduct::AddUpdate(const char* name) {
    if (!m_updates) {
        if (!(m_updates = new (std::nothrow) TKList<tkUpdate*>)) {
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return nullptr;
        }
    } else {
        // Exactly the name, an empty one too (FindUpdate answers nothing for it): a second update
        // without a name is as much a duplicate as a second of any name.
        const char* wanted = name ? name : "";
        for (TKPOSITION p = GetUpdateHeadPosition(); p;) {
            const char* listed = m_updates->GetNext(p)->GetUpdateName();
            if (std::strcmp(listed ? listed : "", wanted) == 0) return nullptr;
        }
    }
    tkUpdate* update = new (std::nothrow) tkUpdate;
    if (!update || !m_updates->InsertTail(update)) {
        delete update;
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return nullptr;
    }
    update->SetDesc(name);
    update->SetProductRef(this);
    return update;
}

tkUpdate* tkProduct::FindUpdate(tkUpdateId id) const {
    for (TKPOSITION p = GetUpdateHeadPosition(); p;) {
        tkUpdate* update = m_updates->GetNext(p);
        if (update->Compare(id) == 0) return update;
    }
    return nullptr;
}

tkUpdate* tkProduct::FindUpdate(const char* name) const {
    if (!name || !*name) return nullptr;
    for (TKPOSITION p = GetUpdateHeadPosition(); p;) {
        tkUpdate* update = m_updates->GetNext(p);
        if (update->GetUpdateName() && std::strcmp(update->GetUpdateName(), name) == 0) return update;
    }
    return nullptr;
}

void tkProduct::RemoveUpdate(tkUpdate* update) {
    Unlink(m_updates, update);
}

void tkProduct::ClearUpdateList(int keepUpdates) {
    if (!m_updates) return;
    if (!keepUpdates) {
        for (TKPOSITION p = m_updates->GetHeadPosition(); p;) {
            tkUpdate* update = m_updates->GetNext(p);
            update->CleanUp();
            delete update;
        }
    }
    delete m_updates;
    m_updates = nullptr;
}

void tkProduct::CleanUp() {
    ClearVerificationList();
    ClearUpdateList(0);
}

// ---- decisions and the rest ----

int tkProduct::CheckVerifications(const char* foundPath, TKList<tkProduct*>*) {
    if (!foundPath || !*foundPath) return 0;
    const size_t length = std::strlen(foundPath);
    if (length >= kMaxPath) return 0; // a longer path names no file this system can open
    char folder[kMaxPath];
    std::memcpy(folder, foundPath, length + 1);
    if (char* slash = std::strrchr(folder, '\\')) *slash = '\0';
    if (ContentOperatingMode() != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "Chk: P%u ", static_cast<unsigned>(GetProductId()));
        LogTrace(text);
    }
    const int result = CombineVerifications(m_verifications, m_onlyNeedOne, folder);
    LogTrace("\r\n");
    if (result == 1) m_scannedSigFile = foundPath;
    SetIsDetected(result);
    return result;
}

int tkProduct::FindInImage(ScanEngine* image) {
    const char* signature = GetSignatureFile();
    if (!image || !signature || !*signature) return 0;
    char path[kMaxPath + 1];
    HSCANPOS position = nullptr;
    int present = 0;
    for (BOOL more = ScanFindFirst(image, signature, &position, path, sizeof path); more && present != 1;
         more = ScanFindNext(image, signature, position, path, sizeof path))
        present = CheckVerifications(path, nullptr);
    ScanFindClose(position);
    return present == 1 ? 1 : 0;
}

int tkProduct::IsValidData() {
    if (m_name.IsEmpty() || m_signatureFile.IsEmpty()) return 0;
    for (TKPOSITION p = GetVerificationHeadPosition(); p;)
        if (!m_verifications->GetNext(p)->IsValidData()) return 0;
    for (TKPOSITION p = GetUpdateHeadPosition(); p;)
        if (!m_updates->GetNext(p)->IsValidData()) return 0;
    return 1;
}

int tkProduct::Compare(tkProduct* other) const {
    return other ? m_productId.Compare(other->m_productId) : 1;
}

int operator==(tkProduct& a, tkProduct& b) {
    return a.Compare(&b) == 0;
}
int operator!=(tkProduct& a, tkProduct& b) {
    return a.Compare(&b) != 0;
}
int operator<(tkProduct& a, tkProduct& b) {
    return a.Compare(&b) < 0;
}
int operator>(tkProduct& a, tkProduct& b) {
    return a.Compare(&b) > 0;
}
int operator<=(tkProduct& a, tkProduct& b) {
    return a.Compare(&b) <= 0;
}
int operator>=(tkProduct& a, tkProduct& b) {
    return a.Compare(&b) >= 0;
}

void tkProduct::GetProductLocationCopy(char* buffer) const {
    if (!buffer) return;
    buffer[0] = '\0';
    const char* path = m_scannedSigFile.Get();
    // A name longer than the caller's 260 characters could name only another folder if it were cut.
    if (!path || std::strlen(path) >= kMaxPath) return;
    std::strcpy(buffer, path);
    if (char* slash = std::strrchr(buffer, '\\')) *slash = '\0';
}

// ---- the record ----

int tkProduct::ReadVerifications(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    ClearVerificationList();
    if (!(m_verifications = new (std::nothrow) TKVerificationList)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    LONG combine = 0, count = 0;
    if (!ReadVerificationListHead(file, combine, count)) return 0;
    m_onlyNeedOne = combine;
    return ReadVerificationRecords(file, count, *m_verifications);
}

int tkProduct::WriteVerifications(ZFile* file) {
    return WriteVerificationList(file, m_onlyNeedOne, m_verifications);
}

int tkProduct::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    LONG contentVersion = 0, international = 0, goodie = 0;
    DWORD number = 0, next = 0, reserved = 0;
    bool ok = ReadLong(file, contentVersion) && ReadDword(file, number) && ReadLong(file, international) &&
              m_name.Read(file) && m_vendor.Read(file) && m_signatureFile.Read(file) &&
              ReadVerifications(file) && ReadLong(file, goodie) && ReadDword(file, next) &&
              ReadDword(file, m_supportedOSs) && ReadDword(file, reserved) && ReadDword(file, reserved);
    if (ok) {
        m_internationalOK = international;
        m_goodie = goodie;
        m_nextUpdateNumber = static_cast<WORD>(next);
        if (m_contentVersion < kExtendedLayout) {
            SetProductId(static_cast<WORD>(number));
        } else {
            LONG hide = 0, replace = 0, hideUpdates = 0;
            ok = ReadLong(file, hide) && ReadLong(file, replace) && ReadLong(file, hideUpdates) &&
                 m_tkProductId.Read(file) && m_productId.Read(file) && m_cpId.Read(file) &&
                 m_cpName.Read(file) && m_updateIdBase.Read(file);
            m_hideTKProduct = hide;
            m_replaceTKProduct = replace;
            m_hideTKUpdates = hideUpdates;
        }
    }
    if (ok) return 1;
    VC_SET_ERROR(ERR_FILE_READ, nullptr);
    return 0;
}

int tkProduct::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    bool ok = WriteLong(file, m_contentVersion) && WriteDword(file, GetProductId()) &&
              WriteLong(file, m_internationalOK) && m_name.Write(file) && m_vendor.Write(file) &&
              m_signatureFile.Write(file) && WriteVerifications(file) && WriteLong(file, m_goodie) &&
              WriteDword(file, m_nextUpdateNumber) && WriteDword(file, m_supportedOSs) &&
              WriteDword(file, 0) && WriteDword(file, 0);
    if (ok && m_contentVersion >= kExtendedLayout)
        ok = WriteLong(file, m_hideTKProduct) && WriteLong(file, m_replaceTKProduct) &&
             WriteLong(file, m_hideTKUpdates) && m_tkProductId.Write(file) && m_productId.Write(file) &&
             m_cpId.Write(file) && m_cpName.Write(file) && m_updateIdBase.Write(file);
    if (ok) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}

// ---- the updates database ----

int tkProduct::ReadUpdateDB(const char* dataDir) {
    if (!dataDir || !*dataDir) return 0;
    char id[16];
    GetProductIdStr(id, sizeof id);
    if (std::strlen(dataDir) + std::strlen(id) + std::strlen(kUpdatesFile) + 5 > kMaxPath) return 0;
    char path[kMaxPath + 16];
    std::snprintf(path, sizeof path, "%s%s\\%s", dataDir, id, kUpdatesFile);
    return ReadUpdateDBFile(path);
}

int tkProduct::ReadUpdateDBFile(const char* path) {
    if (!path || !*path) return 0;
    tkUpdatesDB database(nullptr);
    const bool read = database.ReadDB(path) == 0;
    ClearUpdateList(0);
    if (!(m_updates = new (std::nothrow) TKList<tkUpdate*>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    if (!read) return 0;
    const tkProductId base = GetUpdateIdBase();
    for (TKPOSITION p = database.GetUpdateHeadPosition(); p;) {
        tkUpdate* update = database.GetNextUpdate(p);
        update->SetUpdateId(update->GetUpdateId(), base);
        update->SetProductRef(this);
        if (!m_updates->InsertTail(update)) delete update;
    }
    database.ReleaseUpdates();
    return 1;
}

int tkProduct::WriteUpdateDB(const char* dataDir) {
    if (!dataDir) return 0;
    char id[16];
    GetProductIdStr(id, sizeof id);
    std::string path = std::string(dataDir) + "\\" + id;
    if (path.size() + 1 + std::strlen(kUpdatesFile) > kMaxPath) return 0;
    CreateDirectoryA(path.c_str(), nullptr);
    path += "\\";
    path += kUpdatesFile;
    tkUpdatesDB database(nullptr);
    database.SetUpdates(m_updates);
    database.SetNextUpdateNumber(0);
    database.SetDBVersion(1);
    database.SetVersionCreatedWith(static_cast<DWORD>(m_contentVersion));
    const int result = database.WriteDB(path.c_str());
    database.SetUpdates(nullptr); // lent: nothing of the product's is deleted
    return result;
}

void WriteIdText(char letter, DWORD id, char* buffer, DWORD size) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%c%07u", letter, static_cast<unsigned>(id));
    if (!buffer || size == 0) return;
    if (static_cast<DWORD>(length) >= size) {
        buffer[0] = '\0';
        return;
    }
    std::memcpy(buffer, text, static_cast<size_t>(length) + 1);
}
