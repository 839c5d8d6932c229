#pragma once

// IUpdateRequest over a TransportRequest: what CreateRequest hands a client to fill before SendRequest
// sends a copy of it.

#include <windows.h>

#include <string>

#include <platform/mutex.h>

#include "UpdateTransport.h"
#include "component_module.h"
#include "transport_request.h"

namespace veyra::transport {

// Answered only by the component's own requests, with their IUpdateRequest: SendRequest takes no request
// of another implementation.
inline constexpr IID kRequestObjectIid = {
    0x5E0C7A41, 0x2B9D, 0x4F36, {0xA1, 0x58, 0x3C, 0x7E, 0x90, 0x24, 0xD6, 0x1B}};

class RequestObject final : public DispatchObject<IUpdateRequest, IID_IUpdateRequest> {
public:
    // A request for the server address; the failure of TransportRequest::SetServer as an HRESULT.
    static HRESULT Create(const std::string& server, IUpdateRequest** request);

    HRESULT STDMETHODCALLTYPE SetMethod(BSTR method) override;
    HRESULT STDMETHODCALLTYPE SetHeader(BSTR name, BSTR value, LONG* status) override;
    HRESULT STDMETHODCALLTYPE AddParameter(BSTR name, BSTR value, LONG* status) override;

    // A copy of the request as it stands; false when memory ran out.
    bool Copy(TransportRequest* copy);

private:
    RequestObject() = default;
    IUnknown* QueryExtra(REFIID riid) override {
        return riid == kRequestObjectIid ? static_cast<IUpdateRequest*>(this) : nullptr;
    }

    // A client may fill the request on one thread and send it from another.
    platform::Mutex m_lock;
    TransportRequest m_request GUARDED_BY(m_lock);
};

} // namespace veyra::transport
