#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conformance.h"
#include "test_machine.h"

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;
constexpr const char* kClass = "VeyraTestWindow";
// A sent message the test procedure answers with twice its wParam, so that a sender can tell the
// answer came from the window.
constexpr UINT kDouble = WM_USER + 1;
// Asks the receiving window to send kDouble (wParam) to the window in lParam and answer with the reply.
constexpr UINT kRelay = WM_USER + 2;
constexpr UINT kPosted = WM_APP + 1;

// What every window of the test class received, in the order it arrived.
struct Received {
    HWND hwnd;
    UINT message;
    bool operator==(const Received&) const = default;
};
std::mutex g_logMutex;
std::vector<Received> g_log;

void Log(HWND hwnd, UINT message) {
    std::lock_guard lock(g_logMutex);
    g_log.push_back({hwnd, message});
}

std::vector<UINT> ReceivedBy(HWND hwnd) {
    std::lock_guard lock(g_logMutex);
    std::vector<UINT> messages;
    for (const auto& r : g_log)
        if (r.hwnd == hwnd) messages.push_back(r.message);
    return messages;
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log(hwnd, message);
    switch (message) {
    case kDouble:
        return static_cast<LRESULT>(wParam * 2);
    case kRelay:
        return SendMessageA(reinterpret_cast<HWND>(lParam), kDouble, wParam, 0) + 1;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

HWND MakeWindow(const char* title = "Test window", HWND parent = nullptr) {
    return CreateWindowExA(0, kClass, title, WS_DISABLED, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

// What a top-level window receives while it is made: its size limits are asked, it agrees to be made,
// its client area is measured, it is made.
const std::vector<UINT> kCreated = {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE};

// Where Wine answers other than Windows does.
constexpr const char* kWineThreadId =
    "PostThreadMessageA answers ERROR_INVALID_PARAMETER for a thread without a queue, where Windows "
    "documents ERROR_INVALID_THREAD_ID";
constexpr const char* kWineDestroyGone =
    "DestroyWindow answers ERROR_ACCESS_DENIED for a handle that names no window";

class Messages : public ::testing::Test {
protected:
    veyra::test::TestMachine machine;

    void SetUp() override {
        {
            std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        WNDCLASSA wc{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = RecordingProc;
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        m_atom = RegisterClassA(&wc);
        ASSERT_NE(m_atom, 0);
    }
    void TearDown() override { EXPECT_TRUE(UnregisterClassA(kClass, GetModuleHandleA(nullptr))); }

    ATOM m_atom = 0;
};

// How the receiving thread waits for its messages.
enum class Pump { GetMessage, PeekMessage, MsgWait };

// A thread that owns one window and pumps its messages until WM_QUIT, then destroys the window.
struct Receiver {
    // What the thread does once released, when it is made to wait for release first.
    enum class Then { Pump, DestroyThenPump, End };

    Pump pump = Pump::GetMessage;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = nullptr; // when set, the thread waits for it, taking no message, before it goes on
    Then then = Then::Pump;
    HWND window = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;

    void Start() {
        thread = CreateThread(nullptr, 0, Main, this, 0, &threadId);
        WaitForSingleObject(ready, INFINITE);
    }
    // Asks the thread to end (a posted WM_QUIT, after whatever was posted before) and waits for it.
    void Stop() {
        PostThreadMessageA(threadId, WM_QUIT, 0, 0);
        Join();
    }
    void Join() {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(ready);
    }

    static DWORD WINAPI Main(LPVOID parameter) {
        auto* self = static_cast<Receiver*>(parameter);
        self->window = MakeWindow("Receiver");
        SetEvent(self->ready);
        if (self->release) WaitForSingleObject(self->release, INFINITE);
        if (self->then == Then::End) return 0; // its window goes with the thread
        if (self->then == Then::DestroyThenPump) DestroyWindow(self->window);
        MSG msg;
        bool quit = false;
        while (!quit) {
            switch (self->pump) {
            case Pump::GetMessage:
                if (GetMessageA(&msg, nullptr, 0, 0) > 0)
                    DispatchMessageA(&msg);
                else
                    quit = true;
                break;
            case Pump::PeekMessage:
                if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                    Sleep(1);
                else if (msg.message == WM_QUIT)
                    quit = true;
                else
                    DispatchMessageA(&msg);
                break;
            case Pump::MsgWait:
                // Only new input wakes the wait: the queue is drained after each wake-up.
                if (MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0)
                    break;
                while (!quit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_QUIT)
                        quit = true;
                    else
                        DispatchMessageA(&msg);
                }
                break;
            }
        }
        if (IsWindow(self->window)) DestroyWindow(self->window);
        return 0;
    }
};

struct SendTask {
    HWND to;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    DWORD error = 0;
};

DWORD WINAPI SendFromThread(LPVOID parameter) {
    auto* task = static_cast<SendTask*>(parameter);
    SetLastError(kSentinel);
    task->result = SendMessageA(task->to, task->message, task->wParam, task->lParam);
    task->error = GetLastError();
    return 0;
}

TEST(MessageLayout, RecordsHaveTheWindowsLayout) {
    static_assert(offsetof(MSG, message) == 8 && offsetof(MSG, wParam) == 16 && offsetof(MSG, time) == 32);
    static_assert(offsetof(MSG, pt) == 36 && sizeof(MSG) == 48);
    static_assert(offsetof(WNDCLASSA, lpfnWndProc) == 8 && offsetof(WNDCLASSA, hInstance) == 24);
    static_assert(offsetof(WNDCLASSA, lpszClassName) == 64 && sizeof(WNDCLASSA) == 72);
    static_assert(offsetof(CREATESTRUCTA, cy) == 32 && offsetof(CREATESTRUCTA, style) == 48);
    static_assert(offsetof(CREATESTRUCTA, dwExStyle) == 72 && sizeof(CREATESTRUCTA) == 80);
    static_assert(WM_USER == 0x400 && WM_APP == 0x8000);
    // Windows 2000's value, which our headers give; later headers add raw input (and touch and pointer).
    static_assert(veyra::test::kWindowsBuild ? (QS_ALLINPUT & 0xFF) == 0xFF : QS_ALLINPUT == 0xFF);
}

TEST_F(Messages, FailuresSayWhy) {
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    const HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777770));
    MSG msg;
    WNDCLASSA again{};
    again.lpfnWndProc = RecordingProc;
    again.hInstance = GetModuleHandleA(nullptr);
    again.style = CS_GLOBALCLASS;
    again.lpszClassName = "veyratestwindow"; // names of classes match in any case
    struct Case {
        const char* what;
        LONG_PTR result;
        DWORD error;
    };
    auto check = [](const Case& c, LONG_PTR got) {
        EXPECT_EQ(got, c.result) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        SetLastError(kSentinel);
    };
    SetLastError(kSentinel);
    check({"send to no window", 0, ERROR_INVALID_WINDOW_HANDLE}, SendMessageA(bogus, kDouble, 1, 0));
    check({"post to no window", FALSE, ERROR_INVALID_WINDOW_HANDLE}, PostMessageA(bogus, kPosted, 0, 0));
    check({"post to no thread", FALSE,
           veyra::test::WindowsOrWine<DWORD>(ERROR_INVALID_THREAD_ID, ERROR_INVALID_PARAMETER, kWineThreadId)},
          PostThreadMessageA(0x7FFFFFF0, kPosted, 0, 0));
    check({"get for no window", -1, ERROR_INVALID_WINDOW_HANDLE}, GetMessageA(&msg, bogus, 0, 0));
    if (!veyra::test::WineCannotRun("GetMessageA waits for a message to write through a null pointer, "
                                    "which Windows refuses with -1"))
        check({"get into nothing", -1, ERROR_NOACCESS}, GetMessageA(nullptr, nullptr, 0, 0));
    check({"peek for no window", FALSE, ERROR_INVALID_WINDOW_HANDLE},
          PeekMessageA(&msg, bogus, 0, 0, PM_REMOVE));
    check({"destroy no window", FALSE,
           veyra::test::WindowsOrWine<DWORD>(ERROR_INVALID_WINDOW_HANDLE, ERROR_ACCESS_DENIED, kWineDestroyGone)},
          DestroyWindow(bogus));
    check({"user data of no window", 0, ERROR_INVALID_WINDOW_HANDLE},
          GetWindowLongPtrA(bogus, GWLP_USERDATA));
    check({"index past the extra bytes", 0, ERROR_INVALID_INDEX},
          GetWindowLongPtrA(window, 2 * sizeof(LONG_PTR)));
    check({"unknown index", 0, ERROR_INVALID_INDEX}, SetWindowLongPtrA(window, -1000, 5));
    check({"unknown class", 0,
           veyra::test::WindowsOrWine<DWORD>(ERROR_CANNOT_FIND_WND_CLASS, ERROR_CLASS_DOES_NOT_EXIST,
                                             "CreateWindowExA answers ERROR_CLASS_DOES_NOT_EXIST for a class that "
                                             "is not registered")},
          reinterpret_cast<LONG_PTR>(
              CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)));
    check({"parent that is no window", 0, ERROR_INVALID_WINDOW_HANDLE},
          reinterpret_cast<LONG_PTR>(MakeWindow("child", bogus)));
    check({"class registered twice", 0, ERROR_CLASS_ALREADY_EXISTS}, RegisterClassA(&again));
    check({"unregister a class with windows", FALSE, ERROR_CLASS_HAS_WINDOWS},
          UnregisterClassA(kClass, GetModuleHandleA(nullptr)));
    check({"unregister an unknown class", FALSE, ERROR_CLASS_DOES_NOT_EXIST},
          UnregisterClassA("NoSuchClass", nullptr));
    // No module is no module; Wine takes it for the program's own, whose class still has a window.
    check({"unregister with another module", FALSE,
           veyra::test::WindowsOrWine<DWORD>(ERROR_CLASS_DOES_NOT_EXIST, ERROR_CLASS_HAS_WINDOWS,
                                             "UnregisterClassA takes a null module for the program's own")},
          UnregisterClassA(kClass, nullptr));
    EXPECT_FALSE(IsWindow(bogus));
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(window))); // a window is not a kernel object

    char text[64];
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_WINDOW_HANDLE, 0, text, sizeof text,
                   nullptr);
    EXPECT_STREQ(text, "Invalid window handle.\r\n");
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(Messages, WindowsAreMadeAndDestroyedWithTheirMessages) {
    HWND parent = MakeWindow("Parent");
    HWND owned = MakeWindow("Owned", parent);
    HWND messageOnly = MakeWindow("Message only", HWND_MESSAGE);
    ASSERT_TRUE(parent && owned && messageOnly);
    EXPECT_EQ(ReceivedBy(parent), kCreated);
    EXPECT_EQ(ReceivedBy(owned), kCreated);
    EXPECT_EQ(ReceivedBy(messageOnly), kCreated);
    // A child is no top-level window: it is not asked its size limits. (Windows goes on to tell it its
    // size and place, and its parent that it was made, which no window here needs.)
    HWND child = CreateWindowExA(0, kClass, "Child", WS_CHILD | WS_DISABLED, 0, 0, 0, 0, parent, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    const std::vector<UINT> childCreated = {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE};
    {
        auto got = ReceivedBy(child);
        EXPECT_EQ(std::vector<UINT>(got.begin(), got.begin() + std::min(got.size(), childCreated.size())),
                  childCreated);
    }

    // WM_CLOSE left to the default procedure destroys the window: the windows it owns go first, then
    // it is told, then its child is destroyed, then it goes.
    EXPECT_EQ(SendMessageA(parent, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_FALSE(IsWindow(child));
    const std::vector<Received> order = {
        {parent, WM_CLOSE},    {owned, WM_DESTROY},    {owned, WM_NCDESTROY}, {parent, WM_DESTROY},
        {child, WM_DESTROY},   {child, WM_NCDESTROY},  {parent, WM_NCDESTROY},
    };
    {
        std::lock_guard lock(g_logMutex);
        std::vector<Received> tail(g_log.end() - static_cast<ptrdiff_t>(order.size()), g_log.end());
        EXPECT_EQ(tail, order);
    }
    SetLastError(kSentinel);
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), veyra::test::WindowsOrWine<DWORD>(ERROR_INVALID_WINDOW_HANDLE,
                                                                ERROR_ACCESS_DENIED, kWineDestroyGone));

    // A window asked to go by another thread is refused: only its own thread destroys it.
    SendTask task{messageOnly, 0, 0, 0};
    HANDLE other = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* t = static_cast<SendTask*>(p);
            SetLastError(kSentinel);
            t->result = DestroyWindow(t->to);
            t->error = GetLastError();
            return 0;
        },
        &task, 0, nullptr);
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    EXPECT_EQ(task.result, FALSE);
    EXPECT_EQ(task.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DestroyWindow(messageOnly));
}

