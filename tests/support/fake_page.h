#pragma once

// A page's object model as the control's site check reads it: a browser with the page's address and
// its document, and objects whose properties are read by name. Each property holds a value, or fails
// the way a page object that refuses a read does. The windows of a page are made from a list of
// addresses: the first is the page's own top window, each next one the opener of the one before.

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <platform/com_object.h>

#include <map>
#include <string>
#include <vector>

namespace veyra::test {

// An object of the page: properties by name (found ignoring case), read with DISPATCH_PROPERTYGET.
class FakeObject final : public com::ComObject<com::NoModule, com::Implements<IDispatch, IID_IDispatch>> {
public:
    static FakeObject* Create(); // with a reference for the caller

    // The property answers a copy of the value; an object is held with a reference.
    void Set(const std::string& name, const VARIANT& value);
    void SetObject(const std::string& name, IDispatch* object);
    void SetText(const std::string& name, const std::string& text);
    // Invoke fails with the error.
    void SetFailure(const std::string& name, HRESULT error);

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    // Drops every property, so that objects referring to each other let go.
    void Clear();

private:
    FakeObject() = default;
    ~FakeObject() override;
    struct Property {
        std::string name;
        VARIANT value;
        HRESULT error;
    };
    Property& Slot(const std::string& name);

    std::vector<Property> m_properties;
};

// The browser: the page's address and its document; nothing else is answered.
class FakeBrowser;

// A whole page: the browser to hand the site, and its windows for a test to change.
class FakePage {
public:
    // Windows from the addresses: window 0 is the page's top window (its "top" is itself), window i+1 the
    // opener of window i; the last has no opener.
    FakePage(const std::string& pageAddress, const std::vector<std::string>& windowAddresses);
    ~FakePage();
    FakePage(const FakePage&) = delete;
    FakePage& operator=(const FakePage&) = delete;

    IWebBrowserApp* Browser() const;
    FakeObject* Window(size_t i) const { return m_windows[i]; }
    FakeObject* Document() const { return m_document; }

private:
    FakeBrowser* m_browser;
    FakeObject* m_document;
    std::vector<FakeObject*> m_windows;
    std::vector<FakeObject*> m_locations;
};

} // namespace veyra::test
