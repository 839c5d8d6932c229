// The scan a page starts with Scan or AreProductsSupported: the PC's files (a fresh walk of the fixed
// drives or the image of the last scan), the products catalogue from the update server, and the
// products whose signature files and checks are found on the PC.

#pragma once

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "worker_thread.h"

class tkProductsDB;
class tkProduct;
struct ScanEngine;

namespace veyra::control {

class ControlObject;

// The filter a page hands AreProductsSupported: a list of items, each answering named values.
inline constexpr IID IID_IMpsFilter = {
    0xA93E5F07, 0x6D2B, 0x4C1E, {0x8B, 0x74, 0xE0, 0xF2, 0x16, 0x3C, 0x9A, 0x85}};
struct IMpsFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
    // index: VT_I4, from 0.
    virtual HRESULT STDMETHODCALLTYPE GetItem(VARIANT index, IUnknown** item) = 0;
};
// What GetItem hands out: its first method after IUnknown's.
struct IMpsFilterItem : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetValue(BSTR name, VARIANT* value) = 0;
};

enum ScanNotification : WORD {
    kScanScanning = 101,       // a narrow text: the folder being walked, or the import's percentage
    kScanAborted = 103,        // a stop ended the scan
    kScanProgress = 105,       // a progress code
    kScanProductFound = 106,   // a tkProduct, supported
    kScanUpdatesBaseUrl = 107, // a narrow text: where the products' update catalogues are
    kScanProductUnknown = 108, // a tkProduct made for a filter item no product claims
};

// The fixed drives as the walk takes them: "C:;D:", upper case; empty without a fixed drive.
std::string ScanRoots();
// The folders the walk leaves out, at most 14, in this order: the browsers' history and cache folders
// from the registry, the temporary folder, and "recycled" at each fixed drive's root.
std::vector<std::string> ScanExclusions();
// Whether a product made for the systems of mask runs here. mask 0 runs everywhere.
bool SystemAdmits(DWORD mask, const OSVERSIONINFOA& system);
// Whether the system's default language is an English one, which products not made for other
// languages need.
bool IsEnglishSystem();

// What a scan works on: copied from the control when it starts.
struct ScanWork {
    bool usePreviousScan = false;
    bool supportedCheck = false; // AreProductsSupported: the filter's items instead of the PC's files
    std::string serverUrl;
    std::string dataDirectory;
    std::string language;
    std::string productsDbName;
    std::shared_ptr<tkProductsDB> productsDb; // null until a scan of the control has loaded it
};

class ScanWorker final : public WorkerThread {
public:
    // filter: for a supported-products check, the marshalled filter, which the worker takes.
    ScanWorker(ScanWork work, HANDLE stopEvent, ControlObject* control, IStream* filter);

protected:
    ~ScanWorker() override;
    int Run() override;
    void OnMessage(WORD code, LPARAM value) override;

private:
    struct FilterItem {
        std::string location;
        std::string name;
    };

    bool Progress(int code) { return Notify(kScanProgress, code); }
    // Each ends the scan when it fails; a stop they noticed has been reported.
    bool WalkDrives();
    bool LoadImage();
    // Waits for the engine's walk or import, calling report at the page's pace meanwhile. False when a
    // stop ended it: the engine is destroyed and the page told.
    bool WaitForOperation(ScanEngine* engine, const std::function<void()>& report);
    bool LoadProductsDb();
    bool Detect();
    void ReadFilter();
    // The engine is destroyed only after its export has ended.
    void DropImage();

    const ScanWork m_work;
    ControlObject* m_control; // lives until the completion is handled: it waits for it
    IStream* m_filterStream;  // until the worker's thread takes the filter out of it
    const std::string m_roots;
    const std::vector<std::string> m_exclusions;
    std::vector<FilterItem> m_filterItems;
    ScanEngine* m_image = nullptr;
    std::string m_reportedFolder; // the last folder the page was told of, in this scan
    std::shared_ptr<tkProductsDB> m_productsDb;
};

} // namespace veyra::control
