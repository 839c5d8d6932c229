#include "fake_page.h"

#include <new>

namespace veyra::test {

namespace {

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

bool SameNoCase(const std::string& a, LPCOLESTR b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char16_t x = static_cast<char16_t>(a[i]), y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

} // namespace

// ---- FakeObject ----

FakeObject* FakeObject::Create() {
    return new FakeObject;
}

FakeObject::~FakeObject() {
    Clear();
}

void FakeObject::Clear() {
    std::vector<Property> properties;
    properties.swap(m_properties);
    for (Property& p : properties)
        VariantClear(&p.value);
}

FakeObject::Property& FakeObject::Slot(const std::string& name) {
    for (Property& p : m_properties)
        if (p.name == name) {
            VariantClear(&p.value);
            p.error = S_OK;
            return p;
        }
    m_properties.push_back({name, {}, S_OK});
    VariantInit(&m_properties.back().value);
    return m_properties.back();
}

void FakeObject::Set(const std::string& name, const VARIANT& value) {
    VariantCopy(&Slot(name).value, &value);
}

void FakeObject::SetObject(const std::string& name, IDispatch* object) {
    VARIANT& v = Slot(name).value;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    if (object) object->AddRef();
}

void FakeObject::SetText(const std::string& name, const std::string& text) {
    VARIANT& v = Slot(name).value;
    std::u16string wide = Wide(text);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void FakeObject::SetFailure(const std::string& name, HRESULT error) {
    Slot(name).error = error;
}

HRESULT FakeObject::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT FakeObject::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return DISP_E_BADINDEX;
}

HRESULT FakeObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (count != 1) return E_INVALIDARG;
    for (size_t i = 0; i < m_properties.size(); ++i)
        if (SameNoCase(m_properties[i].name, names[0])) {
            ids[0] = static_cast<DISPID>(i + 1);
            return S_OK;
        }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT FakeObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                           UINT*) {
    if (id < 1 || static_cast<size_t>(id) > m_properties.size()) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    const Property& p = m_properties[static_cast<size_t>(id - 1)];
    if (FAILED(p.error)) return p.error;
    if (result) return VariantCopy(result, &p.value);
    return S_OK;
}

// ---- FakeBrowser ----

#define VEYRA_FAKE_NOT_IMPLEMENTED(signature)                                                                \
    HRESULT STDMETHODCALLTYPE signature override {                                                           \
        return E_NOTIMPL;                                                                                    \
    }

class FakeBrowser final
    : public com::ComObject<com::NoModule,
                            com::Implements<IWebBrowserApp, IID_IWebBrowserApp, IID_IWebBrowser>> {
public:
    FakeBrowser(const std::string& address, IDispatch* document)
        : m_address(Wide(address)), m_document(document) {
        m_document->AddRef();
    }

    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) override {
        *url = SysAllocStringLen(m_address.data(), static_cast<UINT>(m_address.size()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override {
        *document = m_document;
        m_document->AddRef();
        return S_OK;
    }

    VEYRA_FAKE_NOT_IMPLEMENTED(GetTypeInfoCount(UINT*))
    VEYRA_FAKE_NOT_IMPLEMENTED(GetTypeInfo(UINT, LCID, ITypeInfo**))
    VEYRA_FAKE_NOT_IMPLEMENTED(GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*))
    VEYRA_FAKE_NOT_IMPLEMENTED(Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*))
    VEYRA_FAKE_NOT_IMPLEMENTED(GoBack())
    VEYRA_FAKE_NOT_IMPLEMENTED(GoForward())
    VEYRA_FAKE_NOT_IMPLEMENTED(GoHome())
    VEYRA_FAKE_NOT_IMPLEMENTED(GoSearch())
    VEYRA_FAKE_NOT_IMPLEMENTED(Navigate(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*))
    VEYRA_FAKE_NOT_IMPLEMENTED(Refresh())
    VEYRA_FAKE_NOT_IMPLEMENTED(Refresh2(VARIANT*))
    VEYRA_FAKE_NOT_IMPLEMENTED(Stop())
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Application(IDispatch**))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Parent(IDispatch**))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Container(IDispatch**))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_TopLevelContainer(VARIANT_BOOL*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Type(BSTR*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Left(LONG*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_Left(LONG))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Top(LONG*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_Top(LONG))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Width(LONG*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_Width(LONG))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Height(LONG*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_Height(LONG))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_LocationName(BSTR*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Busy(VARIANT_BOOL*))
    VEYRA_FAKE_NOT_IMPLEMENTED(Quit())
    VEYRA_FAKE_NOT_IMPLEMENTED(ClientToWindow(int*, int*))
    VEYRA_FAKE_NOT_IMPLEMENTED(PutProperty(BSTR, VARIANT))
    VEYRA_FAKE_NOT_IMPLEMENTED(GetProperty(BSTR, VARIANT*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Name(BSTR*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_HWND(SHANDLE_PTR*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_FullName(BSTR*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Path(BSTR*))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_Visible(VARIANT_BOOL*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_Visible(VARIANT_BOOL))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_StatusBar(VARIANT_BOOL*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_StatusBar(VARIANT_BOOL))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_StatusText(BSTR*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_StatusText(BSTR))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_ToolBar(int*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_ToolBar(int))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_MenuBar(VARIANT_BOOL*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_MenuBar(VARIANT_BOOL))
    VEYRA_FAKE_NOT_IMPLEMENTED(get_FullScreen(VARIANT_BOOL*))
    VEYRA_FAKE_NOT_IMPLEMENTED(put_FullScreen(VARIANT_BOOL))

private:
    ~FakeBrowser() override { m_document->Release(); }
    std::u16string m_address;
    IDispatch* m_document;
};

#undef VEYRA_FAKE_NOT_IMPLEMENTED

// ---- FakePage ----

FakePage::FakePage(const std::string& pageAddress, const std::vector<std::string>& windowAddresses) {
    m_document = FakeObject::Create();
    m_browser = new FakeBrowser(pageAddress, m_document);
    for (const std::string& address : windowAddresses) {
        FakeObject* location = FakeObject::Create();
        location->SetText("href", address);
        FakeObject* window = FakeObject::Create();
        window->SetObject("location", location);
        window->SetObject("top", window);
        m_windows.push_back(window);
        m_locations.push_back(location);
    }
    for (size_t i = 0; i < m_windows.size(); ++i) {
        if (i + 1 < m_windows.size())
            m_windows[i]->SetObject("opener", m_windows[i + 1]);
        else
            m_windows[i]->Set("opener", VARIANT{}); // read, and no object
    }
    if (!m_windows.empty()) m_document->SetObject("script", m_windows[0]);
}

FakePage::~FakePage() {
    // Windows refer to themselves and to each other: cut the links before letting go.
    for (FakeObject* window : m_windows) {
        window->Clear();
        window->Release();
    }
    for (FakeObject* location : m_locations)
        location->Release();
    m_document->Clear();
    m_document->Release();
    m_browser->Release();
}

IWebBrowserApp* FakePage::Browser() const {
    return m_browser;
}

} // namespace veyra::test