TEST_F(Messages, FindWindowMatchesTitlesAndClassesInAnyCase) {
    HWND finished = MakeWindow("Finished - setup.exe");
    HWND other = MakeWindow("Other");
    HWND hidden = MakeWindow("Finished - setup.exe", HWND_MESSAGE);
    HWND owned = MakeWindow("Owned", other);
    HWND child = CreateWindowExA(0, kClass, "Child", WS_CHILD | WS_DISABLED, 0, 0, 0, 0, other, nullptr,
                                 nullptr, nullptr);
    struct Case {
        const char* className;
        const char* title;
        HWND found;
    } cases[] = {
        {nullptr, "Finished - setup.exe", finished},
        {nullptr, "FINISHED - SETUP.EXE", finished},
        {"VEYRATESTWINDOW", "finished - Setup.exe", finished},
        {reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(m_atom)), "Other", other}, // by the atom
        {"OtherClass", "Other", nullptr},
        {nullptr, "Finished - setup", nullptr},
        {nullptr, "Owned", owned}, // an owned window is top-level, a child is not
        {nullptr, "Child", nullptr},
        {kClass, nullptr, owned}, // the newest window is on top
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindWindowA(c.className, c.title), c.found) << (c.title ? c.title : "(any title)");
    for (HWND w : {finished, other, hidden})
        DestroyWindow(w);
    EXPECT_FALSE(IsWindow(owned) || IsWindow(child));
    EXPECT_EQ(FindWindowA(nullptr, "Other"), nullptr);
}

