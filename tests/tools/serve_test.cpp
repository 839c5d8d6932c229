#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "nginx_conf.h"
#include "productsDB.h"
#include "request_target.h"
#include "test_machine.h"
#include "update_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veyra::serve::ParseRequestTarget;

TEST(RequestTargetTest, ParsesAndRefuses) {
    auto t = ParseRequestTarget("/catalog?DBName=products.db&Language=%30409&x=a+b&empty=");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, "/catalog");
    EXPECT_EQ(t->params.at("DBName"), "products.db");
    EXPECT_EQ(t->params.at("Language"), "0409");
    EXPECT_EQ(t->params.at("x"), "a b");
    EXPECT_EQ(t->params.at("empty"), "");
    for (const char* bad : {"catalog", "", "/a?x=%4", "/a?x=%zz", "/a?x=%00", "/a?x=1&x=2", "/a%0a", "/a?=v"})
        EXPECT_FALSE(ParseRequestTarget(bad)) << bad;
    using veyra::serve::SafeRelativePath;
    EXPECT_EQ(SafeRelativePath("P0000001/updates.db"), "P0000001/updates.db");
    for (const char* bad : {"", "../x", "a/../b", ".hidden", "a/.b", "a/", "a//b", "a\\b", "c:x"})
        EXPECT_FALSE(SafeRelativePath(bad)) << bad;
    EXPECT_EQ(veyra::serve::ParseVersion("4294967295"), 4294967295ul);
    EXPECT_FALSE(veyra::serve::ParseVersion("4294967296"));
    EXPECT_FALSE(veyra::serve::ParseVersion("-1"));
}

int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// nginx in the foreground as one process, on the configuration the server's writer made.
class Nginx {
public:
    Nginx(const std::string& conf, const std::string& run, int port) {
        const std::string binary = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
        std::vector<std::string> args = {
            binary, "-p", run, "-c", conf, "-g", "daemon off; master_process off;"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
        for (int i = 0; m_pid && i < 200; ++i) {
            httplib::Client probe("127.0.0.1", port);
            if (probe.Get("/")) break;
            usleep(25000);
        }
    }
    ~Nginx() {
        if (!m_pid) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool Running() const { return m_pid != 0; }

private:
    pid_t m_pid = 0;
};

struct Case {
    const char* what;
    const char* method;
    std::string target;
    std::string range;
    int status;
    std::string body; // "" when not compared; $URL stands for the server's address
};

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.MakeFolder("C:\\srv\\P0000001");
        tkProductsDB db(nullptr);
        db.InsertProduct(new tkProduct("One", "Maker"));
        ASSERT_TRUE(db.WriteDB("C:\\srv\\products.db"));
        ASSERT_TRUE(db.WriteDB("C:\\srv\\products.db")); // version 2
        machine.WriteFile("C:\\srv\\P0000001\\updates.db", "0123456789abcdef");
        machine.WriteFile("C:\\srv\\.hidden", "secret");
        machine.WriteFile("C:\\outside.txt", "outside");
        root = machine.HostPath("C:\\srv");
        fs::create_symlink(machine.HostPath("C:\\outside.txt"), root + "/link.txt");
    }

