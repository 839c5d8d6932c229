#pragma once

// IUpdateReply over the TransportReply an exchange ended with: what OnReply hands a client.

#include <windows.h>

#include <memory>

#include <platform/mutex.h>

#include "UpdateTransport.h"
#include "component_module.h"
#include "transport_reply.h"

namespace veyra::transport {

class ReplyObject final : public DispatchObject<IUpdateReply, IID_IUpdateReply> {
public:
    // Null when memory ran out.
    static IUpdateReply* Create(std::unique_ptr<TransportReply> reply);

    HRESULT STDMETHODCALLTYPE StatusCode(LONG* code) override;
    HRESULT STDMETHODCALLTYPE ContentLength(LONG* length) override;
    HRESULT STDMETHODCALLTYPE Header(BSTR name, BSTR* value) override;
    HRESULT STDMETHODCALLTYPE Body(BSTR* body) override;
    HRESULT STDMETHODCALLTYPE ReadLine(BSTR delimiter, LONG maxLength, BSTR* line) override;

private:
    explicit ReplyObject(std::unique_ptr<TransportReply> reply) : m_reply(std::move(reply)) {}

    // ReadLine moves the reply's reading position; every read of the reply takes the lock.
    platform::Mutex m_lock;
    const std::unique_ptr<TransportReply> m_reply PT_GUARDED_BY(m_lock);
};

} // namespace veyra::transport
