#include "access_gate.h"

#include <exdisp.h>
#include <oleauto.h>
#include <platform/bstr_text.h>
#include <platform/com_ptr.h>
#include <servprov.h>

#include <algorithm>
#include <string>

namespace veyra::control {

namespace {

// The system's settings key, the one the content library reads too.
const char kSettingsKey[] = "software\\teskar inc\\veyra\\application";
const char kAllowedSitesValue[] = "AllowedSiteDomains";
const char kDefaultAllowedSites[] =
    "https://update.teskar.example https://www.teskar.example https://veyra.teskar.example";
// The longest value read; a list of origins is far shorter.
constexpr DWORD kMaxSettingSize = 64 * 1024;

bool Allows(const std::vector<Origin>& allowed, const Origin& origin) {
    return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

bool OriginOf(BSTR address, Origin* origin) {
    std::string utf8;
    return address && com::Utf8FromBstr(address, &utf8) && ParseOrigin(utf8.data(), utf8.size(), origin);
}

enum class Read { kFailed, kNothing, kValue };

// A property of a page object read by name, as script reads it. kValue only for a non-null object or
// string of the kind asked for.
Read ReadProperty(IDispatch* object, const char16_t* name, VARTYPE wanted, VARIANT* value) {
    VariantInit(value);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return Read::kFailed;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (FAILED(object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, value,
                              nullptr, nullptr))) {
        VariantClear(value);
        return Read::kFailed;
    }
    if (value->vt == wanted &&
        (wanted == VT_DISPATCH ? value->pdispVal != nullptr : value->bstrVal != nullptr))
        return Read::kValue;
    bool nothing = value->vt == VT_EMPTY || value->vt == VT_NULL ||
                   (value->vt == VT_DISPATCH && value->pdispVal == nullptr) ||
                   (value->vt == VT_UNKNOWN && value->punkVal == nullptr);
    VariantClear(value);
    return nothing ? Read::kNothing : Read::kFailed;
}

IDispatch* ReadObject(IDispatch* object, const char16_t* name, Read* outcome) {
    VARIANT value;
    *outcome = ReadProperty(object, name, VT_DISPATCH, &value);
    return *outcome == Read::kValue ? value.pdispVal : nullptr; // the reference goes to the caller
}

bool PageAddressAllowed(IWebBrowserApp* browser, IOleClientSite* site, const std::vector<Origin>& allowed) {
    BSTR location = nullptr;
    Origin page;
    bool ok = SUCCEEDED(browser->get_LocationURL(&location)) && OriginOf(location, &page);
    SysFreeString(location);
    if (!ok) return false;

    com::ComPtr<IMoniker> moniker;
    com::ComPtr<IBindCtx> context;
    if (FAILED(site->GetMoniker(OLEGETMONIKER_TEMPFORUSER, OLEWHICHMK_CONTAINER, moniker.put())) ||
        !moniker.get() || FAILED(CreateBindCtx(0, context.put())))
        return false;
    LPOLESTR displayName = nullptr;
    if (FAILED(moniker->GetDisplayName(context.get(), nullptr, &displayName)) || !displayName) return false;
    BSTR name = SysAllocString(displayName);
    CoTaskMemFree(displayName);
    Origin container;
    ok = name && OriginOf(name, &container);
    SysFreeString(name);
    return ok && container == page && Allows(allowed, page);
}

bool WindowChainAllowed(IWebBrowserApp* browser, const std::vector<Origin>& allowed) {
    com::ComPtr<IDispatch> document;
    if (FAILED(browser->get_Document(document.put())) || !document.get()) return false;
    Read outcome;
    com::ComPtr<IDispatch> window;
    window.Reset(ReadObject(document.get(), u"script", &outcome));
    if (!window.get()) return false;
    for (int i = 0; i < kMaxOpenerChain; ++i) {
        com::ComPtr<IDispatch> top;
        top.Reset(ReadObject(window.get(), u"top", &outcome));
        if (!top.get()) return false;
        com::ComPtr<IDispatch> location;
        location.Reset(ReadObject(top.get(), u"location", &outcome));
        if (!location.get()) return false;
        VARIANT href;
        if (ReadProperty(location.get(), u"href", VT_BSTR, &href) != Read::kValue) return false;
        Origin origin;
        bool listed = OriginOf(href.bstrVal, &origin) && Allows(allowed, origin);
        VariantClear(&href);
        if (!listed) return false;
        // Only an opener that is read and is no object ends the chain: one that cannot be read could
        // hide a window of any origin.
        IDispatch* opener = ReadObject(top.get(), u"opener", &outcome);
        if (outcome == Read::kNothing) return true;
        if (!opener) return false;
        window.Reset(opener);
    }
    return false;
}

} // namespace

std::vector<Origin> AllowedSiteOrigins() {
    std::string text = kDefaultAllowedSites;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExA(key, kAllowedSitesValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_MULTI_SZ) && size <= kMaxSettingSize) {
            std::string data(size, '\0');
            if (RegQueryValueExA(key, kAllowedSitesValue, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
                data.resize(size);
                // The strings of a multi-string, and a string's terminator, become separators.
                std::replace(data.begin(), data.end(), '\0', '\n');
                text = data;
            }
        }
        RegCloseKey(key);
    }
    return ParseOriginList(text);
}

bool PageMayScript(IOleClientSite* site, const std::vector<Origin>& allowed) {
    com::ComPtr<IServiceProvider> services;
    if (FAILED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.put()))) ||
        !services.get())
        return true;
    com::ComPtr<IWebBrowserApp> browser;
    if (FAILED(services->QueryService(SID_SWebBrowserApp, IID_IWebBrowserApp,
                                      reinterpret_cast<void**>(browser.put()))) ||
        !browser.get())
        return true;
    return PageAddressAllowed(browser.get(), site, allowed) && WindowChainAllowed(browser.get(), allowed);
}

} // namespace veyra::control
