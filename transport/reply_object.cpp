/*
 * Exposes a finished TransportReply to COM clients as IUpdateReply. Each method checks its out
 * pointer, narrows any BSTR argument, reads the reply under m_lock, and hands the result back as a
 * LONG or a new BSTR. A failing transport status becomes UPDATE_TRANSPORT_E of that status, and
 * failed allocation becomes E_OUTOFMEMORY.
 */
#include "reply_object.h"

#include <new>
#include <string>

#include <platform/bstr_text.h>

#include "transport_status.h"

namespace veyra::transport {

IUpdateReply* ReplyObject::Create(std::unique_ptr<TransportReply> reply) {
    // A null reply also yields null, so the caller sees the same result as when memory runs out.
    if (!reply) return nullptr;
    return new (std::nothrow) ReplyObject(std::move(reply));
}

HRESULT ReplyObject::StatusCode(LONG* code) {
    if (!code) return E_POINTER;
    platform::MutexLock lock(m_lock);
    *code = m_reply->StatusCode();
    return S_OK;
}

HRESULT ReplyObject::ContentLength(LONG* length) {
    if (!length) return E_POINTER;
    platform::MutexLock lock(m_lock);
    *length = m_reply->ContentLength();
    return S_OK;
}

HRESULT ReplyObject::Header(BSTR name, BSTR* value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    std::string narrowName, text;
    // Only E_OUTOFMEMORY passes through unchanged; any other conversion failure is reported as an
    // invalid argument.
    if (HRESULT hr = com::NarrowFromBstr(name, &narrowName); FAILED(hr))
        return hr == E_OUTOFMEMORY ? hr : UPDATE_TRANSPORT_E(UT_INVALID_ARGUMENT);
    try {
        platform::MutexLock lock(m_lock);
        if (LONG result = m_reply->Header(narrowName.c_str(), text); result != kTransportOk)
            return UPDATE_TRANSPORT_E(result);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *value = com::BstrFromNarrow(text);
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReplyObject::Body(BSTR* body) {
    if (!body) return E_POINTER;
    platform::MutexLock lock(m_lock);
    // The body's bytes are copied into the BSTR as they are, without widening, so a binary body
    // keeps its exact bytes.
    const std::string& bytes = m_reply->Body();
    *body = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    return *body ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReplyObject::ReadLine(BSTR delimiter, LONG maxLength, BSTR* line) {
    if (!line) return E_POINTER;
    *line = nullptr;
    std::string narrowDelimiter, text;
    if (HRESULT hr = com::NarrowFromBstr(delimiter, &narrowDelimiter); FAILED(hr))
        return hr == E_OUTOFMEMORY ? hr : UPDATE_TRANSPORT_E(UT_INVALID_ARGUMENT);
    LONG result;
    try {
        platform::MutexLock lock(m_lock);
        result = m_reply->ReadLine(narrowDelimiter.c_str(), maxLength, text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The status is checked after the lock is released, so the BSTR is allocated outside the lock.
    if (result != kTransportOk) return UPDATE_TRANSPORT_E(result);
    *line = com::BstrFromNarrow(text);
    return *line ? S_OK : E_OUTOFMEMORY;
}

} // namespace veyra::transport
