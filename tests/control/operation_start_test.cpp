// An operation that cannot start: its worker's window cannot be made, as when the host's window station
// refuses one.

#include <windows.h>
#include <objbase.h>
#include <oleidl.h>

#include <gtest/gtest.h>

#include <platform/com_apartment.h>
#include <platform/com_ptr.h>

#include "LXVyCtl.h"
#include "control_host.h"
#include "control_object.h"
#include "page_filter.h"
#include "server_module.h"
#include "worker_thread.h"
#include "test_machine.h"

namespace veyra::test {
namespace {

TEST(OperationStart, AFilterHandedToAWorkerThatCannotStartIsLetGoOnce) {
    TestMachine machine;
    const com::Apartment apartment;
    com::ComPtr<ILXVeyra> control;
    ASSERT_EQ(control::ControlObject::Create(nullptr, IID_ILXVeyra, control.put_void()), S_OK);
    {
        // A host program's site: the control may be scripted.
        com::ComPtr<IOleObject> ole;
        ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
        auto site = com::ComPtr<host::Site>::Adopt(host::Site::Create());
        ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    }
    // No class for the workers' windows while the page asks.
    const std::string windowClass = control::Server().EventWindowClass();
    ASSERT_FALSE(windowClass.empty());
    ASSERT_TRUE(UnregisterClassA(windowClass.c_str(), GetModuleHandleA(nullptr)));
    auto* filter = new Filter({Item("C:\\Apps\\tool.exe", "Tool")});
    for (int attempt = 0; attempt < 2; ++attempt) {
        LXVY_RESULT result = LXVY_NOERROR;
        ASSERT_EQ(control->AreProductsSupported(filter, &result), S_OK);
        EXPECT_EQ(result, LXVY_ERROR);
        // The page's own reference alone is left: the one the worker was handed went, and only once.
        EXPECT_EQ(filter->Refs(), 1u);
    }
    filter->Release();
    WNDCLASSA again = {};
    again.style = CS_GLOBALCLASS;
    again.lpfnWndProc = control::WorkerThread::WindowProcedure;
    again.hInstance = GetModuleHandleA(nullptr);
    again.lpszClassName = windowClass.c_str();
    EXPECT_TRUE(RegisterClassA(&again));
    com::ComPtr<IOleObject> ole;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    ole->SetClientSite(nullptr);
}

} // namespace
} // namespace veyra::test
