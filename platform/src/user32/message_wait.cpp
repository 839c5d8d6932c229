// The one message-dispatching wait.

#include "platform/message_wait.h"

#include <windows.h>

namespace veyra::platform {

WaitResult WaitDispatchingMessages(const HANDLE* objects, DWORD count, const MessageWaitOptions& options) {
    const DWORD start = GetTickCount();
    bool quit = false;
    int quitCode = 0;
    WaitResult result{WaitEnd::Failed};
    for (;;) {
        if (options.done && options.done()) {
            result = {WaitEnd::Done};
            break;
        }
        DWORD left = INFINITE;
        if (options.timeoutMs != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            left = spent >= options.timeoutMs ? 0 : options.timeoutMs - spent;
        }
        const DWORD wake = MsgWaitForMultipleObjects(count, objects, FALSE, left, QS_ALLINPUT);
        if (wake < WAIT_OBJECT_0 + count) {
            result = {WaitEnd::Signalled, static_cast<DWORD>(wake - WAIT_OBJECT_0)};
            break;
        }
        if (wake == WAIT_TIMEOUT) {
            result = {WaitEnd::TimedOut};
            break;
        }
        if (wake != WAIT_OBJECT_0 + count) break; // failed
        MSG message;
        bool endNow = false;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(message.wParam);
                if (options.endOnQuit) {
                    endNow = true;
                    break;
                }
                continue;
            }
            if (!message.hwnd && options.threadMessage) {
                options.threadMessage(message);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (endNow) {
            result = {WaitEnd::Quit};
            break;
        }
    }
    // The thread's own loop must still see it.
    if (quit) PostQuitMessage(quitCode);
    return result;
}

} // namespace veyra::platform
