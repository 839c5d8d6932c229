#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_fixture.h"

namespace {

using veyra::com::ComPtr;
using veyra::test::ControlExport;
using veyra::test::kControlPath;

const char kClassKey[] = "CLSID\\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}";

// A key of HKEY_CLASSES_ROOT and everything below it, as text: one "[path]" line per key, then its
// values, subkeys in name order; empty when the key is missing.
std::string Dump(HKEY parent, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::string out = "[" + path + "]\n";
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof name;
        BYTE data[1024];
        DWORD dataLength = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS)
            break;
        std::string text(reinterpret_cast<char*>(data), dataLength ? dataLength - 1 : 0);
        out += (nameLength ? "\"" + std::string(name, nameLength) + "\"" : std::string("@")) + "=\"" + text +
               "\"\n";
    }
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(name, length);
    }
    RegCloseKey(key);
    std::sort(children.begin(), children.end());
    for (const std::string& child : children)
        out += Dump(parent, path + "\\" + child);
    return out;
}

std::string ClassEntries() {
    return Dump(HKEY_CLASSES_ROOT, "Ulmat.PCO.VY.Veyra.1") + Dump(HKEY_CLASSES_ROOT, "Ulmat.PCO.VY.Veyra") +
           Dump(HKEY_CLASSES_ROOT, kClassKey);
}

std::string ExpectedEntries(const std::string& modulePath) {
    return R"([Ulmat.PCO.VY.Veyra.1]
@="Ulmat PC Ostara Veyra Class"
[Ulmat.PCO.VY.Veyra.1\CLSID]
@="{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}"
[Ulmat.PCO.VY.Veyra]
@="Ulmat PC Ostara Veyra Class"
[Ulmat.PCO.VY.Veyra\CLSID]
@="{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}"
[Ulmat.PCO.VY.Veyra\CurVer]
@="Ulmat.PCO.VY.Veyra.1"
[CLSID\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}]
@="Ulmat PC Ostara Veyra Class"
[CLSID\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}\Control]
[CLSID\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}\InprocServer32]
@=")" + modulePath +
           R"("
"ThreadingModel"="Apartment"
[CLSID\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}\ProgID]
@="Ulmat.PCO.VY.Veyra.1"
[CLSID\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}\Programmable]
[CLSID\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}\TypeLib]
@="{2D6B8E1A-7C39-4A05-9E61-B3F7D08254C1}"
[CLSID\{2D6B8E19-7C39-4A05-9E61-B3F7D08254C1}\VersionIndependentProgID]
@="Ulmat.PCO.VY.Veyra"
)";
}

