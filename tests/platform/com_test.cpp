/*
 * Checks the COM library calls the platform offers against the answers Windows gives: apartment
 * initialisation per thread, class creation and its failures, self-registration and ProgID lookup,
 * unloading of in-process servers, GUID text, marshalling between threads, bind contexts and task
 * memory. The Com fixture links the built test server onto the machine's drive C: and initialises
 * COM before each of its tests, and frees unused libraries before uninitialising after them. Tests
 * that need no server use plain TEST and handle initialisation themselves. Counted, an IDispatch
 * whose Release never frees, lets a test read its reference count after any call.
 */
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "com_support.h"
#include "conformance.h"
#include "test_server.h"

namespace {

using veyra::test::ComPtr;
using veyra::test::kSentinel;

// Windows path where SetUp links the built test server; tests register CLSID_TestObject under it,
// and LoadLibraryA opens it by this path.
const char kServerPath[] = "C:\\Program Files\\Test\\testsrv.dll";

class Com : public ::testing::Test {
protected:
    // The library must be on drive C: before any class registered at kServerPath is created, and
    // CoInitialize must answer S_OK, a first initialisation on this thread, so that TearDown's
    // single CoUninitialize balances it.
    void SetUp() override {
        VEYRA_OURS_ALONE("the test server is a library of our platform, not a Windows image");
        veyra::test::PlaceLibrary(machine, kServerPath, VEYRA_TEST_SERVER);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        // Runs while COM is still initialised, so a server whose DllCanUnloadNow agrees is
        // unloaded before the next test places the library again.
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    veyra::test::TestMachine machine;
};

// Plain TEST: no fixture has initialised COM, so the count starts at zero on this thread.
TEST(ComApartment, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A second apartment-threaded call is counted and answers S_FALSE, making two initialisations
    // to undo.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE); // not counted
    std::thread([] {
        // Another thread starts uninitialised, whatever this one did.
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        // The call fails on the uninitialised thread before any registry lookup, even though
        // CLSID_TestObject is not registered here.
        EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  CO_E_NOTINITIALIZED);
        // The pointer was preset to 1, so this shows a failed creation writes nullptr back.
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
    // These two calls undo the two counted initialisations; the third finds a count of zero.
    CoUninitialize();
    CoUninitialize();
    CoUninitialize(); // one more than were made does nothing
    // After all uninitialisations, even getting the class object must report the thread
    // uninitialised.
    IClassFactory* factory = nullptr;
    EXPECT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              CO_E_NOTINITIALIZED);
}

TEST_F(Com, CreationFailuresAsOnWindows) {
    machine.WriteFile("C:\\Program Files\\Test\\notalib.dll", "MZ this is no shared object");
    veyra::test::PlaceLibrary(machine, "C:\\Program Files\\Test\\noexport.dll", VEYRA_TEST_NOEXPORT);
    // Five CLSIDs that differ only in their last byte, one for each way creation can fail;
    // kNotRegistered is never written to the registry.
    const CLSID kMissing = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const CLSID kBadImage = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};
    const CLSID kNoExport = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x57}};
    const CLSID kNotRegistered = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x58}};
    const CLSID kNoServerKey = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x59}};
    veyra::test::RegisterInprocServer(kMissing, "C:\\Program Files\\Test\\missing.dll");
    veyra::test::RegisterInprocServer(kBadImage, "C:\\Program Files\\Test\\notalib.dll");
    veyra::test::RegisterInprocServer(kNoExport, "C:\\Program Files\\Test\\noexport.dll");
    // The class key gets only a default value, so it exists but has no InprocServer32 subkey.
    veyra::test::SetClassesValue("CLSID\\" + veyra::test::GuidString(kNoServerKey), nullptr, "Only a name");
    // Registered as in-process only, so the case asking for CLSCTX_LOCAL_SERVER finds no server.
    veyra::test::RegisterInprocServer(CLSID_TestObject, kServerPath);

    struct Case {
        const char* what;
        const CLSID& clsid;
        DWORD context;
        bool aggregate;
        HRESULT expected;
    } cases[] = {
        {"not registered", kNotRegistered, CLSCTX_INPROC_SERVER, false, REGDB_E_CLASSNOTREG},
        {"no InprocServer32", kNoServerKey, CLSCTX_INPROC_SERVER, false, REGDB_E_CLASSNOTREG},
        {"only a local server asked for", CLSID_TestObject, CLSCTX_LOCAL_SERVER, false, REGDB_E_CLASSNOTREG},
        // A library that cannot be loaded answers its load error as an HRESULT.
        {"library missing", kMissing, CLSCTX_INPROC_SERVER, false, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"not a library", kBadImage, CLSCTX_INPROC_SERVER, false, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
        {"no DllGetClassObject", kNoExport, CLSCTX_INPROC_SERVER, false, CO_E_ERRORINDLL},
        {"aggregation refused by the factory", CLSID_TestObject, CLSCTX_ALL, true, CLASS_E_NOAGGREGATION},
    };
    IUnknown* outer = reinterpret_cast<IUnknown*>(&machine); // never called: the factory refuses first
    for (const auto& c : cases) {
        // Preset non-null for each case, so every failure is seen to clear the out pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, c.aggregate ? outer : nullptr, c.context, IID_IUnknown, &object),
                  c.expected)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    // HRESULT_FROM_WIN32 puts the Win32 code in the low 16 bits under 0x8007, the failure bit and
    // FACILITY_WIN32, so ERROR_MOD_NOT_FOUND, 126 or 0x7E, becomes 0x8007007E.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), static_cast<HRESULT>(0x8007007E));
}

