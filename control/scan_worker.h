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

#include "update_core.h"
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
    kScanProductsDb = 109,     // a std::shared_ptr<tkProductsDB>: the database this scan detects in
};

// Lets go of the interface a marshalled stream carries, and of the stream.
void ReleaseMarshalledStream(IStream* stream);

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
    class Notifier;
    friend class Notifier;

    bool Progress(int code) { return Notify(kScanProgress, code); }
    // The products database of this scan: read anew from the file an earlier scan fetched, so that this
    // scan's detection changes no record the earlier scan's product objects show; else fetched.
    bool ObtainProductsDb(Notifier& notifier);
    void ReadFilter();

    const ScanWork m_work;
    // Lives until the completion is handled (it waits for it), or detaches the worker first; touched on
    // the page's thread alone.
    ControlObject* m_control;
    IStream* m_filterStream;  // until the worker's thread takes the filter out of it
    const std::string m_roots;
    const std::vector<std::string> m_exclusions;
    std::vector<update::FilterItem> m_filterItems;
    std::shared_ptr<ScanEngine> m_image;
    std::shared_ptr<tkProductsDB> m_productsDb;
};

} // namespace veyra::control
