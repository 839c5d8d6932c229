#include "worker_thread.h"

namespace veyra::control {

namespace {
// How deep the thread is in worker notifications: a handler may pump messages and take another.
thread_local int t_notificationDepth = 0;
} // namespace

WorkerThread::~WorkerThread() {
    if (m_detached && m_stopEvent) CloseHandle(m_stopEvent);
}

bool WorkerThread::InsideNotification() {
    return t_notificationDepth > 0;
}

void WorkerThread::Detach() {
    m_detached = true;
}

ULONG WorkerThread::AddRef() {
    return static_cast<ULONG>(++m_references);
}

ULONG WorkerThread::Release() {
    const LONG left = --m_references;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

bool WorkerThread::IsStopRequested() const {
    return m_stopEvent && WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
}

bool WorkerThread::Start() {
    const char* className = Server().EventWindowClass();
    if (!className || !*className) return false;
    AddRef(); // the window's
    HWND window = CreateWindowExA(0, className, className, WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (!window) {
        Release();
        return false;
    }
    // A LONG would cut the pointer on a 64-bit system.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_window = window;
    AddRef(); // the thread's
    HANDLE thread = CreateThread(nullptr, 0, ThreadRoutine, this, 0, nullptr);
    if (!thread) {
        Release();
        DestroyWindow(window); // releases the window's reference
        return false;
    }
    CloseHandle(thread);
    return true;
}

bool WorkerThread::Notify(WORD code, LPARAM value) {
    HWND window = m_window;
    if (!window) return false;
    return SendMessageA(window, kWorkerMessage, code, value) == kWorkerHandled;
}

DWORD WINAPI WorkerThread::ThreadRoutine(LPVOID parameter) {
    auto* worker = static_cast<WorkerThread*>(parameter);
    const int result = worker->Run();
    worker->Notify(kWorkerDone, result);
    worker->Release();
    return 0;
}

LRESULT CALLBACK WorkerThread::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* worker = reinterpret_cast<WorkerThread*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == kWorkerMessage) {
        const WORD code = static_cast<WORD>(wParam);
        if (worker && !worker->m_detached) {
            // The handler may release what holds the worker: the window's reference keeps it meanwhile.
            ++t_notificationDepth;
            worker->OnMessage(code, lParam);
            --t_notificationDepth;
        }
        if (code == kWorkerDone) DestroyWindow(window);
        return kWorkerHandled;
    }
    if (message == WM_DESTROY && worker) {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        worker->m_window = nullptr;
        worker->Release();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace veyra::control
