// The engine against a server that misbehaves: what each exchange ends with, what the target holds
// afterwards, that no temporary file is left, and the events in order.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "misbehaving_server.h"
#include "test_machine.h"
#include "transport_engine.h"
#include "transport_settings.h"
#include "transport_status.h"
#include "transport_url.h"

namespace {

namespace fs = std::filesystem;
using namespace veyra::transport;
using veyra::test::MisbehavingServer;
using veyra::test::Response;
using veyra::test::ResponseHead;
using veyra::test::SeenRequest;
using veyra::test::ServerConnection;

constexpr LONG kAborted = -1; // in the tables: the exchange ended with OnAborted
constexpr char kTarget[] = "C:\\data\\products.db";
constexpr char kOld[] = "the old catalogue";
constexpr char kETag[] = "\"v1\"";
constexpr DWORD kMaxDownload = 1024 * 1024;

std::string NewBody() {
    std::string body(200 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return body;
}

// What the engine reported, in order, with a wait for the terminal event.
class Recorder : public TransportEvents {
public:
    struct Event {
        enum Kind { Progress, Complete, Aborted, Status, Reply } kind;
        LONG a = 0, b = 0;
        std::string text;
    };

    void OnProgress(LONG received, LONG total) override { Add({Event::Progress, received, total, {}}); }
    void OnDownloadComplete(LONG status) override { Add({Event::Complete, status, 0, {}}); }
    void OnAborted() override { Add({Event::Aborted, 0, 0, {}}); }
    void OnStatus(LONG code, const char* info) override {
        if (onStatus) onStatus(code, info);
        Add({Event::Status, code, 0, info});
    }
    void OnReply(LONG status, std::unique_ptr<TransportReply> r) override {
        {
            std::lock_guard guard(m_lock);
            reply = std::move(r);
        }
        Add({Event::Reply, status, 0, {}});
    }

    // Waits for the terminal event; false after 20 s.
    bool WaitEnd() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_terminal > 0; });
    }
    bool WaitProgress() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_progress > 0; });
    }
    std::vector<Event> Events() {
        std::lock_guard guard(m_lock);
        return m_events;
    }

    std::function<void(LONG, const char*)> onStatus; // set before the exchange starts
    std::unique_ptr<TransportReply> reply;

private:
    void Add(Event event) {
        {
            std::lock_guard guard(m_lock);
            if (event.kind == Event::Complete || event.kind == Event::Aborted || event.kind == Event::Reply)
                ++m_terminal;
            if (event.kind == Event::Progress && event.a > 0) ++m_progress;
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }

    std::mutex m_lock; // guards m_events, m_terminal, m_progress and reply
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    int m_terminal = 0;
    int m_progress = 0;
};

// Exactly one terminal event, last, with the final progress just before it; returns the terminal event's
// status (kAborted for OnAborted).
LONG CheckSequence(const std::vector<Recorder::Event>& events, const std::string& what) {
    using Event = Recorder::Event;
    EXPECT_GE(events.size(), 2u) << what;
    if (events.size() < 2) return -99;
    const Event& last = events.back();
    int terminals = 0;
    for (const Event& e : events)
        if (e.kind == Event::Complete || e.kind == Event::Aborted || e.kind == Event::Reply) ++terminals;
    EXPECT_EQ(terminals, 1) << what;
    EXPECT_NE(last.kind, Event::Progress) << what;
    EXPECT_EQ(events[events.size() - 2].kind, Event::Progress) << what << ": the final progress";
    return last.kind == Event::Aborted ? kAborted : last.a;
}

// A handler that serves body whole with a validator.
bool ServeWhole(ServerConnection& c, const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back(std::string("ETag: ") + kETag);
    return c.Send(Response(200, body, headers));
}

