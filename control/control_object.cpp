#include "control_object.h"

#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>
#include <platform/message_wait.h>
#include <platform/bstr_text.h>

#include <lxcore.h>

#include <new>

#include "access_gate.h"
#include "find_updates_worker.h"
#include "lxvyctl_dispids.h"
#include "productsDB.h"
#include "result_objects.h"
#include "scan_worker.h"

namespace veyra::control {

namespace {

constexpr DWORD kSafetyOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

enum OperationKind { kOperationScan = 0, kOperationSupported = 2 };

template <class T>
HRESULT NotImplemented(T* out) {
    if (out) *out = T{};
    return E_NOTIMPL;
}

} // namespace

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name.size() > kMaxProductsDbName) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    // Windows drops trailing dots and blanks from a name, so such a name is another file, or the folder.
    char last = name.back();
    return last != '.' && last != ' ';
}

// ---- creation and destruction ----

ControlObject::ControlObject(IUnknown* outer) : ComObject(outer) {}

ControlObject::~ControlObject() {
    // The operation's last events would reach the page through an object it has let go.
    m_closing = true;
    if (!IsIdle()) {
        SetEvent(m_stopEvent);
        if (WorkerThread::InsideNotification() && m_worker) {
            // The page let go inside an event: the worker waits for that event to return, and cannot end
            // while this waits. It ends on its own, stopped, telling nobody, and takes the stop event.
            m_worker->Detach();
            m_stopEvent = nullptr;
        } else {
            WaitUntilIdle();
        }
    }
    HoldWorker(nullptr);
    m_events.DropAll();
    // The page may hold the list and its products still; they keep what they show alive.
    if (m_productList) m_productList->Release();
    if (m_clientSite) m_clientSite->Release();
    if (m_stopEvent) CloseHandle(m_stopEvent);
    if (m_idleEvent) CloseHandle(m_idleEvent);
}

HRESULT ControlObject::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (HRESULT hr = CheckAggregation(outer, riid, true); FAILED(hr)) {
        if (ppv) *ppv = nullptr;
        return hr;
    }
    return Finish(new (std::nothrow) ControlObject(outer), riid, ppv);
}

HRESULT ControlObject::Initialise() {
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_idleEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!m_stopEvent || !m_idleEvent) return E_OUTOFMEMORY;
    // No other thread knows the object yet; the lock says what the members need.
    platform::MutexLock lock(m_lock);
    try {
        char windows[MAX_PATH] = {};
        GetWindowsDirectoryA(windows, sizeof windows);
        // The folder is made by the first operation that writes into it, not here: a host that points
        // the control elsewhere (veyra on a Wine prefix) must leave the Windows folder as it was.
        m_dataDirectory = std::string(windows) + kDataFolder;
        EvaluatePreviousScan();
        m_productList = ProductListObject::Create(MakeContext());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return m_productList ? S_OK : E_OUTOFMEMORY;
}

void ControlObject::EvaluatePreviousScan() {
    std::string image = m_dataDirectory + "\\" + kScanImageFile;
    m_previousScanAvailable = false;
    m_previousScanDate = 0;
    if (!gtIsFileExist(image.c_str())) return;
    WORD dosDate = 0, dosTime = 0;
    DATE date = 0;
    if (gtGetFileDateTime(image.c_str(), &dosDate, &dosTime) &&
        DosDateTimeToVariantTime(dosDate, dosTime, &date)) {
        m_previousScanAvailable = true;
        m_previousScanDate = date;
    }
}

// ---- ILXVeyra ----

bool ControlObject::Allowed() {
    platform::MutexLock lock(m_lock);
    return m_allowed;
}

bool ControlObject::IsIdle() const {
    return WaitForSingleObject(m_idleEvent, 0) == WAIT_OBJECT_0;
}

void ControlObject::WaitUntilIdle() {
    platform::WaitDispatchingMessages(&m_idleEvent, 1);
}

