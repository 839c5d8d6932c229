#pragma once

// A reference to a COM object held by C++ code: released when the holder goes. Header only. Not part
// of the Win32 subset.

#include <cstddef>
#include <utility>

#include "unknwn.h"

namespace veyra::com {

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes over the caller's reference (what a Create or an out parameter handed over).
    static ComPtr Adopt(T* object) noexcept {
        ComPtr held;
        held.m_p = object;
        return held;
    }
    // Takes a reference of its own.
    static ComPtr Hold(T* object) noexcept {
        if (object) object->AddRef();
        return Adopt(object);
    }
    ComPtr(const ComPtr& other) noexcept : m_p(other.m_p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // For an out parameter that hands over a reference: what was held is released first.
    T** put() noexcept {
        Reset();
        return &m_p;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // Takes over the caller's reference; the one held before is released last, as its object may call
    // back into whoever holds this.
    void Reset(T* adopted = nullptr) noexcept {
        T* old = m_p;
        m_p = adopted;
        if (old) old->Release();
    }
    // Hands the reference over to the caller.
    T* Detach() noexcept {
        T* object = m_p;
        m_p = nullptr;
        return object;
    }
    // A new reference, for a caller's out parameter.
    T* Share() const noexcept {
        if (m_p) m_p->AddRef();
        return m_p;
    }
    // Another interface of the same object.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>* other) const noexcept {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(iid, other->put_void());
    }

private:
    T* m_p = nullptr;
};

} // namespace veyra::com
