// Windows and message queues: windows are invisible objects with a class, a title, user data and a
// procedure; messages posted and sent between threads follow Windows' order and wake rules. The
// system's event delivery stands on one of them: a send to a window of another thread blocks until
// that thread takes it in GetMessageA or PeekMessageA (a wait for input wakes for it and leaves it
// there, as Windows' does), and a thread that waits for its own send meanwhile handles the sends made
// to it.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel32/handles.h"
#include "kernel32/last_error.h"
#include "kernel32/sync.h"
#include "kernel32/text.h"

namespace veyra::platform::detail {
namespace {

constexpr size_t kPostedLimit = 10000; // Windows' default quota of posted messages per queue
constexpr ATOM kFirstClassAtom = 0xC000;
// Window handles are two past a multiple of four, so that none equals a kernel handle (multiples of
// 4) and a window handle given to CloseHandle is refused rather than taken for a file.
constexpr uintptr_t kFirstWindow = 0x10002;
constexpr uintptr_t kWindowStep = 0x10;
constexpr size_t kMaxClassName = 255;
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Guards the class list, the window table, each class's window count and the fields of each window
// marked below. It is never held together with SyncMutex, nor around a call of a window procedure.
// Never destroyed: a thread may end its windows while the process exits.
Mutex& g_windowMutex = *new Mutex;

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    size_t windows GUARDED_BY(g_windowMutex) = 0; // live windows of the class
    bool Global() const { return (style & CS_GLOBALCLASS) != 0; }
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    std::shared_ptr<ThreadState> owner;
    HWND parent = nullptr; // the owner, the parent of a WS_CHILD window, or HWND_MESSAGE
    DWORD style = 0;
    bool Child() const { return (style & WS_CHILD) != 0; }
    // Other threads read and change these.
    std::string title GUARDED_BY(g_windowMutex);
    WNDPROC proc GUARDED_BY(g_windowMutex) = nullptr;
    LONG_PTR userData GUARDED_BY(g_windowMutex) = 0;
    std::vector<unsigned char> extra GUARDED_BY(g_windowMutex);
    bool destroying GUARDED_BY(g_windowMutex) = false;
};

auto& g_classes GUARDED_BY(g_windowMutex) = *new std::vector<std::shared_ptr<WindowClass>>;
// In order of creation.
auto& g_windows GUARDED_BY(g_windowMutex) = *new std::map<uintptr_t, std::shared_ptr<Window>>;
uintptr_t g_nextWindow GUARDED_BY(g_windowMutex) = kFirstWindow;
ATOM g_nextAtom GUARDED_BY(g_windowMutex) = kFirstClassAtom;

// The threads that have a queue, by id.
auto& g_queues GUARDED_BY(SyncMutex()) = *new std::unordered_map<DWORD, std::weak_ptr<ThreadState>>;

bool IsAtom(LPCSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

bool NameMatches(const WindowClass& c, LPCSTR name) {
    if (IsAtom(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    return EqualNoCase(c.name, name);
}

// As Windows looks a class up for a new window: the module's own classes first, then global ones.
std::shared_ptr<WindowClass> FindClassFor(LPCSTR name, HINSTANCE instance) REQUIRES(g_windowMutex) {
    for (const auto& c : g_classes)
        if (!c->Global() && c->instance == instance && NameMatches(*c, name)) return c;
    for (const auto& c : g_classes)
        if (c->Global() && NameMatches(*c, name)) return c;
    return nullptr;
}

std::shared_ptr<Window> LookupWindow(HWND hwnd) {
    MutexLock lock(g_windowMutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == g_windows.end() ? nullptr : it->second;
}

LRESULT CallProcedure(const Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        MutexLock lock(g_windowMutex);
        proc = window.proc;
    }
    return proc ? proc(window.handle, message, wParam, lParam) : 0;
}

// Takes windows out of the table; what was queued for them is dropped, as Windows flushes a
// destroyed window's messages.
void RemoveWindows(const std::vector<std::shared_ptr<Window>>& windows) {
    {
        MutexLock lock(g_windowMutex);
        for (const auto& w : windows)
            if (g_windows.erase(reinterpret_cast<uintptr_t>(w->handle))) --w->windowClass->windows;
    }
    MutexLock lock(SyncMutex());
    for (const auto& w : windows) {
        auto& posted = w->owner->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [&](const PostedMessage& m) { return m.hwnd == w->handle; }),
                     posted.end());
    }
}

bool FilterMatches(const PostedMessage& m, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (hwnd == kThreadMessagesOnly) {
        if (m.hwnd) return false;
    } else if (hwnd && m.hwnd != hwnd) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return m.message >= filterMin && m.message <= filterMax;
}

// The next posted message the filter lets through or, when none is left, the quit that
// PostQuitMessage asked for (whatever the filter).
bool TakePosted(ThreadState& self, MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove)
    REQUIRES(SyncMutex()) {
    for (auto it = self.posted.begin(); it != self.posted.end(); ++it) {
        if (!FilterMatches(*it, hwnd, filterMin, filterMax)) continue;
        msg = MSG{it->hwnd, it->message, it->wParam, it->lParam, it->time, POINT{0, 0}};
        if (remove) self.posted.erase(it);
        return true;
    }
    if (self.quitPending) {
        msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self.quitCode), 0, GetTickCount(), POINT{0, 0}};
        if (remove) self.quitPending = false;
        return true;
    }
    return false;
}

