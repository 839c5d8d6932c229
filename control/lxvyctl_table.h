// The control's scripting interfaces, written once. LXVyCtl.h expands these tables into the C++
// declarations a host compiles against; lxvyctl_typelib.cpp expands the same rows into the type library
// and the thunks that IDispatch calls the members through. A member added here is added everywhere.
//
// Rows:
//   GUID(name, l, w1, w2, b0, ..., b7)
//   ENUM(tag, alias, guid)              constants listed by LXVY_CONSTANTS_<tag>(C): C(name, value)
//   INTERFACE(name, iid)                dual, deriving from IDispatch; members by LXVY_MEMBERS_<name>
//   member: X(kind, dispid, Name, help, params...)
//       kind Get, GetRestricted, Put or Method; Get makes get_Name, Put put_Name, Method Name
//   parameter: P(direction, c type, name, vt)
//              PT(direction, c type, name, guid of a type of this library)
//              PD(direction, c type, name, vt, default value as text)
//       direction In, Opt (in, optional) or Ret (out, retval)

#pragma once

// clang-format off

#define LXVY_GUIDS(GUID)                                                                                \
    GUID(LIBID_LXVYCTLLib,      0x2D6B8E1A, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(CLSID_LXVeyra,         0x2D6B8E19, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(IID_ILXVeyra,          0x2D6B8E1B, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(DIID__ILXVeyraEvents,  0x2D6B8E1C, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(IID_ILXVyProduct,      0x2D6B8E14, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(IID_ILXVyProductList,  0x2D6B8E15, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(IID_ILXVyUpdate,       0x2D6B8E17, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(IID_ILXVyUpdateList,   0x2D6B8E16, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(IID_ILXVyUrl,          0x2D6B8E18, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    GUID(IID_ILXVyUrlList,      0x2D6B8E1D, 0x7C39, 0x4A05, 0x9E, 0x61, 0xB3, 0xF7, 0xD0, 0x82, 0x54, 0xC1) \
    /* The enums are referred to by identifier in the type library, so each has one of its own. */      \
    GUID(GUID_tagLXVY_RESULT,          0x093BAA44, 0x3788, 0x456E, 0xAF, 0x71, 0x67, 0x28, 0x63, 0xD0, 0x1D, 0x19) \
    GUID(GUID_tagLXVY_SCAN_RESULT,     0x42CC74EC, 0x004C, 0x4A25, 0x81, 0xA0, 0x92, 0xFA, 0x21, 0x33, 0xAA, 0x91) \
    GUID(GUID_tagLXVY_EVENT,           0xF5BF5A91, 0xEC0B, 0x4C27, 0xBD, 0x25, 0xB0, 0x34, 0x96, 0x68, 0x9B, 0x43) \
    GUID(GUID_tagLXVY_PROGRESS_CODE,   0xADDF8518, 0xD419, 0x4C70, 0x9E, 0x0A, 0x51, 0x3B, 0xBC, 0xE3, 0x7C, 0x6D) \
    GUID(GUID_tagLXVY_SCAN_STATUS,     0x75AC776E, 0x1513, 0x4265, 0x91, 0x09, 0x38, 0xC0, 0x2F, 0xCF, 0x32, 0xE3) \
    GUID(GUID_tagLXVY_UPDATE_STATUS,   0x1DAEB948, 0xFDA2, 0x44B4, 0xAB, 0x94, 0x43, 0x1E, 0xEC, 0x54, 0x33, 0x5F)

#define LXVY_ENUMS(ENUM)                                                        \
    ENUM(tagLXVY_RESULT, LXVY_RESULT, GUID_tagLXVY_RESULT)                      \
    ENUM(tagLXVY_SCAN_RESULT, LXVY_SCAN_RESULT, GUID_tagLXVY_SCAN_RESULT)       \
    ENUM(tagLXVY_EVENT, LXVY_EVENT, GUID_tagLXVY_EVENT)                         \
    ENUM(tagLXVY_PROGRESS_CODE, LXVY_PROGRESS_CODE, GUID_tagLXVY_PROGRESS_CODE) \
    ENUM(tagLXVY_SCAN_STATUS, LXVY_SCAN_STATUS, GUID_tagLXVY_SCAN_STATUS)       \
    ENUM(tagLXVY_UPDATE_STATUS, LXVY_UPDATE_STATUS, GUID_tagLXVY_UPDATE_STATUS)

#define LXVY_CONSTANTS_tagLXVY_RESULT(C) \
    C(LXVY_NOERROR, 0) C(LXVY_ERROR, 1) C(LXVY_NOT_ENOUGH_MEMORY, 2)
#define LXVY_CONSTANTS_tagLXVY_SCAN_RESULT(C) \
    C(LXVY_SCAN_SUCCESS, 0) C(LXVY_SYSTEM_SCAN_FAILED, 1) C(LXVY_NO_PRODUCTS_FOUND, 2) C(LXVY_SERVER_ERROR, 3)
#define LXVY_CONSTANTS_tagLXVY_EVENT(C) \
    C(LXVY_EVENT_SCAN, 0) C(LXVY_EVENT_FIND_UPDATES, 1)
#define LXVY_CONSTANTS_tagLXVY_PROGRESS_CODE(C)                                                           \
    C(ON_SCAN_SYSTEM, 0) C(ON_LOADING_SCAN_DB, 1) C(ON_SCAN_SYSTEM_COMPLETE, 2)                           \
    C(ON_START_DOWNLOAD_PRODUCTS_DB, 3) C(ON_PROGRESS_DOWNLOAD, 4) C(ON_END_DOWNLOAD_PRODUCTS_DB, 5)      \
    C(ON_LOADING_SUPPORTED_PRODUCTS_LIST, 6) C(ON_FINDING_DETECTED_PRODUCTS_LIST, 7)                      \
    C(ON_END_FINDING_DETECTED_PRODUCTS_LIST, 8) C(ON_FINDING_UPDATES, 9) C(ON_FINDING_UPDATES_PROGRESS, 10)
#define LXVY_CONSTANTS_tagLXVY_SCAN_STATUS(C) \
    C(SS_SCANNING_PRODUCTS, 0) C(SS_SCANNING_COMPLETED, 1) C(SS_FINDING_UPDATES, 2) C(SS_NO_SCAN_IN_PROGRESS, 3)
#define LXVY_CONSTANTS_tagLXVY_UPDATE_STATUS(C)                                           \
    C(US_UPDATES_NOT_REQUESTED, 0) C(US_FINDING_UPDATES, 1) C(US_UPDATES_AVAILABLE, 2)    \
    C(US_NO_UPDATES_FOUND, 3) C(US_PRODUCT_NOT_SUPPORTED, 4) C(US_UPDATES_UNAVAILABLE, 5)

// In the type library's order: the result interfaces, then the control's own.
#define LXVY_INTERFACES(INTERFACE)                      \
    INTERFACE(ILXVyProduct, IID_ILXVyProduct)           \
    INTERFACE(ILXVyProductList, IID_ILXVyProductList)   \
    INTERFACE(ILXVyUpdate, IID_ILXVyUpdate)             \
    INTERFACE(ILXVyUpdateList, IID_ILXVyUpdateList)     \
    INTERFACE(ILXVyUrl, IID_ILXVyUrl)                   \
    INTERFACE(ILXVyUrlList, IID_ILXVyUrlList)           \
    INTERFACE(ILXVeyra, IID_ILXVeyra)

#define LXVY_MEMBERS_ILXVyProduct(X, P, PT, PD)                                                              \
    X(Get, 1, Name, "property Name", P(Ret, BSTR*, pVal, VT_BSTR))                                          \
    X(Get, 2, VendorName, "property VendorName", P(Ret, BSTR*, pVal, VT_BSTR))                              \
    X(Get, 3, Icon, "property Icon", P(Ret, LONG*, pVal, VT_I4))                                            \
    X(Get, 4, UpdateList, "property UpdateList", PT(Ret, ILXVyUpdateList**, pVal, IID_ILXVyUpdateList))     \
    X(Get, 5, Id, "property Id", P(Ret, LONG*, pVal, VT_I4))                                                \
    X(Get, 6, SmallIcon, "property SmallIcon", P(Ret, LONG*, pVal, VT_I4))                                  \
    X(Get, 7, Status, "property Status", PT(Ret, LXVY_UPDATE_STATUS*, pVal, GUID_tagLXVY_UPDATE_STATUS))    \
    X(Get, 8, Version, "property Version", P(Ret, BSTR*, pVal, VT_BSTR))                                    \
    X(Get, 9, Location, "property Location", P(Ret, BSTR*, pVal, VT_BSTR))                                  \
    X(Method, 10, FindUpdate, "method FindUpdate", P(In, UINT, hCancel, VT_UINT),                           \
      P(Ret, LONG*, plUpdateCount, VT_I4))

#define LXVY_MEMBERS_ILXVyProductList(X, P, PT, PD)                                                          \
    X(Get, 1, Count, "property Count", P(Ret, LONG*, pVal, VT_I4))                                          \
    X(Get, 0, Item, "property Item", P(In, VARIANT, vKey, VT_VARIANT),                                      \
      PT(Ret, ILXVyProduct**, pVal, IID_ILXVyProduct))                                                      \
    X(GetRestricted, -4, _NewEnum, "property _NewEnum", P(Ret, IUnknown**, pVal, VT_UNKNOWN))               \
    X(Method, 10, ItemByIndex, "property ItemByIndex", P(In, LONG, lIndex, VT_I4),                          \
      PT(Ret, ILXVyProduct**, pVal, IID_ILXVyProduct))

#define LXVY_MEMBERS_ILXVyUpdate(X, P, PT, PD)                                                               \
    X(Get, 1, Id, "property Id", P(Ret, LONG*, pVal, VT_I4))                                                \
    X(Get, 2, Name, "property Name", P(Ret, BSTR*, pVal, VT_BSTR))                                          \
    X(Get, 3, Description, "property Description", P(Ret, BSTR*, pVal, VT_BSTR))                            \
    X(Get, 4, AutoInstall, "property AutoInstall", P(Ret, VARIANT_BOOL*, pVal, VT_BOOL))                    \
    X(Get, 5, DownloadSize, "property DownloadSize", P(Ret, LONG*, pVal, VT_I4))                            \
    X(Get, 6, ReleaseDate, "property ReleaseDate", P(Ret, DATE*, pVal, VT_DATE))                            \
    X(Get, 7, UrlList, "property UrlList", PT(Ret, ILXVyUrlList**, pVal, IID_ILXVyUrlList))

#define LXVY_MEMBERS_ILXVyUpdateList(X, P, PT, PD)                                                           \
    X(Get, 1, Count, "property Count", P(Ret, LONG*, pVal, VT_I4))                                          \
    X(Get, 0, Item, "property Item", P(In, VARIANT, vKey, VT_VARIANT),                                      \
      PT(Ret, ILXVyUpdate**, pVal, IID_ILXVyUpdate))                                                        \
    X(GetRestricted, -4, _NewEnum, "property _NewEnum", P(Ret, IUnknown**, pVal, VT_UNKNOWN))               \
    X(Method, 10, ItemByIndex, "property ItemByIndex", P(In, LONG, lIndex, VT_I4),                          \
      PT(Ret, ILXVyUpdate**, pVal, IID_ILXVyUpdate))

#define LXVY_MEMBERS_ILXVyUrl(X, P, PT, PD)                                                                  \
    X(Get, 1, Location, "property Location", P(Ret, BSTR*, pVal, VT_BSTR))                                  \
    X(Get, 2, CheckSum, "property CheckSum", P(Ret, LONG*, pVal, VT_I4))                                    \
    X(Get, 3, DownloadSize, "property DownloadSize", P(Ret, LONG*, pVal, VT_I4))                            \
    X(Get, 4, LastModifiedDate, "property LastModifiedDate", P(Ret, DATE*, pVal, VT_DATE))

#define LXVY_MEMBERS_ILXVyUrlList(X, P, PT, PD)                                                              \
    X(Get, 1, Count, "property Count", P(Ret, LONG*, pVal, VT_I4))                                          \
    X(Get, 0, Item, "property Item", P(In, VARIANT, vKey, VT_VARIANT), PT(Ret, ILXVyUrl**, pVal, IID_ILXVyUrl))

#define LXVY_MEMBERS_ILXVeyra(X, P, PT, PD)                                                                  \
    X(Get, 1, ServerURL, "property ServerURL", P(Ret, BSTR*, pVal, VT_BSTR))                                \
    X(Put, 1, ServerURL, "property ServerURL", P(In, BSTR, newVal, VT_BSTR))                                      \
    X(Get, 2, DataDirectory, "property DataDirectory", P(Ret, BSTR*, pVal, VT_BSTR))                        \
    X(Put, 2, DataDirectory, "property DataDirectory", P(In, BSTR, newVal, VT_BSTR))                              \
    X(Get, 3, ProductList, "property ProductList", PT(Ret, ILXVyProductList**, pVal, IID_ILXVyProductList)) \
    X(Get, 4, PreviousScanAvailable, "property PreviousScanAvailable", P(Ret, VARIANT_BOOL*, pVal, VT_BOOL)) \
    X(Get, 5, PreviousScanDate, "property PreviousScanDate", P(Ret, DATE*, pVal, VT_DATE))                  \
    X(Method, 6, Scan, "method Scan", P(In, VARIANT_BOOL, bUsePreviousScan, VT_BOOL),                       \
      PT(Ret, LXVY_RESULT*, pResult, GUID_tagLXVY_RESULT))                                                  \
    X(Method, 7, StopExecution, "method StopExecution", PD(Opt, VARIANT_BOOL, bAsync, VT_BOOL, "-1"),       \
      PT(Ret, LXVY_RESULT*, pResult, GUID_tagLXVY_RESULT))                                                  \
    X(Method, 8, FindUpdates, "method FindUpdates", PT(Ret, LXVY_RESULT*, pResult, GUID_tagLXVY_RESULT))    \
    X(Get, 9, Language, "property Language", P(Ret, BSTR*, pVal, VT_BSTR))                                  \
    X(Put, 9, Language, "property Language", P(In, BSTR, newVal, VT_BSTR))                                        \
    X(Method, 10, IsVersionCompatible, "method IsVersionCompatible", P(In, SHORT, nMajorVersion, VT_I2),     \
      P(In, SHORT, nMinorVersion, VT_I2), P(In, SHORT, nBuildNumber, VT_I2),                                \
      P(Ret, VARIANT_BOOL*, pbResult, VT_BOOL))                                                             \
    X(Get, 11, Status, "property Status", PT(Ret, LXVY_SCAN_STATUS*, pStatus, GUID_tagLXVY_SCAN_STATUS))    \
    X(Method, 12, AreProductsSupported, "method AreProductsSupported",                                      \
      P(In, IDispatch*, pLXMPSFilter, VT_DISPATCH), PT(Ret, LXVY_RESULT*, pResult, GUID_tagLXVY_RESULT))    \
    X(Put, 13, ProductsDB, "property ProductsDB", P(In, BSTR, newVal, VT_BSTR))

// The outgoing interface: what the control calls on the page's sinks.
#define LXVY_EVENTS(EVENT, P, PT, PD)                                                                        \
    EVENT(1, OnScanning, "method OnScanning", P(In, BSTR, bstrDirName, VT_BSTR))                             \
    EVENT(2, OnLoadingScanResult, "method OnLoadingScanResult")                                             \
    EVENT(3, OnAnalysingScanResult, "method OnAnalysingScanResult")                                         \
    EVENT(4, OnProductFound, "method OnProductFound", PT(In, ILXVyProduct*, pProduct, IID_ILXVyProduct))   \
    EVENT(5, OnScanCompleted, "method OnScanCompleted",                                                     \
          PT(In, LXVY_SCAN_RESULT, Result, GUID_tagLXVY_SCAN_RESULT))                                       \
    EVENT(6, OnFindUpdatesCompleted, "method OnFindUpdatesCompleted",                                       \
          PT(In, LXVY_RESULT, Result, GUID_tagLXVY_RESULT))                                                 \
    EVENT(7, OnAborted, "method OnAborted", PT(In, LXVY_EVENT, EventCode, GUID_tagLXVY_EVENT))               \
    EVENT(8, OnProgress, "method OnProgress",                                                               \
          PT(In, LXVY_PROGRESS_CODE, ProgressCode, GUID_tagLXVY_PROGRESS_CODE),                             \
          P(In, VARIANT, vProgress, VT_VARIANT))                                                            \
    EVENT(9, OnUpdateAvailable, "method OnUpdateAvailable", PT(In, ILXVyProduct*, pProduct, IID_ILXVyProduct))

// clang-format on
