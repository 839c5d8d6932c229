#include "control_host.h"

#include <cstring>
#include <new>

#include <platform/message_wait.h>

namespace veyra::host {

namespace {

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    }
    return out;
}

// The container's moniker: only its display name, the page's address, has meaning.
class PageMoniker final
    : public com::ComObject<com::NoModule,
                            com::Implements<IMoniker, IID_IMoniker, IID_IPersistStream, IID_IPersist>> {
public:
    explicit PageMoniker(const std::u16string& address) : m_address(address) {}
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Hash(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        size_t bytes = (m_address.size() + 1) * sizeof(OLECHAR);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*name) return E_OUTOFMEMORY;
        std::memcpy(*name, m_address.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

private:
    std::u16string m_address;
};

} // namespace

// ---- Value ----

Value Value::Long(LONG value) {
    Value v;
    v.m_v.vt = VT_I4;
    v.m_v.lVal = value;
    return v;
}

Value Value::Short(SHORT value) {
    Value v;
    v.m_v.vt = VT_I2;
    v.m_v.iVal = value;
    return v;
}

Value Value::Bool(bool value) {
    Value v;
    v.m_v.vt = VT_BOOL;
    v.m_v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Value Value::Text(const std::string& utf8) {
    return Text16(Utf16(utf8));
}

Value Value::Text16(const std::u16string& text) {
    Value v;
    v.m_v.vt = VT_BSTR;
    v.m_v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return v;
}

Value Value::Object(IDispatch* object) {
    Value v;
    v.m_v.vt = VT_DISPATCH;
    v.m_v.pdispVal = object;
    if (object) object->AddRef();
    return v;
}

std::string Value::AsText() const {
    if (m_v.vt != VT_BSTR || !m_v.bstrVal) return {};
    int length = static_cast<int>(SysStringLen(m_v.bstrVal));
    int n = WideCharToMultiByte(CP_UTF8, 0, m_v.bstrVal, length, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, m_v.bstrVal, length, out.data(), n, nullptr, nullptr);
    return out;
}

// ---- Site ----

Site* Site::Create(IWebBrowserApp* browser, const std::string& pageAddress) {
    return new (std::nothrow) Site(browser, pageAddress);
}

Site::Site(IWebBrowserApp* browser, const std::string& pageAddress)
    : m_browser(com::ComPtr<IWebBrowserApp>::Hold(browser)), m_pageAddress(Utf16(pageAddress)) {}

HRESULT Site::SaveObject() {
    return E_NOTIMPL;
}

HRESULT Site::GetMoniker(DWORD, DWORD which, IMoniker** ppmk) {
    if (!ppmk) return E_POINTER;
    *ppmk = nullptr;
    if (!m_browser || which != OLEWHICHMK_CONTAINER) return E_NOTIMPL;
    *ppmk = new (std::nothrow) PageMoniker(m_pageAddress);
    return *ppmk ? S_OK : E_OUTOFMEMORY;
}

HRESULT Site::GetContainer(IOleContainer** ppContainer) {
    if (ppContainer) *ppContainer = nullptr;
    return E_NOINTERFACE;
}

HRESULT Site::ShowObject() {
    return S_OK;
}

HRESULT Site::OnShowWindow(BOOL) {
    return S_OK;
}

HRESULT Site::RequestNewObjectLayout() {
    return E_NOTIMPL;
}

HRESULT Site::QueryService(REFGUID service, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_browser || service != SID_SWebBrowserApp) return E_NOINTERFACE;
    return m_browser->QueryInterface(riid, ppv);
}

// ---- EventSink ----