enum class PostResult { Posted, NoQueue, Full };

PostResult PostTo(const std::shared_ptr<ThreadState>& target, const PostedMessage& message) {
    {
        MutexLock lock(SyncMutex());
        if (!target->hasQueue || target->ended) return PostResult::NoQueue;
        if (target->posted.size() >= kPostedLimit) return PostResult::Full;
        target->posted.push_back(message);
        target->changeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    target->wake.Signal();
    return PostResult::Posted;
}

// A window filter names no window, only thread messages, or a window that exists.
bool ValidFilter(HWND hwnd) {
    return !hwnd || hwnd == kThreadMessagesOnly || LookupWindow(hwnd);
}

BOOL DestroyOwnWindow(const std::shared_ptr<Window>& window) {
    {
        MutexLock lock(g_windowMutex);
        if (window->destroying) return TRUE; // asked again from inside its own destruction
        window->destroying = true;
    }
    // As Windows orders them: the windows it owns go before it is told, its children after it was told
    // and before it is gone.
    auto dependents = [&](bool children) {
        std::vector<std::shared_ptr<Window>> found;
        MutexLock lock(g_windowMutex);
        for (const auto& [value, w] : g_windows)
            if (w->parent == window->handle && w->owner == window->owner && w->Child() == children)
                found.push_back(w);
        return found;
    };
    for (const auto& owned : dependents(false))
        DestroyOwnWindow(owned);
    CallProcedure(*window, WM_DESTROY, 0, 0);
    for (const auto& child : dependents(true))
        DestroyOwnWindow(child);
    CallProcedure(*window, WM_NCDESTROY, 0, 0);
    RemoveWindows({window});
    return TRUE;
}

} // namespace

void MakeQueue(const std::shared_ptr<ThreadState>& self) {
    if (self->hasQueue || self->ended) return;
    self->hasQueue = true;
    g_queues[self->id] = self;
}

bool ReceiveSentMessages(ThreadState& self) {
    bool any = false;
    while (!self.sent.empty()) {
        SentMessage* sent = self.sent.front();
        self.sent.pop_front();
        any = true;
        const HWND hwnd = sent->hwnd;
        const UINT message = sent->message;
        const WPARAM wParam = sent->wParam;
        const LPARAM lParam = sent->lParam;
        SyncMutex().Unlock();
        LRESULT result = 0;
        DWORD error = 0;
        // The window may have gone while the message waited.
        auto window = LookupWindow(hwnd);
        if (window && window->owner.get() == &self)
            result = CallProcedure(*window, message, wParam, lParam);
        else
            error = ERROR_INVALID_WINDOW_HANDLE;
        SyncMutex().Lock();
        // The message lives on the sender's stack: once done is seen it may be gone, so the sender's
        // state is woken through a reference of its own, after the lock is let go so that the sender
        // does not wake only to wait for it.
        std::shared_ptr<ThreadState> sender = sent->sender;
        sent->result = result;
        sent->error = error;
        sent->done = true;
        SyncMutex().Unlock();
        sender->wake.Signal();
        SyncMutex().Lock();
    }
    return any;
}