TEST_F(Com, AServerRegisteredByItselfIsCreatedByClassAndByProgID) {
    // The server's own registration, reached through the library as regsvr32 reaches it.
    HMODULE module = LoadLibraryA(kServerPath);
    ASSERT_NE(module, nullptr);
    // GetProcAddress's result is cast in two steps, through a plain function pointer, to the
    // export's HRESULT (*)() signature.
    auto registerServer = reinterpret_cast<HRESULT (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    // The fixture registers nothing, so the ProgID lookups and the creation below rest only on
    // what this call wrote to the registry.
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(module);

    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(veyra::test::Wide(u"TestServer.TestObject.1"), &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestObject);
    clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(veyra::test::Wide(u"testserver.testobject"), &clsid),
              S_OK); // through CurVer, case ignored
    EXPECT_EQ(clsid, CLSID_TestObject);
    // An unknown ProgID fails with CO_E_CLASSSTRING and overwrites the CLSID with GUID_NULL, where
    // it still held CLSID_TestObject from the lookup before.
    EXPECT_EQ(CLSIDFromProgID(veyra::test::Wide(u"TestServer.Nothing"), &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, GUID_NULL);

    ComPtr<IDispatch> object;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()),
        S_OK);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    // put_void releases the IUnknown from the first query before the call, so the refused query
    // leaves unknown null and the object holds no extra reference.
    EXPECT_EQ(object->QueryInterface(IID_IStream, unknown.put_void()), E_NOINTERFACE);
}

TEST_F(Com, ALibraryIsUnloadedOnlyWhenItSaysItCanBe) {
    // Registered directly, without DllRegisterServer, so the library is first loaded by the
    // creation below.
    veyra::test::RegisterInprocServer(CLSID_TestObject, kServerPath);
    ComPtr<IUnknown> object;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
        S_OK);
    // Found by base name only because CoCreateInstance has loaded the server.
    HMODULE module = GetModuleHandleA("testsrv.dll");
    ASSERT_NE(module, nullptr);
    // Kept while the code stays mapped, to see the detach from outside.
    auto detached = reinterpret_cast<TestServerCounter>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "TestServerDetachCount")));
    auto attached = reinterpret_cast<TestServerCounter>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "TestServerAttachCount")));
    // Baselines taken after the load, since the attach from the creation above is already counted.
    const LONG detachedBefore = detached(), attachedBefore = attached();

    CoFreeUnusedLibraries(); // an object is alive: DllCanUnloadNow answers S_FALSE
    EXPECT_EQ(GetModuleHandleA("testsrv.dll"), module);
    EXPECT_EQ(detached(), detachedBefore);

    // Releasing the only object is what lets DllCanUnloadNow agree on the next call.
    object.Reset();
    CoFreeUnusedLibraries();
    // A null handle shows the module was unloaded, and the detach count rising by one shows its
    // detach ran.
    EXPECT_EQ(GetModuleHandleA("testsrv.dll"), nullptr);
    EXPECT_EQ(detached(), detachedBefore + 1);

    // Created again, the library is loaded and attached again.
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
        S_OK);
    // Against the count before unloading, the new load adds exactly one attach.
    EXPECT_EQ(attached(), attachedBefore + 1);
}

