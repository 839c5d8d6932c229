#include "result_objects.h"

#include <oleauto.h>
#include <platform/bstr_text.h>
#include <platform/snapshot_enum.h>
#include <shellapi.h>

#include <lxcore.h>

#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "result_records.h"

namespace veyra::control {

namespace {

constexpr char kShellProgram[] = "\\explorer.exe";

// A record's text for the page: null stays null.
HRESULT TextOut(const char* text, BSTR* out) {
    *out = nullptr;
    if (!text) return S_OK;
    try {
        *out = com::BstrFromNarrow(text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A name as the lists key it: converted from the system code page, compared by UTF-16 unit.
std::u16string KeyOf(const char* name) {
    std::u16string key;
    int size = name ? static_cast<int>(std::strlen(name)) : 0;
    if (size == 0) return key;
    int length = MultiByteToWideChar(CP_ACP, 0, name, size, nullptr, 0);
    if (length <= 0) return key;
    key.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_ACP, 0, name, size, key.data(), length);
    return key;
}

// A page's key with one level of reference taken away: script engines pass variables by reference.
const VARIANT& Dereferenced(const VARIANT& key) {
    if (V_VT(&key) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&key)) return *V_VARIANTREF(&key);
    return key;
}

// The key as a number (VT_I4, by value or by reference).
bool NumberKey(const VARIANT& key, LONG* number) {
    if (V_VT(&key) == VT_I4) {
        *number = V_I4(&key);
        return true;
    }
    if (V_VT(&key) == (VT_BYREF | VT_I4) && V_I4REF(&key)) {
        *number = *V_I4REF(&key);
        return true;
    }
    return false;
}

// The key as a text (VT_BSTR, by value or by reference); a null BSTR is the empty text.
bool TextKey(const VARIANT& key, BSTR* text) {
    if (V_VT(&key) == VT_BSTR) {
        *text = V_BSTR(&key);
        return true;
    }
    if (V_VT(&key) == (VT_BYREF | VT_BSTR) && V_BSTRREF(&key)) {
        *text = *V_BSTRREF(&key);
        return true;
    }
    return false;
}

std::u16string BstrKey(BSTR text) {
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

LONG IconOf(const char* path) {
    SHFILEINFOA info{};
    if (!SHGetFileInfoA(path, 0, &info, sizeof info, SHGFI_ICON)) return 0;
    return static_cast<LONG>(reinterpret_cast<uintptr_t>(info.hIcon));
}

LONG ShellProgramIcon() {
    char path[MAX_PATH + 1 + sizeof kShellProgram] = {};
    UINT length = GetWindowsDirectoryA(path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return 0;
    std::strcat(path, kShellProgram);
    return IconOf(path);
}

DATE VariantDate(const SYSTEMTIME& time) {
    SYSTEMTIME copy = time;
    DATE date = 0;
    return SystemTimeToVariantTime(&copy, &date) ? date : 0;
}

// The records whose FindUpdate runs. Product objects of two scans of one control share a record, and
// a FindUpdate rebuilds the record's update list: two at once would take the same updates.
platform::Mutex g_findingLock;
std::set<const tkProduct*> g_finding GUARDED_BY(g_findingLock);

bool ClaimRecord(const tkProduct* product) {
    if (!product) return true;
    platform::MutexLock lock(g_findingLock);
    return g_finding.insert(product).second;
}

void ReleaseRecord(const tkProduct* product) {
    if (!product) return;
    platform::MutexLock lock(g_findingLock);
    g_finding.erase(product);
}

template <class Iface, class Object>
HRESULT Hand(const com::ComPtr<Object>& object, Iface** out) {
    *out = object.Share();
    return S_OK;
}

} // namespace

// ---- the lists' entries ----

template <class Object>
bool NamedEntries<Object>::Put(const std::u16string& name, com::ComPtr<Object> object) {
    com::ComPtr<Object> replaced; // released after the lock
    platform::MutexLock lock(m_lock);
    try {
        auto [it, inserted] = m_entries.try_emplace(name);
        replaced = it->second;
        it->second = std::move(object);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <class Object>
LONG NamedEntries<Object>::Count() const {
    platform::MutexLock lock(m_lock);
    return static_cast<LONG>(m_entries.size());
}

template <class Object>
com::ComPtr<Object> NamedEntries<Object>::ByName(const std::u16string& name) const {
    platform::MutexLock lock(m_lock);
    auto it = m_entries.find(name);
    return it == m_entries.end() ? com::ComPtr<Object>() : it->second;
}

template <class Object>
com::ComPtr<Object> NamedEntries<Object>::ById(LONG id) const {
    platform::MutexLock lock(m_lock);
    for (const auto& [name, object] : m_entries) {
        LONG entryId = 0;
        object->get_Id(&entryId);
        if (entryId == id) return object;
    }
    return {};
}

template <class Object>
com::ComPtr<Object> NamedEntries<Object>::ByIndex(LONG oneBased) const {
    platform::MutexLock lock(m_lock);
    if (oneBased < 1 || static_cast<size_t>(oneBased) > m_entries.size()) return {};
    auto it = m_entries.begin();
    std::advance(it, oneBased - 1);
    return it->second;
}

template <class Object>
HRESULT NamedEntries<Object>::NewEnum(IUnknown* list, IUnknown** out) const {
    *out = nullptr;
    std::vector<VARIANT> items;
    {
        platform::MutexLock lock(m_lock);
        if (m_entries.empty()) return E_FAIL;
        try {
            items.reserve(m_entries.size());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (const auto& [name, object] : m_entries) {
            VARIANT v;
            VariantInit(&v);
            V_VT(&v) = VT_DISPATCH;
            V_DISPATCH(&v) = object.Share();
            items.push_back(v);
        }
    }
    IEnumVARIANT* e = nullptr;
    HRESULT hr = platform::VariantEnumerator::Create(items, 0, list, &e);
    for (VARIANT& v : items)
        VariantClear(&v);
    *out = e;
    return hr;
}

// The lists' GetCount is inline in the header, for the control and the workers.
template class NamedEntries<UpdateObject>;
template class NamedEntries<ProductObject>;

// ---- UrlObject ----

UrlObject::UrlObject(const tkUrl* url, UpdateObject* update) : m_url(url), m_update(update) {
    if (m_update) m_update->AddRef();
}

UrlObject::~UrlObject() {
    if (m_update) m_update->Release();
}

UrlObject* UrlObject::Create(const tkUrl* url, UpdateObject* update) {
    return new (std::nothrow) UrlObject(url, update);
}

HRESULT UrlObject::get_Location(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return TextOut(m_url ? records::UrlAddress(m_url) : nullptr, pVal);
}

HRESULT UrlObject::get_CheckSum(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_url ? records::UrlChecksum(m_url) : 0;
    return S_OK;
}

HRESULT UrlObject::get_DownloadSize(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_url ? static_cast<LONG>(records::UrlSpaceRequired(m_url)) : 0;
    return S_OK;
}

HRESULT UrlObject::get_LastModifiedDate(DATE* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_url ? VariantDate(records::UrlDate(m_url)) : 0;
    return S_OK;
}

// ---- UrlListObject ----

UrlListObject::UrlListObject(UpdateObject* update) : m_update(update) {
    if (m_update) m_update->AddRef();
}

UrlListObject::~UrlListObject() {
    if (m_update) m_update->Release();
}

UrlListObject* UrlListObject::Create(UpdateObject* update) {
    return new (std::nothrow) UrlListObject(update);
}

HRESULT UrlListObject::get_Count(LONG* pVal) {
    if (!pVal) {
        MessageBoxA(nullptr, "pVal is null", "info", MB_OK);
        return E_POINTER;
    }
    *pVal = 0;
    const tkUpdate* update = m_update ? m_update->Update() : nullptr;
    if (!update) {
        MessageBoxA(nullptr, "m_pTKUpdate is null", "info", MB_OK);
        return S_OK;
    }
    try {
        *pVal = static_cast<LONG>(records::Urls(update).size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT UrlListObject::get_Item(VARIANT vKey, ILXVyUrl** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    const tkUpdate* update = m_update ? m_update->Update() : nullptr;
    if (!update) return S_OK;
    const VARIANT& key = Dereferenced(vKey);
    LONG position = 0;
    BSTR text = nullptr;
    std::string address;
    bool byPosition = NumberKey(key, &position);
    if (!byPosition) {
        if (!TextKey(key, &text) || FAILED(com::NarrowFromBstr(text, &address)) || address.empty())
            return S_OK;
    }
    const tkUrl* found = nullptr;
    try {
        std::vector<const tkUrl*> urls = records::Urls(update);
        if (byPosition) {
            if (position >= 1 && static_cast<size_t>(position) <= urls.size()) found = urls[position - 1];
        } else {
            // When several are equal, the last.
            for (const tkUrl* url : urls)
                if (const char* at = records::UrlAddress(url); at && lstrcmpiA(at, address.c_str()) == 0)
                    found = url;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (found) *pVal = UrlObject::Create(found, m_update);
    return S_OK;
}

// ---- UpdateObject ----

UpdateObject::UpdateObject(tkUpdate* update, std::shared_ptr<tkProductsDB> database)
    : m_database(std::move(database)), m_update(update) {}

UpdateObject::~UpdateObject() {
    if (m_update) records::DeleteUpdate(m_update);
}

UpdateObject* UpdateObject::Create(tkUpdate* update, std::shared_ptr<tkProductsDB> database) {
    auto* object = new (std::nothrow) UpdateObject(update, std::move(database));
    if (!object && update) records::DeleteUpdate(update);
    return object;
}

HRESULT UpdateObject::get_Id(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_update ? static_cast<LONG>(records::UpdateId(m_update)) : 0;
    return S_OK;
}

HRESULT UpdateObject::get_Name(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return TextOut(m_update ? records::UpdateName(m_update) : nullptr, pVal);
}

HRESULT UpdateObject::get_Description(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return TextOut(m_update ? records::UpdateDescription(m_update) : nullptr, pVal);
}

HRESULT UpdateObject::get_AutoInstall(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_update && records::CanAutoInstall(m_update) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT UpdateObject::get_DownloadSize(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_update ? static_cast<LONG>(records::RequiredSpace(m_update)) : 0;
    return S_OK;
}

HRESULT UpdateObject::get_ReleaseDate(DATE* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    if (!m_update) return S_OK;
    *pVal = VariantDate(records::LatestFileDate(m_update));
    return S_OK;
}

HRESULT UpdateObject::get_UrlList(ILXVyUrlList** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_update ? UrlListObject::Create(this) : nullptr;
    return S_OK;
}

// ---- UpdateListObject ----

UpdateListObject* UpdateListObject::Create(std::shared_ptr<tkProductsDB> database) {
    return new (std::nothrow) UpdateListObject(std::move(database));
}

HRESULT UpdateListObject::AddUpdate(tkUpdate* update) {
    if (!update) return E_INVALIDARG;
    std::u16string name;
    try {
        name = KeyOf(records::UpdateName(update));
    } catch (const std::bad_alloc&) {
        records::DeleteUpdate(update);
        return E_OUTOFMEMORY;
    }
    auto object = com::ComPtr<UpdateObject>::Adopt(UpdateObject::Create(update, m_database));
    if (!object) return E_OUTOFMEMORY;
    return m_entries.Put(name, object) ? S_OK : E_OUTOFMEMORY;
}

HRESULT UpdateListObject::get_Count(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_entries.Count();
    return S_OK;
}

HRESULT UpdateListObject::get_Item(VARIANT vKey, ILXVyUpdate** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    const VARIANT& key = Dereferenced(vKey);
    LONG id = 0;
    BSTR text = nullptr;
    com::ComPtr<UpdateObject> found;
    try {
        if (NumberKey(key, &id))
            found = m_entries.ById(id);
        else if (TextKey(key, &text))
            found = m_entries.ByName(BstrKey(text));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!found) return E_FAIL;
    return Hand(found, pVal);
}

HRESULT UpdateListObject::get__NewEnum(IUnknown** pVal) {
    if (!pVal) return E_POINTER;
    return m_entries.NewEnum(this, pVal);
}

HRESULT UpdateListObject::ItemByIndex(LONG lIndex, ILXVyUpdate** pVal) {
    if (!pVal) return E_POINTER;
    return Hand(m_entries.ByIndex(lIndex), pVal);
}

// ---- ProductObject ----

ProductObject::ProductObject(std::shared_ptr<tkProductsDB> database, tkProduct* product,
                             LXVY_UPDATE_STATUS status, std::shared_ptr<const ResultContext> context)
    : m_database(std::move(database)), m_product(product), m_status(status), m_context(std::move(context)) {}

ProductObject* ProductObject::Create(std::shared_ptr<tkProductsDB> database, tkProduct* product,
                                     LXVY_UPDATE_STATUS status,
                                     std::shared_ptr<const ResultContext> context) {
    return new (std::nothrow) ProductObject(std::move(database), product, status, std::move(context));
}

void ProductObject::SetContext(std::shared_ptr<const ResultContext> context) {
    platform::MutexLock lock(m_lock);
    m_context.swap(context); // the old one goes after the lock
}

HRESULT ProductObject::get_Name(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return TextOut(m_product ? records::ProductName(m_product) : nullptr, pVal);
}

HRESULT ProductObject::get_VendorName(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return TextOut(m_product ? records::VendorName(m_product) : nullptr, pVal);
}

HRESULT ProductObject::get_Icon(LONG* pVal) {
    if (!pVal) return E_POINTER;
    if (!m_product)
        *pVal = ShellProgramIcon();
    else if (const char* path = records::ScannedSigFileName(m_product); !path || !*path)
        *pVal = 0;
    else
        *pVal = IconOf(path);
    return S_OK;
}

HRESULT ProductObject::get_SmallIcon(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    const char* path = m_product ? records::ScannedSigFileName(m_product) : nullptr;
    if (m_product && (!path || !*path)) return S_OK;
    if (m_product) *pVal = IconOf(path);
    if (*pVal == 0) *pVal = ShellProgramIcon();
    return S_OK;
}

HRESULT ProductObject::get_UpdateList(ILXVyUpdateList** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    platform::MutexLock lock(m_lock);
    bool searched = m_status == US_UPDATES_AVAILABLE || m_status == US_NO_UPDATES_FOUND ||
                    m_status == US_PRODUCT_NOT_SUPPORTED;
    if (searched && m_updateList && m_updateList->GetCount() > 0) *pVal = m_updateList.Share();
    return S_OK;
}

HRESULT ProductObject::get_Id(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_product ? static_cast<LONG>(records::ProductId(m_product)) : 0;
    return S_OK;
}

HRESULT ProductObject::get_Status(LXVY_UPDATE_STATUS* pVal) {
    if (!pVal) return E_POINTER;
    platform::MutexLock lock(m_lock);
    *pVal = m_status;
    return S_OK;
}

HRESULT ProductObject::get_Version(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return S_OK;
}

HRESULT ProductObject::get_Location(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return TextOut(m_product ? records::ScannedSigFileName(m_product) : nullptr, pVal);
}

HRESULT ProductObject::FindUpdate(UINT hCancel, LONG* plUpdateCount) {
    if (!plUpdateCount) return E_POINTER;
    *plUpdateCount = 0;
    // A handle travels through the interface as a 32-bit number; the platform's handles fit it.
    HANDLE cancel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(hCancel));
    std::shared_ptr<const ResultContext> context;
    {
        platform::MutexLock lock(m_lock);
        if (m_status == US_PRODUCT_NOT_SUPPORTED || m_finding) return S_OK;
        if (!ClaimRecord(m_product)) return S_OK;
        m_finding = true;
        m_status = US_FINDING_UPDATES;
        context = m_context;
    }

    LXVY_UPDATE_STATUS outcome = US_NO_UPDATES_FOUND;
    com::ComPtr<UpdateListObject> found;
    try {
        update::Result fetched{update::Outcome::Failed, {}};
        if (m_product && context && context->download)
            fetched = update::FetchUpdates(*m_product, context->dataDirectory, context->updatesBaseUrl,
                                           *context->download, cancel);
        if (fetched.Ok()) {
            auto list = com::ComPtr<UpdateListObject>::Adopt(UpdateListObject::Create(m_database));
            // A cancel stops with the list and the updates it took; the rest stay with the record.
            bool complete = list && update::TakeApplicableUpdates(*m_product, cancel, [&](tkUpdate* update) {
                                list->AddUpdate(update);
                            });
            if (complete) {
                found = list;
                *plUpdateCount = list->GetCount();
                outcome = *plUpdateCount > 0 ? US_UPDATES_AVAILABLE : US_NO_UPDATES_FOUND;
            }
        } else if (fetched.outcome != update::Outcome::Stopped) {
            // A database that could not be had says nothing of the product's updates: the page is told
            // so, not that none applies.
            outcome = US_UPDATES_UNAVAILABLE;
        }
    } catch (const std::bad_alloc&) {
        *plUpdateCount = 0;
        found = com::ComPtr<UpdateListObject>();
        outcome = US_NO_UPDATES_FOUND;
    }

    com::ComPtr<UpdateListObject> replaced;
    {
        platform::MutexLock lock(m_lock);
        if (found) {
            replaced = m_updateList;
            m_updateList = found;
        }
        m_status = outcome;
        m_finding = false;
    }
    ReleaseRecord(m_product);
    return S_OK;
}

// ---- ProductListObject ----

ProductListObject* ProductListObject::Create(std::shared_ptr<const ResultContext> context) {
    return new (std::nothrow) ProductListObject(std::move(context));
}

void ProductListObject::SetContext(std::shared_ptr<const ResultContext> context) {
    {
        platform::MutexLock lock(m_contextLock);
        m_context = context;
    }
    LONG count = m_entries.Count();
    for (LONG i = 1; i <= count; ++i)
        if (com::ComPtr<ProductObject> product = m_entries.ByIndex(i)) product->SetContext(context);
}

HRESULT ProductListObject::AddProduct(std::shared_ptr<tkProductsDB> database, tkProduct* product,
                                      bool supported, ILXVyProduct** added) {
    if (added) *added = nullptr;
    std::shared_ptr<const ResultContext> context;
    {
        platform::MutexLock lock(m_contextLock);
        context = m_context;
    }
    std::u16string name;
    try {
        name = KeyOf(product ? records::ProductName(product) : nullptr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto object = com::ComPtr<ProductObject>::Adopt(ProductObject::Create(
        std::move(database), product, supported ? US_UPDATES_NOT_REQUESTED : US_PRODUCT_NOT_SUPPORTED,
        std::move(context)));
    if (!object || !m_entries.Put(name, object)) return E_OUTOFMEMORY;
    if (added) *added = object.Share();
    return S_OK;
}

HRESULT ProductListObject::get_Count(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_entries.Count();
    return S_OK;
}

HRESULT ProductListObject::get_Item(VARIANT vKey, ILXVyProduct** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    const VARIANT& key = Dereferenced(vKey);
    LONG id = 0;
    BSTR text = nullptr;
    try {
        if (NumberKey(key, &id)) return Hand(m_entries.ById(id), pVal);
        if (TextKey(key, &text)) return Hand(m_entries.ByName(BstrKey(text)), pVal);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ProductListObject::get__NewEnum(IUnknown** pVal) {
    if (!pVal) return E_POINTER;
    return m_entries.NewEnum(this, pVal);
}

HRESULT ProductListObject::ItemByIndex(LONG lIndex, ILXVyProduct** pVal) {
    if (!pVal) return E_POINTER;
    return Hand(m_entries.ByIndex(lIndex), pVal);
}

} // namespace veyra::control
