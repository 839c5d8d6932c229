// The search for updates a page starts with FindUpdates: each product the scan found, in the list's
// order, fetches its updates catalogue and keeps the updates that apply here.

#pragma once

#include <windows.h>
#include <oaidl.h>

#include "worker_thread.h"

namespace veyra::control {

class ControlObject;

enum FindUpdatesNotification : WORD {
    kFindAnalysing = 100,       // the search begins
    kFindUpdateAvailable = 101, // an ILXVyProduct with updates
    kFindProgress = 102,        // the index of the product being examined, from 0
    kFindAborted = 103,         // a stop ended the search
    kFindCompleted = 104,       // the search's result
};

class FindUpdatesWorker final : public WorkerThread {
public:
    // products: a snapshot of the product list, which the worker holds; count: its length.
    FindUpdatesWorker(HANDLE stopEvent, ControlObject* control, IEnumVARIANT* products, LONG count);

protected:
    ~FindUpdatesWorker() override;
    int Run() override;
    void OnMessage(WORD code, LPARAM value) override;

private:
    // Lives until the completion is handled (it waits for it), or detaches the worker first; touched on
    // the page's thread alone.
    ControlObject* m_control;
    IEnumVARIANT* m_products;
    const LONG m_count;
    bool m_completed = false; // the page's thread has ended the search; read and written there only
};

} // namespace veyra::control
