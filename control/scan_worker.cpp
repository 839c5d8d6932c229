/*
 * Runs a scan or a supported-products check on a worker thread and reports each step through
 * Notify codes, which OnMessage turns into calls on the control. Run reads either the marshalled
 * filter's items or a scan of the machine into an image, then obtains the products database and
 * detects products in it. Notifier relays the update library's observer callbacks as these codes,
 * passing texts, products and the database as LPARAM pointers.
 */
#include "scan_worker.h"

#include <objbase.h>
#include <oleauto.h>
#include <platform/com_apartment.h>
#include <platform/bstr_text.h>

#include <cstdio>
#include <cstring>

#include "LXVyCtl.h"
#include "control_object.h"
#include "productsDB.h"
#include "scan_engine.h"

namespace veyra::control {

namespace {

// A filter item's location must name its file whole: a cut path names another.
constexpr size_t kMaxLocation = 259;

// A text value of a filter item; empty when the item cannot say.
// A value that cannot be read — the call fails, or it is not text — fails the whole item, which is then
// skipped; a null text is the empty one.
bool ItemValue(IMpsFilterItem* item, const char* name, std::string& text) {
    // text is cleared first, so a failed or null read leaves it empty; the key made from name is
    // freed on every path after it exists.
    text.clear();
    BSTR key = com::BstrFromNarrow(name);
    if (!key) return false;
    VARIANT value;
    VariantInit(&value);
    // A null BSTR is Automation's empty text, so it counts as read without conversion; any VARIANT
    // type other than VT_BSTR fails the item.
    const bool read = SUCCEEDED(item->GetValue(key, &value)) && V_VT(&value) == VT_BSTR &&
                      (!V_BSTR(&value) || SUCCEEDED(com::NarrowFromBstr(V_BSTR(&value), &text)));
    VariantClear(&value);
    SysFreeString(key);
    return read;
}

// For a step the page is not told of.
class Silent final : public update::Observer {};

} // namespace

void ReleaseMarshalledStream(IStream* stream) {
    if (!stream) return;
    // Taking the interface out of the stream is what releases the reference it carries.
    IUnknown* unmarshalled = nullptr;
    // CoGetInterfaceAndReleaseStream releases the stream whether or not unmarshalling succeeds.
    if (SUCCEEDED(
            CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&unmarshalled))))
        unmarshalled->Release();
}

class ScanWorker::Notifier final : public update::Observer {
public:
    explicit Notifier(ScanWorker& worker) : m_worker(worker) {}
    // The phase goes out as its integer value; OnMessage raises only values from 0 to
    // ON_END_FINDING_DETECTED_PRODUCTS_LIST.
    void OnPhase(update::Phase phase) override { m_worker.Progress(static_cast<int>(phase)); }
    void OnScanning(const std::string& text) override {
        m_worker.Notify(kScanScanning, reinterpret_cast<LPARAM>(text.c_str()));
    }
    void OnProductFound(tkProduct* product, bool supported) override {
        m_worker.Notify(supported ? kScanProductFound : kScanProductUnknown,
                        reinterpret_cast<LPARAM>(product));
    }
    void OnUpdatesBaseUrl(const std::string& url) override {
        m_worker.Notify(kScanUpdatesBaseUrl, reinterpret_cast<LPARAM>(url.c_str()));
    }
    void OnAborted() override { m_worker.Notify(kScanAborted, 0); }

private:
    ScanWorker& m_worker;
};

// Roots and exclusions are read on the constructing thread, and only for a file scan, since a
// check needs neither. m_productsDb starts as the control's database, which may be null.
ScanWorker::ScanWorker(ScanWork work, HANDLE stopEvent, ControlObject* control, IStream* filter)
    : WorkerThread(stopEvent), m_work(std::move(work)), m_control(control), m_filterStream(filter),
      m_roots(m_work.supportedCheck ? std::string() : update::ScanRoots()),
      m_exclusions(m_work.supportedCheck ? std::vector<std::string>() : update::ScanExclusions()),
      m_productsDb(m_work.productsDb) {}

ScanWorker::~ScanWorker() {
    ReleaseMarshalledStream(m_filterStream);
}

