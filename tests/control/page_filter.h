#pragma once

// The filter a page hands AreProductsSupported, made as the page's side makes it, with exact vtables: the
// control reaches its items through the interface's methods, not through IDispatch.

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <string>
#include <vector>

#include "control_host.h"

namespace veyra::test {

inline constexpr IID kFilterIid = {
    0xA93E5F07, 0x6D2B, 0x4C1E, {0x8B, 0x74, 0xE0, 0xF2, 0x16, 0x3C, 0x9A, 0x85}};

// Which of an item's values cannot be read.
enum class Fails { None, Name, All };

struct FilterItem final : public IUnknown {
    std::string location, name;
    Fails fails = Fails::None;
    std::atomic<ULONG> refs{1};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown) return *ppv = nullptr, E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs;
        if (!left) delete this;
        return left;
    }
    // The first method after IUnknown's: a named value.
    virtual HRESULT STDMETHODCALLTYPE GetValue(BSTR key, VARIANT* value) {
        VariantInit(value);
        const std::u16string wanted(reinterpret_cast<const char16_t*>(key));
        if (fails == Fails::All || (fails == Fails::Name && wanted == u"Name")) return E_FAIL;
        const std::string& text = wanted == u"Location" ? location : name;
        host::Value copy = host::Value::Text(text);
        return VariantCopy(value, &copy.get());
    }
};

class Filter final : public IDispatch {
public:
    explicit Filter(std::vector<FilterItem*> items) : m_items(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // The page's object is scriptable; the filter's own interface follows IUnknown's methods.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kFilterIid) {
            *ppv = riid == kFilterIid ? static_cast<void*>(&m_filter) : static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG Refs() const { return m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_refs;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

private:
    struct Items final : public IUnknown {
        explicit Items(Filter* o) : owner(o) {}
        Filter* owner;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return owner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
        virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) {
            *count = static_cast<LONG>(owner->m_items.size());
            return S_OK;
        }
        virtual HRESULT STDMETHODCALLTYPE GetItem(VARIANT index, IUnknown** item) {
            if (V_VT(&index) != VT_I4 || V_I4(&index) < 0 ||
                V_I4(&index) >= static_cast<LONG>(owner->m_items.size()))
                return E_INVALIDARG;
            *item = owner->m_items[V_I4(&index)];
            (*item)->AddRef();
            return S_OK;
        }
    };
    ~Filter() {
        for (FilterItem* item : m_items)
            item->Release();
    }
    std::atomic<ULONG> m_refs{1};
    std::vector<FilterItem*> m_items;
    Items m_filter{this};
};

inline FilterItem* Item(const std::string& location, const std::string& name, Fails fails = Fails::None) {
    auto* item = new FilterItem;
    item->location = location;
    item->name = name;
    item->fails = fails;
    return item;
}

} // namespace veyra::test
