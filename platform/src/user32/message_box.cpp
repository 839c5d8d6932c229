// Message boxes: no one sees a window here, so the text goes to the host's handler or to standard
// error, and the box answers as if its first button were pressed.

#include <cstdio>
#include <mutex>
#include <utility>

#include <windows.h>

#include "platform/machine.h"
#include "platform/mutex.h"

namespace veyra::platform {
namespace {

Mutex g_handlerMutex;
MessageBoxHandler g_messageBox GUARDED_BY(g_handlerMutex);

} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    veyra::platform::MutexLock lock(g_handlerMutex);
    g_messageBox = std::move(handler);
}

} // namespace veyra::platform

using namespace veyra::platform;

extern "C" {

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxHandler handler;
    {
        veyra::platform::MutexLock lock(g_handlerMutex);
        handler = g_messageBox;
    }
    if (handler) return handler(owner, text ? text : "", caption ? caption : "Error", type);
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
    return IDOK;
}

} // extern "C"