bool ScanWorker::ObtainProductsDb(Notifier& notifier) {
    if (m_productsDb) {
        Silent silent;
        std::shared_ptr<tkProductsDB> fresh;
        // The earlier file is reread with the Silent observer and no stop event, so this step
        // reports nothing and cannot be stopped.
        if (update::ReadCatalogue(m_productsDb->GetFileName(), silent, nullptr, fresh).Ok()) {
            m_productsDb = fresh;
            // The member's address is passed; OnMessage copies the shared pointer into the
            // control.
            Notify(kScanProductsDb, reinterpret_cast<LPARAM>(&m_productsDb));
            return true;
        }
        // The file went: the catalogue is fetched as for a first scan.
        m_productsDb.reset();
    }
    update::Site site;
    site.serverUrl = m_work.serverUrl;
    site.dataDirectory = m_work.dataDirectory;
    site.language = m_work.language;
    site.productsDbName = m_work.productsDbName;
    update::Catalogue catalogue;
    if (!update::FetchCatalogue(site, notifier, m_stopEvent, catalogue).Ok()) return false;
    std::shared_ptr<tkProductsDB> database;
    if (!update::ReadCatalogue(catalogue, notifier, m_stopEvent, database).Ok()) return false;
    m_productsDb = database;
    Notify(kScanProductsDb, reinterpret_cast<LPARAM>(&m_productsDb));
    return true;
}

void ScanWorker::ReadFilter() {
    IUnknown* unknown = nullptr;
    IStream* stream = m_filterStream;
    // The member is cleared before unmarshalling, so the destructor never releases this stream a
    // second time.
    m_filterStream = nullptr;
    if (!stream ||
        FAILED(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&unknown))))
        return;
    IMpsFilter* filter = nullptr;
    const HRESULT hr = unknown->QueryInterface(IID_IMpsFilter, reinterpret_cast<void**>(&filter));
    unknown->Release();
    if (FAILED(hr) || !filter) return;
    LONG count = 0;
    if (SUCCEEDED(filter->GetCount(&count))) {
        // A stop request ends the loop early; the items read so far are kept.
        for (LONG i = 0; i < count && !IsStopRequested(); ++i) {
            VARIANT index;
            VariantInit(&index);
            V_VT(&index) = VT_I4;
            V_I4(&index) = i;
            IUnknown* item = nullptr;
            if (FAILED(filter->GetItem(index, &item)) || !item) continue;
            // No QueryInterface is made: the cast assumes the item's first method after IUnknown's
            // is GetValue.
            auto* values = static_cast<IMpsFilterItem*>(item);
            update::FilterItem read;
            const bool readable =
                ItemValue(values, "Location", read.location) && ItemValue(values, "Name", read.name);
            item->Release();
            // A longer location is dropped rather than cut: a cut path names another place.
            if (!readable || read.location.empty() || read.location.size() > kMaxLocation) continue;
            m_filterItems.push_back(std::move(read));
        }
    }
    filter->Release();
}

int ScanWorker::Run() {
    Notifier notifier(*this);
    if (m_work.supportedCheck) {
        // The apartment lasts only for ReadFilter, because unmarshalling needs COM entered on this
        // thread.
        const com::Apartment apartment;
        ReadFilter();
    } else {
        update::ScanPlan plan;
        plan.dataDirectory = m_work.dataDirectory;
        plan.reusePrevious = m_work.usePreviousScan;
        plan.roots = m_roots;
        plan.exclusions = m_exclusions;
        // A failed machine scan returns before any catalogue is fetched.
        if (!update::ScanMachine(plan, notifier, m_stopEvent, m_image).Ok()) return LXVY_SYSTEM_SCAN_FAILED;
    }
    // Detection gets a null image for a check and the filter items only for a check.
    const bool ok = ObtainProductsDb(notifier) &&
                    update::Detect(*m_productsDb, m_image.get(),
                                   m_work.supportedCheck ? &m_filterItems : nullptr, notifier, m_stopEvent)
                        .Ok();
    // The image is dropped once detection is over, whatever its result.
    m_image.reset();
    return ok ? LXVY_SCAN_SUCCESS : LXVY_SYSTEM_SCAN_FAILED;
}

// kWorkerDone carries Run's result to CompleteScan; unknown codes are ignored.
void ScanWorker::OnMessage(WORD code, LPARAM value) {
    switch (code) {
    case kScanScanning:
        m_control->RaiseScanning(reinterpret_cast<const char*>(value));
        break;
    case kScanAborted:
        m_control->RaiseAborted(LXVY_EVENT_SCAN);
        break;
    case kScanProgress:
        if (value >= 0 && value <= ON_END_FINDING_DETECTED_PRODUCTS_LIST)
            m_control->RaiseProgress(static_cast<LXVY_PROGRESS_CODE>(value), nullptr);
        break;
    case kScanProductFound:
    case kScanProductUnknown:
        m_control->AddFoundProduct(reinterpret_cast<tkProduct*>(value), code == kScanProductFound);
        break;
    case kScanProductsDb:
        m_control->KeepProductsDb(*reinterpret_cast<const std::shared_ptr<tkProductsDB>*>(value));
        break;
    case kScanUpdatesBaseUrl:
        m_control->SetUpdatesBaseUrl(reinterpret_cast<const char*>(value));
        break;
    case kWorkerDone:
        m_control->CompleteScan(static_cast<int>(value));
        break;
    default:
        break;
    }
}

} // namespace veyra::control
