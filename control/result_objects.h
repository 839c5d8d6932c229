// The objects through which a page reads what a scan and a search for updates found: a product list
// of products, each with an update list of updates, each with a list of the places its files can be
// downloaded from. They present the content library's records and copy none of their data.
//
// Ownership of the records: product objects share the products database with the control (the last
// owner deletes it) and leave their tkProduct as it is, since later scans of the control detect with
// the same records. An update object owns its tkUpdate, which FindUpdate has taken out of the product.
// URL lists and URL objects own nothing and keep their update object alive.

#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <platform/com_ptr.h>
#include <platform/mutex.h>

#include "LXVyCtl.h"
#include "server_module.h"
#include "update_core.h"

class tkProduct;
class tkProductsDB;
class tkUpdate;
class tkUrl;

namespace veyra::control {

// What product objects need from the control to fetch updates. Shared and never changed once made:
// a new context replaces the old one whole.
struct ResultContext {
    std::string dataDirectory;
    std::string updatesBaseUrl; // empty until the server has named one
    std::string language;
    std::shared_ptr<const update::Downloader> download; // none: every fetch fails
};

class UpdateObject;
class UpdateListObject;

// Entries keyed by name, in ordinal order of their UTF-16 names; Count, Item by name, ItemByIndex and
// _NewEnum of both lists. Its lock guards the entries.
template <class Object>
class NamedEntries {
public:
    // Replaces an entry of the same name; the replaced object is released outside the lock.
    bool Put(const std::u16string& name, com::ComPtr<Object> object);
    LONG Count() const;
    com::ComPtr<Object> ByName(const std::u16string& name) const;
    com::ComPtr<Object> ById(LONG id) const;
    com::ComPtr<Object> ByIndex(LONG oneBased) const;
    // E_FAIL when empty; else an enumerator of VARIANTs over the objects' IDispatch in map order, which
    // keeps list (the object these entries belong to) alive.
    HRESULT NewEnum(IUnknown* list, IUnknown** out) const;

private:
    mutable platform::Mutex m_lock;
    std::map<std::u16string, com::ComPtr<Object>> m_entries GUARDED_BY(m_lock);
};

class UrlObject final : public DispatchObject<ILXVyUrl, IID_ILXVyUrl> {
public:
    // Keeps update alive, whose tkUpdate holds url.
    static UrlObject* Create(const tkUrl* url, UpdateObject* update);

