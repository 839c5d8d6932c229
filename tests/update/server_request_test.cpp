// The server exchange object as the transport's sink: what each event is answered with in each state,
// and what the catalogue reply and the abort make of the exchange.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <platform/bstr_text.h>

#include "server_request.h"
#include "test_machine.h"

namespace veyra::update {

struct ServerRequestProbe {
    static void Begin(ServerRequest& request, int state) {
        request.m_state = state;
        request.m_result = kOutcomeFailure;
        request.m_ended = false;
        ResetEvent(request.m_doneEvent);
    }
    static bool Done(ServerRequest& request) {
        return WaitForSingleObject(request.m_doneEvent, 0) == WAIT_OBJECT_0;
    }
    static const std::string& UpdatesDbUrl(ServerRequest& request) { return request.m_updatesDbUrl; }
};

namespace {

// A reply as the transport hands it over: only the body is read. With linesOnly it is the reply of a
// transport that offers a line reader alone: it answers no IUpdateReply, and its fifth method hands out
// the lines, each at most maxLine characters (a longer one is passed over with an error).
class FakeReply final : public IUpdateReply {
public:
    explicit FakeReply(std::string body, bool linesOnly = false, size_t maxLine = 2083)
        : m_body(std::move(body)), m_linesOnly(linesOnly), m_maxLine(maxLine) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            (IsEqualIID(riid, IID_IUpdateReply) && !m_linesOnly)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; } // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE StatusCode(LONG* code) override { return *code = 200, S_OK; }
    HRESULT STDMETHODCALLTYPE ContentLength(LONG* length) override {
        return *length = static_cast<LONG>(m_body.size()), S_OK;
    }
    HRESULT STDMETHODCALLTYPE Header(BSTR, BSTR*) override { return UPDATE_TRANSPORT_E(UT_NO_SUCH_HEADER); }
    HRESULT STDMETHODCALLTYPE Body(BSTR* body) override {
        *body = SysAllocStringByteLen(m_body.data(), static_cast<UINT>(m_body.size()));
        return *body ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE ReadLine(BSTR delimiter, LONG maxLength, BSTR* line) override {
        *line = nullptr;
        if (!m_linesOnly || !delimiter || delimiter[0] != u'\n' || delimiter[1] || maxLength != -1)
            return E_INVALIDARG;
        if (m_at >= m_body.size()) return UPDATE_TRANSPORT_E(UT_NO_MORE_LINES);
        const size_t end = std::min(m_body.find('\n', m_at), m_body.size());
        std::string text = m_body.substr(m_at, end - m_at);
        m_at = end + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.size() > m_maxLine) return UPDATE_TRANSPORT_E(UT_LINE_TOO_LONG);
        *line = com::BstrFromNarrow(text);
        return *line ? S_OK : E_OUTOFMEMORY;
    }
    ULONG references() const { return m_references; }

private:
    std::string m_body;
    bool m_linesOnly;
    size_t m_maxLine;
    size_t m_at = 0;
    ULONG m_references = 1;
};

VARIANT Integer(LONG value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

VARIANT Dispatch(IDispatch* object) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    return v;
}

VARIANT Text() {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = nullptr;
    return v;
}

class ServerRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        request = ServerRequest::Create();
        ASSERT_TRUE(request);
        ASSERT_TRUE(request->Init("http://127.0.0.1/catalog", "0409", nullptr, "C:\\data"));
    }
    void TearDown() override { request->Release(); }

    // Sends an event with its arguments in source order, as a transport's Invoke call carries them.
    HRESULT Send(DISPID id, std::vector<VARIANT> sourceOrder, bool withParams = true) {
        std::vector<VARIANT> reversed(sourceOrder.rbegin(), sourceOrder.rend());
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                          static_cast<UINT>(reversed.size()), 0};
        UINT argError = 0;
        return request->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, withParams ? &params : nullptr, nullptr,
                               nullptr, &argError);
    }

    test::TestMachine machine;
    ServerRequest* request = nullptr;
};