HRESULT ControlObject::PropertyText(BSTR value, size_t maxLength, std::string* text) {
    std::string converted;
    if (HRESULT hr = com::NarrowFromBstr(value, &converted); FAILED(hr)) return hr;
    if (converted.empty() || converted.size() > maxLength) return E_INVALIDARG;
    try {
        *text = std::move(converted);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ControlObject::GetText(const std::string* text, BSTR* pVal) {
    if (!text) {
        *pVal = nullptr;
        return S_OK;
    }
    *pVal = com::BstrFromNarrow(*text);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT ControlObject::get_ServerURL(BSTR* pVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pVal) return E_POINTER;
    platform::MutexLock lock(m_lock);
    return GetText(m_hasServerUrl ? &m_serverUrl : nullptr, pVal);
}

HRESULT ControlObject::put_ServerURL(BSTR newVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    std::string text;
    if (HRESULT hr = PropertyText(newVal, kMaxServerUrl, &text); FAILED(hr)) return hr;
    platform::MutexLock lock(m_lock);
    m_serverUrl.swap(text);
    m_hasServerUrl = true;
    RefreshProductListContext();
    return S_OK;
}

HRESULT ControlObject::get_DataDirectory(BSTR* pVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pVal) return E_POINTER;
    platform::MutexLock lock(m_lock);
    return GetText(&m_dataDirectory, pVal);
}

HRESULT ControlObject::put_DataDirectory(BSTR newVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    std::string text;
    if (HRESULT hr = PropertyText(newVal, kMaxDataDirectory, &text); FAILED(hr)) return hr;
    platform::MutexLock lock(m_lock);
    m_dataDirectory.swap(text);
    // What a reuse scan would import is the new folder's image, so that is what the page is told of.
    try {
        EvaluatePreviousScan();
    } catch (const std::bad_alloc&) {
        m_previousScanAvailable = false;
        m_previousScanDate = 0;
    }
    RefreshProductListContext();
    return S_OK;
}

HRESULT ControlObject::get_ProductList(ILXVyProductList** pVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    platform::MutexLock lock(m_lock);
    // A list being filled is not shown, nor one without products.
    if (m_status == SS_SCANNING_PRODUCTS || !m_productList || m_productList->GetCount() == 0) return S_OK;
    *pVal = m_productList;
    m_productList->AddRef();
    return S_OK;
}

HRESULT ControlObject::get_PreviousScanAvailable(VARIANT_BOOL* pVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pVal) return E_POINTER;
    platform::MutexLock lock(m_lock);
    *pVal = m_previousScanAvailable ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ControlObject::get_PreviousScanDate(DATE* pVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pVal) return E_POINTER;
    platform::MutexLock lock(m_lock);
    *pVal = m_previousScanAvailable ? m_previousScanDate : 0;
    return S_OK;
}

bool ControlObject::StartOperation(IStream* filter) {
    ScanWork work;
    WorkerThread* worker = nullptr;
    try {
        work.usePreviousScan = m_reusePreviousScan;
        work.supportedCheck = m_operationKind == kOperationSupported;
        work.serverUrl = m_serverUrl;
        work.dataDirectory = m_dataDirectory;
        work.language = m_language;
        work.productsDbName = m_productsDbName;
        work.productsDb = m_productsDb;
        worker = new ScanWorker(std::move(work), m_stopEvent, this, filter);
    } catch (const std::bad_alloc&) {
        ReleaseMarshalledStream(filter);
        return false;
    }
    worker->AddRef(); // the starting method's, dropped once the worker holds its own
    const bool started = worker->Start();
    if (started) HoldWorker(worker);
    worker->Release();
    return started;
}

void ControlObject::HoldWorker(WorkerThread* worker) {
    if (worker) worker->AddRef();
    if (m_worker) m_worker->Release();
    m_worker = worker;
}

std::shared_ptr<const ResultContext> ControlObject::MakeContext() const {
    auto context = std::make_shared<ResultContext>();
    context->dataDirectory = m_dataDirectory;
    context->updatesBaseUrl = m_updatesBaseUrl;
    context->language = m_language;
    context->download = update::TransportDownloader(m_dataDirectory, m_language);
    return context;
}

void ControlObject::ResetProductList() {
    if (m_productList) m_productList->Release();
    m_productList = nullptr;
    try {
        m_productList = ProductListObject::Create(MakeContext());
    } catch (const std::bad_alloc&) {
    }
}

void ControlObject::RefreshProductListContext() {
    if (!m_productList) return;
    try {
        m_productList->SetContext(MakeContext());
    } catch (const std::bad_alloc&) {
    }
}

HRESULT ControlObject::Scan(VARIANT_BOOL bUsePreviousScan, LXVY_RESULT* pResult) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pResult) return E_POINTER;
    *pResult = LXVY_ERROR;
    if (!IsIdle()) return S_OK;
    ResetEvent(m_stopEvent);
    platform::MutexLock lock(m_lock);
    ResetProductList();
    m_operationKind = kOperationScan;
    m_reusePreviousScan = bUsePreviousScan == VARIANT_TRUE && m_previousScanAvailable;
    if (StartOperation(nullptr)) {
        m_status = SS_SCANNING_PRODUCTS;
        *pResult = LXVY_NOERROR;
        ResetEvent(m_idleEvent);
    }
    return S_OK;
}