struct DownloadRow {
    const char* what;
    std::function<bool(const SeenRequest&, int, ServerConnection&)> server;
    LONG status;     // of the terminal event, or kAborted
    bool replaced;   // the target holds the new body afterwards, else the old one
    size_t requests; // as the server's log has them; 0: not checked
    std::function<void(const std::vector<SeenRequest>&)> checkLog = nullptr;
    // Runs after the download started, on the test's thread, with the engine.
    std::function<void(TransportEngine&, Recorder&)> during = nullptr;
    std::string path = "/files/products.db";
};

class TransportEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.MakeFolder("C:\\data");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // Bounds small enough that a row takes a second, not half a minute.
        const std::pair<const char*, DWORD> values[] = {
            {"StallTimeoutMs", 400}, {"RetryWaitMs", 20},       {"MaxDownloadBytes", kMaxDownload},
            {"MinRateBytes", 1000},  {"MinRateWindowMs", 1000}, {"RequestTimeoutMs", 3000}};
        for (const auto& [name, value] : values)
            RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    // The names in the target's folder on the host.
    std::vector<std::string> FolderNames() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(machine.HostPath("C:\\data")))
            names.push_back(entry.path().filename().string());
        return names;
    }

    veyra::test::TestMachine machine;
};

TEST_F(TransportEngineTest, DownloadsAgainstAMisbehavingServer) {
    const std::string body = NewBody();
    const size_t half = body.size() / 2;
    const std::vector<DownloadRow> rows = {
        {"good download", [&](const SeenRequest&, int, ServerConnection& c) { return ServeWhole(c, body); },
         kTransportOk, true, 1},
        {"404",
         [&](const SeenRequest&, int, ServerConnection& c) { return c.Send(Response(404, "not here\n")); },
         kTransportHttpStatus, false, 1},
        {"503 then good",
         [&](const SeenRequest&, int index, ServerConnection& c) {
             return index == 0 ? c.Send(Response(503, "busy\n")) : ServeWhole(c, body);
         },
         kTransportOk, true, 2},
        {"cut after half, every try",
         [&](const SeenRequest&, int, ServerConnection& c) {
             c.Send(ResponseHead(200, body.size(), {std::string("ETag: ") + kETag}) + body.substr(0, half));
             return false;
         },
         kTransportCut, false, kTries},
        {"dropped, then resumed",
         [&](const SeenRequest& r, int index, ServerConnection& c) {
             if (index == 0) {
                 c.Send(ResponseHead(200, body.size(), {std::string("ETag: ") + kETag}) +
                        body.substr(0, half));
                 c.Reset();
                 return false;
             }
             if (r.Header("Range") != "bytes=" + std::to_string(half) + "-" || r.Header("If-Range") != kETag)
                 return ServeWhole(c, body);
             return c.Send(Response(206, body.substr(half),
                                    {"Content-Range: bytes " + std::to_string(half) + "-" +
                                     std::to_string(body.size() - 1) + "/" + std::to_string(body.size())}));
         },
         kTransportOk, true, 2,
         [&](const std::vector<SeenRequest>& log) {
             EXPECT_EQ(log[0].Header("Range"), "");
             EXPECT_EQ(log[1].Header("Range"), "bytes=" + std::to_string(half) + "-");
             EXPECT_EQ(log[1].Header("If-Range"), kETag);
         }},
        {"resumed, but the server answers in full",
         [&](const SeenRequest&, int index, ServerConnection& c) {
             if (index > 0) return ServeWhole(c, body);
             c.Send(ResponseHead(200, body.size(), {std::string("ETag: ") + kETag}) + body.substr(0, half));
             return false;
         },
         kTransportOk, true, 2,
         [&](const std::vector<SeenRequest>& log) { EXPECT_NE(log[1].Header("Range"), ""); }},
        {"stalled past the limit",
         [&](const SeenRequest&, int, ServerConnection& c) {
             c.Send(ResponseHead(200, body.size()) + body.substr(0, 1000));
             c.Stall(5000);
             return false;
         },
         kTransportTimedOut, false, kTries},
        // Never silent for the stall bound, but far below the least rate: ended, not tried again.
        {"dripping",
         [&](const SeenRequest&, int, ServerConnection& c) {
             if (!c.Send(ResponseHead(200, body.size()))) return false;
             for (size_t at = 0; at < body.size() && c.Send(body.substr(at, 20)); at += 20)
                 c.Stall(100);
             return false;
         },
         kTransportTimedOut, false, 1},
        {"endless body",
         [&](const SeenRequest&, int, ServerConnection& c) {
             if (!c.Send(ResponseHead(200, -1, {"Connection: close"}))) return false;
             while (c.Send(body)) {
             }
             return false;
         },
         kTransportTooLarge, false, 1},
        {"more than announced",
         [&](const SeenRequest&, int, ServerConnection& c) {
             c.Send(ResponseHead(200, body.size()) + body + "and then some more");
             return false;
         },
         kTransportOk, true, 1},
        {"larger than the bound, announced",
         [&](const SeenRequest&, int, ServerConnection& c) {
             c.Send(ResponseHead(200, kMaxDownload + 1) + body);
             return false;
         },
         kTransportTooLarge, false, 1},
        {"redirect to file:",
         [&](const SeenRequest&, int, ServerConnection& c) {
             return c.Send(Response(302, "", {"Location: file:///etc/passwd"}));
         },
         kTransportRedirectRefused, false, 1},
        {"redirect loop",
         [&](const SeenRequest& r, int, ServerConnection& c) {
             return c.Send(Response(302, "", {"Location: " + std::string(r.target == "/a" ? "/b" : "/a")}));
         },
         kTransportRedirectRefused, false, 6, nullptr, nullptr, "/a"},
        {"redirect within the server",
         [&](const SeenRequest& r, int, ServerConnection& c) {
             if (r.target == "/old")
                 return c.Send(Response(301, "moved\n", {"Location: /files/products.db"}));
             return ServeWhole(c, body);
         },
         kTransportOk, true, 2, nullptr, nullptr, "/old"},
        {"Content-Disposition naming another file",
         [&](const SeenRequest&, int, ServerConnection& c) {
             return ServeWhole(c, body, {"Content-Disposition: attachment; filename=\"..\\..\\x\""});
         },
         kTransportOk, true, 1},
        {"cancel during the transfer",
         [&](const SeenRequest&, int, ServerConnection& c) {
             c.Send(ResponseHead(200, body.size(), {std::string("ETag: ") + kETag}) + body.substr(0, half));
             c.Stall(10000);
             return false;
         },
         kAborted, false, 1, nullptr,
         [&](TransportEngine& engine, Recorder& recorder) {
             ASSERT_TRUE(recorder.WaitProgress());
             EXPECT_EQ(engine.Cancel(), kTransportOk);
             // Cancel has returned: the exchange is over and nothing of it is left.
             EXPECT_EQ(recorder.Events().back().kind, Recorder::Event::Aborted);
             EXPECT_EQ(FolderNames(), std::vector<std::string>{"products.db"});
             EXPECT_EQ(engine.Cancel(), kTransportOk); // again: nothing to do
         }},
        {"cancel before the request goes out",
         [&](const SeenRequest&, int, ServerConnection& c) { return ServeWhole(c, body); }, kAborted, false,
         0, [&](const std::vector<SeenRequest>& log) { EXPECT_TRUE(log.empty()); }},
    };

    for (const DownloadRow& row : rows) {
        SCOPED_TRACE(row.what);
        machine.WriteFile(kTarget, kOld);
        MisbehavingServer server(row.server);
        Recorder recorder;
        TransportEngine engine(&recorder);
        if (std::string(row.what) == "cancel before the request goes out") {
            // The cancel comes from another thread while the exchange is about to connect.
            std::thread canceller;
            recorder.onStatus = [&](LONG code, const char*) {
                if (code != kTransportStatusConnecting || canceller.joinable()) return;
                canceller = std::thread([&] { engine.Cancel(); });
                while (!engine.Cancelling())
                    std::this_thread::yield();
            };
            ASSERT_EQ(engine.Download(server.Url(row.path).c_str(), kTarget), kTransportOk);
            ASSERT_TRUE(recorder.WaitEnd());
            canceller.join();
        } else {
            ASSERT_EQ(engine.Download(server.Url(row.path).c_str(), kTarget), kTransportOk);
            if (row.during) row.during(engine, recorder);
            ASSERT_TRUE(recorder.WaitEnd());
        }
        engine.Cancel(); // the thread has ended

        const auto events = recorder.Events();
        EXPECT_EQ(CheckSequence(events, row.what), row.status);
        EXPECT_EQ(machine.ReadFile(kTarget) == body, row.replaced);
        if (!row.replaced) {
            EXPECT_EQ(machine.ReadFile(kTarget), kOld);
        }
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"products.db"}) << "a temporary file is left";
        EXPECT_FALSE(fs::exists(machine.HostPath("C:\\x")));
        const auto log = server.Log();
        if (row.requests) {
            EXPECT_EQ(log.size(), row.requests);
        }
        if (row.checkLog && log.size() >= row.requests) row.checkLog(log);
        if (row.status == kTransportOk) {
            const auto& final = events[events.size() - 2];
            EXPECT_EQ(final.a, static_cast<LONG>(body.size()));
            EXPECT_EQ(final.b, static_cast<LONG>(body.size()));
        }
    }
}