TEST_F(ServerRequestTest, EventsAnsweredByStateCountAndType) {
    FakeReply reply("Status=0\nProductsDB=https://s/p.db\nUpdatesDB=https://s/u\n");
    const int idle = ServerRequest::kIdle, down = ServerRequest::kDownloading,
              cat = ServerRequest::kCatalogueRequest;
    struct Case {
        const char* name;
        int state;
        DISPID id;
        std::vector<VARIANT> arguments;
        HRESULT expected;
        bool withParams = true;
    };
    const Case cases[] = {
        {"no parameters at all", down, 1, {}, DISP_E_PARAMNOTFOUND, false},
        {"idle: any event", idle, 1, {Integer(1), Integer(2)}, DISP_E_MEMBERNOTFOUND},
        {"idle: end of download", idle, 2, {Integer(0)}, DISP_E_MEMBERNOTFOUND},
        {"progress", down, 1, {Integer(1), Integer(-1)}, S_OK},
        {"progress with one argument", down, 1, {Integer(1)}, DISP_E_BADPARAMCOUNT},
        {"progress with a text", cat, 1, {Integer(1), Text()}, DISP_E_TYPEMISMATCH},
        {"end of download while downloading", down, 2, {Integer(0)}, S_OK},
        {"end of download during a catalogue request", cat, 2, {Integer(0)}, DISP_E_MEMBERNOTFOUND},
        {"end of download without its status", down, 2, {}, DISP_E_BADPARAMCOUNT},
        {"end of download with a text", down, 2, {Text()}, DISP_E_TYPEMISMATCH},
        {"abort", down, 3, {}, S_OK},
        {"abort with an argument", cat, 3, {Integer(0)}, DISP_E_BADPARAMCOUNT},
        {"status with any variant", cat, 4, {Integer(4), Text()}, S_OK},
        {"status with a text first", down, 4, {Text(), Text()}, DISP_E_TYPEMISMATCH},
        {"reply during a catalogue request", cat, 5, {Integer(0), Dispatch(&reply)}, S_OK},
        {"reply while downloading", down, 5, {Integer(0), Dispatch(&reply)}, DISP_E_MEMBERNOTFOUND},
        {"reply without its object", cat, 5, {Integer(0)}, DISP_E_BADPARAMCOUNT},
        {"reply with a null object", cat, 5, {Integer(0), Dispatch(nullptr)}, E_POINTER},
        {"reply object as a text", cat, 5, {Integer(0), Text()}, DISP_E_TYPEMISMATCH},
        {"unknown event", down, 6, {}, DISP_E_MEMBERNOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerRequestProbe::Begin(*request, c.state);
        EXPECT_EQ(Send(c.id, c.arguments, c.withParams), c.expected);
    }
    EXPECT_EQ(reply.references(), 1u);
}

// What each terminal event makes of the exchange: its outcome, and the end of the wait.
TEST_F(ServerRequestTest, TerminalEventsEndTheExchange) {
    struct Case {
        const char* name;
        int state;
        std::vector<std::pair<DISPID, std::vector<VARIANT>>> events;
        int outcome;
        bool done;
    };
    FakeReply current("status=1006\r\nProductsDB=https://s/p.db\r\nUpdatesDB=https://s/u/\r\n");
    FakeReply badStatus("Status=0 \nProductsDB=https://s/p.db\nUpdatesDB=https://s/u\n");
    FakeReply emptyAddress("Status=0\nProductsDB=\nUpdatesDB=https://s/u\n");
    // A transport with a line reader alone: the same lines, the same answers and bounds.
    FakeReply currentLines("status=1006\r\nProductsDB=https://s/p.db\r\nUpdatesDB=https://s/u/\r\n", true);
    FakeReply longLine("Status=0\nProductsDB=https://s/" + std::string(2100, 'p') +
                           "\nUpdatesDB=https://s/u\n",
                       true, 100000);
    FakeReply passedOver("Status=0\nProductsDB=https://s/" + std::string(2100, 'p') +
                             "\nProductsDB=https://s/p.db\nUpdatesDB=https://s/u\n",
                         true);
    const Case cases[] = {
        {"current catalogue, read by lines",
         ServerRequest::kCatalogueRequest,
         {{5, {Integer(UT_OK), Dispatch(&currentLines)}}},
         kOutcomeCurrent,
         true},
        {"a line longer than an address, read by lines",
         ServerRequest::kCatalogueRequest,
         {{5, {Integer(UT_OK), Dispatch(&longLine)}}},
         kOutcomeFailure,
         true},
        {"a line the transport passed over",
         ServerRequest::kCatalogueRequest,
         {{5, {Integer(UT_OK), Dispatch(&passedOver)}}},
         kOutcomeFailure,
         true},
        {"complete download", ServerRequest::kDownloading, {{2, {Integer(UT_OK)}}}, kOutcomeSuccess, true},
        // A 404 page or a cut transfer is no catalogue.
        {"download ended by an HTTP error",
         ServerRequest::kDownloading,
         {{2, {Integer(UT_HTTP_STATUS)}}},
         kOutcomeFailure,
         true},
        {"download cut short", ServerRequest::kDownloading, {{2, {Integer(UT_CUT)}}}, kOutcomeFailure, true},
        {"progress alone",
         ServerRequest::kDownloading,
         {{1, {Integer(5), Integer(10)}}},
         kOutcomeFailure,
         false},
        // The abort ends the wait, and a completion after it does not turn it into a success.
        {"abort then completion",
         ServerRequest::kDownloading,
         {{3, {}}, {2, {Integer(UT_OK)}}},
         kOutcomeAborted,
         true},
        {"current catalogue",
         ServerRequest::kCatalogueRequest,
         {{5, {Integer(UT_OK), Dispatch(&current)}}},
         kOutcomeCurrent,
         true},
        {"unknown status line",
         ServerRequest::kCatalogueRequest,
         {{5, {Integer(UT_OK), Dispatch(&badStatus)}}},
         kOutcomeBadStatus,
         true},
        {"empty address",
         ServerRequest::kCatalogueRequest,
         {{5, {Integer(UT_OK), Dispatch(&emptyAddress)}}},
         kOutcomeFailure,
         true},
        // A failed exchange's reply is not read, whatever its body.
        {"reply of a failed exchange",
         ServerRequest::kCatalogueRequest,
         {{5, {Integer(UT_HTTP_STATUS), Dispatch(&current)}}},
         kOutcomeFailure,
         true},
        {"reply after an abort",
         ServerRequest::kCatalogueRequest,
         {{3, {}}, {5, {Integer(UT_OK), Dispatch(&current)}}},
         kOutcomeAborted,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerRequestProbe::Begin(*request, c.state);
        for (const auto& [id, arguments] : c.events)
            EXPECT_EQ(Send(id, arguments), S_OK);
        EXPECT_EQ(request->Result(), c.outcome);
        EXPECT_EQ(ServerRequestProbe::Done(*request), c.done);
    }
    EXPECT_EQ(ServerRequestProbe::UpdatesDbUrl(*request), "");
    ServerRequestProbe::Begin(*request, ServerRequest::kCatalogueRequest);
    EXPECT_EQ(Send(5, {Integer(UT_OK), Dispatch(&current)}), S_OK);
    EXPECT_EQ(request->ProductsDbUrl(), "https://s/p.db");
    EXPECT_EQ(ServerRequestProbe::UpdatesDbUrl(*request), "https://s/u/");
}

TEST_F(ServerRequestTest, RefusedBeforeAnyExchange) {
    char buffer[64] = "untouched";
    // Every argument must be given; nothing is created for a call that cannot go on.
    EXPECT_EQ(request->RequestCatalogue("", "1", "C:\\data\\products.db", buffer, sizeof buffer),
              kOutcomeFailure);
    EXPECT_EQ(request->RequestCatalogue("products.db", "", "C:\\data\\products.db", buffer, sizeof buffer),
              kOutcomeFailure);
    EXPECT_EQ(request->RequestCatalogue("products.db", "1", nullptr, buffer, sizeof buffer), kOutcomeFailure);
    EXPECT_EQ(request->RequestCatalogue("products.db", "1", "C:\\data\\products.db", buffer, 0),
              kOutcomeFailure);
    EXPECT_EQ(request->Download("https://s/p.db", ""), kOutcomeFailure);
    EXPECT_STREQ(buffer, "untouched");
    // A download may write only into the data folder, whatever the caller passes.
    for (const char* target :
         {"C:\\other\\products.db", "C:\\data", "C:\\datab\\x.db", "C:\\data\\..\\x.db", "C:\\DATA2\\x.db"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(request->Download("http://127.0.0.1:1/p.db", target), kOutcomeFailure);
    }
    EXPECT_EQ(request->State(), ServerRequest::kIdle);
}

} // namespace
} // namespace veyra::update
