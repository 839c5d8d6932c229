/*
 * Searches for updates on a worker thread over a snapshot enumerator of the product list, asking
 * each product in turn for its updates. Run posts each step with Notify, and OnMessage turns them
 * into the control's events on the page's thread. The completion makes the control idle before the
 * page hears the result, and kWorkerDone ends the search only when no completion was handled.
 */
#include "find_updates_worker.h"

#include <objbase.h>
#include <oleauto.h>
#include <platform/com_apartment.h>

#include "LXVyCtl.h"
#include "control_object.h"

namespace veyra::control {

FindUpdatesWorker::FindUpdatesWorker(HANDLE stopEvent, ControlObject* control, IEnumVARIANT* products,
                                     LONG count)
    : WorkerThread(stopEvent), m_control(control), m_products(products), m_count(count) {
    // The worker keeps its own reference on the enumerator for its whole life; the destructor
    // releases it.
    if (m_products) m_products->AddRef();
}

FindUpdatesWorker::~FindUpdatesWorker() {
    if (m_products) m_products->Release();
}

int FindUpdatesWorker::Run() {
    // The result stays LXVY_ERROR when a stop comes before the start or there is no enumerator; it
    // becomes LXVY_NOERROR only once all count items have been walked.
    int result = LXVY_ERROR;
    if (IsStopRequested()) {
        Notify(kFindAborted, 0);
    } else if (m_products) {
        Notify(kFindAnalysing, 0);
        for (LONG i = 0;; ++i) {
            // The count is checked before the stop, so a count of 0 ends at once with
            // LXVY_NOERROR. A stop seen after the last item still raises the abort but keeps that
            // result.
            if (i >= m_count) {
                result = LXVY_NOERROR;
                if (IsStopRequested()) Notify(kFindAborted, 0);
                break;
            }
            if (IsStopRequested()) {
                Notify(kFindAborted, 0);
                break;
            }
            Notify(kFindProgress, i);
            const com::Apartment apartment;
            VARIANT element;
            VariantInit(&element);
            ULONG fetched = 0;
            // An element that fails to fetch or is not a non-null IDispatch is skipped, yet still
            // counts toward m_count.
            if (m_products->Next(1, &element, &fetched) == S_OK && fetched == 1 &&
                V_VT(&element) == VT_DISPATCH && V_DISPATCH(&element)) {
                ILXVyProduct* product = nullptr;
                if (SUCCEEDED(V_DISPATCH(&element)->QueryInterface(IID_ILXVyProduct,
                                                                   reinterpret_cast<void**>(&product)))) {
                    LONG updates = 0;
                    // The product sees the stop through the handle, as a page's own call would pass it.
                    const UINT cancel = static_cast<UINT>(reinterpret_cast<UINT_PTR>(m_stopEvent));
                    if (SUCCEEDED(product->FindUpdate(cancel, &updates)) && updates > 0)
                        Notify(kFindUpdateAvailable, reinterpret_cast<LPARAM>(product));
                    product->Release();
                }
            }
            VariantClear(&element);
        }
    }
    Notify(kFindCompleted, result);
    return result;
}

void FindUpdatesWorker::OnMessage(WORD code, LPARAM value) {
    switch (code) {
    case kFindAnalysing:
        m_control->FireEvent(3, nullptr, 0); // OnAnalysingScanResult
        break;
    case kFindUpdateAvailable:
        m_control->RaiseUpdateAvailable(reinterpret_cast<ILXVyProduct*>(value));
        break;
    case kFindProgress: {
        VARIANT position;
        VariantInit(&position);
        V_VT(&position) = VT_I4;
        // The index from 0 becomes a position from 1: index 2 is reported as 3.
        V_I4(&position) = static_cast<LONG>(value) + 1;
        m_control->RaiseProgress(ON_FINDING_UPDATES_PROGRESS, &position);
        break;
    }
    case kFindAborted:
        m_control->RaiseAborted(LXVY_EVENT_FIND_UPDATES);
        break;
    case kFindCompleted:
        // The control is idle before the page hears of the end, as after a scan: a page that starts
        // its next operation from this event would otherwise be refused.
        m_completed = true;
        m_control->CompleteFindUpdates();
        m_control->RaiseFindUpdatesCompleted(static_cast<LXVY_RESULT>(value));
        break;
    case kWorkerDone:
        // An operation the page started meanwhile is not this worker's to end.
        if (!m_completed) m_control->CompleteFindUpdates();
        break;
    default:
        break;
    }
}

} // namespace veyra::control