TEST_F(TransportEngineTest, RefusedBeforeAnyExchange) {
    Recorder recorder;
    TransportEngine engine(&recorder);
    EXPECT_EQ(engine.Cancel(), kTransportOk); // nothing under way
    EXPECT_EQ(engine.Download("file:///etc/passwd", kTarget), kTransportBadAddress);
    EXPECT_EQ(engine.Download("ftp://127.0.0.1/x", kTarget), kTransportBadAddress);
    EXPECT_EQ(engine.Download("127.0.0.1/x", kTarget), kTransportBadAddress);
    EXPECT_EQ(engine.Download("http://127.0.0.1/x", ""), kTransportInvalidArgument);
    EXPECT_EQ(engine.Download(nullptr, kTarget), kTransportInvalidArgument);
    EXPECT_TRUE(recorder.Events().empty());
}

TEST_F(TransportEngineTest, OneExchangeAtATime) {
    MisbehavingServer server([](const SeenRequest&, int, ServerConnection& c) {
        c.Send(ResponseHead(200, 10));
        c.Stall(10000);
        return false;
    });
    Recorder recorder;
    TransportEngine engine(&recorder);
    ASSERT_EQ(engine.Download(server.Url("/x").c_str(), kTarget), kTransportOk);
    EXPECT_EQ(engine.Download(server.Url("/x").c_str(), kTarget), kTransportBusy);
    TransportRequest request;
    ASSERT_EQ(request.SetServer(server.Url("/catalog").c_str()), kTransportOk);
    EXPECT_EQ(engine.Send(request), kTransportBusy);
    engine.Cancel();
    EXPECT_EQ(CheckSequence(recorder.Events(), "busy"), kAborted);
}