void EndThreadMessages(ThreadState& self) {
    {
        MutexLock lock(SyncMutex());
        if (self.ended) return;
        self.ended = true; // from here on, posts and sends to the thread fail
        if (!self.hasQueue) return;
    }
    std::vector<std::shared_ptr<Window>> windows;
    {
        MutexLock lock(g_windowMutex);
        for (const auto& [value, w] : g_windows)
            if (w->owner.get() == &self) windows.push_back(w);
    }
    RemoveWindows(windows);
    MutexLock lock(SyncMutex());
    auto it = g_queues.find(self.id);
    if (it != g_queues.end() && it->second.lock().get() == &self) g_queues.erase(it);
    self.hasQueue = false;
    self.posted.clear();
    self.quitPending = false;
    for (SentMessage* sent : self.sent) {
        std::shared_ptr<ThreadState> sender = sent->sender;
        sent->error = ERROR_INVALID_WINDOW_HANDLE;
        sent->done = true;
        sender->wake.Signal();
    }
    self.sent.clear();
}

} // namespace veyra::platform::detail

using veyra::platform::MutexLock;
using namespace veyra::platform::detail;

extern "C" {

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpszClassName || IsAtom(wc->lpszClassName) || !wc->lpfnWndProc || wc->cbWndExtra < 0 ||
        wc->cbClsExtra < 0 || std::strlen(wc->lpszClassName) > kMaxClassName)
        return Fail(ERROR_INVALID_PARAMETER, ATOM{0});
    MutexLock lock(g_windowMutex);
    const bool global = (wc->style & CS_GLOBALCLASS) != 0;
    for (const auto& c : g_classes)
        if (EqualNoCase(c->name, wc->lpszClassName) &&
            (c->instance == wc->hInstance || (global && c->Global())))
            return Fail(ERROR_CLASS_ALREADY_EXISTS, ATOM{0});
    auto c = std::make_shared<WindowClass>();
    c->name = wc->lpszClassName;
    c->atom = g_nextAtom;
    g_nextAtom = g_nextAtom == 0xFFFF ? kFirstClassAtom : static_cast<ATOM>(g_nextAtom + 1);
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->windowExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    g_classes.push_back(c);
    return c->atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (!className) return Fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    MutexLock lock(g_windowMutex);
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it) {
        if ((*it)->instance != instance || !NameMatches(**it, className)) continue;
        if ((*it)->windows) return Fail(ERROR_CLASS_HAS_WINDOWS, FALSE);
        g_classes.erase(it);
        return TRUE;
    }
    return Fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                            LPVOID param) {
    if (!className) return Fail(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
    if (parent && parent != HWND_MESSAGE && !LookupWindow(parent))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    const auto& self = CurrentThreadState();
    {
        // The queue comes first: a send to the window may follow as soon as it can be found.
        MutexLock lock(SyncMutex());
        MakeQueue(self);
    }
    auto window = std::make_shared<Window>();
    {
        MutexLock lock(g_windowMutex);
        window->windowClass = FindClassFor(className, instance);
        if (!window->windowClass) return Fail(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
        window->handle = reinterpret_cast<HWND>(g_nextWindow);
        g_nextWindow += kWindowStep;
        window->owner = self;
        window->parent = parent;
        window->style = style;
        window->proc = window->windowClass->proc;
        window->extra.assign(static_cast<size_t>(window->windowClass->windowExtra), 0);
        ++window->windowClass->windows;
        g_windows.emplace(reinterpret_cast<uintptr_t>(window->handle), window);
    }
    CREATESTRUCTA create{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    // The procedure sees its window from the first message on, in Windows' order: a top-level window
    // that is no pop-up is asked its size limits first (there is no screen: they stay zero), and every
    // window its client area once it agreed to be made. Refusing WM_NCCREATE or answering -1 to
    // WM_CREATE undoes the creation, as on Windows.
    if (!(style & (WS_CHILD | WS_POPUP))) {
        MINMAXINFO limits{};
        CallProcedure(*window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    }
    if (!CallProcedure(*window, WM_NCCREATE, 0, createParam)) {
        CallProcedure(*window, WM_NCDESTROY, 0, 0);
        RemoveWindows({window});
        return nullptr;
    }
    RECT area{x, y, static_cast<LONG>(static_cast<long long>(x) + width),
              static_cast<LONG>(static_cast<long long>(y) + height)};
    CallProcedure(*window, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&area));
    if (CallProcedure(*window, WM_CREATE, 0, createParam) == -1) {
        DestroyOwnWindow(window);
        return nullptr;
    }
    return LookupWindow(window->handle) ? window->handle : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
    auto window = LookupWindow(hwnd);
    if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (window->owner != CurrentThreadState()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    return DestroyOwnWindow(window);
}

BOOL WINAPI IsWindow(HWND hwnd) {
    return LookupWindow(hwnd) ? TRUE : FALSE;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
    MutexLock lock(g_windowMutex);
    // The newest window is on top, and Windows searches from the top; child and message-only
    // windows are not top-level and are not searched, owned windows are.
    for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it) {
        const Window& w = *it->second;
        if (w.parent == HWND_MESSAGE || w.Child()) continue;
        if (className && !NameMatches(*w.windowClass, className)) continue;
        if (windowName && !EqualNoCase(w.title, windowName)) continue;
        return w.handle;
    }
    return nullptr;
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        // The title is set here, so a procedure that answers WM_NCCREATE itself keeps it empty.
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto window = LookupWindow(hwnd);
        if (window && create && create->lpszName) {
            MutexLock lock(g_windowMutex);
            window->title = create->lpszName;
        }
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
    auto window = LookupWindow(hwnd);
    if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
    MutexLock lock(g_windowMutex);
    switch (index) {
    case GWLP_USERDATA:
        return window->userData;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window->proc);
    default:
        break;
    }
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window->extra.size())
        return Fail(ERROR_INVALID_INDEX, LONG_PTR{0});
    LONG_PTR value;
    std::memcpy(&value, window->extra.data() + index, sizeof value);
    return value;
}

// Success leaves the last error as it was, so that a caller who cleared it can tell a previous value
// of 0 from a failure, as Windows documents.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    auto window = LookupWindow(hwnd);
    if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
    MutexLock lock(g_windowMutex);
    LONG_PTR previous;
    switch (index) {
    case GWLP_USERDATA:
        previous = window->userData;
        window->userData = value;
        return previous;
    case GWLP_WNDPROC:
        previous = reinterpret_cast<LONG_PTR>(window->proc);
        window->proc = reinterpret_cast<WNDPROC>(value);
        return previous;
    default:
        break;
    }
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window->extra.size())
        return Fail(ERROR_INVALID_INDEX, LONG_PTR{0});
    std::memcpy(&previous, window->extra.data() + index, sizeof previous);
    std::memcpy(window->extra.data() + index, &value, sizeof value);
    return previous;
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = LookupWindow(hwnd);
    if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
    const auto& self = CurrentThreadState();
    if (window->owner == self) return CallProcedure(*window, message, wParam, lParam);

    SentMessage sent;
    sent.hwnd = hwnd;
    sent.message = message;
    sent.wParam = wParam;
    sent.lParam = lParam;
    sent.sender = self;
    ThreadState& target = *window->owner;
    MutexLock lock(SyncMutex());
    if (!target.hasQueue || target.ended) return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
    target.sent.push_back(&sent);
    target.changeBits |= QS_SENDMESSAGE;
    lock.Unlock();
    target.wake.Signal();
    lock.Lock();
    // While it waits the sender answers what is sent to it, or two threads sending to each other
    // would wait forever.
    while (!sent.done) {
        if (!self->sent.empty())
            ReceiveSentMessages(*self);
        else
            self->wake.Wait(SyncMutex());
    }
    if (sent.error) return Fail(sent.error, LRESULT{0});
    return sent.result;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadState> target;
    if (!hwnd) {
        // A message for no window is the calling thread's own.
        target = CurrentThreadState();
        MutexLock lock(SyncMutex());
        MakeQueue(target);
    } else {
        auto window = LookupWindow(hwnd);
        if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        target = window->owner;
    }
    switch (PostTo(target, PostedMessage{hwnd, message, wParam, lParam, GetTickCount()})) {
    case PostResult::Posted:
        return TRUE;
    case PostResult::Full:
        return Fail(ERROR_NOT_ENOUGH_QUOTA, FALSE);
    default:
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    }
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadState> target;
    {
        MutexLock lock(SyncMutex());
        auto it = g_queues.find(threadId);
        if (it != g_queues.end()) target = it->second.lock();
    }
    if (!target) return Fail(ERROR_INVALID_THREAD_ID, FALSE);
    switch (PostTo(target, PostedMessage{nullptr, message, wParam, lParam, GetTickCount()})) {
    case PostResult::Posted:
        return TRUE;
    case PostResult::Full:
        return Fail(ERROR_NOT_ENOUGH_QUOTA, FALSE);
    default:
        return Fail(ERROR_INVALID_THREAD_ID, FALSE);
    }
}

