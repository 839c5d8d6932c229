#include "scan_worker.h"

#include <objbase.h>
#include <oleauto.h>
#include <platform/bstr_text.h>

#include <lxcore.h>

#include <cstdio>
#include <cstring>

#include "LXVyCtl.h"
#include "control_object.h"
#include "productsDB.h"
#include "scan_engine.h"
#include "server_request.h"

namespace veyra::control {

namespace {

constexpr size_t kMaxExclusions = 14;
constexpr DWORD kValueSize = 261;
// How often a walk or import tells the page where it stands.
constexpr DWORD kReportMilliseconds = 250;
// A filter item's location must name its file whole: a cut path names another.
constexpr size_t kMaxLocation = 259;
constexpr size_t kUpdatesUrlBuffer = 2084;

struct RegistryExclusion {
    HKEY root;
    const char* key;
    const char* value;
};
const RegistryExclusion kRegistryExclusions[] = {
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Url History",
     "Directory"},
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Paths",
     "Directory"},
    {HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Cache", "Cache Dir"},
};

std::vector<std::string> FixedDriveRoots() {
    std::vector<std::string> roots;
    char buffer[520] = {};
    const DWORD length = GetLogicalDriveStringsA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) return roots;
    CharUpperBuffA(buffer, length);
    for (const char* root = buffer; *root; root += std::strlen(root) + 1)
        if (GetDriveTypeA(root) == DRIVE_FIXED) roots.emplace_back(root);
    return roots;
}

bool ReadRegistryText(HKEY root, const char* key, const char* value, std::string& text) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
    char data[kValueSize] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    const LONG result = RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // A value that fills the buffer without its terminator was longer than it.
    const size_t length = strnlen(data, sizeof data);
    if (length == sizeof data) return false;
    text.assign(data, length);
    return !text.empty();
}

std::string Folded(std::string text) {
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    char path[MAX_PATH * 2];
    std::snprintf(path, sizeof path, "%s\\%s", folder.c_str(), name.c_str());
    return path;
}

// A text value of a filter item; empty when the item cannot say.
std::string ItemValue(IMpsFilterItem* item, const char* name) {
    BSTR key = com::BstrFromNarrow(name);
    if (!key) return {};
    VARIANT value;
    VariantInit(&value);
    std::string text;
    if (SUCCEEDED(item->GetValue(key, &value)) && V_VT(&value) == VT_BSTR && V_BSTR(&value) &&
        FAILED(com::NarrowFromBstr(V_BSTR(&value), &text)))
        text.clear();
    VariantClear(&value);
    SysFreeString(key);
    return text;
}

} // namespace

std::string ScanRoots() {
    std::string roots;
    for (const std::string& root : FixedDriveRoots()) {
        if (!roots.empty()) roots += ';';
        roots += root.substr(0, 2);
    }
    return roots;
}

std::vector<std::string> ScanExclusions() {
    std::vector<std::string> exclusions;
    auto add = [&](std::string folder) {
        if (exclusions.size() < kMaxExclusions && !folder.empty()) exclusions.push_back(std::move(folder));
    };
    for (const RegistryExclusion& source : kRegistryExclusions) {
        std::string folder;
        if (ReadRegistryText(source.root, source.key, source.value, folder)) add(folder);
    }
    char temporary[kValueSize] = {};
    const DWORD length = GetTempPathA(sizeof temporary, temporary);
    if (length > 0 && length < sizeof temporary) {
        std::string folder(temporary, length);
        if (folder.back() == '\\') folder.pop_back();
        add(folder);
    }
    for (const std::string& root : FixedDriveRoots())
        add(root + "recycled");
    return exclusions;
}