TEST_F(Messages, WindowLongsHoldPointerWideValues) {
    HWND window = MakeWindow();
    const LONG_PTR wide = static_cast<LONG_PTR>(0x0123456789ABCDEFull);
    int local = 0;
    const LONG_PTR pointer = reinterpret_cast<LONG_PTR>(&local);
    SetLastError(kSentinel);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, wide), 0);
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, pointer), wide);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), pointer);
    EXPECT_EQ(SetWindowLongPtrA(window, sizeof(LONG_PTR), wide), 0); // the class's extra bytes
    EXPECT_EQ(GetWindowLongPtrA(window, sizeof(LONG_PTR)), wide);
    // Success leaves the last error alone, so that a previous value of 0 can be told from failure.
    EXPECT_EQ(GetLastError(), kSentinel);

    // Another procedure takes the messages; the old one is still there to be called.
    static WNDPROC previous = nullptr;
    static std::vector<UINT> seen;
    seen.clear();
    WNDPROC filter = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        seen.push_back(m);
        return m == kDouble ? 100 : CallWindowProcA(previous, h, m, w, l);
    };
    previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(filter)));
    EXPECT_EQ(previous, RecordingProc);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(filter));
    EXPECT_EQ(SendMessageA(window, kDouble, 4, 0), 100);
    EXPECT_EQ(SendMessageA(window, WM_NULL, 4, 0), 0);
    EXPECT_EQ(seen, (std::vector<UINT>{kDouble, WM_NULL}));
    std::vector<UINT> received = kCreated;
    received.push_back(WM_NULL);
    EXPECT_EQ(ReceivedBy(window), received);
    DestroyWindow(window);
}