HRESULT ControlObject::StopExecution(VARIANT_BOOL bAsync, LXVY_RESULT* pResult) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pResult) return E_POINTER;
    *pResult = LXVY_NOERROR;
    if (IsIdle()) return S_OK;
    SetEvent(m_stopEvent);
    // Inside an event the worker waits for the page: the stop goes as an asynchronous one does, and
    // the abort follows once the event returns.
    if (bAsync != VARIANT_TRUE && !WorkerThread::InsideNotification()) WaitUntilIdle();
    return S_OK;
}

HRESULT ControlObject::FindUpdates(LXVY_RESULT* pResult) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pResult) return E_POINTER;
    *pResult = LXVY_ERROR;
    // After a stop the page must scan again: the stop event stays set until it does.
    if (!IsIdle() || WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0) return S_OK;
    ProductListObject* list;
    {
        platform::MutexLock lock(m_lock);
        if (!m_productList) return S_OK;
        list = m_productList;
        list->AddRef();
    }
    ResetEvent(m_stopEvent);
    const LONG count = list->GetCount();
    IUnknown* snapshot = nullptr;
    IEnumVARIANT* products = nullptr;
    if (SUCCEEDED(list->get__NewEnum(&snapshot)) && snapshot) {
        snapshot->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&products));
        snapshot->Release();
    }
    list->Release();
    if (!products) return S_OK;
    auto* worker = new (std::nothrow) FindUpdatesWorker(m_stopEvent, this, products, count);
    products->Release();
    if (!worker) return S_OK;
    worker->AddRef();
    platform::MutexLock lock(m_lock);
    if (worker->Start()) {
        HoldWorker(worker);
        m_status = SS_FINDING_UPDATES;
        *pResult = LXVY_NOERROR;
        ResetEvent(m_idleEvent);
    }
    worker->Release();
    return S_OK;
}

HRESULT ControlObject::get_Language(BSTR* pVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pVal) return E_POINTER;
    platform::MutexLock lock(m_lock);
    if (!m_hasLanguage) {
        m_language = kDefaultLanguage;
        m_hasLanguage = true;
    }
    return GetText(&m_language, pVal);
}

HRESULT ControlObject::put_Language(BSTR newVal) {
    if (!Allowed()) return E_ACCESSDENIED;
    std::string text;
    if (HRESULT hr = PropertyText(newVal, kMaxServerUrl, &text); FAILED(hr)) return hr;
    platform::MutexLock lock(m_lock);
    m_language.swap(text);
    m_hasLanguage = true;
    RefreshProductListContext();
    return S_OK;
}

HRESULT ControlObject::IsVersionCompatible(SHORT nMajorVersion, SHORT nMinorVersion, SHORT nBuildNumber,
                                           VARIANT_BOOL* pbResult) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pbResult) return E_POINTER;
    bool compatible = nMajorVersion <= 1 && nMinorVersion <= 0 &&
                      !(nMajorVersion == 1 && nMinorVersion == 0 && nBuildNumber > 15);
    *pbResult = compatible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ControlObject::get_Status(LXVY_SCAN_STATUS* pStatus) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pStatus) return E_POINTER;
    platform::MutexLock lock(m_lock);
    *pStatus = m_status;
    return S_OK;
}

HRESULT ControlObject::AreProductsSupported(IDispatch* pLXMPSFilter, LXVY_RESULT* pResult) {
    if (!Allowed()) return E_ACCESSDENIED;
    if (!pLXMPSFilter || !pResult) return E_POINTER;
    *pResult = LXVY_ERROR;
    if (!IsIdle()) return S_OK;
    IUnknown* filter = nullptr;
    if (FAILED(pLXMPSFilter->QueryInterface(IID_IMpsFilter, reinterpret_cast<void**>(&filter))) || !filter)
        return S_OK;
    IStream* stream = nullptr;
    HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IUnknown, filter, &stream);
    filter->Release();
    if (FAILED(hr)) return S_OK;
    ResetEvent(m_stopEvent);
    platform::MutexLock lock(m_lock);
    ResetProductList();
    m_operationKind = kOperationSupported;
    m_reusePreviousScan = false;
    // The stream is the operation's from here on, whether it starts or not: its worker, or the failure
    // to make one, lets it go.
    if (StartOperation(stream)) {
        m_status = SS_SCANNING_PRODUCTS;
        *pResult = LXVY_NOERROR;
        ResetEvent(m_idleEvent);
    }
    return S_OK;
}