bool SystemAdmits(DWORD mask, const OSVERSIONINFOA& system) {
    if (mask == 0) return true;
    DWORD bit = 0;
    if (system.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && system.dwMajorVersion == 4) {
        if (system.dwMinorVersion == 0)
            bit = std::strcmp(system.szCSDVersion, " B") == 0 ? 2 : 1;
        else if (system.dwMinorVersion == 10)
            bit = 4;
    } else if (system.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (system.dwMajorVersion == 4)
            bit = 8;
        else if (system.dwMajorVersion == 5)
            bit = 16;
    }
    return (mask & bit) != 0;
}

bool IsEnglishSystem() {
    char language[16] = {};
    if (!GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_ILANGUAGE, language, sizeof language)) return false;
    for (const char* english : {"0409", "1009", "2009", "2409"})
        if (lstrcmpiA(language, english) == 0) return true;
    return false;
}

ScanWorker::ScanWorker(ScanWork work, HANDLE stopEvent, ControlObject* control, IStream* filter)
    : WorkerThread(stopEvent), m_work(std::move(work)), m_control(control), m_filterStream(filter),
      m_roots(m_work.supportedCheck ? std::string() : ScanRoots()),
      m_exclusions(m_work.supportedCheck ? std::vector<std::string>() : ScanExclusions()),
      m_productsDb(m_work.productsDb) {}

ScanWorker::~ScanWorker() {
    DropImage();
    if (m_filterStream) {
        // Taking the filter out of the stream is what releases the reference it carries.
        IUnknown* filter = nullptr;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(m_filterStream, IID_IUnknown,
                                                     reinterpret_cast<void**>(&filter))))
            filter->Release();
    }
}

void ScanWorker::DropImage() {
    ScanDestroy(m_image); // waits for the export
    m_image = nullptr;
}

bool ScanWorker::WalkDrives() {
    Progress(ON_SCAN_SYSTEM);
    ScanEngine* engine = ScanCreateWithRule(m_roots.c_str(), WalkRuleOfListedFolders(m_exclusions));
    if (!engine) return false;
    // Without a fixed drive there is nothing to walk: the engine would take the current drive.
    if (!m_roots.empty()) {
        // A walk that has already ended counts as started: only a failure to start fails.
        if (!ScanStart(engine) || ScanGetStatus(engine) == SCAN_STATUS_FAILED) {
            ScanDestroy(engine);
            return false;
        }
        if (!WaitForOperation(engine, [&] {
                // The folder is told at the pace of the page.
                const char* folder = ScanGetCurrentDirectory(engine);
                if (folder && m_reportedFolder != folder) {
                    m_reportedFolder = folder;
                    Notify(kScanScanning, reinterpret_cast<LPARAM>(m_reportedFolder.c_str()));
                }
            }))
            return false;
        if (ScanGetStatus(engine) != SCAN_STATUS_DONE) {
            ScanDestroy(engine);
            return false;
        }
    }
    gtCreateDirEx(m_work.dataDirectory.c_str());
    // The export runs on the engine's thread while the detection reads the image.
    ScanExportImage(engine, JoinPath(m_work.dataDirectory, kScanImageFile).c_str());
    m_image = engine;
    Progress(ON_SCAN_SYSTEM_COMPLETE);
    return true;
}

bool ScanWorker::WaitForOperation(ScanEngine* engine, const std::function<void()>& report) {
    const HANDLE handles[] = {ScanGetDoneEvent(engine), m_stopEvent};
    for (;;) {
        // The end of the operation or a stop wakes the wait at once; in between, the progress is told
        // at the page's pace.
        const DWORD wake = WaitForMultipleObjects(m_stopEvent ? 2 : 1, handles, FALSE, kReportMilliseconds);
        if (wake == WAIT_OBJECT_0) return true;
        if (wake == WAIT_OBJECT_0 + 1) {
            ScanStop(engine);
            WaitForSingleObject(handles[0], INFINITE);
            Notify(kScanAborted, 0);
            ScanDestroy(engine);
            return false;
        }
        report();
    }
}