    HRESULT STDMETHODCALLTYPE get_Location(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_CheckSum(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_DownloadSize(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_LastModifiedDate(DATE* pVal) override;

private:
    UrlObject(const tkUrl* url, UpdateObject* update);
    ~UrlObject() override;
    const tkUrl* m_url;
    UpdateObject* m_update; // held with a reference
};

class UrlListObject final : public DispatchObject<ILXVyUrlList, IID_ILXVyUrlList> {
public:
    // update may be null: the list then has nothing to show.
    static UrlListObject* Create(UpdateObject* update);

    HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT vKey, ILXVyUrl** pVal) override;

private:
    explicit UrlListObject(UpdateObject* update);
    ~UrlListObject() override;
    UpdateObject* m_update; // held with a reference, or null
};

class UpdateObject final : public DispatchObject<ILXVyUpdate, IID_ILXVyUpdate> {
public:
    // Takes update, deleting it when destroyed, also when the object cannot be made (null then).
    // database keeps the product the update refers to alive.
    static UpdateObject* Create(tkUpdate* update, std::shared_ptr<tkProductsDB> database);
    const tkUpdate* Update() const { return m_update; }

    HRESULT STDMETHODCALLTYPE get_Id(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_AutoInstall(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE get_DownloadSize(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_ReleaseDate(DATE* pVal) override;
    HRESULT STDMETHODCALLTYPE get_UrlList(ILXVyUrlList** pVal) override;

private:
    UpdateObject(tkUpdate* update, std::shared_ptr<tkProductsDB> database);
    ~UpdateObject() override;
    std::shared_ptr<tkProductsDB> m_database;
    tkUpdate* m_update; // owned
};

class UpdateListObject final : public DispatchObject<ILXVyUpdateList, IID_ILXVyUpdateList> {
public:
    static UpdateListObject* Create(std::shared_ptr<tkProductsDB> database);

    // Keyed by the update's name; replaces and releases an entry of the same name. The new update
    // object owns update, which is deleted when no object could be made for it.
    HRESULT AddUpdate(tkUpdate* update);
    LONG GetCount() const { return m_entries.Count(); }

    HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT vKey, ILXVyUpdate** pVal) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE ItemByIndex(LONG lIndex, ILXVyUpdate** pVal) override;

private:
    explicit UpdateListObject(std::shared_ptr<tkProductsDB> database) : m_database(std::move(database)) {}
    std::shared_ptr<tkProductsDB> m_database;
    NamedEntries<UpdateObject> m_entries;
};

class ProductObject final : public DispatchObject<ILXVyProduct, IID_ILXVyProduct> {
public:
    // product belongs to database (either may be null); the object keeps database alive.
    static ProductObject* Create(std::shared_ptr<tkProductsDB> database, tkProduct* product,
                                 LXVY_UPDATE_STATUS status, std::shared_ptr<const ResultContext> context);
    void SetContext(std::shared_ptr<const ResultContext> context);
    const tkProduct* Product() const { return m_product; }

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_VendorName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Icon(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_UpdateList(ILXVyUpdateList** pVal) override;
    HRESULT STDMETHODCALLTYPE get_Id(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_SmallIcon(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Status(LXVY_UPDATE_STATUS* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Version(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Location(BSTR* pVal) override;
    // Fetches the product's updates database and keeps the updates that apply here. Runs on the
    // caller's thread; hCancel is an event handle (0: never cancelled).
    HRESULT STDMETHODCALLTYPE FindUpdate(UINT hCancel, LONG* plUpdateCount) override;

private:
    ProductObject(std::shared_ptr<tkProductsDB> database, tkProduct* product, LXVY_UPDATE_STATUS status,
                  std::shared_ptr<const ResultContext> context);

    const std::shared_ptr<tkProductsDB> m_database;
    tkProduct* const m_product; // belongs to m_database

    // Held only to read or swap what it guards: FindUpdate runs on a worker's thread while the page reads
    // Status and UpdateList on its own.
    mutable platform::Mutex m_lock;
    LXVY_UPDATE_STATUS m_status GUARDED_BY(m_lock);
    com::ComPtr<UpdateListObject> m_updateList GUARDED_BY(m_lock);
    std::shared_ptr<const ResultContext> m_context GUARDED_BY(m_lock);
    bool m_finding GUARDED_BY(m_lock) = false; // a FindUpdate runs
};

class ProductListObject final : public DispatchObject<ILXVyProductList, IID_ILXVyProductList> {
public:
    // Null when out of memory.
    static ProductListObject* Create(std::shared_ptr<const ResultContext> context);

    // Replaces the list's context and gives it to every product in the list.
    void SetContext(std::shared_ptr<const ResultContext> context);
    // Keyed by the product's name: replaces and releases any product of the same name. The new
    // product's status is US_UPDATES_NOT_REQUESTED when supported, else US_PRODUCT_NOT_SUPPORTED;
    // added, when given, receives a reference to it (null on failure).
    HRESULT AddProduct(std::shared_ptr<tkProductsDB> database, tkProduct* product, bool supported,
                       ILXVyProduct** added = nullptr);
    LONG GetCount() const { return m_entries.Count(); }

    HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT vKey, ILXVyProduct** pVal) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE ItemByIndex(LONG lIndex, ILXVyProduct** pVal) override;

private:
    explicit ProductListObject(std::shared_ptr<const ResultContext> context)
        : m_context(std::move(context)) {}

    platform::Mutex m_contextLock;
    std::shared_ptr<const ResultContext> m_context GUARDED_BY(m_contextLock);
    NamedEntries<ProductObject> m_entries;
};

} // namespace veyra::control