    std::vector<Case> Cases() {
        const std::string q = "/catalog?DBName=products.db&Language=0409&Platform=WinNT5&Request=ProductsDB";
        const std::string current = "Status=1006\nProductsDB=$URL/files/products.db\nUpdatesDB=$URL/files\n";
        const std::string newer = "Status=0\nProductsDB=$URL/files/products.db\nUpdatesDB=$URL/files\n";
        return {
            {"current", "GET", q + "&Version=2", "", 200, current},
            {"older", "GET", q + "&Version=1", "", 200, newer},
            {"newer", "GET", q + "&Version=3", "", 200, newer},
            {"unknown DBName", "GET",
             "/catalog?DBName=other.db&Language=0409&Platform=WinNT5&Request=ProductsDB&Version=1", "", 404,
             "no such catalogue\n"},
            {"DBName leaving the folder", "GET",
             "/catalog?DBName=../x&Language=0409&Platform=WinNT5&Request=ProductsDB&Version=1", "", 404,
             "no such catalogue\n"},
            {"no Version", "GET", q, "", 400,
             "missing parameter: DBName, Language, Platform, Request and Version are required\n"},
            {"empty Platform", "GET",
             "/catalog?DBName=products.db&Language=0409&Platform=&Request=ProductsDB&Version=1", "", 200,
             newer},
            {"no Platform", "GET", "/catalog?DBName=products.db&Language=0409&Request=ProductsDB&Version=1",
             "", 400, "missing parameter: DBName, Language, Platform, Request and Version are required\n"},
            {"no Language", "GET", "/catalog?DBName=products.db&Platform=WinNT5&Request=ProductsDB&Version=1",
             "", 400, "missing parameter: DBName, Language, Platform, Request and Version are required\n"},
            // Read as nginx reads them: a long version is simply not current; an encoded name names no
            // catalogue; a broken or control escape and a parameter given twice are no request.
            {"a version past 32 bits", "GET", q + "&Version=9999999999", "", 200, newer},
            {"an encoded name", "GET",
             "/catalog?DBName=products%2edb&Language=0409&Platform=WinNT5&Request=ProductsDB&Version=2", "",
             404, "no such catalogue\n"},
            {"a name given twice", "GET", q + "&Version=2&DBName=other.db", "", 400, "bad request\n"},
            {"an encoded control byte", "GET",
             "/catalog?DBName=products.db%01&Language=0409&Platform=WinNT5&Request=ProductsDB&Version=2", "",
             400, "bad request\n"},
            {"a broken escape", "GET", q + "&Version=2&x=%4", "", 400, "bad request\n"},
            // Names in any case, as nginx finds them, and so a name twice in two cases.
            {"a name in lower case", "GET",
             "/catalog?dbname=products.db&Language=0409&Platform=WinNT5&Request=ProductsDB&Version=2", "",
             200, current},
            {"a name twice in two cases", "GET", q + "&Version=2&dbname=other.db", "", 400, "bad request\n"},
            {"another request", "GET",
             "/catalog?DBName=products.db&Language=0409&Platform=WinNT5&Request=Other&Version=1", "", 400,
             "unknown request\n"},
            {"a file", "GET", "/files/P0000001/updates.db", "", 200, "0123456789abcdef"},
            {"a range", "GET", "/files/P0000001/updates.db", "bytes=2-5", 206, "2345"},
            {"a range to the end", "GET", "/files/P0000001/updates.db", "bytes=-3", 206, "def"},
            {"a range past the end", "GET", "/files/P0000001/updates.db", "bytes=99-", 416, ""},
            {"HEAD", "HEAD", "/files/P0000001/updates.db", "", 200, ""},
            {"a dot file", "GET", "/files/.hidden", "", 404, ""},
            {"a path leaving the folder", "GET", "/files/../outside.txt", "", 404, ""},
            {"a link leaving the folder", "GET", "/files/link.txt", "", 403, ""},
            {"a folder", "GET", "/files/P0000001/", "", 404, ""},
            {"outside both", "GET", "/other", "", 404, ""},
        };
    }

    void RunCases(int port, const std::string& url, const char* server) {
        for (const Case& c : Cases()) {
            httplib::Client client("127.0.0.1", port);
            httplib::Headers headers;
            if (!c.range.empty()) headers.emplace("Range", c.range);
            auto res = std::string(c.method) == "HEAD" ? client.Head(c.target.c_str(), headers)
                                                       : client.Get(c.target.c_str(), headers);
            ASSERT_TRUE(res) << server << ": " << c.what;
            EXPECT_EQ(res->status, c.status) << server << ": " << c.what;
            std::string body = c.body;
            for (size_t at; (at = body.find("$URL")) != std::string::npos;)
                body.replace(at, 4, url);
            if (!body.empty()) {
                EXPECT_EQ(res->body, body) << server << ": " << c.what;
            }
            if (std::string(c.method) == "HEAD") {
                EXPECT_EQ(res->get_header_value("Content-Length"), "16") << server;
                EXPECT_TRUE(res->body.empty()) << server;
            }
            if (c.status == 200 && c.target.rfind("/files/", 0) == 0) {
                EXPECT_FALSE(res->get_header_value("ETag").empty()) << server;
                EXPECT_FALSE(res->get_header_value("Last-Modified").empty()) << server;
            }
        }
    }

    veyra::test::TestMachine machine;
    std::string root;
};

