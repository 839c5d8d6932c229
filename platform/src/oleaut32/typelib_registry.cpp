// Type libraries found and recorded: LoadTypeLib from a library's "TYPELIB" resource (or a file of the
// byte form), LoadRegTypeLib through HKEY_CLASSES_ROOT\TypeLib, and RegisterTypeLib and
// UnRegisterTypeLib writing and removing the keys Windows writes.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kernel32/files.h"
#include "kernel32/paths.h"
#include "kernel32/text.h"
#include "ole32/com_internal.h"
#include "oleaut32/typelib_internal.h"
#include "platform/mutex.h"

namespace veyra::platform::detail {
namespace {

// The proxy classes Windows names for the interfaces it registers: Automation's marshaler for
// dual and oleautomation interfaces, the dispatch one for dispinterfaces.
const GUID kPSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPSDispatch = {0x00020420, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr char kTypeLibResource[] = "TYPELIB";

// Images of resources already parsed, by the address of their bytes, which stay in place as long as
// the process runs.
veyra::platform::Mutex g_imageMutex;
std::map<const void*, std::shared_ptr<const LibraryImage>>& ResourceImages() REQUIRES(g_imageMutex) {
    static auto* images = new std::map<const void*, std::shared_ptr<const LibraryImage>>;
    return *images;
}

// Registry version keys are hexadecimal text, so major 2 with minor 10 gives "2.a".
std::string HexVersion(WORD major, WORD minor) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", major, minor);
    return text;
}

// Locale keys are hexadecimal without padding: 0x409 gives "409", and the neutral locale 0 gives
// "0".
std::string HexLcid(LCID lcid) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(lcid));
    return text;
}

// Any SYSKIND other than the three named, SYS_WIN32 among them, maps to the "win32" key.
std::string SysKindKey(SYSKIND kind) {
    switch (kind) {
    case SYS_WIN16:
        return "win16";
    case SYS_WIN64:
        return "win64";
    case SYS_MAC:
        return "mac";
    default:
        return "win32";
    }
}

