// The identifiers of the interfaces the platform declares, as Windows numbers them.

#include <exdisp.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>
#include <oleidl.h>
#include <servprov.h>

// Most of COM's own interfaces share one pattern: a small first part and this tail.
#define VEYRA_COM_IID(name, first)                                                                           \
    EXTERN_C VEYRA_PLATFORM_API const IID name = {first, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}

// EXTERN_C gives each name C linkage, so the extern declarations of these identifiers in the
// included headers bind to these definitions by their plain names, and VEYRA_PLATFORM_API exports
// them from the platform module.
EXTERN_C VEYRA_PLATFORM_API const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Through the macro, the second and third fields are zero and the eight-byte tail is {0xC0, 0, 0,
// 0, 0, 0, 0, 0x46}, so this entry becomes {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0,
// 0x46}}; only the first field differs from one macro entry to the next.
VEYRA_COM_IID(IID_IUnknown, 0x00000000);
VEYRA_COM_IID(IID_IClassFactory, 0x00000001);
VEYRA_COM_IID(IID_IStream, 0x0000000C);
VEYRA_COM_IID(IID_IBindCtx, 0x0000000E);
VEYRA_COM_IID(IID_IMoniker, 0x0000000F);
VEYRA_COM_IID(IID_IEnumUnknown, 0x00000100);
VEYRA_COM_IID(IID_IEnumString, 0x00000101);
VEYRA_COM_IID(IID_IPersistStream, 0x00000109);
VEYRA_COM_IID(IID_IPersist, 0x0000010C);
VEYRA_COM_IID(IID_IOleObject, 0x00000112);
VEYRA_COM_IID(IID_IOleClientSite, 0x00000118);
VEYRA_COM_IID(IID_IParseDisplayName, 0x0000011A);
VEYRA_COM_IID(IID_IOleContainer, 0x0000011B);
// The Automation identifiers follow the same pattern, so IID_IDispatch expands to {0x00020400,
// 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}.
VEYRA_COM_IID(IID_IDispatch, 0x00020400);
VEYRA_COM_IID(IID_ITypeInfo, 0x00020401);
VEYRA_COM_IID(IID_ITypeLib, 0x00020402);
VEYRA_COM_IID(IID_ITypeComp, 0x00020403);
VEYRA_COM_IID(IID_IEnumVARIANT, 0x00020404);
VEYRA_COM_IID(IID_IWebBrowserApp, 0x0002DF05);

// The identifiers from here on don't share the macro's zero fields and fixed tail, so each one is
// written out in full.
EXTERN_C VEYRA_PLATFORM_API const IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// These five, from IID_IProvideClassInfo to IID_IEnumConnections, share their last three fields,
// and their first field counts up by one from 0xB196B283 to 0xB196B287.
EXTERN_C VEYRA_PLATFORM_API const IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IProvideClassInfo2 = {
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IServiceProvider = {
    0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IObjectSafety = {
    0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
EXTERN_C VEYRA_PLATFORM_API const IID IID_IWebBrowser = {
    0xEAB22AC1, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};