// The component makes one engine an exchange: they reuse one another's connections all the same.
TEST_F(TransportEngineTest, EnginesShareConnections) {
    const std::string body = NewBody();
    MisbehavingServer server(
        [&](const SeenRequest&, int, ServerConnection& c) { return ServeWhole(c, body); });
    for (int i = 0; i < 5; ++i) {
        Recorder recorder;
        TransportEngine engine(&recorder);
        ASSERT_EQ(engine.Download(server.Url("/files/products.db").c_str(), kTarget), kTransportOk);
        ASSERT_TRUE(recorder.WaitEnd());
        EXPECT_EQ(CheckSequence(recorder.Events(), "download"), kTransportOk);
    }
    EXPECT_EQ(server.Log().size(), 5u);
    EXPECT_EQ(server.Connections(), 1);
}

// Redirections are checked hop by hop; https to http needs a TLS server to happen for real, so the rule
// that refuses it is held to its cases here.
TEST(TransportRedirectTest, HttpAndHttpsOnlyNeverBackToHttp) {
    struct Case {
        const char* from;
        const char* to;
        LONG result;
    } cases[] = {
        // Plain http stays within its origin; https may lead anywhere.
        {"http://a/x", "http://a/y", kTransportOk},
        {"http://a/x", "http://A:80/y", kTransportOk},
        {"http://a/x", "http://b/y", kTransportRedirectRefused},
        {"http://a/x", "http://a:8080/y", kTransportRedirectRefused},
        {"http://a/x", "https://b/y", kTransportOk},
        {"https://a/x", "https://b/y", kTransportOk},
        {"HTTPS://a/x", "HTTPS://b/y", kTransportOk},
        {"https://a/x", "http://a/x", kTransportRedirectRefused},
        {"https://a/x", "HTTP://a/x", kTransportRedirectRefused},
        {"http://a/x", "file:///etc/passwd", kTransportRedirectRefused},
        {"http://a/x", "ftp://a/x", kTransportRedirectRefused},
        {"http://a/x", "gopher://a/x", kTransportRedirectRefused},
        {"http://a/x", "http://", kTransportRedirectRefused},
        {"http://a/x", "/relative", kTransportRedirectRefused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckRedirect(c.from, c.to), c.result) << c.from << " -> " << c.to;
}

struct RequestRow {
    const char* what;
    std::function<bool(const SeenRequest&, int, ServerConnection&)> server;
    LONG status;      // of OnReply
    LONG statusCode;  // of the reply
    std::string body; // of the reply
};

TEST_F(TransportEngineTest, RequestsAgainstAMisbehavingServer) {
    const std::string catalog =
        "Status=0\r\nProductsDB=http://h/files/products.db\r\nUpdatesDB=http://h/files\r\n";
    const std::string big(70000, 'x');
    const std::vector<RequestRow> rows = {
        {"good reply",
         [&](const SeenRequest&, int, ServerConnection& c) { return c.Send(Response(200, catalog)); },
         kTransportOk, 200, catalog},
        {"404", [&](const SeenRequest&, int, ServerConnection& c) { return c.Send(Response(404, "none\n")); },
         kTransportHttpStatus, 404, "none\n"},
        {"503, then good",
         [&](const SeenRequest&, int index, ServerConnection& c) {
             return c.Send(index == 0 ? Response(503, "") : Response(200, catalog));
         },
         kTransportOk, 200, catalog},
        {"over 64 KiB, announced",
         [&](const SeenRequest&, int, ServerConnection& c) { return c.Send(Response(200, big)); },
         kTransportTooLarge, 200, ""},
        {"over 64 KiB, not announced",
         [&](const SeenRequest&, int, ServerConnection& c) {
             c.Send(ResponseHead(200, -1, {"Connection: close"}) + big);
             return false;
         },
         kTransportTooLarge, 200, ""},
        // Never silent for the stall bound: the whole request's deadline ends it.
        {"a reply that drips",
         [&](const SeenRequest&, int, ServerConnection& c) {
             if (!c.Send(ResponseHead(200, 60000))) return false;
             while (c.Send("S"))
                 c.Stall(100);
             return false;
         },
         kTransportTimedOut, 200, "S"},
        {"refused", nullptr, kTransportCannotConnect, 0, ""},
    };
    for (const RequestRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<MisbehavingServer> server;
        std::string url = "http://127.0.0.1:9/catalog"; // the discard port: nobody listens on loopback
        if (row.server) {
            server = std::make_unique<MisbehavingServer>(row.server);
            url = server->Url("/catalog");
        }
        Recorder recorder;
        TransportEngine engine(&recorder);
        TransportRequest request;
        ASSERT_EQ(request.SetServer(url.c_str()), kTransportOk);
        ASSERT_EQ(engine.Send(request), kTransportOk);
        ASSERT_TRUE(recorder.WaitEnd());
        EXPECT_EQ(CheckSequence(recorder.Events(), row.what), row.status);
        ASSERT_TRUE(recorder.reply);
        EXPECT_EQ(recorder.reply->StatusCode(), row.statusCode);
        // A body that came in drips holds what came: only its first bytes are known.
        EXPECT_EQ(recorder.reply->Body().substr(0, row.body == "S" ? 1 : std::string::npos), row.body);
        if (!row.server) {
            // Nothing listens on this machine's own address: no waiting for it to start.
            for (const Recorder::Event& e : recorder.Events())
                EXPECT_FALSE(e.kind == Recorder::Event::Status && e.a == kTransportStatusRetrying) << e.text;
        }
    }
}

TEST_F(TransportEngineTest, ParametersArriveInOrderAndEncoded) {
    MisbehavingServer server([](const SeenRequest&, int, ServerConnection& c) {
        return c.Send(Response(200, "Status=1006\n", {"X-Answer: yes"}));
    });
    Recorder recorder;
    TransportEngine engine(&recorder);
    TransportRequest request;
    ASSERT_EQ(request.SetServer(server.Url("/catalog").c_str()), kTransportOk);
    ASSERT_EQ(request.SetMethod("get"), kTransportOk);
    ASSERT_EQ(request.SetHeader("X-Client", "veyra"), kTransportOk);
    const char* parameters[][2] = {{"DBName", "products.db"}, {"Language", "&x=1"}, {"Platform", "WinNT5"},
                                   {"Request", "ProductsDB"}, {"Version", "7"},     {"Note", "a b/c?d#e%"}};
    for (const auto& [name, value] : parameters)
        ASSERT_EQ(request.AddParameter(name, value), kTransportOk);
    ASSERT_EQ(engine.Send(request), kTransportOk);
    ASSERT_TRUE(recorder.WaitEnd());
    const auto log = server.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target,
              "/catalog?DBName=products.db&Language=%26x%3D1&Platform=WinNT5&Request=ProductsDB"
              "&Version=7&Note=a%20b%2Fc%3Fd%23e%25");
    EXPECT_EQ(log[0].Header("X-Client"), "veyra");
    ASSERT_TRUE(recorder.reply);
    std::string value;
    EXPECT_EQ(recorder.reply->Header("x-answer", value), kTransportOk);
    EXPECT_EQ(value, "yes");
    EXPECT_EQ(recorder.reply->Header("X-None", value), kTransportNoSuchHeader);
    EXPECT_EQ(recorder.reply->ContentLength(), 12);
}