HRESULT ControlObject::put_ProductsDB(BSTR newVal) {
    // No access check: the name alone gives a page nothing, and it cannot leave the data folder.
    if (!newVal) return E_POINTER;
    std::string name;
    if (HRESULT hr = com::NarrowFromBstr(newVal, &name); FAILED(hr)) return hr;
    if (!IsPlainFileName(name)) return E_INVALIDARG;
    platform::MutexLock lock(m_lock);
    m_productsDbName.swap(name);
    return S_OK;
}

// ---- events ----

HRESULT ControlObject::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return m_events.EnumAsOnlyPoint(ppEnum);
}

HRESULT ControlObject::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return m_events.FindAsOnlyPoint(riid, ppCP);
}

void ControlObject::FireEvent(DISPID id, VARIANTARG* args, UINT count) {
    if (m_closing) return;
    // The control stays alive until the last sink has had the event, whatever the sinks do meanwhile.
    AddRef();
    m_events.Fire(id, args, count);
    Release();
}

// ---- embedding ----

HRESULT ControlObject::SetClientSite(IOleClientSite* pClientSite) {
    if (pClientSite) pClientSite->AddRef();
    bool decide = false;
    IOleClientSite* former;
    {
        platform::MutexLock lock(m_lock);
        former = m_clientSite;
        m_clientSite = pClientSite;
        if (pClientSite && !m_gateDecided) {
            m_gateDecided = true;
            decide = true;
        }
    }
    if (former) former->Release();
    if (decide) {
        // Outside the lock: the gate reads the page's objects, which may call back.
        bool allowed = false;
        try {
            allowed = PageMayScript(pClientSite, AllowedSiteOrigins());
        } catch (const std::bad_alloc&) {
            allowed = false;
        }
        platform::MutexLock lock(m_lock);
        m_allowed = allowed;
    }
    return S_OK;
}

HRESULT ControlObject::GetClientSite(IOleClientSite** ppClientSite) {
    if (!ppClientSite) return E_POINTER;
    platform::MutexLock lock(m_lock);
    *ppClientSite = m_clientSite;
    if (!m_clientSite) return E_NOINTERFACE;
    m_clientSite->AddRef();
    return S_OK;
}

HRESULT ControlObject::SetHostNames(LPCOLESTR, LPCOLESTR) {
    return S_OK;
}
HRESULT ControlObject::Close(DWORD) {
    return E_NOTIMPL;
}
HRESULT ControlObject::SetMoniker(DWORD, IMoniker*) {
    return E_NOTIMPL;
}
HRESULT ControlObject::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
    return NotImplemented(ppmk);
}
HRESULT ControlObject::InitFromData(IDataObject*, BOOL, DWORD) {
    return E_NOTIMPL;
}
HRESULT ControlObject::GetClipboardData(DWORD, IDataObject** ppDataObject) {
    return NotImplemented(ppDataObject);
}
HRESULT ControlObject::DoVerb(LONG, struct tagMSG*, IOleClientSite*, LONG, HWND, const struct tagRECT*) {
    return E_NOTIMPL;
}
HRESULT ControlObject::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
    return NotImplemented(ppEnumOleVerb);
}
HRESULT ControlObject::Update() {
    return E_NOTIMPL;
}
HRESULT ControlObject::IsUpToDate() {
    return E_NOTIMPL;
}
HRESULT ControlObject::GetUserClassID(CLSID* pClsid) {
    return NotImplemented(pClsid);
}
HRESULT ControlObject::GetUserType(DWORD, LPOLESTR* pszUserType) {
    return NotImplemented(pszUserType);
}
HRESULT ControlObject::SetExtent(DWORD, SIZEL*) {
    return E_NOTIMPL;
}
HRESULT ControlObject::GetExtent(DWORD, SIZEL* psizel) {
    return NotImplemented(psizel);
}
HRESULT ControlObject::Advise(IAdviseSink*, DWORD* pdwConnection) {
    return NotImplemented(pdwConnection);
}
HRESULT ControlObject::Unadvise(DWORD) {
    return E_NOTIMPL;
}
HRESULT ControlObject::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
    return NotImplemented(ppenumAdvise);
}
HRESULT ControlObject::GetMiscStatus(DWORD, DWORD* pdwStatus) {
    return NotImplemented(pdwStatus);
}
HRESULT ControlObject::SetColorScheme(struct tagLOGPALETTE*) {
    return E_NOTIMPL;
}

// ---- class information and safety ----

HRESULT ControlObject::GetClassInfo(ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    if (HRESULT hr = Server().TypeInfo(CLSID_LXVeyra, ppTI); FAILED(hr)) return hr;
    (*ppTI)->AddRef();
    return S_OK;
}