// IIDFromString is documented to answer E_INVALIDARG for a text that is no IID; Wine answers
// CO_E_IIDSTRING for a braced one with a bad digit or separator.
constexpr const char* kWineIidText = "IIDFromString answers CO_E_IIDSTRING for a malformed braced text";

TEST(ComIdentifiers, GuidsAsText) {
    veyra::test::TestMachine machine; // a text that is no GUID is looked up as a ProgID
    // A fixed GUID whose text below shows the braced, upper-case, 38-character form.
    const GUID guid = {0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    veyra::test::Guarded<OLECHAR, 39> text;
    // 38 characters plus the terminator make the 39 returned.
    EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(veyra::test::Units(text.data())), u"{00020424-0000-0000-C000-000000000046}");
    EXPECT_TRUE(text.IntactAfter(39));
    // Refill restores the guard bytes so the next call's writes can be checked again.
    text.Refill();
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0); // no room for the terminator
    EXPECT_TRUE(text.IntactAfter(38));

    // Each text is parsed both as a CLSID and as an IID, whose error codes differ for the same bad
    // text.
    struct Case {
        const char16_t* text;
        HRESULT clsid; // CLSIDFromString
        HRESULT iid;   // IIDFromString
    } cases[] = {
        {u"{00020424-0000-0000-c000-000000000046}", S_OK, S_OK}, // either case of hex digits
        {u"00020424-0000-0000-C000-000000000046", CO_E_CLASSSTRING, E_INVALIDARG}, // braces needed
        {u"{00020424-0000-0000-C000-00000000004}", CO_E_CLASSSTRING, E_INVALIDARG},
        {u"{00020424-0000-0000-C000-0000000000G6}", CO_E_CLASSSTRING,
         veyra::test::WindowsOrWine<HRESULT>(E_INVALIDARG, CO_E_IIDSTRING, kWineIidText)},
        {u"{00020424:0000-0000-C000-000000000046}", CO_E_CLASSSTRING,
         veyra::test::WindowsOrWine<HRESULT>(E_INVALIDARG, CO_E_IIDSTRING, kWineIidText)},
    };
    for (const auto& c : cases) {
        CLSID clsid;
        IID iid;
        EXPECT_EQ(CLSIDFromString(veyra::test::Wide(c.text), &clsid), c.clsid) << veyra::test::A(c.text);
        EXPECT_EQ(IIDFromString(veyra::test::Wide(c.text), &iid), c.iid) << veyra::test::A(c.text);
        // Compared only where the parse succeeded; the lower-case text must give the same GUID as
        // the upper-case one above.
        if (c.clsid == S_OK) {
            EXPECT_TRUE(IsEqualGUID(clsid, guid));
        }
    }
    IID iid;
    // A null text is no error for IIDFromString: it gives IID_NULL.
    EXPECT_EQ(IIDFromString(nullptr, &iid), S_OK);
    EXPECT_EQ(iid, IID_NULL);
    EXPECT_FALSE(IsEqualIID(IID_IUnknown, IID_IDispatch));
    EXPECT_TRUE(IsEqualCLSID(CLSID_NULL, GUID_NULL));
}

// An object that counts its references, to see who holds one.
class Counted final : public IDispatch {
public:
    // Hands out this for IUnknown and IDispatch only, adding the reference the caller will
    // release; any other IID clears the out pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Both counts return the new value and Release never frees, so a stack instance can be read
    // after any call.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    // Starts at 1 for the creating test's own hold; each test expects it back at 1.
    ULONG refs = 1;
};