// One thread's queue: posted messages in order and by filter, the quit after them, sends to its own
// windows made at once.
TEST_F(Messages, PostedMessagesComeInOrderAndTheQuitLast) {
    HWND window = MakeWindow();
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessageA(window, kPosted, 1, 0));
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), kPosted + 1, 2, 0));
    ASSERT_TRUE(PostMessageA(nullptr, kPosted + 2, 3, 0)); // no window: a thread message
    ASSERT_TRUE(PostMessageA(window, WM_USER + 9, 4, 0));
    // A send to a window of the same thread is a call; it overtakes what was posted.
    EXPECT_EQ(SendMessageA(window, kDouble, 21, 0), 42);

    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, kPosted);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 100, PM_REMOVE)); // by range
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 9));
    EXPECT_EQ(msg.hwnd, window);
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)); // thread messages only
    EXPECT_EQ(msg.message, kPosted + 1);
    EXPECT_EQ(msg.hwnd, nullptr);
    struct Expect {
        HWND hwnd;
        UINT message;
        WPARAM wParam;
        BOOL result;
    } rest[] = {{window, kPosted, 1, TRUE}, {nullptr, kPosted + 2, 3, TRUE}, {nullptr, WM_QUIT, 3, FALSE}};
    for (const auto& e : rest) {
        EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), e.result);
        EXPECT_EQ(msg.hwnd, e.hwnd);
        EXPECT_EQ(msg.message, e.message);
        EXPECT_EQ(msg.wParam, e.wParam);
        EXPECT_EQ(DispatchMessageA(&msg), 0);
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)); // the quit was taken
    std::vector<UINT> received = kCreated;
    received.insert(received.end(), {kDouble, kPosted});
    EXPECT_EQ(ReceivedBy(window), received);

    // A queue holds at most Windows' default quota of posted messages.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(PostMessageA(window, kPosted, 0, 0));
    SetLastError(kSentinel);
    const bool overQuota = veyra::test::WindowsOrWine(
        false, true, "PostMessageA takes more than the 10,000 messages Windows documents as a queue's limit");
    EXPECT_EQ(PostMessageA(window, kPosted, 0, 0) != FALSE, overQuota);
    EXPECT_EQ(GetLastError(), overQuota ? kSentinel : static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    // Destroying the window drops what was posted to it.
    DestroyWindow(window);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

struct Signal {
    HANDLE event;
    DWORD postTo; // a thread to post kPosted to, or 0 to set the event
};

DWORD WINAPI SignalFromThread(LPVOID parameter) {
    auto* s = static_cast<Signal*>(parameter);
    if (s->postTo)
        PostThreadMessageA(s->postTo, kPosted, 0, 0);
    else
        SetEvent(s->event);
    return 0;
}

TEST_F(Messages, MsgWaitWakesForAHandleNewInputOrTheTimeOut) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists from here on
    struct Case {
        const char* what;
        DWORD postTo;
        DWORD timeout;
        DWORD result;
    } cases[] = {
        {"a handle", 0, INFINITE, WAIT_OBJECT_0},
        {"a posted message", GetCurrentThreadId(), INFINITE, WAIT_OBJECT_0 + 1},
        {"nothing", 0x7FFFFFF0, 20, WAIT_TIMEOUT}, // posts to no thread
    };
    for (const auto& c : cases) {
        Signal signal{event, c.postTo};
        HANDLE helper = CreateThread(nullptr, 0, SignalFromThread, &signal, 0, nullptr);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, c.timeout, QS_ALLINPUT), c.result) << c.what;
        WaitForSingleObject(helper, INFINITE);
        CloseHandle(helper);
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // Only input that arrived since the queue was last looked at wakes the wait: what a look left
    // behind does not, so a caller drains the queue after each wake-up.
    struct Step {
        const char* what;
        int posts;
        bool peek;
        UINT peekFlags;
        DWORD result;
    } steps[] = {
        {"two posted", 2, false, 0, WAIT_OBJECT_0},
        {"one taken, one left", 0, true, PM_REMOVE, WAIT_TIMEOUT},
        {"the one left is there", 0, true, PM_NOREMOVE, WAIT_TIMEOUT},
        {"a new one", 1, false, 0, WAIT_OBJECT_0},
        // Windows documents the wait among the calls that look at the queue and make its input old.
        {"the wait itself looked", 0, false, 0,
         veyra::test::WindowsOrWine<DWORD>(WAIT_TIMEOUT, WAIT_OBJECT_0,
                                           "MsgWaitForMultipleObjects leaves the input it woke for new")},
        {"seen, not taken", 1, true, PM_NOREMOVE, WAIT_TIMEOUT},
        {"another", 1, false, 0, WAIT_OBJECT_0},
    };
    for (const auto& s : steps) {
        for (int i = 0; i < s.posts; ++i)
            PostThreadMessageA(GetCurrentThreadId(), kPosted, 0, 0);
        if (s.peek) {
            EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, s.peekFlags)) << s.what;
        }
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), s.result) << s.what;
    }
    int left = 0;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        ++left;
    EXPECT_EQ(left, 4);

    // A signalled handle comes before input; waiting for all wants both.
    SetEvent(event);
    PostThreadMessageA(GetCurrentThreadId(), kPosted, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }

    SetLastError(kSentinel);
    HANDLE many[MAXIMUM_WAIT_OBJECTS] = {};
    EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