void SetKey(const std::string& path, const char* value = nullptr) {
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (value)
        RegSetValueExA(key, "Stale", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(key);
}

using Registration = veyra::test::ControlTest;

TEST_F(Registration, WritesTheClassAndItsTypeLibrary) {
    EXPECT_EQ(ClassEntries(), ExpectedEntries(kControlPath));
    EXPECT_EQ(Dump(HKEY_CLASSES_ROOT, "TypeLib\\{2D6B8E1A-7C39-4A05-9E61-B3F7D08254C1}\\1.0\\0\\win32"),
              std::string("[TypeLib\\{2D6B8E1A-7C39-4A05-9E61-B3F7D08254C1}\\1.0\\0\\win32]\n@=\"") +
                  kControlPath + "\"\n");
    EXPECT_NE(Dump(HKEY_CLASSES_ROOT, "Interface\\{2D6B8E1B-7C39-4A05-9E61-B3F7D08254C1}"), "");
}

TEST_F(Registration, RegisteringAgainReplacesTheClassKeyWhole) {
    SetKey(std::string(kClassKey) + "\\Stale");
    SetKey(std::string(kClassKey) + "\\Programmable", "left over");
    ASSERT_EQ(RunExport(kControlPath, "DllRegisterServer"), S_OK);
    EXPECT_EQ(ClassEntries(), ExpectedEntries(kControlPath));
}

TEST_F(Registration, AQuoteInThePathIsKept) {
    const char kQuoted[] = "C:\\Program Files\\O'Neil's\\LXVyCtl.dll";
    PlaceControl(kQuoted);
    ASSERT_EQ(RunExport(kQuoted, "DllRegisterServer"), S_OK);
    EXPECT_EQ(ClassEntries(), ExpectedEntries(kQuoted));
}

TEST_F(Registration, UnregisteringRemovesOnlyItsOwnKeys) {
    const std::string other = "CLSID\\{11111111-2222-3333-4444-555555555555}";
    SetKey(other + "\\InprocServer32");
    ASSERT_EQ(RunExport(kControlPath, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(ClassEntries(), "");
    EXPECT_EQ(Dump(HKEY_CLASSES_ROOT, "TypeLib\\{2D6B8E1A-7C39-4A05-9E61-B3F7D08254C1}"), "");
    EXPECT_NE(Dump(HKEY_CLASSES_ROOT, other), "");
    EXPECT_NE(Dump(HKEY_CLASSES_ROOT, "CLSID"), "");
}

// An outer object that counts the references the inner one passes on to it.
struct Outer final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
};

TEST_F(Registration, TheClassFactoryAndTheLockCount) {
    HMODULE module = LoadLibraryA(kControlPath);
    ASSERT_NE(module, nullptr);
    auto* getClassObject = ControlExport<HRESULT(REFCLSID, REFIID, LPVOID*)>(module, "DllGetClassObject");
    auto* canUnloadNow = ControlExport<HRESULT()>(module, "DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);

    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(CLSID_LXVeyra, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(getClassObject(IID_ILXVeyra, IID_IClassFactory, factory.put_void()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory.get(), nullptr);
    ASSERT_EQ(getClassObject(CLSID_LXVeyra, IID_IClassFactory, factory.put_void()), S_OK);
    ComPtr<IClassFactory> again;
    ASSERT_EQ(getClassObject(CLSID_LXVeyra, IID_IUnknown, again.put_void()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(again.get()), static_cast<IUnknown*>(factory.get())); // made once
    EXPECT_EQ(canUnloadNow(), S_OK);

    Outer outer;
    ComPtr<IUnknown> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ILXVeyra, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ILXVeyra, object.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, object.put_void()), E_NOINTERFACE);
    EXPECT_EQ(canUnloadNow(), S_OK); // the failed ones are gone
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, object.put_void()), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    {
        // Aggregated, the object's interfaces count on the outer object.
        ComPtr<ILXVeyra> control;
        ASSERT_EQ(object->QueryInterface(IID_ILXVeyra, control.put_void()), S_OK);
        EXPECT_EQ(outer.refs, 2u);
    }
    EXPECT_EQ(outer.refs, 1u);
    object.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK);
    factory.Reset();
    again.Reset();
    FreeLibrary(module);
}

TEST_F(Registration, AHostCreatesTheControlByProgIdAndScriptsItByName) {
    ComPtr<veyra::host::Site> site;
    site.Reset(veyra::host::Site::Create());
    veyra::host::ControlHost host;
    ASSERT_EQ(host.Open(veyra::test::kProgId, site.get(), nullptr, DIID__ILXVeyraEvents), S_OK);
    veyra::host::Value language;
    ASSERT_EQ(veyra::host::GetByName(host.Control(), "language", &language), S_OK);
    EXPECT_EQ(language.AsText(), "0409");
    ASSERT_EQ(
        veyra::host::PutByName(host.Control(), "ServerURL", veyra::host::Value::Text("http://u.example/")),
        S_OK);
    veyra::host::Value url;
    ASSERT_EQ(veyra::host::GetByName(host.Control(), "ServerURL", &url), S_OK);
    EXPECT_EQ(url.AsText(), "http://u.example/");
}

} // namespace