void WINAPI PostQuitMessage(int exitCode) {
    const auto& self = CurrentThreadState();
    MutexLock lock(SyncMutex());
    MakeQueue(self);
    self->quitPending = true;
    self->quitCode = exitCode;
    self->changeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return Fail(ERROR_NOACCESS, BOOL{-1});
    if (!ValidFilter(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE, BOOL{-1});
    const auto& self = CurrentThreadState();
    MutexLock lock(SyncMutex());
    MakeQueue(self);
    for (;;) {
        // Sent messages are handled first and never returned, as on Windows.
        if (ReceiveSentMessages(*self)) continue;
        self->changeBits = 0;
        if (TakePosted(*self, *msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
        self->wake.Wait(SyncMutex());
    }
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) return Fail(ERROR_NOACCESS, FALSE);
    if (!ValidFilter(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    const auto& self = CurrentThreadState();
    MutexLock lock(SyncMutex());
    MakeQueue(self);
    ReceiveSentMessages(*self);
    self->changeBits = 0;
    return TakePosted(*self, *msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Only keyboard messages are translated, and this platform has no keyboard.
BOOL WINAPI TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg) return Fail(ERROR_NOACCESS, LRESULT{0});
    if (!msg->hwnd) return 0; // a thread message has no procedure to go to
    auto window = LookupWindow(msg->hwnd);
    if (!window || window->owner != CurrentThreadState())
        return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
    return CallProcedure(*window, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI WaitMessage(void) {
    const auto& self = CurrentThreadState();
    MutexLock lock(SyncMutex());
    MakeQueue(self);
    for (;;) {
        ReceiveSentMessages(*self);
        if (self->changeBits & QS_ALLINPUT) {
            self->changeBits = 0;
            return TRUE;
        }
        self->wake.Wait(SyncMutex());
    }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                       DWORD wakeMask) {
    constexpr DWORD kRawInput = 0x0400; // accepted as newer masks carry it; no such input comes
    if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles) ||
        (wakeMask & ~(QS_ALLINPUT | QS_ALLPOSTMESSAGE | kRawInput)))
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    std::vector<std::shared_ptr<Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = LookupHandleAs<Waitable>(handles[i]);
        if (!object) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        objects.push_back(std::move(object));
    }
    return WaitForObjects(objects, waitAll != FALSE, milliseconds, wakeMask & ~kRawInput);
}

} // extern "C"
