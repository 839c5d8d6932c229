// Remote content: cans and Vey objects, and their records in the registry.

#include "VEYob.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lxvcont_internal.h"

namespace {

const char kVeyraKey[] = "Software\\Teskar Inc\\Veyra";
const char kCansKey[] = "Software\\Teskar Inc\\Veyra\\Vey Cans";
const char kFilesKey[] = "Vey Files";
const char kUrlValue[] = "URL";
const char kHeader[] = "Header";
const char kDescription[] = "Description";
const char kSelfUrl[] = "Self URL";
const char kVeyList[] = "Vey List";
const char kVeyKeyPrefix[] = "Vey";
constexpr DWORD kMaxValueName = 259;
constexpr DWORD kMaxValueData = 260;
constexpr DWORD kStampedFormat = 256;

std::string VeyKey(int n) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%d", kVeyKeyPrefix, n);
    return key;
}

std::string CanValueName(DWORD n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%lu=", kUrlValue, static_cast<unsigned long>(n));
    return name;
}

// The index of the first value of the cans key whose text is url (ignoring case), or -1. Values too
// long for their limits, and values that are not texts, are passed over.
LONG FindCan(HKEY key, const char* url) {
    for (DWORD index = 0;; ++index) {
        char name[kMaxValueName + 1];
        BYTE data[kMaxValueData + 1];
        DWORD nameSize = sizeof name, dataSize = kMaxValueData, type = 0;
        const LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return -1;
        if (type != REG_SZ) continue;
        const std::string text(reinterpret_cast<const char*>(data),
                               strnlen(reinterpret_cast<char*>(data), dataSize));
        if (lstrcmpiA(text.c_str(), url) == 0) return static_cast<LONG>(index);
    }
}

} // namespace

tkRemoteContentData::~tkRemoteContentData() = default;

const char* tkRemoteContentData::GetTypeText() const {
    return m_type == RC_VEYOB ? "Vey" : "Can";
}

// ---- cans ----

tkVeyCan::tkVeyCan() : tkRemoteContentData(RC_VEYCAN), m_veyList(new (std::nothrow) TKList<tkString>) {}

tkVeyCan::~tkVeyCan() {
    delete m_veyList;
}

int tkVeyCan::Read(const char* path) {
    const std::vector<char> description = ProfileText(kHeader, kDescription, path);
    if (description[0]) m_description = description.data();
    const std::vector<char> self = ProfileText(kHeader, kSelfUrl, path);
    if (self[0]) m_selfUrl = self.data();
    for (int n = 1; m_veyList; ++n) {
        const std::vector<char> address = ProfileText(kVeyList, VeyKey(n).c_str(), path);
        if (!address[0]) break;
        m_veyList->InsertTail(tkString(address.data()));
    }
    return 1;
}

int tkVeyCan::Write(const char* path) {
    bool ok =
        (m_description.IsEmpty() || WritePrivateProfileStringA(kHeader, kDescription, m_description, path)) &&
        (m_selfUrl.IsEmpty() || WritePrivateProfileStringA(kHeader, kSelfUrl, m_selfUrl, path));
    int n = 0;
    for (TKPOSITION p = m_veyList ? m_veyList->GetHeadPosition() : nullptr; p && ok;)
        ok = WritePrivateProfileStringA(kVeyList, VeyKey(++n).c_str(), m_veyList->GetNext(p).Get(), path);
    // Addresses of a longer list written before would read back as part of this one.
    while (ok && ProfileText(kVeyList, VeyKey(++n).c_str(), path)[0])
        ok = WritePrivateProfileStringA(kVeyList, VeyKey(n).c_str(), nullptr, path);
    return ok ? 1 : 0;
}

int tkVeyCan::IsRegistered() {
    if (m_selfUrl.IsEmpty()) return 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCansKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    const LONG index = FindCan(key, m_selfUrl);
    RegCloseKey(key);
    return index >= 0;
}

