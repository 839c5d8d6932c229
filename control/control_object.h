// The coclass LXVeyra: the control a page scripts through ILXVeyra, with its connection point for
// _ILXVeyraEvents and the embedding interfaces that tell it who hosts it.

#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleidl.h>
#include <platform/connection_point.h>
#include <platform/mutex.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "LXVyCtl.h"
#include "result_objects.h"
#include "server_module.h"

class tkProduct;
class tkProductsDB;

namespace veyra::control {

class WorkerThread;

class ProductListObject;
struct ResultContext;

// The folder below the Windows folder that holds the control's data unless the page names another.
inline constexpr char kDataFolder[] = "\\ulbin\\vy\\vydata";
inline constexpr char kScanImageFile[] = "scan.db";
inline constexpr char kDefaultProductsDbName[] = "products.db";
inline constexpr char kDefaultLanguage[] = "0409";
// The longest texts a page may set: a browser's longest address, and MAX_PATH less its terminator.
inline constexpr size_t kMaxServerUrl = 2083;
inline constexpr size_t kMaxDataDirectory = 259;
// The products database's name fills a buffer of 264 bytes with its terminator.
inline constexpr size_t kMaxProductsDbName = 263;

// Whether a name may become the products database's file in the data folder: one plain file name, so
// that a page cannot have the control write outside the folder.
bool IsPlainFileName(const std::string& name);

class ControlObject final
    : public DispatchObject<
          ILXVeyra, IID_ILXVeyra, com::Implements<IConnectionPointContainer, IID_IConnectionPointContainer>,
          com::Implements<IOleObject, IID_IOleObject>,
          com::Implements<IProvideClassInfo2, IID_IProvideClassInfo, IID_IProvideClassInfo2>,
          com::Implements<IObjectSafety, IID_IObjectSafety>> {
public:
    // Makes the object and runs its creation steps; with an outer unknown, riid must be IUnknown and
    // the object's own (inner) unknown is returned.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // ILXVeyra
    HRESULT STDMETHODCALLTYPE get_ServerURL(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ServerURL(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_DataDirectory(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_DataDirectory(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_ProductList(ILXVyProductList** pVal) override;
    HRESULT STDMETHODCALLTYPE get_PreviousScanAvailable(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE get_PreviousScanDate(DATE* pVal) override;
    HRESULT STDMETHODCALLTYPE Scan(VARIANT_BOOL bUsePreviousScan, LXVY_RESULT* pResult) override;
    HRESULT STDMETHODCALLTYPE StopExecution(VARIANT_BOOL bAsync, LXVY_RESULT* pResult) override;
    HRESULT STDMETHODCALLTYPE FindUpdates(LXVY_RESULT* pResult) override;
    HRESULT STDMETHODCALLTYPE get_Language(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Language(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE IsVersionCompatible(SHORT nMajorVersion, SHORT nMinorVersion,
                                                  SHORT nBuildNumber, VARIANT_BOOL* pbResult) override;
    HRESULT STDMETHODCALLTYPE get_Status(LXVY_SCAN_STATUS* pStatus) override;
    HRESULT STDMETHODCALLTYPE AreProductsSupported(IDispatch* pLXMPSFilter, LXVY_RESULT* pResult) override;
    HRESULT STDMETHODCALLTYPE put_ProductsDB(BSTR newVal) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                           DWORD dwReserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, struct tagMSG* lpmsg, IOleClientSite* pActiveSite,
                                     LONG lindex, HWND hwndParent,
                                     const struct tagRECT* lprcPosRect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(struct tagLOGPALETTE* pLogpal) override;

    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // IObjectSafety
    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                        DWORD* pdwEnabledOptions) override;
    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                        DWORD dwEnabledOptions) override;

    // Calls one event on every connected sink in turn, over the sinks connected when it starts: a sink
    // may unadvise, and the host release the control, inside an event. args in DISPPARAMS' order (last
    // argument first). Nothing once the control is being destroyed.
    void FireEvent(DISPID id, VARIANTARG* args, UINT count);

    // What the operations' workers have the control do, on the page's thread.
    void RaiseScanning(const char* folder);
    void RaiseAborted(LXVY_EVENT event);
    // value: null for an empty VARIANT.
    void RaiseProgress(LXVY_PROGRESS_CODE code, VARIANT* value);
    void RaiseUpdateAvailable(ILXVyProduct* product);
    void RaiseFindUpdatesCompleted(LXVY_RESULT result);
    // Adds the product to the product list and tells the page of it.
    void AddFoundProduct(tkProduct* product, bool supported);
    void SetUpdatesBaseUrl(const char* url);
    void CompleteScan(int result);
    void CompleteFindUpdates();
    // The products database the scan loaded, which the control keeps for later scans.
    void KeepProductsDb(std::shared_ptr<tkProductsDB> database);

private:
    explicit ControlObject(IUnknown* outer);
    ~ControlObject() override;
    HRESULT Initialise() override;
    bool Allowed();
    bool IsIdle() const;
    void WaitUntilIdle();
    // Reads whether the data folder holds a scan image, and its date.
    void EvaluatePreviousScan() REQUIRES(m_lock);
    // A page's text for a property: exact in the code page, non-empty and at most maxLength long.
    static HRESULT PropertyText(BSTR value, size_t maxLength, std::string* text);
    HRESULT GetText(const std::string* text, BSTR* pVal) REQUIRES(m_lock);
    // Holds the worker of the operation just started, letting go of the one before.
    void HoldWorker(WorkerThread* worker);
    // Starts the operation the members prepared; false when it could not start. The filter stream is
    // taken in every case: the worker lets it go, or this does when no worker could be made.
    bool StartOperation(IStream* filter) REQUIRES(m_lock);
    // The product list: a new empty one for a scan, its context from the control's texts.
    void ResetProductList() REQUIRES(m_lock);
    void RefreshProductListContext() REQUIRES(m_lock);
    // The product objects' context from the control's texts.
    std::shared_ptr<const ResultContext> MakeContext() const REQUIRES(m_lock);

    com::ConnectionPoint<DIID__ILXVeyraEvents> m_events{this};

    // stopEvent and idleEvent are made at creation and closed at destruction; a running operation
    // waits on them from its own thread.
    HANDLE m_stopEvent = nullptr;
    HANDLE m_idleEvent = nullptr;
    std::atomic<bool> m_closing{false}; // set by the destructor: no event goes out any more
    // The running operation's worker, held with a reference from its start until it completes; the
    // page's thread alone touches it.
    WorkerThread* m_worker = nullptr;

    platform::Mutex m_lock;
    bool m_allowed GUARDED_BY(m_lock) = false;
    bool m_gateDecided GUARDED_BY(m_lock) = false;
    IOleClientSite* m_clientSite GUARDED_BY(m_lock) = nullptr; // held with a reference
    bool m_hasServerUrl GUARDED_BY(m_lock) = false;
    std::string m_serverUrl GUARDED_BY(m_lock);
    std::string m_updatesBaseUrl GUARDED_BY(m_lock);
    std::string m_dataDirectory GUARDED_BY(m_lock);
    bool m_hasLanguage GUARDED_BY(m_lock) = true;
    std::string m_language GUARDED_BY(m_lock) = kDefaultLanguage;
    bool m_previousScanAvailable GUARDED_BY(m_lock) = false;
    DATE m_previousScanDate GUARDED_BY(m_lock) = 0;
    LXVY_SCAN_STATUS m_status GUARDED_BY(m_lock) = SS_NO_SCAN_IN_PROGRESS;
    int m_operationKind GUARDED_BY(m_lock) = 0;
    bool m_reusePreviousScan GUARDED_BY(m_lock) = false;
    std::string m_productsDbName GUARDED_BY(m_lock) = kDefaultProductsDbName;
    DWORD m_safetyOptions GUARDED_BY(m_lock) = 0;
    // Loaded by the first scan and kept for later ones; product objects share it, so that the records
    // they present outlive the control.
    std::shared_ptr<tkProductsDB> m_productsDb GUARDED_BY(m_lock);
    ProductListObject* m_productList GUARDED_BY(m_lock) = nullptr; // held with a reference
};

} // namespace veyra::control
