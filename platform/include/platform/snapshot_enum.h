#pragma once

// An enumerator over a copy of a list taken when it was made. One template serves every list a COM
// server hands out: IEnumConnections and IEnumConnectionPoints give the interfaces they hold, each with a
// reference for the caller; IEnumVARIANT gives copies of its VARIANTs. It holds a reference to the object
// it enumerates for (the keeper: the connection point's container, the collection), which holds the
// server: the enumerator's code lives in that server's library. Header only, so that it compiles into
// each server. Not part of the Win32 subset.

#include <new>
#include <vector>

#include "ocidl.h"
#include "oleauto.h"
#include "platform/com_object.h"

namespace veyra::platform {

// Copying an item makes a second owner of what it holds; only a VARIANT's copy can fail.
inline HRESULT CopyItem(IConnectionPoint*& to, IConnectionPoint* const& from) {
    to = from;
    to->AddRef();
    return S_OK;
}
inline void ClearItem(IConnectionPoint*& item) {
    item->Release();
}
inline HRESULT CopyItem(CONNECTDATA& to, const CONNECTDATA& from) {
    to = from;
    to.pUnk->AddRef();
    return S_OK;
}
inline void ClearItem(CONNECTDATA& item) {
    item.pUnk->Release();
}
inline HRESULT CopyItem(VARIANT& to, const VARIANT& from) {
    VariantInit(&to); // the caller's array may hold anything: nothing in it is ours to clear
    return VariantCopy(&to, &from);
}
inline void ClearItem(VARIANT& item) {
    VariantClear(&item);
}

template <class Enum, class Item, const IID& kIid>
class SnapshotEnum final : public com::ComObject<com::NoModule, com::Implements<Enum, kIid>> {
public:
    // Copies the items (the enumerator owns its copies) and takes a reference to keeper.
    static HRESULT Create(const std::vector<Item>& items, size_t position, IUnknown* keeper, Enum** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto* e = new (std::nothrow) SnapshotEnum;
        if (!e) return E_OUTOFMEMORY;
        try {
            e->m_items.reserve(items.size());
        } catch (const std::bad_alloc&) {
            delete e;
            return E_OUTOFMEMORY;
        }
        for (const Item& item : items) {
            Item copy;
            if (HRESULT hr = CopyItem(copy, item); FAILED(hr)) {
                delete e;
                return hr;
            }
            e->m_items.push_back(copy); // within the reserved room: cannot throw
        }
        e->m_position = position < items.size() ? position : items.size();
        e->m_keeper = keeper;
        keeper->AddRef();
        *out = e;
        return S_OK;
    }

    // The position is the enumerator's own state, as in COM: callers that share one enumerator across
    // threads serialise their calls.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
        if (!items || (count != 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < count && m_position + n < m_items.size(); ++n) {
            if (HRESULT hr = CopyItem(items[n], m_items[m_position + n]); FAILED(hr)) {
                // All or nothing: the caller gets no half-filled array to clean up.
                while (n > 0)
                    ClearItem(items[--n]);
                if (fetched) *fetched = 0;
                return hr;
            }
        }
        m_position += n;
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        size_t left = m_items.size() - m_position;
        m_position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override {
        return Create(m_items, m_position, m_keeper, out);
    }

private:
    SnapshotEnum() = default;
    ~SnapshotEnum() override {
        for (Item& item : m_items)
            ClearItem(item);
        std::vector<Item>().swap(m_items);
        // Last: it may hold the library this code is in.
        if (m_keeper) m_keeper->Release();
    }

    IUnknown* m_keeper = nullptr;
    std::vector<Item> m_items;
    size_t m_position = 0;
};

using ConnectionsEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using ConnectionPointsEnum =
    SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;
using VariantEnumerator = SnapshotEnum<IEnumVARIANT, VARIANT, IID_IEnumVARIANT>;

} // namespace veyra::platform
