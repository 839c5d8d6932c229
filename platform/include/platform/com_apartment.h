#pragma once

// COM on the calling thread for a scope, in a single-threaded apartment as a page's thread has it. The
// end of the scope undoes only what its start did: a thread that had COM already keeps it.

#include <objbase.h>

namespace veyra::com {

class Apartment {
public:
    Apartment() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

} // namespace veyra::com