bool ScanWorker::LoadImage() {
    const std::string image = JoinPath(m_work.dataDirectory, kScanImageFile);
    // The image went since the page was told of it: a fresh walk serves the page better than a failure.
    if (!m_work.usePreviousScan || !gtIsFileExist(image.c_str())) return WalkDrives();
    Progress(ON_LOADING_SCAN_DB);
    ScanEngine* engine = ScanCreateWithRule("", WalkRuleOfListedFolders({}));
    if (!engine) return false;
    if (!ScanImportImage(engine, image.c_str())) {
        ScanDestroy(engine);
        return false;
    }
    auto report = [&] {
        char text[64];
        std::snprintf(text, sizeof text, "Percentage : %d%%", static_cast<int>(ScanGetPercent(engine)));
        Notify(kScanScanning, reinterpret_cast<LPARAM>(text));
    };
    if (ScanGetStatus(engine) == SCAN_STATUS_IMPORTING) report();
    if (!WaitForOperation(engine, report)) return false;
    if (ScanGetStatus(engine) != SCAN_STATUS_DONE) {
        ScanDestroy(engine);
        return false;
    }
    m_image = engine;
    Progress(ON_SCAN_SYSTEM_COMPLETE);
    return true;
}

bool ScanWorker::LoadProductsDb() {
    const std::string path = JoinPath(m_work.dataDirectory, m_work.productsDbName);
    ULONG localVersion = 0;
    {
        tkProductsDB header(path.c_str());
        ZNativeFile file(path.c_str());
        if (file.Open(ZFILE_READ)) {
            if (header.ReadHeader(&file) == 0) localVersion = static_cast<ULONG>(header.GetDBVersion());
            file.Close();
        }
    }
    if (IsStopRequested()) {
        Notify(kScanAborted, 0);
        return false;
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Progress(ON_START_DOWNLOAD_PRODUCTS_DB);
    gtCreateDirEx(m_work.dataDirectory.c_str());
    ServerRequest* request = ServerRequest::Create();
    int outcome = kOutcomeFailure;
    char updatesUrl[kUpdatesUrlBuffer] = {};
    if (request && request->Init(m_work.serverUrl, m_work.language, m_stopEvent, m_work.dataDirectory)) {
        char version[16];
        std::snprintf(version, sizeof version, "%lu", static_cast<unsigned long>(localVersion));
        outcome = request->RequestCatalogue(m_work.productsDbName.c_str(), version, path.c_str(), updatesUrl,
                                            sizeof updatesUrl);
        if (outcome == kOutcomeSuccess)
            outcome = request->Download(request->ProductsDbUrl().c_str(), path.c_str());
    }
    const bool ok = outcome == kOutcomeSuccess || outcome == kOutcomeCurrent;
    // A stop ends the exchange as a failure: the page is told of the stop all the same.
    if (outcome == kOutcomeAborted || (!ok && IsStopRequested())) Notify(kScanAborted, 0);
    if (ok) {
        Notify(kScanUpdatesBaseUrl, reinterpret_cast<LPARAM>(updatesUrl));
        Progress(ON_END_DOWNLOAD_PRODUCTS_DB);
    }
    if (request) request->Release();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!ok) return false;

    Progress(ON_LOADING_SUPPORTED_PRODUCTS_LIST);
    std::shared_ptr<tkProductsDB> database;
    try {
        database = std::make_shared<tkProductsDB>(path.c_str());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (IsStopRequested()) {
        Notify(kScanAborted, 0);
        return false;
    }
    if (database->ReadDB(path.c_str()) != 0) return false;
    database->SetFileName(path.c_str());
    m_productsDb = database;
    m_control->KeepProductsDb(database);
    return true;
}

void ScanWorker::ReadFilter() {
    IUnknown* unknown = nullptr;
    IStream* stream = m_filterStream;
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
        for (LONG i = 0; i < count && !IsStopRequested(); ++i) {
            VARIANT index;
            VariantInit(&index);
            V_VT(&index) = VT_I4;
            V_I4(&index) = i;
            IUnknown* item = nullptr;
            if (FAILED(filter->GetItem(index, &item)) || !item) continue;
            auto* values = static_cast<IMpsFilterItem*>(item);
            FilterItem read{ItemValue(values, "Location"), ItemValue(values, "Name")};
            item->Release();
            if (read.location.empty() || read.location.size() > kMaxLocation) continue;
            m_filterItems.push_back(std::move(read));
        }
    }
    filter->Release();
}

