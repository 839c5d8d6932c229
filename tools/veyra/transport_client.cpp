#include "transport_client.h"

#include <oleauto.h>
#include <platform/bstr_text.h>
#include <platform/com_object.h>
#include <platform/message_wait.h>

#include <atomic>

#include "UpdateTransport.h"
#include "interrupt.h"

namespace veyra::tools {
namespace {

using com::Bstr;

std::string Narrow(BSTR text) {
    if (!text) return {};
    const int units = static_cast<int>(SysStringLen(text));
    const int length = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) WideCharToMultiByte(CP_ACP, 0, text, units, out.data(), length, nullptr, nullptr);
    return out;
}

} // namespace

// The events' sink: hands each event to its client, which outlives the connection.
class TransportClient::Sink final
    : public com::ComObject<com::NoModule,
                            com::Implements<_IUpdateTransportEvents, DIID__IUpdateTransportEvents>> {
public:
    explicit Sink(TransportClient* client) : m_client(client) {}
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        if (!params || !m_client) return DISP_E_PARAMNOTFOUND;
        // Arguments come last first.
        auto arg = [params](UINT index) -> VARIANTARG* {
            return index < params->cArgs ? &params->rgvarg[params->cArgs - 1 - index] : nullptr;
        };
        auto number = [&](UINT index) -> LONG {
            VARIANTARG* v = arg(index);
            return v && V_VT(v) == VT_I4 ? V_I4(v) : -1;
        };
        switch (id) {
        case UTE_ON_PROGRESS:
            m_client->OnProgress(number(0), number(1));
            return S_OK;
        case UTE_ON_STATUS:
            if (number(0) == UTS_ANSWERED && arg(1) && V_VT(arg(1)) == VT_BSTR)
                m_client->OnAnswered(Narrow(V_BSTR(arg(1))));
            return S_OK;
        case UTE_ON_DOWNLOAD_COMPLETE:
            m_client->OnEnd(number(0), nullptr);
            return S_OK;
        case UTE_ON_REPLY:
            m_client->OnEnd(number(0), arg(1) && V_VT(arg(1)) == VT_DISPATCH ? V_DISPATCH(arg(1)) : nullptr);
            return S_OK;
        case UTE_ON_ABORTED:
            m_client->m_aborted = true;
            m_client->OnEnd(UT_PROTOCOL_ERROR, nullptr);
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    void Detach() { m_client = nullptr; }

private:
    TransportClient* m_client;
};

TransportClient::~TransportClient() {
    if (m_point) {
        m_point->Unadvise(m_cookie);
        m_point->Release();
    }
    if (m_sink) {
        m_sink->Detach();
        m_sink->Release();
    }
    // Releasing the last reference cancels an exchange still under way.
    if (m_transport) m_transport->Release();
}

bool TransportClient::Open(std::string& why) {
    IUnknown* unknown = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_UpdateTransport, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) {
        why = "the transport component cannot be created";
        return false;
    }
    hr = unknown->QueryInterface(IID_IUpdateTransport, reinterpret_cast<void**>(&m_transport));
    IConnectionPointContainer* container = nullptr;
    if (SUCCEEDED(hr))
        hr = unknown->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    unknown->Release();
    if (SUCCEEDED(hr)) {
        hr = container->FindConnectionPoint(DIID__IUpdateTransportEvents, &m_point);
        container->Release();
    }
    if (SUCCEEDED(hr)) {
        m_sink = new Sink(this);
        hr = m_point->Advise(m_sink, &m_cookie);
    }
    if (FAILED(hr)) why = "the transport component does not take a listener for its events";
    return SUCCEEDED(hr);
}

void TransportClient::OnProgress(LONG received, LONG total) {
    if (m_progress && !m_ended) m_progress(received, total);
}

void TransportClient::OnEnd(LONG status, IDispatch* reply) {
    if (m_ended) return;
    m_ended = true;
    m_status = status;
    IUpdateReply* answer = nullptr;
    if (status == UT_OK && reply &&
        SUCCEEDED(reply->QueryInterface(IID_IUpdateReply, reinterpret_cast<void**>(&answer)))) {
        BSTR body = nullptr;
        if (SUCCEEDED(answer->Body(&body)) && body)
            m_body.assign(reinterpret_cast<const char*>(body), SysStringByteLen(body));
        SysFreeString(body);
        answer->Release();
    }
}

