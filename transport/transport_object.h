#pragma once

// The coclass UpdateTransport: IUpdateTransport over one TransportEngine, its connection point for
// _IUpdateTransportEvents, and the channel that carries the engine's reports to the thread that created
// the instance.
//
// The engine reports on its own thread. Each report is queued in the channel, and a message posted to a
// hidden window of the creating thread; that window's procedure takes the queue in order and calls each
// connected sink's Invoke. So events arrive only while the creating thread dispatches messages, and the
// engine's thread never waits for the client: a Cancel from the creating thread, even from inside an
// event, waits for the engine's thread without a deadlock.

#include <windows.h>
#include <ocidl.h>
#include <platform/connection_point.h>
#include <platform/mutex.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "UpdateTransport.h"
#include "component_module.h"
#include "transport_engine.h"
#include "transport_events.h"

namespace veyra::transport {

class TransportObject;

class EventChannel final : public TransportEvents {
public:
    // The procedure of the event window class.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Makes the channel and its window on the calling thread; null when either could not be made.
    static std::shared_ptr<EventChannel> Create(TransportObject* owner);

    // An exchange starts: false while the last one has not ended (its terminal event not yet taken for
    // delivery, and no Cancel since).
    bool Begin();
    // The exchange that Begin announced did not start, or was cancelled: the next may start.
    void End();
    // The owner is going: nothing more is delivered, what is queued is dropped, and the window is
    // destroyed on its own thread (now, when that is the calling thread; else when it next dispatches).
    void Close();

    // TransportEvents, on the engine's thread.
    void OnProgress(LONG received, LONG total) override;
    void OnDownloadComplete(LONG status) override;
    void OnAborted() override;
    void OnStatus(LONG code, const char* info) override;
    void OnReply(LONG status, std::unique_ptr<TransportReply> reply) override;

private:
    struct Pending {
        DISPID id = 0;
        LONG a = 0;
        LONG b = 0;
        std::string text;
        std::unique_ptr<TransportReply> reply;
        unsigned long long exchange = 0;
    };

    void Push(Pending pending);
    // On the creating thread: delivers what is queued, in order.
    void Deliver();

    HWND m_window = nullptr;  // set at creation, before any exchange
    DWORD m_windowThread = 0; // the creating thread, which owns the window

    // Never held while a sink runs or the engine is called.
    platform::Mutex m_lock;
    TransportObject* m_owner GUARDED_BY(m_lock) = nullptr; // null once closed
    std::deque<Pending> m_queue GUARDED_BY(m_lock);
    bool m_posted GUARDED_BY(m_lock) = false;             // a delivery message is on its way
    unsigned long long m_exchange GUARDED_BY(m_lock) = 0; // the number of the latest exchange
    bool m_running GUARDED_BY(m_lock) = false;            // that exchange has not ended
};

class TransportObject final
    : public DispatchObject<IUpdateTransport, IID_IUpdateTransport,
                            com::Implements<IConnectionPointContainer, IID_IConnectionPointContainer>,
                            com::Implements<IProvideClassInfo, IID_IProvideClassInfo>> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // IUpdateTransport
    HRESULT STDMETHODCALLTYPE Download(BSTR source, BSTR target, LONG* status) override;
    HRESULT STDMETHODCALLTYPE CreateRequest(BSTR server, IUpdateRequest** request) override;
    HRESULT STDMETHODCALLTYPE SendRequest(IUpdateRequest* request, LONG* status) override;
    HRESULT STDMETHODCALLTYPE Cancel(LONG reserved, LONG* status) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IProvideClassInfo
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;

    // Calls one event on every connected sink in turn, over the sinks connected when it starts. args in
    // DISPPARAMS' order (last argument first). The caller holds the object.
    void FireEvent(DISPID id, VARIANTARG* args, UINT count) { m_events.Fire(id, args, count); }

private:
    TransportObject() = default;
    ~TransportObject() override;
    HRESULT Initialise() override;
    // Starts an exchange through start, which calls the engine, unless one is under way.
    template <class Start>
    LONG StartExchange(Start start);

    // Declared first, so that the sinks go last, after the engine's thread and the channel.
    com::ConnectionPoint<DIID__IUpdateTransportEvents> m_events{this};
    std::shared_ptr<EventChannel> m_channel;
    // Made after the channel, whose reports it calls, and destroyed before it.
    std::unique_ptr<TransportEngine> m_engine;

    // Held by whoever starts or cancels an exchange, so that one does not start while another is being
    // cancelled. Never held while a sink runs.
    platform::Mutex m_exchangeLock;
};

} // namespace veyra::transport