bool ScanWorker::Detect() {
    if (!m_productsDb) return false;
    Progress(ON_FINDING_DETECTED_PRODUCTS_LIST);
    const bool english = IsEnglishSystem();
    OSVERSIONINFOA system = {};
    system.dwOSVersionInfoSize = sizeof system;
    GetVersionExA(&system);
    std::vector<std::string> claimed; // folded locations of the filter items a product claimed
    tkProductsDB& database = *m_productsDb;
    for (TKPOSITION position = database.GetProductHeadPosition(); position;) {
        tkProduct* product = database.GetNextProduct(position);
        if (!product || !product->IsValidData()) continue;
        if (IsStopRequested()) {
            Notify(kScanAborted, 0);
            return false;
        }
        if (!product->GetInternationalOK() && !english) continue;
        if (!SystemAdmits(product->GetSupportedOSs(), system)) continue;
        const char* signature = product->GetSignatureFile();
        if (!signature || !*signature) continue;
        if (!m_work.supportedCheck) {
            if (!m_image) continue;
            char path[MAX_PATH + 1];
            HSCANPOS found = nullptr;
            if (!ScanFindFirst(m_image, signature, &found, path, sizeof path)) continue;
            do {
                if (product->CheckVerifications(path, nullptr) == 1) {
                    Notify(kScanProductFound, reinterpret_cast<LPARAM>(product));
                    break; // once per scan
                }
            } while (ScanFindNext(m_image, signature, found, path, sizeof path));
            ScanFindClose(found);
        } else {
            for (const FilterItem& item : m_filterItems) {
                if (lstrcmpiA(FileNamePart(item.location).c_str(), signature) != 0) continue;
                if (product->CheckVerifications(item.location.c_str(), nullptr) == 1) {
                    Notify(kScanProductFound, reinterpret_cast<LPARAM>(product));
                    claimed.push_back(Folded(item.location));
                }
                break;
            }
        }
    }
    if (m_work.supportedCheck) {
        for (const FilterItem& item : m_filterItems) {
            const std::string location = Folded(item.location);
            bool isClaimed = false;
            for (const std::string& c : claimed)
                isClaimed = isClaimed || c == location;
            if (isClaimed) continue;
            // Claimed from now on: a second item at the same place is not made a second product.
            claimed.push_back(location);
            GUID id;
            if (FAILED(CoCreateGuid(&id))) continue;
            char text[40];
            std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                          static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                          id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
            auto* product = new (std::nothrow) tkProduct();
            if (!product) continue;
            product->SetProductId(text);
            product->SetProductName(item.name.c_str());
            product->SetScannedSigFileName(item.location.c_str());
            if (!database.InsertProduct(product)) {
                delete product;
                continue;
            }
            Notify(kScanProductUnknown, reinterpret_cast<LPARAM>(product));
        }
    }
    Progress(ON_END_FINDING_DETECTED_PRODUCTS_LIST);
    return true;
}

int ScanWorker::Run() {
    if (m_work.supportedCheck) {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ReadFilter();
        if (SUCCEEDED(com)) CoUninitialize();
    } else if (!LoadImage()) {
        return LXVY_SYSTEM_SCAN_FAILED;
    }
    const bool ok = (m_productsDb || LoadProductsDb()) && Detect();
    DropImage();
    return ok ? LXVY_SCAN_SUCCESS : LXVY_SYSTEM_SCAN_FAILED;
}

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
