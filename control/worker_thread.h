// The machinery of the control's background operations: a worker runs on a thread of its own and
// tells the page's thread what happens by messages sent to a hidden window of that thread, so that
// every event reaches the page on its own thread, in order, while the worker waits for it.

#pragma once

#include <windows.h>

#include <atomic>

#include "server_module.h"

namespace veyra::control {

// The message that carries a worker's notification: its code in wParam, a value in lParam.
inline constexpr UINT kWorkerMessage = WM_USER + 100;
// What the window answers a handled notification with.
inline constexpr LRESULT kWorkerHandled = 0x312;
// The notification that the worker's Run has ended, with its result; the window goes after it.
inline constexpr WORD kWorkerDone = 30001;

class WorkerThread {
public:
    // stopEvent belongs to the control and outlives every worker it starts.
    explicit WorkerThread(HANDLE stopEvent) : m_stopEvent(stopEvent) {}
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    ULONG AddRef();
    ULONG Release();

    // Makes the window on the calling thread (the page's), then the thread; false when either cannot be
    // made, and then nothing runs.
    bool Start();
    // Sends a notification and waits until the page's thread has handled it: a value pointing into the
    // worker's memory stays valid meanwhile. False when there is no window or it did not handle it.
    bool Notify(WORD code, LPARAM value);
    virtual bool IsStopRequested() const;

    // True while the calling thread handles a worker's notification: a worker waits for that call to
    // return, so nothing on this thread may wait for a worker to end.
    static bool InsideNotification();
    // On the page's thread: the control goes before the worker ends. The worker's notifications reach
    // nobody from now on, and the worker takes over the stop event and closes it when it goes.
    void Detach();

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual ~WorkerThread();
    // The operation, on the worker's thread.
    virtual int Run() = 0;
    // One notification, on the page's thread.
    virtual void OnMessage(WORD code, LPARAM value) = 0;

    HANDLE m_stopEvent;

private:
    static DWORD WINAPI ThreadRoutine(LPVOID parameter);

    // Each worker holds the library until its thread has ended and its window is gone.
    ServerLock m_serverLock;
    std::atomic<LONG> m_references{0};
    // Set on the page's thread before the worker's thread starts, cleared there when the window goes,
    // which is after the worker's last notification.
    std::atomic<HWND> m_window{nullptr};
    // Set on the page's thread; read there, and by the destructor wherever the last reference goes.
    std::atomic<bool> m_detached{false};
};

// Holds a reference to a worker for a scope.
class WorkerReference {
public:
    explicit WorkerReference(WorkerThread* worker) : m_worker(worker) {
        if (m_worker) m_worker->AddRef();
    }
    ~WorkerReference() {
        if (m_worker) m_worker->Release();
    }
    WorkerReference(const WorkerReference&) = delete;
    WorkerReference& operator=(const WorkerReference&) = delete;

private:
    WorkerThread* m_worker;
};

} // namespace veyra::control
