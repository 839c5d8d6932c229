// The control's exchanges with a server through the transport component, registered on the test machine
// as a host would find it: what each server behaviour makes of the outcome, of the file on disk and of
// the request the server saw.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "misbehaving_server.h"
#include "server_request.h"
#include "test_machine.h"

namespace veyra::update {
namespace {

using test::MisbehavingServer;
using test::Response;
using test::SeenRequest;
using test::ServerConnection;

constexpr char kTransportPath[] = "C:\\Program Files\\Veyra\\UpdateTransport.dll";
constexpr char kData[] = "C:\\data";
constexpr char kTarget[] = "C:\\data\\products.db";

class ServerExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path placed = machine.HostPath(kTransportPath);
        std::filesystem::create_directories(placed.parent_path());
        std::filesystem::create_symlink(VEYRA_TRANSPORT_LIBRARY, placed);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        HMODULE module = LoadLibraryA(kTransportPath);
        ASSERT_TRUE(module);
        auto* registerServer = reinterpret_cast<HRESULT (*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
        ASSERT_TRUE(registerServer);
        ASSERT_EQ(registerServer(), S_OK);
        FreeLibrary(module);
        machine.WriteFile(kTarget, "old catalogue");
        stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        CloseHandle(stop);
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    // Files in the data folder other than the catalogue: what a download left behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(machine.HostPath(kData)))
            if (entry.path().filename() != "products.db") names.push_back(entry.path().filename().string());
        return names;
    }

    test::TestMachine machine;
    HANDLE stop = nullptr;
};

TEST_F(ServerExchangeTest, Downloads) {
    struct Case {
        const char* name;
        std::function<bool(const SeenRequest&, int, ServerConnection&)> server;
        bool stopBefore;
        bool stopDuring;
        const char* target;
        int outcome;
        const char* afterwards;
        size_t requests;
    };
    const Case cases[] = {
        {"complete", [](auto&, int, auto& c) { return c.Send(Response(200, "new catalogue")), false; }, false,
         false, kTarget, kOutcomeSuccess, "new catalogue", 1},
        // A server's error page is no catalogue.
        {"not found", [](auto&, int, auto& c) { return c.Send(Response(404, "<html>gone</html>")), false; },
         false, false, kTarget, kOutcomeFailure, "old catalogue", 1},
        {"stop before the exchange", [](auto&, int, auto& c) { return c.Send(Response(200, "new")), false; },
         true, false, kTarget, kOutcomeFailure, "old catalogue", 0},
        // Half the body, then nothing: the stop ends the wait, and the old file stays whole.
        {"stop during the transfer",
         [](auto&, int, auto& c) {
             c.Send(test::ResponseHead(200, 1000) + std::string(500, 'n'));
             c.Stall(20000);
             return false;
         },
         false, true, kTarget, kOutcomeFailure, "old catalogue", 1},
        // Only the data folder is written, whatever the caller names.
        {"target outside the data folder",
         [](auto&, int, auto& c) { return c.Send(Response(200, "x")), false; }, false, false,
         "C:\\data\\..\\products.db", kOutcomeFailure, "old catalogue", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.WriteFile(kTarget, "old catalogue");
        ResetEvent(stop);
        if (c.stopBefore) SetEvent(stop);
        MisbehavingServer server(c.server);
        std::thread stopper;
        if (c.stopDuring)
            stopper = std::thread([&] {
                while (server.Log().empty())
                    Sleep(5);
                Sleep(100);
                SetEvent(stop);
            });
        ServerRequest* request = ServerRequest::Create();
        ASSERT_TRUE(request->Init("", "0409", stop, kData));
        EXPECT_EQ(request->Download(server.Url("/files/products.db").c_str(), c.target), c.outcome);
        request->Release();
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(machine.ReadFile(kTarget), c.afterwards);
        EXPECT_EQ(server.Log().size(), c.requests);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(ServerExchangeTest, CatalogueRequests) {
    std::string reply;
    MisbehavingServer server([&reply](const SeenRequest&, int, ServerConnection& c) {
        c.Send(Response(200, reply));
        return false;
    });
    struct Case {
        const char* name;
        std::string reply;
        size_t buffer;
        int outcome;
        const char* updatesUrl;
    };
    const std::string tail = "ProductsDB=http://s/files/products.db\r\nUpdatesDB=http://s/files/\r\n";
    const Case cases[] = {
        {"newer catalogue", "Status=0\r\n" + tail, 64, kOutcomeSuccess, "http://s/files/"},
        {"current catalogue", "Status=1006\n" + tail, 64, kOutcomeCurrent, "http://s/files/"},
        {"unknown status", "Status=7\n" + tail, 64, kOutcomeBadStatus, ""},
        {"no addresses", "Status=0\n", 64, kOutcomeFailure, ""},
        // An address cut to the buffer would name another place.
        {"address longer than the buffer", "Status=0\n" + tail, 10, kOutcomeFailure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply = c.reply;
        ServerRequest* request = ServerRequest::Create();
        ASSERT_TRUE(request->Init(server.Url("/catalog"), "&x=1", stop, kData));
        std::vector<char> buffer(c.buffer, 'z');
        EXPECT_EQ(request->RequestCatalogue("products.db", "42", kTarget, buffer.data(), buffer.size()),
                  c.outcome);
        EXPECT_STREQ(c.updatesUrl[0] ? buffer.data() : c.updatesUrl, c.updatesUrl);
        request->Release();
    }
    // The parameters in their order, each encoded: a page's language cannot add one.
    const SeenRequest seen = server.Log().front();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target,
              "/catalog?DBName=products.db&Language=%26x%3D1&Platform=WinNT5&Request=ProductsDB&Version=42");
}

} // namespace
} // namespace veyra::update
