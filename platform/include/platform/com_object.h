#pragma once

// The base of a COM object: its reference count, its interface table and, for a class that allows it,
// aggregation. Header only; the code lives in the library that defines the object, whose lock it holds
// (Module) from creation to destruction. Not part of the Win32 subset.
//
//     class Reply final : public com::ComObject<Module, com::Implements<IReply, IID_IReply>,
//                                               com::Implements<IProvideClassInfo, IID_IProvideClassInfo>> {
//         ...the interfaces' own methods; QueryInterface, AddRef and Release come from the base...
//     };

#include <atomic>
#include <type_traits>

#include "oaidl.h"
#include "unknwn.h"

namespace veyra::com {

// For objects outside any server (a host's sinks): nothing to hold.
struct NoModule {
    static void Lock() {}
    static void Unlock() {}
};

// Holds the server's lock for as long as it lives: for what is no COM object but runs the server's code
// (a worker's thread, a window's procedure).
template <class Module>
class ModuleLock {
public:
    ModuleLock() { Module::Lock(); }
    ~ModuleLock() { Module::Unlock(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

// An interface the object answers QueryInterface for, under each of the identifiers given (an
// interface and the older one it extends, such as IProvideClassInfo2 and IProvideClassInfo).
template <class I, const IID&... kIids>
struct Implements : I {
    using Interface = I;
    static bool Answers(REFIID riid) { return ((riid == kIids) || ...); }
};

template <class Module, class... Bases>
class ComObject : public Bases... {
public:
    // IUnknown of every interface: the controlling unknown's, which is the aggregating object's when
    // there is one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return m_outer ? m_outer->QueryInterface(riid, ppv) : InnerQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_outer ? m_outer->AddRef() : ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return m_outer ? m_outer->Release() : InnerRelease(); }

    // A reference for a holder that must not bring back an object whose last reference is already gone
    // (one being destroyed on another thread): false then. Not for an aggregated object.
    bool TryAddRef() {
        ULONG refs = m_refs.load();
        while (refs != 0)
            if (m_refs.compare_exchange_weak(refs, refs + 1)) return true;
        return false;
    }

protected:
    // outer: the aggregating object's unknown, for a class that allows aggregation. The object starts
    // with the one reference its creator holds.
    explicit ComObject(IUnknown* outer = nullptr) : m_outer(outer) {
        m_inner.owner = this;
        Module::Lock();
    }
    virtual ~ComObject() { Module::Unlock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // What creation needs besides the constructor, where failing is possible: run by Finish.
    virtual HRESULT Initialise() { return S_OK; }
    // Identifiers beyond the table (a private one that gives the object itself): an interface of this
    // object, or null.
    virtual IUnknown* QueryExtra(REFIID) { return nullptr; }

    // Refuses an outer unknown unless the class allows aggregation, and then anything but IUnknown.
    static HRESULT CheckAggregation(IUnknown* outer, REFIID riid, bool aggregatable) {
        if (!outer) return S_OK;
        return aggregatable && riid == IID_IUnknown ? S_OK : CLASS_E_NOAGGREGATION;
    }
    // The end of a class factory's CreateInstance: a null object ran out of memory; the object is
    // initialised, hands out riid (its inner unknown when aggregated), and drops the creation's
    // reference, so that it goes when nothing took one.
    static HRESULT Finish(ComObject* object, REFIID riid, void** ppv) {
        if (ppv) *ppv = nullptr;
        if (!object) return ppv ? E_OUTOFMEMORY : E_POINTER;
        HRESULT hr = ppv ? object->Initialise() : E_POINTER;
        if (SUCCEEDED(hr)) hr = object->InnerQueryInterface(riid, ppv);
        object->InnerRelease();
        return hr;
    }

private:
    // The object's own unknown: the one an aggregating object holds, with the object's own count.
    struct InnerUnknown final : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return owner->InnerQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++owner->m_refs; }
        ULONG STDMETHODCALLTYPE Release() override { return owner->InnerRelease(); }
        ComObject* owner = nullptr;
    };

    HRESULT InnerQueryInterface(REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        IUnknown* found = nullptr;
        if (riid == IID_IUnknown) {
            found = m_outer ? static_cast<IUnknown*>(&m_inner) : First();
        } else {
            ((found || !Bases::Answers(riid) ? void() : void(found = As<Bases>())), ...);
            // IDispatch is the first dual or dispatch interface of the table.
            if (!found && riid == IID_IDispatch)
                ((found || !std::is_base_of<IDispatch, typename Bases::Interface>::value
                      ? void()
                      : void(found = As<Bases>())),
                 ...);
            if (!found) found = QueryExtra(riid);
        }
        if (!found) return E_NOINTERFACE;
        found->AddRef();
        *ppv = found;
        return S_OK;
    }
    ULONG InnerRelease() {
        const ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }
    template <class Base>
    IUnknown* As() {
        return static_cast<typename Base::Interface*>(static_cast<Base*>(this));
    }
    IUnknown* First() {
        IUnknown* first = nullptr;
        ((first ? void() : void(first = As<Bases>())), ...);
        return first;
    }

    std::atomic<ULONG> m_refs{1};
    IUnknown* const m_outer;
    InnerUnknown m_inner;
};

} // namespace veyra::com