// Creates the key and any missing parents under HKEY_CLASSES_ROOT, then writes one REG_SZ value. A
// null valueName sets the key's default value, and the size passed counts the terminating NUL.
bool SetClassesString(const std::string& subKey, const char* valueName, const std::string& value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Returns the names of the direct subkeys, or an empty list when the key cannot be opened.
// Enumeration stops at the first failing call: ERROR_NO_MORE_ITEMS at the end, or a name that does
// not fit the 256-byte buffer.
std::vector<std::string> ClassesSubkeys(const std::string& subKey) {
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

// RegDeleteKeyA takes only a key without subkeys; a tree goes leaves first.
void DeleteClassesTree(const std::string& subKey) {
    // Children are collected into a list before any is deleted, so deleting them does not disturb
    // the enumeration of this key.
    for (const std::string& child : ClassesSubkeys(subKey))
        DeleteClassesTree(subKey + "\\" + child);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, subKey.c_str());
}

// A null OLE string becomes an empty string, so a null help directory is written as an empty
// default value.
std::string Narrow(LPCOLESTR text) {
    return text ? Utf16ToAnsi(text) : std::string();
}

// The registered path of a library: the highest minor version of the major asked for, at least the
// minor asked for, under the locale, its language, or no locale.
HRESULT RegisteredPath(REFGUID libid, WORD major, WORD minor, LCID lcid, std::string& path) {
    // A version subkey counts only when it is exactly two hex numbers: a trailing character is
    // read into rest and makes sscanf return 3. With major 1, minor 1 asked and keys "1.0", "1.2",
    // "1.5" and "2.0", the loop keeps "1.5".
    const std::string key = "TypeLib\\" + GuidText(libid);
    int best = -1;
    std::string bestKey;
    for (const std::string& version : ClassesSubkeys(key)) {
        unsigned vMajor = 0, vMinor = 0;
        char rest = 0;
        if (std::sscanf(version.c_str(), "%x.%x%c", &vMajor, &vMinor, &rest) != 2) continue;
        if (vMajor != major || vMinor < minor || static_cast<int>(vMinor) <= best) continue;
        best = static_cast<int>(vMinor);
        bestKey = key + "\\" + version;
    }
    if (best < 0) return TYPE_E_LIBNOTREGISTERED;
    // For lcid 0x0409 the candidates are 0x409, then its primary language 0x9, then 0. The first
    // one whose win32 subkey has a default value supplies the path.
    const LCID candidates[] = {lcid, static_cast<LCID>(PRIMARYLANGID(LANGIDFROMLCID(lcid))), 0};
    for (LCID candidate : candidates)
        if (ReadClassesString(bestKey + "\\" + HexLcid(candidate) + "\\win32", nullptr, path)) return S_OK;
    return TYPE_E_LIBNOTREGISTERED;
}

// True only for a non-empty run of ASCII digits.
bool IsDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

HRESULT LoadImage(const std::string& path, std::shared_ptr<const LibraryImage>& image,
                  std::string& loadedPath) {
    // "module\N" names the module's resource N, when the whole path names no file.
    std::string modulePath = path;
    // Resource 1 is used when the path carries no index.
    UINT index = 1;
    ResolvedPath whole;
    DWORD error = 0;
    // A path that names an existing file is taken whole, even when it ends in a backslash and
    // digits.
    const bool isFile = Resolve(path.c_str(), whole, error) && whole.exists && !whole.isDirectory;
    const size_t slash = path.rfind('\\');
    // The text after the last backslash must be one to five digits, because path.size() - slash
    // counts the backslash, so std::stoul always has a small number to read. "c:\lib.dll\3" gives
    // module "c:\lib.dll" and index 3.
    if (!isFile && slash != std::string::npos && IsDigits(std::string_view(path).substr(slash + 1)) &&
        path.size() - slash <= 6) {
        index = static_cast<UINT>(std::stoul(path.substr(slash + 1)));
        modulePath = path.substr(0, slash);
    }
    HRESULT hr = S_OK;
    // When LoadLibraryA accepts the path it is a module whose resource is read; otherwise the path
    // is read as a file of the byte form.
    if (HMODULE module = LoadLibraryA(modulePath.c_str())) {
        char name[MAX_PATH * 4];
        DWORD n = GetModuleFileNameA(module, name, sizeof name);
        // When the module name fills the buffer (n equal to its size), loadedPath is left empty.
        loadedPath.assign(name, n < sizeof name ? n : 0);
        HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(index), kTypeLibResource);
        if (!resource) {
            FreeLibrary(module);
            return TYPE_E_CANTLOADLIBRARY;
        }
        // Parsed images are keyed by the address of the resource bytes, so a later load of the
        // same resource reuses its image instead of parsing again.
        const void* bytes = LockResource(LoadResource(module, resource));
        const DWORD size = SizeofResource(module, resource);
        {
            // The lock covers only the lookup, and parsing happens outside it. Two threads can
            // parse the same resource at once; emplace keeps whichever image was stored first, and
            // the other thread uses its own.
            veyra::platform::MutexLock lock(g_imageMutex);
            auto it = ResourceImages().find(bytes);
            if (it != ResourceImages().end()) image = it->second;
        }
        if (!image) {
            image = ImageFromBytes(static_cast<const uint8_t*>(bytes), size, hr);
            if (image) {
                veyra::platform::MutexLock lock(g_imageMutex);
                ResourceImages().emplace(bytes, image);
            }
        }
        FreeLibrary(module);
        // hr carries ImageFromBytes' failure here.
        if (!image) return hr;
    } else {
        // A file of the byte form itself, as a .tlb file stands beside the library it describes.
        ResolvedPath file;
        if (!Resolve(modulePath.c_str(), file, error) || !file.exists || file.isDirectory)
            return TYPE_E_CANTLOADLIBRARY;
        std::string bytes;
        // The file is read through its host path, while loadedPath records its Windows form.
        if (!ReadWholeFile(file.host, bytes, error)) return TYPE_E_CANTLOADLIBRARY;
        image = ImageFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), hr);
        if (!image) return hr;
        loadedPath = file.windows;
    }
    // An index other than 1 stays in the reported path, so loading that path again reaches the
    // same resource.
    if (index != 1) loadedPath += "\\" + std::to_string(index);
    return S_OK;
}

} // namespace

// Follows Interface\{IID}\TypeLib to a LIBID and an optional Version value, then loads that
// library for locale 0. A missing or unreadable Version leaves 0.0, which asks for the highest
// registered minor of major 0.
HRESULT LoadRegisteredTypeInfo(const GUID& iid, ITypeInfo** info) {
    *info = nullptr;
    const std::string key = "Interface\\" + GuidText(iid) + "\\TypeLib";
    std::string libidText, version;
    GUID libid;
    if (!ReadClassesString(key, nullptr, libidText) || !GuidFromText(libidText, libid))
        return TYPE_E_ELEMENTNOTFOUND;
    unsigned major = 0, minor = 0;
    if (ReadClassesString(key, "Version", version)) std::sscanf(version.c_str(), "%x.%x", &major, &minor);
    ITypeLib* lib = nullptr;
    if (HRESULT hr = LoadRegTypeLib(libid, static_cast<WORD>(major), static_cast<WORD>(minor), 0, &lib);
        FAILED(hr))
        return hr;
    HRESULT hr = lib->GetTypeInfoOfGuid(iid, info);
    lib->Release();
    return hr;
}

} // namespace veyra::platform::detail