HRESULT ControlObject::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (!pGUID) return E_POINTER;
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = GUID_NULL;
        return E_FAIL;
    }
    *pGUID = DIID__ILXVeyraEvents;
    return S_OK;
}

HRESULT ControlObject::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                 DWORD* pdwEnabledOptions) {
    if (!pdwSupportedOptions || !pdwEnabledOptions) return E_POINTER;
    *pdwSupportedOptions = 0;
    *pdwEnabledOptions = 0;
    IUnknown* probe = nullptr;
    if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&probe)))) return E_NOINTERFACE;
    probe->Release();
    *pdwSupportedOptions = kSafetyOptions;
    platform::MutexLock lock(m_lock);
    *pdwEnabledOptions = m_safetyOptions;
    return S_OK;
}

HRESULT ControlObject::SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) {
    if (dwOptionSetMask & ~kSafetyOptions) return E_FAIL;
    IUnknown* probe = nullptr;
    if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&probe)))) return E_NOINTERFACE;
    probe->Release();
    platform::MutexLock lock(m_lock);
    m_safetyOptions = (m_safetyOptions & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
    return S_OK;
}

// ---- the operations' notifications, on the page's thread ----

namespace {

VARIANT IntegerArgument(LONG value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

} // namespace

void ControlObject::RaiseScanning(const char* folder) {
    VARIANT text;
    VariantInit(&text);
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = com::BstrFromNarrow(folder ? folder : "");
    FireEvent(kOnScanning, &text, 1);
    VariantClear(&text);
}

void ControlObject::RaiseAborted(LXVY_EVENT event) {
    VARIANT code = IntegerArgument(event);
    FireEvent(kOnAborted, &code, 1);
}

void ControlObject::RaiseProgress(LXVY_PROGRESS_CODE code, VARIANT* value) {
    VARIANT args[2];
    VariantInit(&args[0]);
    if (value) args[0] = *value; // the caller keeps it
    args[1] = IntegerArgument(code);
    FireEvent(kOnProgress, args, 2); // (code, value), last argument first
}

void ControlObject::RaiseUpdateAvailable(ILXVyProduct* product) {
    VARIANT object;
    VariantInit(&object);
    V_VT(&object) = VT_DISPATCH;
    V_DISPATCH(&object) = product;
    FireEvent(kOnUpdateAvailable, &object, 1);
}

void ControlObject::RaiseFindUpdatesCompleted(LXVY_RESULT result) {
    VARIANT code = IntegerArgument(result);
    FireEvent(kOnFindUpdatesCompleted, &code, 1);
}

void ControlObject::AddFoundProduct(tkProduct* product, bool supported) {
    ILXVyProduct* found = nullptr;
    {
        platform::MutexLock lock(m_lock);
        if (!m_productList || !product) return;
        if (FAILED(m_productList->AddProduct(m_productsDb, product, supported, &found))) found = nullptr;
    }
    if (!found) return;
    VARIANT object;
    VariantInit(&object);
    V_VT(&object) = VT_DISPATCH;
    V_DISPATCH(&object) = found;
    FireEvent(kOnProductFound, &object, 1);
    found->Release();
}

void ControlObject::SetUpdatesBaseUrl(const char* url) {
    platform::MutexLock lock(m_lock);
    try {
        m_updatesBaseUrl = url ? url : "";
    } catch (const std::bad_alloc&) {
        m_updatesBaseUrl.clear();
    }
    RefreshProductListContext();
}

void ControlObject::KeepProductsDb(std::shared_ptr<tkProductsDB> database) {
    platform::MutexLock lock(m_lock);
    m_productsDb = std::move(database);
}

void ControlObject::CompleteScan(int result) {
    bool stopped = WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
    {
        platform::MutexLock lock(m_lock);
        m_status = stopped ? SS_NO_SCAN_IN_PROGRESS : SS_SCANNING_COMPLETED;
        // The scan's image is whole by now: the page is told of the new one.
        try {
            EvaluatePreviousScan();
        } catch (const std::bad_alloc&) {
        }
    }
    HoldWorker(nullptr);
    SetEvent(m_idleEvent);
    if (stopped) return;
    VARIANT code = IntegerArgument(result);
    FireEvent(kOnScanCompleted, &code, 1);
}

void ControlObject::CompleteFindUpdates() {
    {
        platform::MutexLock lock(m_lock);
        m_status = SS_NO_SCAN_IN_PROGRESS;
    }
    HoldWorker(nullptr);
    SetEvent(m_idleEvent);
}

} // namespace veyra::control