EventSink* EventSink::Create(REFIID events) {
    return new (std::nothrow) EventSink(events);
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    try {
        Event event{id, {}};
        if (params)
            for (UINT i = params->cArgs; i > 0; --i)
                event.args.emplace_back(params->rgvarg[i - 1]);
        std::function<void(const Event&)> handler;
        {
            platform::MutexLock lock(m_lock);
            m_received.push_back(event);
            handler = m_handler;
        }
        // Outside the lock: the handler may call the control, which may fire again.
        if (handler) handler(event);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

std::vector<Event> EventSink::Events() const {
    platform::MutexLock lock(m_lock);
    return m_received;
}

bool EventSink::Received(DISPID id) const {
    platform::MutexLock lock(m_lock);
    for (const Event& e : m_received)
        if (e.id == id) return true;
    return false;
}

void EventSink::SetHandler(std::function<void(const Event&)> handler) {
    platform::MutexLock lock(m_lock);
    m_handler = std::move(handler);
}

void EventSink::Clear() {
    platform::MutexLock lock(m_lock);
    m_received.clear();
}

bool PumpUntil(const EventSink& sink, DISPID id, DWORD timeoutMs) {
    // The control's operations send their notifications to windows of this thread, whose procedures
    // raise the events: dispatching is what makes them come.
    platform::MessageWaitOptions options;
    options.timeoutMs = timeoutMs;
    options.endOnQuit = true;
    options.done = [&] { return sink.Received(id); };
    return platform::WaitDispatchingMessages(nullptr, 0, options).end == platform::WaitEnd::Done ||
           sink.Received(id);
}

// ---- calls by name ----

HRESULT CallByName(IDispatch* object, const std::string& name, WORD flags, std::initializer_list<Value> args,
                   Value* result, UINT* argError) {
    if (!object) return E_POINTER;
    std::u16string wide = Utf16(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr))
        return hr;
    std::vector<VARIANTARG> reversed;
    reversed.reserve(args.size());
    for (auto it = args.end(); it != args.begin();) {
        --it;
        reversed.push_back(it->get()); // a shallow view: args keep ownership
    }
    DISPID putId = DISPID_PROPERTYPUT;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS params = {reversed.data(), put ? &putId : nullptr, static_cast<UINT>(reversed.size()),
                         put ? 1u : 0u};
    Value ignored;
    UINT argErr = 0;
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                          result ? result->put() : ignored.put(), nullptr, argError ? argError : &argErr);
}

HRESULT GetByName(IDispatch* object, const std::string& name, Value* result) {
    return CallByName(object, name, DISPATCH_PROPERTYGET, {}, result);
}

HRESULT PutByName(IDispatch* object, const std::string& name, const Value& value) {
    return CallByName(object, name, DISPATCH_PROPERTYPUT, {value});
}

// ---- ControlHost ----

HRESULT ControlHost::Open(const std::string& progIdOrClsid, Site* site, EventSink* sink, REFIID events) {
    Close();
    std::u16string text = Utf16(progIdOrClsid);
    CLSID clsid;
    HRESULT hr = text.starts_with(u"{") ? CLSIDFromString(text.c_str(), &clsid)
                                        : CLSIDFromProgID(text.c_str(), &clsid);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&m_control));
    if (FAILED(hr)) return hr;
    if (site) {
        IOleObject* ole = nullptr;
        hr = m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
        if (FAILED(hr)) return hr;
        hr = ole->SetClientSite(site);
        ole->Release();
        if (FAILED(hr)) return hr;
        m_sited = true;
    }
    if (sink) {
        IConnectionPointContainer* container = nullptr;
        hr = m_control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        if (FAILED(hr)) return hr;
        hr = container->FindConnectionPoint(events, &m_point);
        container->Release();
        if (FAILED(hr)) return hr;
        hr = m_point->Advise(static_cast<IDispatch*>(sink), &m_cookie);
        if (FAILED(hr)) {
            m_point->Release();
            m_point = nullptr;
            return hr;
        }
    }
    return S_OK;
}

void ControlHost::Close() {
    if (m_point) {
        m_point->Unadvise(m_cookie);
        m_point->Release();
        m_point = nullptr;
    }
    if (m_control && m_sited) {
        IOleObject* ole = nullptr;
        if (SUCCEEDED(m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
            ole->SetClientSite(nullptr);
            ole->Release();
        }
    }
    m_sited = false;
    if (m_control) m_control->Release();
    m_control = nullptr;
}

} // namespace veyra::host