using namespace veyra::platform::detail;

extern "C" {

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** typeLib) {
    return LoadTypeLibEx(file, REGKIND_DEFAULT, typeLib);
}

HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND regKind, ITypeLib** typeLib) {
    // Both pointers are checked before *typeLib is cleared.
    if (!file || !typeLib) return E_INVALIDARG;
    *typeLib = nullptr;
    const std::string path = Narrow(file);
    // A path that IsStdOlePath recognises yields the built-in library; it is not loaded from disk
    // and never registered.
    if (IsStdOlePath(path)) {
        *typeLib = StdOleLibrary();
        return *typeLib ? S_OK : E_OUTOFMEMORY;
    }
    std::shared_ptr<const LibraryImage> image;
    std::string loadedPath;
    if (HRESULT hr = LoadImage(path, image, loadedPath); FAILED(hr)) return hr;
    // The library records the loaded module's full path, not the text the caller passed.
    ITypeLib* lib = NewTypeLib(image, loadedPath);
    if (!lib) return E_OUTOFMEMORY;
    // For backward compatibility a library named without a folder is registered too.
    const bool named = path.find('\\') == std::string::npos;
    if (regKind == REGKIND_REGISTER || (regKind == REGKIND_DEFAULT && named)) {
        const std::u16string wide = AnsiToUtf16(loadedPath);
        // Registration records loadedPath, so the registry names the file actually found. If it
        // fails, the new library is released and nothing is returned.
        if (HRESULT hr = RegisterTypeLib(lib, wide.c_str(), nullptr); FAILED(hr)) {
            lib->Release();
            return hr;
        }
    }
    *typeLib = lib;
    return S_OK;
}

// Returns the registered win32 path as a BSTR for the caller to free, found by RegisteredPath's
// version and locale rules.
HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid, LPBSTR path) {
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    std::string text;
    if (HRESULT hr = RegisteredPath(libid, major, minor, lcid, text); FAILED(hr)) return hr;
    *path = AllocBstr(AnsiToUtf16(text));
    return *path ? S_OK : E_OUTOFMEMORY;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** typeLib) {
    if (!typeLib) return E_INVALIDARG;
    *typeLib = nullptr;
    std::string path;
    if (HRESULT hr = RegisteredPath(libid, major, minor, lcid, path); FAILED(hr)) {
        // Automation's own library is there whether or not the registry says so.
        if (libid == kStdOleLibid && major == 2) {
            *typeLib = StdOleLibrary();
            return *typeLib ? S_OK : E_OUTOFMEMORY;
        }
        return hr;
    }
    // A registration that points at stdole is also answered with the built-in library.
    if (IsStdOlePath(path)) {
        *typeLib = StdOleLibrary();
        return *typeLib ? S_OK : E_OUTOFMEMORY;
    }
    const std::u16string wide = AnsiToUtf16(path);
    // REGKIND_NONE keeps a load made through the registry from writing the registry again.
    return LoadTypeLibEx(wide.c_str(), REGKIND_NONE, typeLib);
}

