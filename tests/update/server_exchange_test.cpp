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

#include <lxvcont.h>
#include <zlib.h>

#include "misbehaving_server.h"
#include "server_request.h"
#include "test_machine.h"
#include "update_core.h"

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

// A hostile server against the core's downloads through the transport: whatever it sends, a file that is
// already in place stays byte for byte unless what came is what the catalogue says, and nothing is left
// beside it.
TEST_F(ServerExchangeTest, HostileDownloadsLeaveTheOldFilesWhole) {
    const std::string good = "the genuine update, as the catalogue states it";
    const LONG goodChecksum = static_cast<LONG>(
        crc32(0, reinterpret_cast<const Bytef*>(good.data()), static_cast<uInt>(good.size())));
    using Handler = std::function<bool(const SeenRequest&, int, ServerConnection&)>;
    struct Case {
        const char* name;
        Handler server;
        Outcome outcome;
    };
    const Case cases[] = {
        {"other bytes of the same size",
         [&](auto&, int, auto& c) { return c.Send(Response(200, std::string(good.size(), 'x'))), false; },
         Outcome::BadData},
        {"a page served with 200",
         [](auto&, int, auto& c) { return c.Send(Response(200, "<html/>")), false; }, Outcome::BadData},
        // Past the stated size the rest is not waited for: an endless body, and a drip under a huge length.
        {"endless body",
         [](auto&, int, auto& c) {
             if (!c.Send(test::ResponseHead(200, -1, {"Connection: close"}))) return false;
             while (c.Send(std::string(64 * 1024, 'e'))) {
             }
             return false;
         },
         Outcome::BadData},
        {"dripping under 100 MB",
         [](auto&, int, auto& c) {
             if (!c.Send(test::ResponseHead(200, 100 * 1000 * 1000))) return false;
             while (c.Send(std::string(100, 'd')))
                 c.Stall(500);
             return false;
         },
         Outcome::BadData},
        {"cut body",
         [&](auto&, int, auto& c) {
             c.Send(test::ResponseHead(200, static_cast<long long>(good.size())) + good.substr(0, 10));
             return false;
         },
         Outcome::Unreachable},
        {"the genuine file", [&](auto&, int, auto& c) { return c.Send(Response(200, good)), false; },
         Outcome::Done},
    };
    const auto downloader = TransportDownloader(kData, "0409");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.WriteFile("C:\\data\\dl\\victim.exe", "the file already there");
        MisbehavingServer server(c.server);
        tkUpdate update;
        tkUpdateFile* file = update.AddUpdateFile(server.Url("/files/victim.exe").c_str());
        ASSERT_TRUE(file);
        TKPOSITION position = file->GetURLHeadPosition();
        tkUrl* url = file->GetNextURL(position);
        url->SetChecksum(goodChecksum);
        url->SetSpaceRequired(static_cast<DWORD>(good.size()));
        std::vector<FetchedFile> files;
        const Result result =
            DownloadUpdateFiles(update, "C:\\data\\dl", *downloader, FileRules{}, stop, {}, files);
        EXPECT_EQ(result.outcome, c.outcome) << result.why;
        EXPECT_EQ(machine.ReadFile("C:\\data\\dl\\victim.exe"),
                  c.outcome == Outcome::Done ? good : "the file already there");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(machine.HostPath("C:\\data\\dl")))
            ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

// A reply that is no database never takes the place of the catalogue or of an updates database.
TEST_F(ServerExchangeTest, ARepliedPageReplacesNoDatabase) {
    std::string base;
    MisbehavingServer server([&base](const SeenRequest& request, int, ServerConnection& c) {
        if (request.target.rfind("/catalog", 0) == 0)
            c.Send(Response(200, "Status=0\nProductsDB=" + base + "/files/products.db\nUpdatesDB=" + base +
                                     "/files\n"));
        else
            c.Send(Response(200, "<html>an error page</html>"));
        return false;
    });
    base = server.Url("");
    Site site;
    site.serverUrl = server.Url("/catalog");
    site.dataDirectory = kData;
    Observer quiet;
    Catalogue catalogue;
    const Result fetched = FetchCatalogue(site, quiet, stop, catalogue);
    EXPECT_EQ(fetched.outcome, Outcome::BadData) << fetched.why;
    EXPECT_EQ(machine.ReadFile(kTarget), "old catalogue");

    machine.WriteFile("C:\\data\\P0000012\\updates.db", "old updates");
    tkProduct product;
    product.SetProductId(static_cast<WORD>(12));
    const Result updates =
        FetchUpdates(product, kData, base + "/files", *TransportDownloader(kData, "0409"), stop);
    EXPECT_EQ(updates.outcome, Outcome::BadData) << updates.why;
    EXPECT_EQ(machine.ReadFile("C:\\data\\P0000012\\updates.db"), "old updates");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"P0000012"});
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
    const std::string tail = "ProductsDB=https://s/files/products.db\r\nUpdatesDB=https://s/files/\r\n";
    const std::string own = server.Url("/files/");
    const Case cases[] = {
        {"newer catalogue", "Status=0\r\n" + tail, 64, kOutcomeSuccess, "https://s/files/"},
        {"current catalogue", "Status=1006\n" + tail, 64, kOutcomeCurrent, "https://s/files/"},
        // Plain http only where the request went: another machine's would be anyone's on the way.
        {"plain http on the server's own origin",
         "Status=0\nProductsDB=" + own + "products.db\nUpdatesDB=" + own + "\n", 128, kOutcomeSuccess,
         own.c_str()},
        {"plain http elsewhere",
         "Status=0\nProductsDB=http://s/files/products.db\nUpdatesDB=https://s/files/\n", 64,
         kOutcomeBadAddress, ""},
        {"plain http on another port",
         "Status=0\nProductsDB=https://s/p.db\nUpdatesDB=http://127.0.0.1:1/files/\n", 64, kOutcomeBadAddress,
         ""},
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