int tkVeyCan::Register() {
    if (m_selfUrl.IsEmpty()) return 0;
    if (IsRegistered()) return 1;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCansKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD values = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    // The count plus one may name a value still in use once another was deleted: the first free name
    // from there on is taken, so that no other can's record is replaced.
    DWORD n = values + 1;
    while (RegQueryValueExA(key, CanValueName(n).c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS)
        ++n;
    const LONG status = RegSetValueExA(key, CanValueName(n).c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(m_selfUrl.Get()),
                                       static_cast<DWORD>(std::strlen(m_selfUrl.Get()) + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

int tkVeyCan::Unregister() {
    if (!IsRegistered()) return 1;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCansKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return 0;
    int result = 1;
    const LONG index = FindCan(key, m_selfUrl);
    if (index >= 0) {
        char name[kMaxValueName + 1];
        DWORD nameSize = sizeof name;
        result = RegEnumValueA(key, static_cast<DWORD>(index), name, &nameSize, nullptr, nullptr, nullptr,
                               nullptr) == ERROR_SUCCESS &&
                 RegDeleteValueA(key, name) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return result;
}

// ---- Vey objects ----

tkVEYob::tkVEYob(const char* description) : tkClientDB(DB_VEYOB, description), tkRemoteContentData(RC_VEYOB) {
    m_stampFlag = 1;
}

tkVEYob::~tkVEYob() {
    if (m_updateToSave == -1) delete m_product;
}

void tkVEYob::SetProduct(tkProduct* product) {
    // Only stored: a host may take its product back (SetProduct(nullptr)) or hand in another, and what
    // it set before is its own again.
    m_product = product;
    if (!product) return;
    product->SetIsNonTK(1);
    tkRemoteContentData::m_description = product->GetProductName();
    m_id = product->GetLProductIdStr();
}

tkGUID tkVEYob::GetCPId() {
    return m_product ? m_product->GetCPId() : tkGUID();
}

int tkVEYob::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    // Only a product of its own is deleted: one the caller lent stays the caller's.
    if (m_updateToSave == -1) delete m_product;
    m_product = nullptr;
    m_updateToSave = -1; // what is read is owned
    if (!(m_product = new (std::nothrow) tkProduct)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    m_product->SetContentVersionNo(static_cast<LONG>(GetVersionCreatedWith()));
    bool ok = m_product->Read(file) != 0;
    tkRemoteContentData::m_description = m_product->GetProductName();
    m_id = m_product->GetLProductIdStr();
    LONG count = 0;
    ok = ok && ReadLong(file, count);
    for (LONG i = 0; ok && i < count; ++i) {
        tkUpdate* update = new (std::nothrow) tkUpdate;
        if (!update) {
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return 0;
        }
        update->SetContentVersionNo(m_product->GetContentVersionNo());
        ok = update->Read(file) != 0;
        if (!ok || !m_product->AddUpdate(update)) delete update;
    }
    ok = ok && m_selfUrl.Read(file);
    m_product->SetIsNonTK(1);
    return ok ? 1 : 0;
}

int tkVEYob::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!m_product) {
        VC_SET_ERROR(ERR_NO_PRODUCT, nullptr);
        return 0;
    }
    if (m_stampFlag) {
        SetVersionCreatedWith(kStampedFormat);
        m_product->SetContentVersionNo(kStampedFormat);
    }
    const LONG layout = static_cast<LONG>(GetVersionCreatedWith());
    bool ok = m_product->Write(file) != 0;
    if (ok && m_updateToSave != -1) {
        tkUpdate* chosen = nullptr;
        for (TKPOSITION p = m_product->GetUpdateHeadPosition(); p && !chosen;) {
            tkUpdate* update = m_product->GetNextUpdate(p);
            if (update->GetUpdateId() == m_updateToSave) chosen = update;
        }
        if (!chosen) {
            VC_SET_ERROR(ERR_VALUE_OUT_OF_RANGE, nullptr);
            return 0;
        }
        chosen->SetContentVersionNo(layout);
        ok = WriteLong(file, 1) && chosen->Write(file);
    } else if (ok) {
        ok = WriteLong(file, m_product->GetUpdateCount());
        for (TKPOSITION p = m_product->GetUpdateHeadPosition(); p && ok;) {
            tkUpdate* update = m_product->GetNextUpdate(p);
            update->SetContentVersionNo(layout);
            ok = update->Write(file) != 0;
        }
    }
    ok = ok && m_selfUrl.Write(file);
    if (ok) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}

namespace {
std::string ObjectKey(const tkString& id) {
    char key[512];
    std::snprintf(key, sizeof key, "%s\\%s\\%s", kVeyraKey, kFilesKey, id.Get() ? id.Get() : "");
    return key;
}
} // namespace

int tkVEYob::IsRegistered() {
    if (!m_product) return 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ObjectKey(m_id).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    BYTE data[kMaxValueData + 1];
    DWORD size = kMaxValueData, type = 0;
    const LONG status = RegQueryValueExA(key, kUrlValue, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return 0;
    const std::string url(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<char*>(data), size));
    return m_selfUrl.Get() && url == m_selfUrl.Get();
}

int tkVEYob::Register() {
    if (!m_product || m_selfUrl.IsEmpty()) return 0;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ObjectKey(m_id).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return 0;
    const LONG status =
        RegSetValueExA(key, kUrlValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_selfUrl.Get()),
                       static_cast<DWORD>(std::strlen(m_selfUrl.Get()) + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

int tkVEYob::Unregister() {
    if (!m_product) return 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ObjectKey(m_id).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 1;
    const LONG status = RegDeleteValueA(key, kUrlValue);
    RegCloseKey(key);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