// Writes TypeLib\{LIBID}\{version} with its title, the path under locale and platform, FLAGS and
// HELPDIR, then the Interface keys. Once one write fails the rest are skipped and
// TYPE_E_REGISTRYACCESS is returned; keys already written are left in place.
HRESULT RegisterTypeLib(ITypeLib* typeLib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    if (!typeLib || !fullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    if (HRESULT hr = typeLib->GetLibAttr(&attr); FAILED(hr)) return hr;
    // The attributes are copied before ReleaseTLibAttr frees the structure.
    const TLIBATTR lib = *attr;
    typeLib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    // Both BSTRs start null, so SysFreeString gets null for any string the call does not fill.
    typeLib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    // The version key names the library by its help string, or by its name when it has none.
    const std::string title = Utf16ToAnsi(BstrView(SysStringLen(doc) ? doc : name));
    SysFreeString(name);
    SysFreeString(doc);

    const std::string libid = GuidText(lib.guid);
    const std::string version = HexVersion(lib.wMajorVerNum, lib.wMinorVerNum);
    const std::string key = "TypeLib\\" + libid + "\\" + version;
    bool ok = SetClassesString(key, nullptr, title);
    // The path goes under the library's own locale and SYSKIND, for example
    // TypeLib\{LIBID}\1.0\0\win32.
    ok = ok && SetClassesString(key + "\\" + HexLcid(lib.lcid) + "\\" + SysKindKey(lib.syskind), nullptr,
                                Narrow(fullPath));
    // FLAGS is decimal text, unlike the hexadecimal version and locale keys.
    ok = ok && SetClassesString(key + "\\FLAGS", nullptr, std::to_string(lib.wLibFlags));
    ok = ok && SetClassesString(key + "\\HELPDIR", nullptr, Narrow(helpDir));

    // Every interface script can reach, so that it can be marshaled: dispinterfaces (the dispatch side
    // of dual interfaces among them) and oleautomation interfaces. Classes are the server's to register.
    const UINT count = typeLib->GetTypeInfoCount();
    // The loop ends at the first failed write. A type info that cannot be fetched is skipped and
    // does not count as a failure.
    for (UINT i = 0; ok && i < count; ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(typeLib->GetTypeInfo(i, &info))) continue;
        TYPEATTR* typeAttr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&typeAttr))) {
            const TYPEKIND kind = typeAttr->typekind;
            const WORD flags = typeAttr->wTypeFlags;
            const GUID iid = typeAttr->guid;
            info->ReleaseTypeAttr(typeAttr);
            if (kind == TKIND_DISPATCH ||
                (kind == TKIND_INTERFACE && (flags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)))) {
                BSTR typeName = nullptr;
                info->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr);
                // A dual interface gets the Automation marshaler even when its type info is the
                // dispinterface. Only a dispinterface without TYPEFLAG_FDUAL gets the dispatch
                // proxy.
                const std::string proxy = GuidText(
                    kind == TKIND_DISPATCH && !(flags & TYPEFLAG_FDUAL) ? kPSDispatch : kPSOAInterface);
                const std::string interfaceKey = "Interface\\" + GuidText(iid);
                // The TypeLib subkey holds the LIBID as its default value and the hex version as
                // "Version", which LoadRegisteredTypeInfo reads back.
                ok = SetClassesString(interfaceKey, nullptr, Utf16ToAnsi(BstrView(typeName))) &&
                     SetClassesString(interfaceKey + "\\ProxyStubClsid", nullptr, proxy) &&
                     SetClassesString(interfaceKey + "\\ProxyStubClsid32", nullptr, proxy) &&
                     SetClassesString(interfaceKey + "\\TypeLib", nullptr, libid) &&
                     SetClassesString(interfaceKey + "\\TypeLib", "Version", version);
                SysFreeString(typeName);
            }
        }
        info->Release();
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Removal needs the exact platform key. When that key has no path value, nothing is removed and
// TYPE_E_REGISTRYACCESS is returned.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND sysKind) {
    const std::string libKey = "TypeLib\\" + GuidText(libid);
    const std::string versionKey = libKey + "\\" + HexVersion(major, minor);
    const std::string lcidKey = versionKey + "\\" + HexLcid(lcid);
    const std::string platformKey = lcidKey + "\\" + SysKindKey(sysKind);
    std::string path;
    if (!ReadClassesString(platformKey, nullptr, path)) return TYPE_E_REGISTRYACCESS;

    // The interfaces the library registered, where they still name it.
    ITypeLib* lib = nullptr;
    const std::u16string widePath = AnsiToUtf16(path);
    // The library is loaded from its registered path only to list its types. If it cannot be
    // loaded, the Interface keys stay and only the TypeLib keys are removed.
    if (SUCCEEDED(LoadTypeLibEx(widePath.c_str(), REGKIND_NONE, &lib))) {
        const std::string libidText = GuidText(libid);
        for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
            ITypeInfo* info = nullptr;
            if (FAILED(lib->GetTypeInfo(i, &info))) continue;
            TYPEATTR* attr = nullptr;
            if (SUCCEEDED(info->GetTypeAttr(&attr))) {
                const std::string interfaceKey = "Interface\\" + GuidText(attr->guid);
                std::string owner;
                // An Interface key goes only while its TypeLib value names this LIBID, compared
                // without case, so an interface since claimed by another library stays.
                if (ReadClassesString(interfaceKey + "\\TypeLib", nullptr, owner) &&
                    EqualNoCase(owner, libidText))
                    DeleteClassesTree(interfaceKey);
                info->ReleaseTypeAttr(attr);
            }
            info->Release();
        }
        lib->Release();
    }

    DeleteClassesTree(platformKey);
    // The locale key goes only when no other platform remains under it.
    if (ClassesSubkeys(lcidKey).empty()) RegDeleteKeyA(HKEY_CLASSES_ROOT, lcidKey.c_str());
    // The version goes with its last locale; FLAGS and HELPDIR are all that is left of it then.
    bool otherLocales = false;
    for (const std::string& child : ClassesSubkeys(versionKey))
        if (!EqualNoCase(child, "FLAGS") && !EqualNoCase(child, "HELPDIR")) otherLocales = true;
    if (!otherLocales) DeleteClassesTree(versionKey);
    // The LIBID key goes once no version remains under it.
    if (ClassesSubkeys(libKey).empty()) RegDeleteKeyA(HKEY_CLASSES_ROOT, libKey.c_str());
    return S_OK;
}

} // extern "C"
