// A container for the control, as a page's browser is one: a site with or without a browser, a sink
// that records the events it is given, calls by name through IDispatch as script makes them, and a
// wait until an event arrives. The command line and the tests host the control through it.

#pragma once

#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <oleidl.h>
#include <platform/com_object.h>
#include <platform/com_ptr.h>
#include <platform/mutex.h>
#include <servprov.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace veyra::host {

// A VARIANT that owns what it holds.
class Value {
public:
    Value() { VariantInit(&m_v); }
    explicit Value(const VARIANT& v) : Value() { VariantCopy(&m_v, &v); }
    Value(const Value& other) : Value() { VariantCopy(&m_v, &other.m_v); }
    Value& operator=(const Value& other) {
        if (this != &other) VariantCopy(&m_v, &other.m_v);
        return *this;
    }
    ~Value() { VariantClear(&m_v); }

    static Value Long(LONG value);
    static Value Short(SHORT value);
    static Value Bool(bool value);
    static Value Text(const std::string& utf8);
    static Value Text16(const std::u16string& text);
    static Value Object(IDispatch* object); // takes a reference of its own

    VARIANT& get() { return m_v; }
    const VARIANT& get() const { return m_v; }
    VARIANT* put() {
        VariantClear(&m_v);
        return &m_v;
    }
    VARTYPE vt() const { return m_v.vt; }
    // The text of a VT_BSTR as UTF-8; empty for any other value.
    std::string AsText() const;

private:
    VARIANT m_v;
};

// The container's site for the control. Without a browser it stands for a host program, which the
// control trusts; with one, for a page: the browser answers the page's address and objects, and the
// container's moniker the address given here.
class Site final : public com::ComObject<com::NoModule, com::Implements<IOleClientSite, IID_IOleClientSite>,
                                         com::Implements<IServiceProvider, IID_IServiceProvider>> {
public:
    // With a reference for the caller. The browser, when given, is held with a reference.
    static Site* Create(IWebBrowserApp* browser = nullptr, const std::string& pageAddress = {});

    HRESULT STDMETHODCALLTYPE SaveObject() override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override;
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL fShow) override;
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;

    HRESULT STDMETHODCALLTYPE QueryService(REFGUID guidService, REFIID riid, void** ppv) override;

private:
    Site(IWebBrowserApp* browser, const std::string& pageAddress);

    const com::ComPtr<IWebBrowserApp> m_browser;
    std::u16string m_pageAddress;
};

// One event as the sink received it: its DISPID and its arguments in the order they are declared.
struct Event {
    DISPID id;
    std::vector<Value> args;
};

// Takes the events of one outgoing interface and keeps them in the order they came.
class EventSink final : public com::ComObject<com::NoModule, com::Implements<IDispatch, IID_IDispatch>> {
public:
    // With a reference for the caller; answers QueryInterface for the events' interface and IDispatch.
    static EventSink* Create(REFIID events);

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    std::vector<Event> Events() const;
    bool Received(DISPID id) const;
    void Clear();
    // What a page's script does when an event comes: called inside the event, once it is recorded, on
    // the thread the event comes on. Null: nothing.
    void SetHandler(std::function<void(const Event&)> handler);

private:
    explicit EventSink(REFIID events) : m_events(events) {}
    IUnknown* QueryExtra(REFIID riid) override {
        return riid == m_events ? static_cast<IDispatch*>(this) : nullptr;
    }

    const IID m_events;
    mutable platform::Mutex m_lock;
    std::vector<Event> m_received GUARDED_BY(m_lock);
    std::function<void(const Event&)> m_handler GUARDED_BY(m_lock);
};

// Lets the page's thread run until the sink has received the event, or the time is up. True when the
// event came.
bool PumpUntil(const EventSink& sink, DISPID id, DWORD timeoutMs);

// Script's calls: the member found by name (GetIDsOfNames), then Invoke with the arguments in the order
// they are declared. A put passes its value as the named argument DISPID_PROPERTYPUT.
HRESULT CallByName(IDispatch* object, const std::string& name, WORD flags, std::initializer_list<Value> args,
                   Value* result = nullptr, UINT* argError = nullptr);
HRESULT GetByName(IDispatch* object, const std::string& name, Value* result);
HRESULT PutByName(IDispatch* object, const std::string& name, const Value& value);

// The control placed in a container: created through the registry by ProgID or CLSID text, given the
// site, and connected to the sink. The destructor disconnects the sink, takes the site back and
// releases the control.
class ControlHost {
public:
    ControlHost() = default;
    ~ControlHost() { Close(); }
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;

    // The site and the sink may be null. Returns the first failing HRESULT.
    HRESULT Open(const std::string& progIdOrClsid, Site* site, EventSink* sink, REFIID events);
    void Close();

    IDispatch* Control() const { return m_control; }

private:
    IDispatch* m_control = nullptr;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
    bool m_sited = false;
};

} // namespace veyra::host
