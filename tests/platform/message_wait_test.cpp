// The one message-dispatching wait: every message waiting at a wake-up is dispatched, and each of its
// ends comes when it should.

#include <windows.h>

#include <platform/message_wait.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "test_machine.h"

namespace {

using veyra::platform::MessageWaitOptions;
using veyra::platform::WaitDispatchingMessages;
using veyra::platform::WaitEnd;

HANDLE g_done = nullptr;
int g_handled = 0;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return DefWindowProcA(window, message, wParam, lParam);
    if (++g_handled == static_cast<int>(wParam)) SetEvent(g_done);
    return 0;
}

class MessageWait : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = CountingProc;
        windowClass.lpszClassName = "VeyraWaitTest";
        ASSERT_NE(RegisterClassA(&windowClass), 0);
        m_window = CreateWindowExA(0, "VeyraWaitTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        g_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_handled = 0;
    }
    void TearDown() override {
        CloseHandle(g_done);
        DestroyWindow(m_window);
        UnregisterClassA("VeyraWaitTest", nullptr);
    }

    veyra::test::TestMachine m_machine;
    HWND m_window = nullptr;
};

TEST_F(MessageWait, EveryMessageWaitingAtAWakeUpIsDispatched) {
    // Two messages queued before the wait: the second ends it. A wait that took one message per wake-up
    // would sleep on with the second one queued; the watchdog then ends it and the test fails.
    PostMessageA(m_window, WM_APP, 2, 0);
    PostMessageA(m_window, WM_APP, 2, 0);
    std::atomic<bool> watchdogFired{false};
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread watchdog([&] {
        if (WaitForSingleObject(stop, 5000) == WAIT_TIMEOUT) {
            watchdogFired = true;
            SetEvent(g_done);
        }
    });
    const auto result = WaitDispatchingMessages(&g_done, 1);
    SetEvent(stop);
    watchdog.join();
    EXPECT_EQ(result.end, WaitEnd::Signalled);
    EXPECT_EQ(result.index, 0u);
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(g_handled, 2);
    CloseHandle(stop);
}

TEST_F(MessageWait, AQuitStaysForTheThreadsOwnLoopAndEndsTheWaitOnlyWhenAsked) {
    PostQuitMessage(3);
    PostMessageA(m_window, WM_APP, 1, 0);
    EXPECT_EQ(WaitDispatchingMessages(&g_done, 1).end, WaitEnd::Signalled);
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 3u);

    ResetEvent(g_done);
    PostQuitMessage(4);
    MessageWaitOptions options;
    options.endOnQuit = true;
    EXPECT_EQ(WaitDispatchingMessages(&g_done, 1, options).end, WaitEnd::Quit);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 4u);
}

TEST_F(MessageWait, DoneThreadMessagesAndTimeout) {
    // A condition the dispatched messages bring about ends the wait without an object to wait on.
    PostMessageA(m_window, WM_APP, 1, 0);
    MessageWaitOptions done;
    done.done = [] { return g_handled == 1; };
    EXPECT_EQ(WaitDispatchingMessages(nullptr, 0, done).end, WaitEnd::Done);

    // A message without a window goes to the caller, not to any window procedure.
    UINT taken = 0;
    MessageWaitOptions thread;
    thread.threadMessage = [&](const MSG& m) { taken = m.message; };
    thread.done = [&] { return taken != 0; };
    PostThreadMessageA(GetCurrentThreadId(), WM_APP + 7, 0, 0);
    EXPECT_EQ(WaitDispatchingMessages(nullptr, 0, thread).end, WaitEnd::Done);
    EXPECT_EQ(taken, static_cast<UINT>(WM_APP + 7));

    ResetEvent(g_done); // the first message set it
    MessageWaitOptions brief;
    brief.timeoutMs = 20;
    EXPECT_EQ(WaitDispatchingMessages(&g_done, 1, brief).end, WaitEnd::TimedOut);
}

} // namespace
