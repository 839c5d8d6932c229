#include "transport_object.h"

#include <olectl.h>
#include <platform/bstr_text.h>
#include <platform/com_ptr.h>

#include <new>
#include <utility>

#include "reply_object.h"
#include "request_object.h"
#include "transport_status.h"

namespace veyra::transport {

namespace {

// Posted to the event window: something is queued.
constexpr UINT kDeliverMessage = WM_APP + 1;
// Posted to the event window by an owner that went on another thread: the window goes on its own.
constexpr UINT kCloseMessage = WM_APP + 2;

// The window's user data: its reference to the channel, dropped when the window goes.
using ChannelHolder = std::shared_ptr<EventChannel>;

} // namespace

// ---- the event channel ----

std::shared_ptr<EventChannel> EventChannel::Create(TransportObject* owner) {
    if (!Server().EventWindowClass()[0]) return nullptr;
    std::shared_ptr<EventChannel> channel(new (std::nothrow) EventChannel);
    auto* holder = channel ? new (std::nothrow) ChannelHolder(channel) : nullptr;
    if (!holder) return nullptr;
    {
        platform::MutexLock lock(channel->m_lock);
        channel->m_owner = owner;
    }
    channel->m_windowThread = GetCurrentThreadId();
    channel->m_window = CreateWindowExA(0, Server().EventWindowClass(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!channel->m_window) {
        delete holder;
        return nullptr;
    }
    SetWindowLongPtrA(channel->m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(holder));
    return channel;
}

LRESULT CALLBACK EventChannel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* holder = reinterpret_cast<ChannelHolder*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case kDeliverMessage:
        if (holder) {
            // Held for the delivery: a sink may release the owner, whose going destroys this window.
            std::shared_ptr<EventChannel> channel = *holder;
            channel->Deliver();
        }
        return 0;
    case kCloseMessage:
        DestroyWindow(window);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        delete holder;
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool EventChannel::Begin() {
    platform::MutexLock lock(m_lock);
    if (m_running) return false;
    m_running = true;
    ++m_exchange;
    return true;
}

void EventChannel::End() {
    platform::MutexLock lock(m_lock);
    m_running = false;
}

void EventChannel::Close() {
    std::deque<Pending> dropped;
    {
        platform::MutexLock lock(m_lock);
        m_owner = nullptr;
        dropped.swap(m_queue);
    }
    if (GetCurrentThreadId() == m_windowThread)
        DestroyWindow(m_window);
    else
        PostMessageA(m_window, kCloseMessage, 0, 0);
}

void EventChannel::Push(Pending pending) {
    bool post = false;
    try {
        platform::MutexLock lock(m_lock);
        if (!m_owner) return;
        pending.exchange = m_exchange;
        m_queue.push_back(std::move(pending));
        post = !m_posted;
        m_posted = true;
    } catch (const std::bad_alloc&) {
        return;
    }
    if (post) PostMessageA(m_window, kDeliverMessage, 0, 0);
}

void EventChannel::OnProgress(LONG received, LONG total) {
    Pending pending;
    pending.id = UTE_ON_PROGRESS;
    pending.a = received;
    pending.b = total;
    Push(std::move(pending));
}

void EventChannel::OnDownloadComplete(LONG status) {
    Pending pending;
    pending.id = UTE_ON_DOWNLOAD_COMPLETE;
    pending.a = status;
    Push(std::move(pending));
}

void EventChannel::OnAborted() {
    Pending pending;
    pending.id = UTE_ON_ABORTED;
    Push(std::move(pending));
}

void EventChannel::OnStatus(LONG code, const char* info) {
    Pending pending;
    pending.id = UTE_ON_STATUS;
    pending.a = code;
    try {
        pending.text = info ? info : "";
    } catch (const std::bad_alloc&) {
        // The kind still tells what happens.
    }
    Push(std::move(pending));
}

void EventChannel::OnReply(LONG status, std::unique_ptr<TransportReply> reply) {
    Pending pending;
    pending.id = UTE_ON_REPLY;
    pending.a = status;
    pending.reply = std::move(reply);
    Push(std::move(pending));
}

void EventChannel::Deliver() {
    {
        platform::MutexLock lock(m_lock);
        m_posted = false;
    }
    for (;;) {
        Pending pending;
        TransportObject* owner;
        {
            platform::MutexLock lock(m_lock);
            if (!m_owner || m_queue.empty()) return;
            pending = std::move(m_queue.front());
            m_queue.pop_front();
            // Ended before its sinks hear of it, so that a sink can start the next exchange from the
            // terminal event.
            const bool terminal = pending.id == UTE_ON_DOWNLOAD_COMPLETE || pending.id == UTE_ON_ABORTED ||
                                  pending.id == UTE_ON_REPLY;
            if (terminal && pending.exchange == m_exchange) m_running = false;
            owner = m_owner;
            // The owner stays until the sinks have had the event, whatever they do meanwhile.
            if (!owner->TryAddRef()) return;
        }
        VARIANTARG args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        UINT count = 0;
        switch (pending.id) {
        case UTE_ON_PROGRESS:
            args[0].vt = VT_I4;
            args[0].lVal = pending.b;
            args[1].vt = VT_I4;
            args[1].lVal = pending.a;
            count = 2;
            break;
        case UTE_ON_DOWNLOAD_COMPLETE:
            args[0].vt = VT_I4;
            args[0].lVal = pending.a;
            count = 1;
            break;
        case UTE_ON_STATUS:
            args[0].vt = VT_BSTR;
            args[0].bstrVal = com::BstrFromNarrow(pending.text);
            args[1].vt = VT_I4;
            args[1].lVal = pending.a;
            count = 2;
            break;
        case UTE_ON_REPLY:
            // A reply that could not be made goes as null: the status still ends the exchange.
            args[0].vt = VT_DISPATCH;
            args[0].pdispVal = ReplyObject::Create(std::move(pending.reply));
            args[1].vt = VT_I4;
            args[1].lVal = pending.a;
            count = 2;
            break;
        default:
            break;
        }
        owner->FireEvent(pending.id, args, count);
        VariantClear(&args[0]);
        VariantClear(&args[1]);
        owner->Release(); // may close this channel: the next round sees it
    }
}

// ---- creation ----

TransportObject::~TransportObject() {
    if (m_channel) m_channel->Close();
    // Waits for the exchange's thread; its last reports find the channel closed.
    m_engine.reset();
}

HRESULT TransportObject::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (HRESULT hr = CheckAggregation(outer, riid, false); FAILED(hr)) {
        if (ppv) *ppv = nullptr;
        return hr;
    }
    return Finish(new (std::nothrow) TransportObject, riid, ppv);
}

HRESULT TransportObject::Initialise() {
    m_channel = EventChannel::Create(this);
    if (!m_channel) return E_OUTOFMEMORY;
    m_engine.reset(new (std::nothrow) TransportEngine(m_channel.get()));
    return m_engine ? S_OK : E_OUTOFMEMORY;
}

// ---- IUpdateTransport ----

template <class Start>
LONG TransportObject::StartExchange(Start start) {
    platform::MutexLock lock(m_exchangeLock);
    if (!m_channel->Begin()) return kTransportBusy;
    // The last exchange's thread may still be finishing after its terminal event: reaped here, it adds
    // no event of its own.
    m_engine->Cancel();
    LONG result = start();
    if (result != kTransportOk) m_channel->End();
    return result;
}

HRESULT TransportObject::Download(BSTR source, BSTR target, LONG* status) {
    if (!status) return E_POINTER;
    std::string narrowSource, narrowTarget;
    HRESULT hr = com::NarrowFromBstr(source, &narrowSource);
    if (SUCCEEDED(hr)) hr = com::NarrowFromBstr(target, &narrowTarget);
    if (FAILED(hr)) {
        *status = hr == E_OUTOFMEMORY ? kTransportOutOfMemory : kTransportInvalidArgument;
        return S_OK;
    }
    *status = StartExchange([&] { return m_engine->Download(narrowSource.c_str(), narrowTarget.c_str()); });
    return S_OK;
}

HRESULT TransportObject::CreateRequest(BSTR server, IUpdateRequest** request) {
    if (!request) return E_POINTER;
    *request = nullptr;
    std::string narrow;
    if (HRESULT hr = com::NarrowFromBstr(server, &narrow); FAILED(hr))
        return hr == E_OUTOFMEMORY ? hr : UPDATE_TRANSPORT_E(UT_BAD_ADDRESS);
    return RequestObject::Create(narrow, request);
}

HRESULT TransportObject::SendRequest(IUpdateRequest* request, LONG* status) {
    if (!status) return E_POINTER;
    com::ComPtr<IUpdateRequest> ours;
    if (!request || FAILED(request->QueryInterface(kRequestObjectIid, ours.put_void()))) {
        *status = kTransportInvalidArgument;
        return S_OK;
    }
    TransportRequest copy;
    const bool copied = static_cast<RequestObject*>(ours.get())->Copy(&copy);
    *status = copied ? StartExchange([&] { return m_engine->Send(copy); }) : kTransportOutOfMemory;
    return S_OK;
}

HRESULT TransportObject::Cancel(LONG reserved, LONG* status) {
    if (!status) return E_POINTER;
    if (reserved != 0) {
        *status = kTransportInvalidArgument;
        return S_OK;
    }
    platform::MutexLock lock(m_exchangeLock);
    // Returns when the exchange's thread has ended; its OnAborted is queued and ends the exchange for the
    // sinks when the thread next dispatches.
    *status = m_engine->Cancel();
    m_channel->End();
    return S_OK;
}

// ---- events ----

HRESULT TransportObject::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return m_events.EnumAsOnlyPoint(ppEnum);
}

HRESULT TransportObject::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return m_events.FindAsOnlyPoint(riid, ppCP);
}

// ---- class information ----

HRESULT TransportObject::GetClassInfo(ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    if (HRESULT hr = Server().TypeInfo(CLSID_UpdateTransport, ppTI); FAILED(hr)) return hr;
    (*ppTI)->AddRef();
    return S_OK;
}

} // namespace veyra::transport