TEST_F(ServeTest, UpdateServerAndNginxAnswerAlike) {
    veyra::serve::UpdateServer server;
    std::string error;
    std::vector<std::string> log;
    veyra::serve::ServerOptions options;
    options.root = root;
    options.log = [&log](const std::string& line) { log.push_back(line); };
    ASSERT_TRUE(server.Start(options, error)) << error;
    RunCases(server.Port(), server.PublicUrl(), "veyra serve");
    server.Stop();
    EXPECT_EQ(log.size(), Cases().size()); // one line a request

    const int port = FreePort();
    veyra::serve::NginxOptions nginx;
    nginx.root = root;
    nginx.listen = "127.0.0.1:" + std::to_string(port);
    const std::string conf = machine.Root() + "/nginx.conf";
    ASSERT_TRUE(veyra::serve::WriteNginxConfig(nginx, conf, error)) << error;
    Nginx running(conf, machine.Root() + "/nginx-run", port);
    ASSERT_TRUE(running.Running());
    RunCases(port, "http://127.0.0.1:" + std::to_string(port), "nginx");
}

// Any folder name works: nginx reads a "$" in a text as a variable, "$arg_x" among them.
TEST_F(ServeTest, NginxServesAFolderWhosePathHoldsADollar) {
    const std::string odd = machine.Root() + "/$arg_x and \"quotes\"";
    fs::create_directories(odd);
    fs::copy(root, odd + "/srv", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const int port = FreePort();
    veyra::serve::NginxOptions nginx;
    nginx.root = odd + "/srv";
    nginx.listen = "127.0.0.1:" + std::to_string(port);
    const std::string conf = machine.Root() + "/nginx.conf";
    std::string error;
    ASSERT_TRUE(veyra::serve::WriteNginxConfig(nginx, conf, error)) << error;
    Nginx running(conf, machine.Root() + "/nginx-run", port);
    ASSERT_TRUE(running.Running());
    httplib::Client client("127.0.0.1", port);
    auto file = client.Get("/files/P0000001/updates.db?x=elsewhere");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "0123456789abcdef");
    for (const char* refused : {"/files/.hidden", "/files/P0000001/", "/files/link.txt"}) {
        auto res = client.Get(refused);
        ASSERT_TRUE(res) << refused;
        EXPECT_NE(res->status, 200) << refused;
    }
    // A control character cannot be written into nginx's configuration at all.
    nginx.root = machine.Root() + "/line\nbreak";
    fs::create_directories(nginx.root);
    EXPECT_FALSE(veyra::serve::WriteNginxConfig(nginx, conf, error));
}

// Connections held open without a request do not keep a real one waiting, and a port in use is not
// shared with a second server.
TEST_F(ServeTest, HeldConnectionsAndATakenPort) {
    veyra::serve::UpdateServer server;
    std::string error;
    veyra::serve::ServerOptions options;
    options.root = root;
    options.port = FreePort();
    ASSERT_TRUE(server.Start(options, error)) << error;
    veyra::serve::UpdateServer second;
    EXPECT_FALSE(second.Start(options, error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;

    std::vector<int> held;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // All at once, as a client bent on it opens them, then each waited for.
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        const int started = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(started == 0 || errno == EINPROGRESS);
        held.push_back(fd);
    }
    for (int fd : held) {
        pollfd ready{fd, POLLOUT, 0};
        ASSERT_EQ(::poll(&ready, 1, 30000), 1);
    }
    // Held connections used to take the workers a second each, one batch after another: some twenty
    // seconds with 200 of them. A bound far above an answer's time and far below that.
    httplib::Client client("127.0.0.1", server.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    auto res = client.Get("/files/P0000001/updates.db");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    for (int fd : held)
        ::close(fd);
}

TEST_F(ServeTest, ResumeWithAValidator) {
    veyra::serve::UpdateServer server;
    std::string error;
    veyra::serve::ServerOptions options;
    options.root = root;
    ASSERT_TRUE(server.Start(options, error)) << error;
    httplib::Client client("127.0.0.1", server.Port());
    auto whole = client.Get("/files/P0000001/updates.db");
    ASSERT_TRUE(whole);
    const std::string etag = whole->get_header_value("ETag");
    auto resumed = client.Get("/files/P0000001/updates.db", {{"Range", "bytes=10-"}, {"If-Range", etag}});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, 206);
    EXPECT_EQ(resumed->body, "abcdef");
    // A validator that no longer holds gets the whole file.
    auto stale = client.Get("/files/P0000001/updates.db", {{"Range", "bytes=10-"}, {"If-Range", "\"old\""}});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 200);
    EXPECT_EQ(stale->body, "0123456789abcdef");
    auto unchanged = client.Get("/files/P0000001/updates.db", {{"If-None-Match", etag}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
}

} // namespace
