#pragma once

// The control as a host meets it: the built library placed on the test machine's drive, registered by
// its own DllRegisterServer, and created through the registry.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <platform/com_ptr.h>

#include "LXVyCtl.h"
#include "control_host.h"
#include "scan_engine.h"
#include "test_machine.h"

namespace veyra::test {

inline constexpr char kControlPath[] = "C:\\Program Files\\Veyra\\LXVyCtl.dll";
inline constexpr char kProgId[] = "Ulmat.PCO.VY.Veyra";

using com::ComPtr;

// An export of the placed library, as regsvr32 finds it.
template <class F>
F* ControlExport(HMODULE module, const char* name) {
    return reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlaceControl(kControlPath);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(RunExport(kControlPath, "DllRegisterServer"), S_OK);
    }
    void TearDown() override {
        // The image of a test's walk stays the process's until a next walk: the next test starts without.
        ScanSetProcessEngine(nullptr);
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    void PlaceControl(const std::string& windowsPath) {
        std::filesystem::path target = machine.HostPath(windowsPath);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::create_symlink(VEYRA_CONTROL_LIBRARY, target);
    }

    static HRESULT RunExport(const char* path, const char* name) {
        HMODULE module = LoadLibraryA(path);
        if (!module) return HRESULT_FROM_WIN32(GetLastError());
        auto* run = ControlExport<HRESULT()>(module, name);
        HRESULT hr = run ? run() : E_FAIL;
        FreeLibrary(module);
        return hr;
    }

    // A control sited by a host program (no browser): the site check lets it be scripted.
    void CreateSited(ComPtr<ILXVeyra>& control, veyra::host::Site* site = nullptr) {
        ASSERT_EQ(
            CoCreateInstance(CLSID_LXVeyra, nullptr, CLSCTX_INPROC_SERVER, IID_ILXVeyra, control.put_void()),
            S_OK);
        ComPtr<IOleObject> ole;
        ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
        ComPtr<veyra::host::Site> own;
        if (!site) {
            own.Reset(veyra::host::Site::Create());
            site = own.get();
        }
        ASSERT_EQ(ole->SetClientSite(site), S_OK);
    }

    TestMachine machine;
};

} // namespace veyra::test