// Sends to another thread's window, with the receiver waiting in each of the calls that take them.
class CrossThread : public Messages, public ::testing::WithParamInterface<Pump> {};

TEST_P(CrossThread, SendsAreTakenInOrderWhereverTheReceiverWaits) {
    Receiver receiver;
    receiver.pump = GetParam();
    receiver.Start();
    HWND target = receiver.window;
    for (WPARAM i = 1; i <= 3; ++i)
        EXPECT_EQ(SendMessageA(target, kDouble, i, 0), static_cast<LRESULT>(2 * i));
    ASSERT_TRUE(PostMessageA(target, kPosted, 0, 0));
    receiver.Stop();
    std::vector<UINT> received = kCreated;
    received.insert(received.end(), {kDouble, kDouble, kDouble, kPosted, WM_DESTROY, WM_NCDESTROY});
    EXPECT_EQ(ReceivedBy(target), received);
    SetLastError(kSentinel);
    EXPECT_EQ(SendMessageA(target, kDouble, 1, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// A thread waiting for the answer to its own send handles what is sent to it meanwhile: here the
// receiver, asked to relay, sends back to a window of the waiting sender.
TEST_P(CrossThread, ASenderWaitingForItsAnswerHandlesSendsToIt) {
    Receiver receiver;
    receiver.pump = GetParam();
    receiver.Start();
    HWND own = MakeWindow("Sender's own");
    {
        std::lock_guard lock(g_logMutex);
        g_log.clear();
    }
    EXPECT_EQ(SendMessageA(receiver.window, kRelay, 5, reinterpret_cast<LPARAM>(own)), 11);
    receiver.Stop();
    const std::vector<Received> order = {{receiver.window, kRelay},
                                         {own, kDouble},
                                         {receiver.window, WM_DESTROY},
                                         {receiver.window, WM_NCDESTROY}};
    {
        std::lock_guard lock(g_logMutex);
        EXPECT_EQ(g_log, order);
    }
    DestroyWindow(own);
}

INSTANTIATE_TEST_SUITE_P(Pumps, CrossThread,
                         ::testing::Values(Pump::GetMessage, Pump::PeekMessage, Pump::MsgWait),
                         [](const ::testing::TestParamInfo<Pump>& info) {
                             switch (info.param) {
                             case Pump::GetMessage:
                                 return std::string("GetMessage");
                             case Pump::PeekMessage:
                                 return std::string("PeekMessage");
                             default:
                                 return std::string("MsgWait");
                             }
                         });

// Sends that cannot be delivered fail with ERROR_INVALID_WINDOW_HANDLE and 0, whether the window went
// before the send came or while it waited to be taken.
TEST_F(Messages, SendsToAWindowThatIsGoneFail) {
    struct Case {
        const char* what;
        Receiver::Then then;
        std::vector<UINT> received;
    } cases[] = {
        {"window destroyed",
         Receiver::Then::DestroyThenPump,
         {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
        // A thread's end destroys its windows without messages: no one is left to handle them.
        {"thread ended", Receiver::Then::End, kCreated},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        Receiver receiver;
        receiver.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        receiver.then = c.then;
        receiver.Start();
        HWND target = receiver.window;
        // The send is made while the receiver takes nothing; it is queued before the window goes or
        // finds it gone, and fails alike.
        SendTask task{target, kDouble, 1, 0};
        HANDLE sender = CreateThread(nullptr, 0, SendFromThread, &task, 0, nullptr);
        Sleep(20); // most often the send is queued by now
        SetEvent(receiver.release);
        EXPECT_EQ(WaitForSingleObject(sender, INFINITE), WAIT_OBJECT_0) << c.what;
        CloseHandle(sender);
        EXPECT_EQ(task.result, 0) << c.what;
        // Windows documents no error for it; ours is that of a send to a window that is gone.
        EXPECT_EQ(task.error, veyra::test::WindowsOrWine<DWORD>(
                                  ERROR_INVALID_WINDOW_HANDLE, ERROR_ACCESS_DENIED,
                                  "a send waiting for a window that goes fails with ERROR_ACCESS_DENIED"))
            << c.what;
        if (c.then == Receiver::Then::End)
            receiver.Join();
        else
            receiver.Stop();
        CloseHandle(receiver.release);
        EXPECT_FALSE(IsWindow(target)) << c.what;
        EXPECT_EQ(ReceivedBy(target), c.received) << c.what;
        SetLastError(kSentinel);
        EXPECT_FALSE(PostMessageA(target, kPosted, 0, 0)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << c.what;
    }
    // A thread that ended takes no more thread messages either.
    Receiver gone;
    gone.release = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    gone.then = Receiver::Then::End;
    gone.Start();
    gone.Join();
    CloseHandle(gone.release);
    SetLastError(kSentinel);
    EXPECT_FALSE(PostThreadMessageA(gone.threadId, kPosted, 0, 0));
    EXPECT_EQ(GetLastError(),
              veyra::test::WindowsOrWine<DWORD>(ERROR_INVALID_THREAD_ID, ERROR_INVALID_PARAMETER, kWineThreadId));
}

// A wait for input that asks for sent messages wakes for one and leaves it in the queue, as Windows
// processes sent messages only in the calls that retrieve messages; a wait that does not ask for them
// sleeps through. The look at the queue that follows handles it.
TEST_F(Messages, AWaitForInputWakesForASendAndTheNextLookHandlesIt) {
    HWND window = MakeWindow();
    SendTask task{window, kDouble, 8, 0};
    HANDLE sender = CreateThread(nullptr, 0, SendFromThread, &task, 0, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &sender, FALSE, 50, QS_POSTMESSAGE),
              static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &sender, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(ReceivedBy(window), kCreated);
    EXPECT_EQ(WaitForSingleObject(sender, 20), static_cast<DWORD>(WAIT_TIMEOUT)); // still waiting
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)); // a send is handled, never returned
    EXPECT_EQ(WaitForSingleObject(sender, INFINITE), WAIT_OBJECT_0);
    CloseHandle(sender);
    EXPECT_EQ(task.result, 16);
    std::vector<UINT> received = kCreated;
    received.push_back(kDouble);
    EXPECT_EQ(ReceivedBy(window), received);
    DestroyWindow(window);
}

} // namespace