ExchangeEnd TransportClient::Wait(std::string& why) {
    bool interrupted = m_interrupts && m_interrupts->Signal();
    LONG cancelled = 0;
    if (interrupted) m_transport->Cancel(0, &cancelled);
    platform::MessageWaitOptions options;
    options.endOnQuit = true;
    options.threadMessage = [&](const MSG& message) {
        if (message.message != kInterruptMessage) return;
        interrupted = true;
        m_transport->Cancel(0, &cancelled);
    };
    options.done = [&] { return m_ended; };
    if (!m_ended && platform::WaitDispatchingMessages(nullptr, 0, options).end == platform::WaitEnd::Quit) {
        // Nothing else would end the exchange: cancel it; the quit stays for the caller's loop.
        m_transport->Cancel(0, &cancelled);
        m_ended = m_aborted = true;
    }
    m_progress = nullptr;
    if (interrupted || (m_interrupts && m_interrupts->Signal())) {
        why = "interrupted";
        return ExchangeEnd::Interrupted;
    }
    if (m_aborted) {
        why = "the exchange was cancelled";
        return ExchangeEnd::Failed;
    }
    if (m_status != UT_OK) {
        why = TransportStatusText(m_status, m_answered);
        return ExchangeEnd::Failed;
    }
    return ExchangeEnd::Done;
}

ExchangeEnd TransportClient::Request(const std::string& server,
                                     const std::vector<std::pair<std::string, std::string>>& params,
                                     std::string& body, std::string& why) {
    m_ended = m_aborted = false;
    m_answered.clear();
    m_body.clear();
    IUpdateRequest* request = nullptr;
    Bstr address(server), method("GET");
    if (FAILED(m_transport->CreateRequest(address.get(), &request)) || !request) {
        why = "the transport cannot make a request";
        return ExchangeEnd::Failed;
    }
    LONG status = UT_OK;
    HRESULT hr = request->SetMethod(method.get());
    for (const auto& [name, value] : params) {
        if (FAILED(hr) || status != UT_OK) break;
        Bstr n(name), v(value);
        hr = request->AddParameter(n.get(), v.get(), &status);
    }
    if (SUCCEEDED(hr) && status == UT_OK) hr = m_transport->SendRequest(request, &status);
    request->Release();
    if (FAILED(hr) || status != UT_OK) {
        why = TransportStatusText(FAILED(hr) ? UT_PROTOCOL_ERROR : status, "");
        return ExchangeEnd::Failed;
    }
    const ExchangeEnd end = Wait(why);
    body.swap(m_body);
    return end;
}

ExchangeEnd TransportClient::Download(const std::string& url, const std::string& windowsTarget,
                                      const std::function<void(LONG, LONG)>& progress, std::string& why) {
    m_ended = m_aborted = false;
    m_answered.clear();
    Bstr source(url), target(windowsTarget);
    LONG status = UT_OK;
    const HRESULT hr = m_transport->Download(source.get(), target.get(), &status);
    if (FAILED(hr) || status != UT_OK) {
        why = TransportStatusText(FAILED(hr) ? UT_PROTOCOL_ERROR : status, "");
        return ExchangeEnd::Failed;
    }
    m_progress = progress;
    return Wait(why);
}

std::string TransportStatusText(LONG status, const std::string& httpStatus) {
    switch (status) {
    case UT_OK:
        return "done";
    case UT_HTTP_STATUS:
        return "the server answered HTTP " + (httpStatus.empty() ? std::string("with an error") : httpStatus);
    case UT_CANNOT_CONNECT:
        return "the server cannot be reached";
    case UT_TIMED_OUT:
        return "the server did not answer in time";
    case UT_CUT:
        return "the connection broke off";
    case UT_TOO_LARGE:
        return "the answer is larger than allowed";
    case UT_REDIRECT_REFUSED:
        return "the server redirected where the transport does not follow";
    case UT_BAD_ADDRESS:
        return "the address is not an absolute http or https address";
    case UT_FILE_ERROR:
        return "the downloaded file cannot be written";
    case UT_INSECURE:
        return "the server's certificate or TLS handshake failed";
    default:
        return "the exchange failed (transport status " + std::to_string(status) + ")";
    }
}

} // namespace veyra::tools