TEST(TransportRequestTest, RefusesWhatWouldChangeTheRequest) {
    TransportRequest request;
    EXPECT_EQ(request.SetMethod("DELETE"), kTransportInvalidArgument);
    EXPECT_EQ(request.SetHeader("X-A", "1\r\nX-B: 2"), kTransportInvalidArgument);
    EXPECT_EQ(request.SetHeader("X A", "1"), kTransportInvalidArgument);
    EXPECT_EQ(request.SetHeader("Host", "elsewhere"), kTransportInvalidArgument);
    EXPECT_EQ(request.SetHeader("range", "bytes=0-"), kTransportInvalidArgument);
    EXPECT_EQ(request.AddParameter("", "x"), kTransportInvalidArgument);
    // A query of the address's own is kept before the parameters, a fragment is not sent.
    ASSERT_EQ(request.SetServer("http://h/c?a=1#frag"), kTransportOk);
    ASSERT_EQ(request.AddParameter("b", "2"), kTransportOk);
    EXPECT_EQ(request.Url(), "http://h/c?a=1&b=2");
    ASSERT_EQ(request.SetMethod("POST"), kTransportOk);
    EXPECT_EQ(request.Url(), "http://h/c?a=1");
    EXPECT_EQ(request.EncodedParameters(), "b=2");
}

} // namespace