TEST(ComThreads, AnInterfaceHandedToAnotherThreadIsTheSamePointerWithItsOwnReference) {
    VEYRA_OURS_ALONE("our platform enforces no apartments; Windows hands the other apartment a proxy, "
                     "whose unmarshalling waits for this thread's messages");
    // Not a fixture test, so it initialises and uninitialises COM itself.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Counted object;
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &object, &stream), S_OK);
    // Marshalling into the stream took one reference beyond the test's own.
    EXPECT_EQ(object.refs, 2u);
    IDispatch* received = nullptr;
    std::thread([&] {
        // The receiver joins the multithreaded apartment, a different one from this thread's.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&received)),
                  S_OK);
        CoUninitialize();
    }).join();
    EXPECT_EQ(received, &object);
    EXPECT_EQ(object.refs, 2u); // the stream's reference became the receiver's
    // Drops the receiver's reference, bringing the count back to the test's own 1.
    received->Release();

    // Preset non-null to see the refused marshalling clear it.
    IStream* refused = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, &object, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    // The refused interface added no reference.
    EXPECT_EQ(object.refs, 1u);
    CoUninitialize();
}

TEST(ComBindContext, HoldsBoundObjectsAndParameters) {
    IBindCtx* context = nullptr;
    ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
    Counted object;
    // Each registration takes a reference, so the object goes from 1 to 3 over these two calls.
    EXPECT_EQ(context->RegisterObjectBound(&object), S_OK);
    EXPECT_EQ(context->RegisterObjectParam(const_cast<LPOLESTR>(veyra::test::Wide(u"key")), &object), S_OK);
    EXPECT_EQ(object.refs, 3u);
    IUnknown* found = nullptr;
    // GetObjectParam hands out a pointer with a reference added, released right after the check.
    EXPECT_EQ(context->GetObjectParam(const_cast<LPOLESTR>(veyra::test::Wide(u"key")), &found), S_OK);
    EXPECT_EQ(found, static_cast<IUnknown*>(&object));
    found->Release();
    EXPECT_EQ(context->GetObjectParam(const_cast<LPOLESTR>(veyra::test::Wide(u"other")), &found), E_FAIL);
    // cbStruct is set to the structure size so GetBindOptions knows how much to fill.
    BIND_OPTS options{sizeof(BIND_OPTS), 0, 0, 0};
    EXPECT_EQ(context->GetBindOptions(&options), S_OK);
    EXPECT_EQ(options.grfMode, static_cast<DWORD>(STGM_READWRITE));
    // Documented to release what RegisterObjectBound registered; the parameters stay.
    EXPECT_EQ(context->ReleaseBoundObjects(), S_OK);
    EXPECT_EQ(object.refs, veyra::test::WindowsOrWine(
                               2u, 1u, "IBindCtx::ReleaseBoundObjects releases the object parameters as well"));
    // Release returning 0 means the context itself is freed here.
    EXPECT_EQ(context->Release(), 0u); // its parameters go with it
    EXPECT_EQ(object.refs, 1u);
    // The reserved first argument must be 0.
    EXPECT_EQ(CreateBindCtx(1, &context), E_INVALIDARG);
}

TEST(ComMemory, TaskMemory) {
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 16);
    // Growing from 16 to 64 bytes keeps the first 16, checked at the last of them, index 15.
    block = CoTaskMemRealloc(block, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0xAB);
    CoTaskMemFree(block);
    // Freeing null is allowed and does nothing.
    CoTaskMemFree(nullptr);
    LPOLESTR text = nullptr;
    // StringFromCLSID allocates the text with the task allocator, so it is freed with
    // CoTaskMemFree below.
    ASSERT_EQ(StringFromCLSID(IID_IDispatch, &text), S_OK);
    EXPECT_EQ(std::u16string(veyra::test::Units(text)), u"{00020400-0000-0000-C000-000000000046}");
    CoTaskMemFree(text);
}

} // namespace
