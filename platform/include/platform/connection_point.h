#pragma once

// The connection point of an object's outgoing (dispatch) interface: sinks advise and unadvise, and the
// object fires its events over a snapshot of the sinks connected when an event starts, so that a sink
// may unadvise, and a host release the object, inside an event. Part of its container: it lives and
// counts with it. Header only. Not part of the Win32 subset.

#include <new>
#include <vector>

#include "ocidl.h"
#include "olectl.h"
#include "oleauto.h"
#include "winnls.h"
#include "platform/mutex.h"
#include "platform/snapshot_enum.h"

namespace veyra::com {

template <const IID& kSinkIid>
class ConnectionPoint final : public IConnectionPoint {
public:
    // container: the object this point belongs to; its count is the point's.
    explicit ConnectionPoint(IConnectionPointContainer* container) : m_container(container) {}
    ~ConnectionPoint() { DropAll(); }
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_container->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_container->Release(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override {
        if (!pIID) return E_POINTER;
        *pIID = kSinkIid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        if (!ppCPC) return E_POINTER;
        *ppCPC = m_container;
        m_container->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
        if (!pdwCookie) return E_POINTER;
        *pdwCookie = 0;
        if (!pUnkSink) return E_POINTER;
        IDispatch* sink = nullptr;
        if (FAILED(pUnkSink->QueryInterface(kSinkIid, reinterpret_cast<void**>(&sink))) || !sink)
            return CONNECT_E_CANNOTCONNECT;
        platform::MutexLock lock(m_lock);
        try {
            const DWORD cookie = m_nextCookie++;
            m_sinks.push_back({cookie, sink});
            *pdwCookie = cookie;
            return S_OK;
        } catch (const std::bad_alloc&) {
            sink->Release();
            return CONNECT_E_ADVISELIMIT;
        }
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override {
        IDispatch* sink = nullptr;
        {
            platform::MutexLock lock(m_lock);
            for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it)
                if (it->cookie == dwCookie) {
                    sink = it->sink;
                    m_sinks.erase(it);
                    break;
                }
        }
        if (!sink) return CONNECT_E_NOCONNECTION;
        sink->Release(); // outside the lock: the sink's going may call back into the object
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        // The sinks are held by the snapshot while the enumerator takes its own references, outside the
        // lock; the snapshot's go last, outside it too.
        std::vector<CONNECTDATA> connections;
        if (!Snapshot(connections)) return E_OUTOFMEMORY;
        const HRESULT hr = platform::ConnectionsEnum::Create(connections, 0, m_container, ppEnum);
        for (CONNECTDATA& c : connections)
            c.pUnk->Release();
        return hr;
    }

    // Calls one event on every sink connected when it starts. args in DISPPARAMS' order (last argument
    // first). The caller holds the container for the call: a sink may release everything else.
    void Fire(DISPID id, VARIANTARG* args, UINT count) {
        std::vector<CONNECTDATA> sinks;
        if (!Snapshot(sinks)) return;
        for (CONNECTDATA& s : sinks) {
            DISPPARAMS params = {args, nullptr, count, 0};
            static_cast<IDispatch*>(s.pUnk)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                    &params, nullptr, nullptr, nullptr);
            s.pUnk->Release();
        }
    }

    // Lets every sink go: the container's end.
    void DropAll() {
        std::vector<Sink> sinks;
        {
            platform::MutexLock lock(m_lock);
            sinks.swap(m_sinks);
        }
        for (const Sink& s : sinks)
            s.sink->Release();
    }

    // IConnectionPointContainer's two calls, for a container whose only point this is.
    HRESULT EnumAsOnlyPoint(IEnumConnectionPoints** ppEnum) {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        try {
            const std::vector<IConnectionPoint*> points{this};
            return platform::ConnectionPointsEnum::Create(points, 0, m_container, ppEnum);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT FindAsOnlyPoint(REFIID riid, IConnectionPoint** ppCP) {
        if (!ppCP) return E_POINTER;
        *ppCP = nullptr;
        if (riid != kSinkIid) return CONNECT_E_NOCONNECTION;
        *ppCP = this;
        AddRef();
        return S_OK;
    }

private:
    struct Sink {
        DWORD cookie;
        IDispatch* sink; // held with a reference
    };

    // The connected sinks, each with a reference of the caller's; false when memory ran out.
    bool Snapshot(std::vector<CONNECTDATA>& out) {
        platform::MutexLock lock(m_lock);
        try {
            out.reserve(m_sinks.size());
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (const Sink& s : m_sinks) {
            s.sink->AddRef();
            out.push_back({s.sink, s.cookie});
        }
        return true;
    }

    IConnectionPointContainer* const m_container;
    platform::Mutex m_lock;
    std::vector<Sink> m_sinks GUARDED_BY(m_lock);
    DWORD m_nextCookie GUARDED_BY(m_lock) = 1;
};

} // namespace veyra::com
