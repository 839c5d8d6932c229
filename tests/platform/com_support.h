#pragma once

// What the COM, Automation and library tests share: owners of BSTRs, VARIANTs and interfaces, text
// conversions, and the test server placed on a test machine's drive and in its registry.

#include <windows.h>
#include <oleauto.h>

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "conformance.h"
#include "test_machine.h"

namespace veyra::test {

inline constexpr DWORD kSentinel = 0xDEADBEEF;

inline std::u16string W(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

inline std::string A(std::u16string_view wide) {
    std::string out;
    for (char16_t c : wide)
        out += static_cast<char>(c);
    return out;
}

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view ascii) : m_value(SysAllocString(Wide(W(ascii).c_str()))) {}
    ~Bstr() { SysFreeString(m_value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_value; }
    BSTR* put() {
        SysFreeString(m_value);
        m_value = nullptr;
        return &m_value;
    }
    std::string Text() const {
        return A(std::u16string_view(m_value ? Units(m_value) : u"", SysStringLen(m_value)));
    }

private:
    BSTR m_value = nullptr;
};

struct Variant : VARIANT {
    Variant() { vt = VT_EMPTY; }
    ~Variant() { VariantClear(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    static void I4(VARIANT& v, LONG value) {
        v.vt = VT_I4;
        v.lVal = value;
    }
    static void Str(VARIANT& v, std::string_view ascii) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(Wide(W(ascii).c_str()));
    }
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T** put() {
        Reset();
        return &m_p;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// Puts a built shared library on the machine's drive C: under a Windows path, as a link to it, the way
// an installer would have copied it there.
inline void PlaceLibrary(const TestMachine& machine, const std::string& windowsPath,
                         const std::string& hostFile) {
    std::filesystem::path target = machine.HostPath(windowsPath);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(hostFile, target);
}

inline void SetClassesValue(const std::string& key, const char* name, const std::string& value) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

inline std::string GuidString(REFGUID guid) {
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return A(Units(text));
}

// Registers a class as an in-process server at a Windows path.
inline void RegisterInprocServer(REFCLSID clsid, const std::string& windowsPath) {
    SetClassesValue("CLSID\\" + GuidString(clsid) + "\\InprocServer32", nullptr, windowsPath);
}

} // namespace veyra::test
