/*
 * Builds a TransportRequest through the IUpdateRequest calls of a client, and Copy takes a
 * snapshot of it for sending. Each setter narrows its BSTR arguments first and then changes
 * m_request under m_lock. SetMethod reports a failure in its HRESULT. SetHeader and AddParameter
 * return S_OK once status is non-null and put the outcome in *status, including out of memory and
 * invalid text.
 */
#include "request_object.h"

#include <new>
#include <string>

#include <platform/bstr_text.h>

#include "transport_status.h"

namespace veyra::transport {

HRESULT RequestObject::Create(const std::string& server, IUpdateRequest** request) {
    *request = nullptr;
    auto* object = new (std::nothrow) RequestObject;
    if (!object) return E_OUTOFMEMORY;
    LONG result;
    try {
        // No other thread can reach the new object yet; the lock is taken because m_request is
        // guarded by it.
        platform::MutexLock lock(object->m_lock);
        result = object->m_request.SetServer(server.c_str());
    } catch (const std::bad_alloc&) {
        result = kTransportOutOfMemory;
    }
    if (result != kTransportOk) {
        // The unfinished object goes back through Release, and *request stays null.
        object->Release();
        return UPDATE_TRANSPORT_E(result);
    }
    *request = object;
    return S_OK;
}

HRESULT RequestObject::SetMethod(BSTR method) {
    std::string text;
    if (HRESULT hr = com::NarrowFromBstr(method, &text); FAILED(hr))
        return hr == E_OUTOFMEMORY ? hr : UPDATE_TRANSPORT_E(UT_INVALID_ARGUMENT);
    platform::MutexLock lock(m_lock);
    LONG result = m_request.SetMethod(text.c_str());
    return result == kTransportOk ? S_OK : UPDATE_TRANSPORT_E(result);
}

namespace {

// Both texts narrowed, or the status that refuses them.
template <class Apply>
HRESULT NameValue(BSTR name, BSTR value, LONG* status, Apply apply) {
    if (!status) return E_POINTER;
    std::string narrowName, narrowValue;
    HRESULT hr = com::NarrowFromBstr(name, &narrowName);
    if (SUCCEEDED(hr)) hr = com::NarrowFromBstr(value, &narrowValue);
    // Out of memory is checked before the general failure so that it keeps its own status; if the
    // name fails to convert, the value is never converted.
    if (hr == E_OUTOFMEMORY) {
        *status = kTransportOutOfMemory;
        return S_OK;
    }
    if (FAILED(hr)) {
        *status = kTransportInvalidArgument;
        return S_OK;
    }
    try {
        *status = apply(narrowName.c_str(), narrowValue.c_str());
    } catch (const std::bad_alloc&) {
        *status = kTransportOutOfMemory;
    }
    return S_OK;
}

} // namespace

HRESULT RequestObject::SetHeader(BSTR name, BSTR value, LONG* status) {
    return NameValue(name, value, status, [&](const char* n, const char* v) {
        platform::MutexLock lock(m_lock);
        return m_request.SetHeader(n, v);
    });
}

HRESULT RequestObject::AddParameter(BSTR name, BSTR value, LONG* status) {
    return NameValue(name, value, status, [&](const char* n, const char* v) {
        platform::MutexLock lock(m_lock);
        return m_request.AddParameter(n, v);
    });
}

bool RequestObject::Copy(TransportRequest* copy) {
    platform::MutexLock lock(m_lock);
    // Copying may allocate; a bad_alloc becomes false, and the lock is still released when the
    // scope ends.
    try {
        *copy = m_request;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace veyra::transport
