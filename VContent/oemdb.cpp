// The OEM information profile and the OEM list file.

#include "oemdb.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lxvcont_internal.h"
#include "zfile.h"

namespace {

const char kExcluded[] = "Excluded";
const char kTrusted[] = "Trusted";
const char kNullList[] = "m_ProductAndIDList is NULL";
constexpr LONG kListMarker = 1;
constexpr size_t kNameField = 32;
constexpr size_t kNameKept = 30;
constexpr size_t kGuidText = 38;

std::string Trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The 38 characters of a GUID's registry form: braces, dashes in their places, hexadecimal digits.
bool IsGuidText(const std::string& text) {
    if (text.size() != kGuidText || text.front() != '{' || text.back() != '}') return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char c = text[i];
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

} // namespace

// ---- tkOemInfoDB ----

tkOemInfoDB::tkOemInfoDB(const char* description)
    : tkClientDB(DB_OEMINFO, description), m_excluded(new (std::nothrow) TKList<excludeStruct*>),
      m_trusted(new (std::nothrow) TKList<tkGUID*>) {}

tkOemInfoDB::~tkOemInfoDB() {
    for (TKPOSITION p = m_excluded ? m_excluded->GetHeadPosition() : nullptr; p;)
        delete m_excluded->GetNext(p);
    for (TKPOSITION p = m_trusted ? m_trusted->GetHeadPosition() : nullptr; p;)
        delete m_trusted->GetNext(p);
    delete m_excluded;
    delete m_trusted;
}

// Copies are assigned, not copy-made, so that each GUID keeps the text it was read with.
void tkOemInfoDB::AddExclusion(const excludeStruct& exclusion) {
    if (excludeStruct* copy = new (std::nothrow) excludeStruct) {
        *copy = exclusion;
        if (!m_excluded || !m_excluded->InsertTail(copy)) delete copy;
    }
}

void tkOemInfoDB::AddTrusted(const tkGUID& id) {
    if (tkGUID* copy = new (std::nothrow) tkGUID) {
        *copy = id;
        if (!m_trusted || !m_trusted->InsertTail(copy)) delete copy;
    }
}

bool tkOemInfoDB::ExcludeStringToStruct(const char* text, excludeStruct& exclusion) {
    exclusion = excludeStruct();
    std::string all = text ? text : "";
    tkGUID* parts[] = {&exclusion.first, &exclusion.second, &exclusion.third};
    size_t start = 0;
    for (tkGUID* part : parts) {
        const size_t comma = all.find(',', start);
        const std::string piece =
            Trimmed(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // A part that is not a GUID text would read as some other id: it is refused, not guessed at.
        if (!IsGuidText(piece)) return false;
        part->Set(piece.c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

void tkOemInfoDB::ExcludeStructToString(char* buffer, size_t size, const excludeStruct& exclusion) {
    std::string text = exclusion.first.GetRegFormat() ? exclusion.first.GetRegFormat() : "";
    if (!exclusion.second.IsEmpty()) text += std::string(",") + exclusion.second.GetRegFormat();
    if (!exclusion.third.IsEmpty()) text += std::string(",") + exclusion.third.GetRegFormat();
    if (size) lstrcpynA(buffer, text.c_str(), static_cast<int>(size));
}

DWORD tkOemInfoDB::ReadDB(const char* path) {
    if (!path || !*path) return ERR_INVALID_ARGUMENT;
    // An entry that is no GUID text is refused alone: one typing error in a profile must not switch off
    // every other exclusion and trust rule it holds.
    DWORD result = 0;
    auto refuse = [&](const char* key) {
        VC_SET_ERROR(ERR_FILE_READ, key);
        result = ERR_FILE_READ;
    };
    const std::vector<char> excluded = ProfileText(kExcluded, nullptr, path);
    for (const char* key = excluded.data(); *key; key += std::strlen(key) + 1) {
        excludeStruct exclusion;
        if (ExcludeStringToStruct(ProfileText(kExcluded, key, path).data(), exclusion))
            AddExclusion(exclusion);
        else
            refuse(key);
    }
    const std::vector<char> trusted = ProfileText(kTrusted, nullptr, path);
    for (const char* key = trusted.data(); *key; key += std::strlen(key) + 1) {
        const std::string value = Trimmed(ProfileText(kTrusted, key, path).data());
        tkGUID id;
        if (!value.empty()) {
            if (!IsGuidText(value)) {
                refuse(key);
                continue;
            }
            id.Set(value.c_str());
        }
        AddTrusted(id);
    }
    return result;
}

int tkOemInfoDB::WriteDB(const char* path) {
    if (!path || !*path) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    // Both sections are replaced whole: keys of other names would otherwise stay beside the new ones
    // and be read again as more entries.
    bool ok = WritePrivateProfileStringA(kExcluded, nullptr, nullptr, path) &&
              WritePrivateProfileStringA(kTrusted, nullptr, nullptr, path);
    int n = 0;
    for (TKPOSITION p = m_excluded ? m_excluded->GetHeadPosition() : nullptr; p && ok;) {
        const excludeStruct* exclusion = m_excluded->GetNext(p);
        if (exclusion->first.IsEmpty()) continue;
        char value[3 * (kGuidText + 1) + 1];
        ExcludeStructToString(value, sizeof value, *exclusion);
        char key[16];
        std::snprintf(key, sizeof key, "%d", ++n);
        ok = WritePrivateProfileStringA(kExcluded, key, value, path);
    }
    n = 0;
    for (TKPOSITION p = m_trusted ? m_trusted->GetHeadPosition() : nullptr; p && ok;) {
        const tkGUID* id = m_trusted->GetNext(p);
        if (!id->GetRegFormat()) continue;
        char key[16];
        std::snprintf(key, sizeof key, "%d", ++n);
        ok = WritePrivateProfileStringA(kTrusted, key, id->GetRegFormat(), path);
    }
    if (ok) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, path);
    return 0;
}

bool tkOemInfoDB::IsExcluded(const tkGUID& a) const {
    return IsExcluded(a, tkGUID(), tkGUID());
}

bool tkOemInfoDB::IsExcluded(const tkGUID& a, const tkGUID& b) const {
    return IsExcluded(a, b, tkGUID());
}

bool tkOemInfoDB::IsExcluded(const tkGUID& a, const tkGUID& b, const tkGUID& c) const {
    for (TKPOSITION p = m_excluded ? m_excluded->GetHeadPosition() : nullptr; p;) {
        const excludeStruct* e = m_excluded->GetNext(p);
        if (e->first.Compare(a) == 0 && e->second.Compare(b) == 0 && e->third.Compare(c) == 0) return true;
    }
    return false;
}

bool tkOemInfoDB::IsTrusted(const tkGUID& a) const {
    for (TKPOSITION p = m_trusted ? m_trusted->GetHeadPosition() : nullptr; p;)
        if (m_trusted->GetNext(p)->Compare(a) == 0) return true;
    return false;
}

// ---- tkOEMDB ----

tkOEMDB::tkOEMDB() = default;

tkOEMDB::~tkOEMDB() {
    DeleteList();
}

void tkOEMDB::DeleteList() {
    if (!m_list) return;
    for (TKPOSITION p = m_list->GetHeadPosition(); p;)
        delete m_list->GetNext(p);
    delete m_list;
    m_list = nullptr;
}

int tkOEMDB::InsertProductAndID(LONG number, const char* name) {
    if (!m_list && !(m_list = new (std::nothrow) TKList<Entry*>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    Entry* entry = new (std::nothrow) Entry{number, tkString(name)};
    if (!entry || !m_list->InsertTail(entry)) {
        delete entry;
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    return 1;
}

TKPOSITION tkOEMDB::GetProductIDHeadPosition() const {
    return m_list ? m_list->GetHeadPosition() : nullptr;
}

LONG tkOEMDB::GetNextProductID(TKPOSITION& position) const {
    return m_list ? m_list->GetNext(position)->number : -1;
}

const char* tkOEMDB::GetNextProductName(TKPOSITION& position) const {
    return m_list ? m_list->GetNext(position)->name.Get() : nullptr;
}

int tkOEMDB::GetProductIDCount() const {
    return m_list ? m_list->GetCount() : 0;
}

int tkOEMDB::Read(const char* path) {
    if (!path || !*path) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    ZNativeFile file(path);
    if (!file.Open(ZFILE_READ)) {
        VC_SET_ERROR(ERR_FILE_OPEN, path);
        return 0;
    }
    const int result = Read(&file);
    file.Close();
    return result;
}

int tkOEMDB::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    DeleteList();
    m_all = 0;
    if (!(m_list = new (std::nothrow) TKList<Entry*>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    LONG marker = 0, count = 0, reserved = 0;
    char name[kNameField];
    if (!ReadLong(file, marker) || marker != kListMarker || !ReadLong(file, count) ||
        file->Read(name, sizeof name) <= 0 || !ReadLong(file, reserved)) {
        VC_SET_ERROR(ERR_FILE_FORMAT, nullptr);
        return 0;
    }
    if (count < 1) {
        m_all = 1;
        return 1;
    }
    for (LONG i = 0; i < count; ++i) {
        Entry entry{0, {}};
        if (!ReadLong(file, entry.number) || !entry.name.Read(file)) {
            VC_SET_ERROR(ERR_FILE_READ, nullptr);
            return 0; // the cut entry is dropped; those before it stay
        }
        if (!InsertProductAndID(entry.number, entry.name.Get())) return 0;
    }
    return 1;
}

int tkOEMDB::Write(const char* path) {
    if (!path || !*path) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    if (m_all != 1 && GetProductIDCount() == 0) {
        // An empty list would be written as the count 0, which reads back as "all".
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, kNullList);
        return 0;
    }
    const char* slash = std::strrchr(path, '\\');
    const char* fileName = slash ? slash + 1 : path;
    return WriteFileWhole(path, [&](ZFile& file) { return Write(&file, fileName) != 0; });
}

int tkOEMDB::Write(ZFile* file, const char* fileName) {
    VC_REFUSE_NULL_STREAM(file);
    if (m_all != 1 && GetProductIDCount() == 0) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, kNullList);
        return 0;
    }
    char name[kNameField] = {};
    if (fileName) std::strncpy(name, fileName, kNameKept);
    bool ok = WriteLong(file, kListMarker) && WriteLong(file, m_all == 1 ? -1 : GetProductIDCount()) &&
              file->Write(name, sizeof name, 1) > 0 && WriteLong(file, 0);
    for (TKPOSITION p = GetProductIDHeadPosition(); p && ok;) {
        Entry* entry = m_list->GetNext(p);
        ok = WriteLong(file, entry->number) && entry->name.Write(file);
    }
    if (ok) return 1;
    VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
    return 0;
}
