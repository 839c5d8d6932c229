// The built tool as a person runs it: arguments in, exit code and one line of error out.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "database_bytes.h"
#include "update_server.h"
#include "wine_prefix.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CliCase {
    std::vector<std::string> args; // "@x" and "--option=@x" stand for the test folder's x
    int code;
    std::string phrase; // of the error line; empty: no error line at all
    // JSON pointers into standard output, and the values they must hold
    std::vector<std::pair<std::string, nlohmann::json>> fields = {};
    // NAME=VALUE over the environment, "@x" in a value as in args
    std::vector<std::string> env = {};
};

class VeyraToolTest : public ::testing::Test {
protected:
    VeyraToolTest() {
        std::string pattern = (fs::temp_directory_path() / "veyra-tool-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
    }
    ~VeyraToolTest() override { fs::remove_all(m_root); }

    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    void Write(const std::string& relative, const std::string& bytes) const {
        fs::create_directories((m_root / relative).parent_path());
        std::ofstream(m_root / relative, std::ios::binary) << bytes;
    }

    ToolRun Veyra(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
        std::string command = Quote(VEYRA_TOOL);
        if (!env.empty()) {
            std::string set = "env";
            for (const std::string& e : env)
                set += " " + Quote(e);
            command = set + " " + command;
        }
        for (const std::string& a : args)
            command += " " + Quote(a);
        command += " </dev/null >" + Quote(Path("stdout")) + " 2>" + Quote(Path("stderr"));
        ToolRun run;
        const int status = std::system(command.c_str());
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadAll(Path("stdout"));
        run.err = ReadAll(Path("stderr"));
        return run;
    }

    void RunCases(const std::vector<CliCase>& cases) const {
        for (const CliCase& c : cases) {
            std::vector<std::string> args;
            std::string shown;
            for (const std::string& a : c.args) {
                // "@x" and "--option=@x" name the test folder's x.
                const size_t at = a[0] == '@' ? 0 : a.find("=@");
                args.push_back(at == std::string::npos
                                   ? a
                                   : a.substr(0, at ? at + 1 : 0) + Path(a.substr(at ? at + 2 : 1)));
                shown += " " + a;
            }
            std::vector<std::string> env;
            for (const std::string& e : c.env) {
                const size_t at = e.find("=@");
                env.push_back(at == std::string::npos ? e : e.substr(0, at + 1) + Path(e.substr(at + 2)));
                shown = " " + e + shown;
            }
            SCOPED_TRACE("veyra" + shown);
            const ToolRun run = Veyra(args, env);
            EXPECT_EQ(run.code, c.code) << run.err;
            if (c.phrase.empty()) {
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_NE(run.err.find(c.phrase), std::string::npos) << run.err;
                // One line, that names the tool.
                EXPECT_EQ(run.err.rfind("veyra: ", 0), 0u) << run.err;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            }
            if (c.fields.empty()) continue;
            const auto out = nlohmann::json::parse(run.out, nullptr, false);
            ASSERT_FALSE(out.is_discarded()) << run.out;
            for (const auto& [pointer, value] : c.fields)
                EXPECT_EQ(out.value(nlohmann::json::json_pointer(pointer), nlohmann::json()), value)
                    << pointer << " in " << run.out;
        }
    }

    // A PC of one fixed drive, C:, in "pc".
    void WritePc() const {
        Write("pc/pc.ini", "[System]\nWindowsDirectory=C:\\WINNT\nSystemDirectory=C:\\WINNT\\system32\n"
                           "TempPath=C:\\TEMP\\\n[Drives]\nC=fixed,c\n[Registry]\nMachine=system.reg\n"
                           "User=user.reg\n");
    }
    // The update server on loopback, serving the folder "served".
    void Serve(veyra::serve::UpdateServer& server) const {
        fs::create_directories(Path("served"));
        veyra::serve::ServerOptions options;
        options.root = Path("served");
        options.port = 0;
        std::string error;
        ASSERT_TRUE(server.Start(options, error)) << error;
    }

    fs::path m_root;
};

TEST_F(VeyraToolTest, CatalogCommandsExitCodesAndMessages) {
    using veyra::test::FromHex;
    using veyra::test::MakeDatabase;
    Write("bad.json", R"({"products": [{"id": 1}, {"id": 1}]})");
    Write("broken.json", R"({"products": [)");
    Write("auto.json",
          R"({"products": [{"id": 1, "updatesDatabase": {"updates": [{"id": 1, "files": [{"urls": [
        {"url": "http://h/missing.exe", "checksum": "auto"}]}]}]}}]})");
    Write("text.db", "this is no database at all");
    Write("toonew.db", MakeDatabase(FromHex("00000000 02000000 01000000 01010000 46505956 00000000"),
                                    FromHex("00000000 00000000")));
    Write("user.db", MakeDatabase(FromHex("00000000 07000000 01000000 00010000 46505956 00000000"), ""));
    Write("damaged.db", FromHex("00000000 02000000 01000000 00010000 46505956 00000000 05000000 0102030405"));
    Write("empty/readme.txt", "no products here");
    const std::vector<CliCase> cases = {
        {{}, 2, "wrong command line"},
        {{"catalog"}, 2, "wrong command line"},
        {{"catalog", "serve"}, 2, "wrong command line"},
        {{"catalog", "generate", "--products", "3", "@g"}, 2, "--seed is required"},
        {{"catalog", "generate", "--seed", "1", "--products", "70000", "@g"}, 2, "--products"},
        {{"catalog", "generate", "--seed", "1", "--products", "3", "--layout", "300", "@g"}, 2, "--layout"},
        {{"catalog", "build", "@nothing.json", "@out"}, 1, "cannot read"},
        {{"catalog", "build", "@bad.json", "@out"},
         4,
         "at /products/1/id: product number 1 is already that of"},
        {{"catalog", "build", "@broken.json", "@out"}, 4, "not valid JSON"},
        {{"catalog", "build", "@auto.json", "@out"}, 4, "missing.exe for \"auto\" cannot be read"},
        {{"catalog", "build", "@bad.json", "@text.db/out"}, 4, "already that of"},
        {{"catalog", "dump", "@nothing.db"}, 1, "cannot read"},
        {{"catalog", "dump", "@text.db"}, 4, "not a content database"},
        {{"catalog", "dump", "@toonew.db"}, 4, "later version of the format"},
        {{"catalog", "dump", "@user.db"}, 4, "type 7, not a products (2) or updates (3) database"},
        {{"catalog", "dump", "@damaged.db"}, 4, "damaged"},
        {{"catalog", "dump", "@empty"}, 1, "holds no products.db"},
        {{"catalog", "generate", "--seed", "3", "--products", "4", "--updates-per-product", "2", "@g"},
         0,
         ""},
        {{"catalog", "dump", "@g"}, 0, ""},
        {{"catalog", "dump", "@g/products.db"}, 0, ""},
        {{"catalog", "dump", "@g/P0000001/updates.db"}, 0, ""},
        {{"catalog", "build", VEYRA_EXAMPLE_CATALOGUE, "@example"}, 0, ""},
        {{"serve"}, 2, "--root is required"},
        {{"serve", "--root", "@nothing"}, 1, "is not a folder"},
        {{"serve", "--root", "@g", "--listen", "localhost:http"}, 2, "cannot use --listen"},
        {{"serve", "--root", "@g", "--listen", "127.0.0.1:0", "--nginx-conf", "@n.conf"}, 2, "fixed port"},
        {{"serve", "--root", "@nothing", "--nginx-conf", "@n.conf"}, 1, "is not a folder"},
        {{"serve", "--root", "@g", "--listen", "127.0.0.1:8099", "--nginx-conf", "@n.conf"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"catalog", "publish", "@g"}, 2, "--public-url is required"},
        {{"catalog", "publish", "@empty", "--public-url", "https://u.example"}, 1, "holds no products.db"},
        {{"catalog", "publish", "@g", "--public-url", "https://u.example", "--nginx-conf", "@p.conf"}, 0, ""},
    };
    RunCases(cases);
    // A build that failed wrote nothing.
    EXPECT_FALSE(fs::exists(Path("out")));
    // What a person reads: a build says what it wrote; a command's help names the tool as they type it,
    // and the options every command takes.
    EXPECT_NE(Veyra({"catalog", "build", VEYRA_EXAMPLE_CATALOGUE, Path("example")}).out.find("built "),
              std::string::npos);
    const ToolRun help = Veyra({"scan", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--wine-prefix"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(VEYRA_TOOL), std::string::npos) << help.out;
    // A reader that stops early, and an interrupt, leave no copies in the temporary folder.
    ASSERT_EQ(Veyra({"catalog", "generate", "--seed", "5", "--products", "300", Path("big")}).code, 0);
    fs::create_directories(Path("tmp"));
    const std::string tmp = "TMPDIR=" + Quote(Path("tmp"));
    const std::string dump = Quote(VEYRA_TOOL) + " catalog dump " + Quote(Path("big"));
    // The dump's status through the pipe: its JSON is far larger than a pipe holds, so it meets the
    // closed pipe and ends quietly with 141.
    const int piped =
        std::system(("bash -o pipefail -c " + Quote(tmp + " " + dump + " | head -c 1 >/dev/null")).c_str());
    ASSERT_TRUE(WIFEXITED(piped));
    EXPECT_EQ(WEXITSTATUS(piped), 141);
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
    // An interrupt while it reads: the copies go with it (or it was done already, and took them too).
    const int interrupted =
        std::system((tmp + " timeout --preserve-status -s INT 0.3 " + dump + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(interrupted));
    EXPECT_TRUE(WEXITSTATUS(interrupted) == 130 || WEXITSTATUS(interrupted) == 0) << WEXITSTATUS(interrupted);
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
    EXPECT_NE(ReadAll(Path("n.conf")).find("listen 127.0.0.1:8099;"), std::string::npos);
    EXPECT_NE(ReadAll(Path("p.conf")).find("ProductsDB=https://u.example/files/"), std::string::npos);
}

// veyra serve as it runs: its first line names its address, each request is one line on standard
// error, and a signal ends it cleanly with the code the README gives.
TEST_F(VeyraToolTest, ServeAnswersLogsAndEndsOnSignals) {
    ASSERT_EQ(Veyra({"catalog", "generate", "--seed", "2", "--products", "2", Path("g")}).code, 0);
    for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 0}}) {
        SCOPED_TRACE(signal);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        std::vector<std::string> args = {VEYRA_TOOL, "serve", "--root", Path("g"), "--listen", "127.0.0.1:0"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, VEYRA_TOOL, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string first;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            first += c;
        ::close(out[0]);
        const size_t at = first.find(" at http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << first;
        httplib::Client client("127.0.0.1", std::stoi(first.substr(at + 21)));
        auto res = client.Get("/catalog?DBName=products.db&Language=0409&Platform=WinNT5&Request=ProductsDB&"
                              "Version=0");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body.rfind("Status=0\n", 0), 0u) << res->body;
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);
        const std::string log = ReadAll(Path("stderr"));
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("\"GET /catalog?DBName=products.db&"), std::string::npos) << log;
        EXPECT_NE(log.find("\" 200"), std::string::npos) << log;
    }
}

// The commands that work on a PC, on a profile made in the test: one product's signature file on C:,
// and a catalogue that names it.
TEST_F(VeyraToolTest, PcCommandsExitCodesOutputAndMessages) {
    Write("pc/c/apps/tool.exe", "MZ a tool");
    Write("pc/c/apps/docs/readme.txt", "read me");
    Write("pc/pc.ini", "[System]\nWindowsDirectory=C:\\WINNT\nSystemDirectory=C:\\WINNT\\system32\n"
                       "TempPath=C:\\TEMP\\\n[Drives]\nC=fixed,c\nD=cdrom,d\n[Registry]\nMachine=system.reg\n"
                       "User=user.reg\n");
    Write("tool.json",
          R"({"products": [{"id": 5, "name": "Tool", "vendor": "Maker", "signatureFile": "tool.exe",
        "internationalOK": true}]})");
    ASSERT_EQ(Veyra({"catalog", "build", Path("tool.json"), Path("cat")}).code, 0);
    Write("text.db", "this is no database at all");
    Write("empty/readme.txt", "no products here");
    const std::string pc = "--machine=@pc/pc.ini";
    const nlohmann::json tool = {
        {"id", "P0000005"}, {"name", "Tool"}, {"vendor", "Maker"}, {"location", "C:\\apps\\tool.exe"}};
    // The catalogue cut in half: damaged, as catalog dump says of it.
    const std::string whole = ReadAll(Path("cat/products.db"));
    Write("half.db", whole.substr(0, whole.size() / 2));
    const std::vector<CliCase> cases = {
        {{"scan", "--machine", "@nothing.ini"}, 4, "cannot use the machine profile"},
        {{"scan", "--wine-prefix", "@noprefix"}, 1, "no such folder"},
        {{"scna", pc}, 2, "did you mean veyra scan?"},
        // No PC named and none found: said, rather than an empty machine scanned.
        {{"scan"}, 2, "no PC to work on", {}, {"HOME=@home", "WINEPREFIX=", "VEYRA_MACHINE="}},
        {{pc, "--data", "@data", "upates"}, 2, "there is no command \"upates\""},
        {{"products", pc, "--catalog", "@half.db"}, 4, "it is damaged"},
        {{"scan", pc, "--wine-prefix", "@pc"}, 2, "excludes"},
        {{"scan", pc, "--drive", "Q"}, 2, "not LETTER:TYPE"},
        {{"scan", pc, "--drive=Q:fixed"}, 2, "has no such drive"},
        {{"scan", pc, "--image", "@nofolder/scan.db"}, 1, "cannot write the image"},
        // Files and folders holding files: C:\, apps and apps\docs; the cdrom is not walked.
        {{pc, "--json", "scan", "--image", "@scan.db"}, 0, "", {{"/files", 2}, {"/folders", 3}}},
        {{"scan", "--json", pc, "--drive=D:fixed", "--data", "@data"},
         0,
         "",
         {{"/roots", "C:\\;D:\\"}, {"/files", 2}}},
        {{"products"}, 2, "no catalogue"},
        {{"products", "--catalog", "@cat", "--server", "http://127.0.0.1:1"}, 2, "excludes"},
        {{"products", pc, "--catalog", "@nothing.db"}, 1, "cannot read the catalogue"},
        {{"products", pc, "--catalog", "@text.db"}, 4, "Invalid file format"},
        {{"products", pc, "--catalog", "@cat", "--image", "@text.db"}, 4, "not a scan image"},
        {{"products", pc, "--catalog", "@cat", "--image", "@nothing.db"}, 1, "no such file"},
        {{"products", pc, "--json", "--catalog", "@cat", "--image", "@scan.db"},
         0,
         "",
         {{"/products/0", tool}}},
        {{"products", pc, "--json", "--catalog", "@cat/products.db"}, 0, "", {{"/products/0", tool}}},
        {{"products", pc, "--data=@data", "--server", "http://127.0.0.1:1/catalog"}, 3, "cannot be reached"},
        {{"updates", pc}, 2, "--server is required"},
        {{"updates", pc, "--server", "http://127.0.0.1:1/catalog", "--language", "en"},
         2,
         "four hexadecimal"},
        {{"updates", pc, "--data=@data", "--server", "http://127.0.0.1:1/catalog"},
         3,
         "cannot fetch the catalogue"},
        {{"install", pc, "--server", "http://127.0.0.1:1/catalog"}, 2, "UPDATE is required"},
        {{"install", pc, "--data=@data", "--server", "http://127.0.0.1:1/catalog", "P0000005/U0000001"},
         3,
         "cannot be reached"},
    };
    RunCases(cases);
    // The control and the transport are placed on veyra's own drive and registered in the profile's
    // hive, then taken away.
    RunCases({{{"register", pc, "--json", "--data=@data"},
               0,
               "",
               {{"/servers/0/server", "LXVyCtl.dll"},
                {"/servers/0/path", "V:\\LXVyCtl.dll"},
                {"/servers/0/registered", true},
                {"/servers/1/server", "UpdateTransport.dll"},
                {"/servers/1/path", "V:\\UpdateTransport.dll"},
                {"/servers/1/registered", true}}}});
    for (const char* server : {"V:\\\\LXVyCtl.dll", "V:\\\\UpdateTransport.dll"})
        EXPECT_NE(ReadAll(Path("pc/system.reg")).find(server), std::string::npos) << server;
    RunCases({{{"register", "--unregister", pc, "--json", "--data=@data"},
               0,
               "",
               {{"/servers/0/registered", false}, {"/servers/1/registered", false}}}});
    for (const char* server : {"LXVyCtl.dll", "UpdateTransport.dll"}) {
        EXPECT_EQ(ReadAll(Path("pc/system.reg")).find(server), std::string::npos) << server;
        EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(Path("data/drive")) / server))) << server;
    }
}

TEST_F(VeyraToolTest, DumpOfAGeneratedFolderBuildsTheSameFiles) {
    ASSERT_EQ(Veyra({"catalog", "generate", "--seed", "11", "--products", "5", Path("made")}).code, 0);
    const ToolRun dump = Veyra({"catalog", "dump", Path("made")});
    ASSERT_EQ(dump.code, 0) << dump.err;
    Write("made.json", dump.out);
    ASSERT_EQ(Veyra({"catalog", "build", Path("made.json"), Path("built")}).code, 0);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Path("made"))) {
        if (!entry.is_regular_file()) continue;
        ++files;
        veyra::test::DatabaseBytes a, b;
        ASSERT_TRUE(veyra::test::SplitDatabase(ReadAll(entry.path()), a));
        ASSERT_TRUE(
            veyra::test::SplitDatabase(ReadAll(Path("built") / fs::relative(entry.path(), Path("made"))), b))
            << entry.path();
        EXPECT_EQ(a.header, b.header);
        EXPECT_EQ(a.body, b.body);
    }
    EXPECT_EQ(files, 6u);
    // The dump's folder is left as it was: no work files beside the databases.
    EXPECT_FALSE(fs::exists(Path("made/tesk0.tmp")));
    EXPECT_FALSE(fs::exists(Path("made/tesk1.tmp")));
}

TEST_F(VeyraToolTest, BuildComputesSizeAndChecksumOfTheSourcesFiles) {
    const std::string payload = "MZ a made-up update of some bytes";
    Write("src/files/fix.exe", payload);
    Write("src/mirror/other.bin", "other");
    Write("src/catalog.json",
          R"({"products": [{"id": 7, "updatesDatabase": {"updates": [{"id": 1, "files": [{"urls": [
        {"url": "http://h/pub/fix.exe?lang=en", "checksum": "auto", "size": "auto"},
        {"url": "http://mirror/x", "file": "../mirror/other.bin", "checksum": "auto", "size": 1}]}]}]}}]})");
    const ToolRun build = Veyra({"catalog", "build", Path("src/catalog.json"), Path("out")});
    ASSERT_EQ(build.code, 0) << build.err;
    const ToolRun dump = Veyra({"catalog", "dump", Path("out/P0000007/updates.db")});
    ASSERT_EQ(dump.code, 0) << dump.err;
    const auto urls = nlohmann::json::parse(dump.out)["updates"][0]["files"][0]["urls"];
    const auto crc = [](const std::string& s) {
        return static_cast<int>(static_cast<unsigned>(
            crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()))));
    };
    EXPECT_EQ(urls[0]["size"], payload.size());
    EXPECT_EQ(urls[0]["checksum"], crc(payload));
    EXPECT_EQ(urls[1]["size"], 1);
    EXPECT_EQ(urls[1]["checksum"], crc("other"));
}

// The commands that talk to an update server, against the update server on loopback: a PC with one
// product, whose catalogue offers an update with a copy step, one whose download does not match the
// catalogue, and one that does not apply.
TEST_F(VeyraToolTest, ServerCommandsFromEndToEnd) {
    Write("pc/c/apps/tool.exe", "MZ a tool");
    WritePc();
    veyra::serve::UpdateServer server;
    ASSERT_NO_FATAL_FAILURE(Serve(server));
    const std::string files = server.PublicUrl() + "/files/";
    Write("src/files/fix.dll", "MZ the fixed library");
    Write("src/files/bad.dll", "MZ what the catalogue names");
    Write("src/catalog.json",
          R"({"products": [{"id": 5, "name": "Tool", "vendor": "Maker", "signatureFile": "tool.exe",
      "internationalOK": true, "updatesDatabase": {"updates": [
        {"id": 1, "name": "Tool Fix", "internationalOK": true,
         "checks": [{"type": "fileExists", "not": true, "file": {"location": "EXE_DIR", "name": "fix.dll"}}],
         "files": [{"urls": [{"url": ")" +
              files + R"(fix.dll", "checksum": "auto", "size": "auto",
                              "date": "2003-04-01 09:30:00"}]}],
         "steps": [{"type": "copyFile", "source": {"location": "DOWNLOAD_DIR", "name": "fix.dll"},
                    "destination": {"location": "EXE_DIR", "name": "fix.dll"}}]},
        {"id": 2, "name": "Tool Bad", "internationalOK": true,
         "files": [{"urls": [{"url": ")" +
              files + R"(bad.dll", "checksum": "auto", "size": "auto"}]}],
         "steps": [{"type": "copyFile", "source": {"location": "DOWNLOAD_DIR", "name": "bad.dll"},
                    "destination": {"location": "EXE_DIR", "name": "bad.dll"}}]},
        {"id": 3, "name": "Tool Old", "internationalOK": true,
         "checks": [{"type": "fileExists", "file": {"location": "EXE_DIR", "name": "old.dll"}}]}]}}]})");
    ASSERT_EQ(Veyra({"catalog", "build", Path("src/catalog.json"), Path("served")}).code, 0);
    std::filesystem::copy_file(Path("src/files/fix.dll"), Path("served/fix.dll"));
    // What is served is not what the catalogue was built with.
    Write("served/bad.dll", "MZ what the catalogue nameZ");

    const std::string pc = "--machine=@pc/pc.ini", data = "--data=@data",
                      url = server.PublicUrl() + "/catalog";
    const nlohmann::json fix = {
        {"id", "U0000001"},
        {"name", "Tool Fix"},
        {"size", 20},
        {"releaseDate", "2003-04-01"},
        {"locations",
         {{{"url", files + "fix.dll"},
           {"size", 20},
           {"checksum",
            static_cast<int>(crc32(0, reinterpret_cast<const Bytef*>("MZ the fixed library"), 20))}}}}};
    RunCases({
        {{"products", pc, data, "--json", "--server", url},
         0,
         "",
         {{"/products/0/location", "C:\\apps\\tool.exe"}}},
        {{"updates", pc, data, "--json", "--server", url, "--language", "0409"},
         0,
         "",
         {{"/products/0/id", "P0000005"},
          {"/products/0/status", "updatesAvailable"},
          {"/products/0/updates/0", fix},
          {"/products/0/updates/1/id", "U0000002"},
          {"/products/0/updates/2", nullptr}}},
        {{"updates", pc, data, "--json", "--server", url, "--reuse-scan"},
         0,
         "",
         {{"/products/0/updates/0/id", "U0000001"}}},
        {{"install", pc, data, "--json", "--server", url, "--dry-run", "P0000005/U0000001"},
         0,
         "",
         {{"/updates/0/steps/0", "copy DOWNLOAD_DIR\\fix.dll to EXE_DIR"},
          {"/updates/0/files/0/name", "fix.dll"},
          {"/updates/0/installed", false}}},
        {{"install", pc, data, "--server", url, "Tool Old"}, 1, "does not apply"},
        {{"install", pc, data, "--server", url, "P0000005/U0000009"}, 1, "no update P0000005/U0000009"},
        {{"install", pc, data, "--server", url, "--yes", "P0000005/U0000002"},
         4,
         "does not match its checksum"},
        // Without --yes the question finds no answer on an empty standard input.
        {{"install", pc, data, "--server", url, "Tool Fix"}, 1, "not confirmed"},
    });
    EXPECT_FALSE(fs::exists(Path("pc/c/apps/fix.dll")));
    EXPECT_FALSE(fs::exists(Path("data/drive/P0000005/U0000002/bad.dll")));
    RunCases({{{"install", pc, data, "--json", "--server", url, "--yes", "Tool Fix"},
               0,
               "",
               {{"/updates/0/installed", true}, {"/updates/0/applicationFolder", "C:\\apps"}}}});
    EXPECT_EQ(ReadAll(Path("pc/c/apps/fix.dll")), "MZ the fixed library");
    // Installed, the update no longer applies.
    RunCases({{{"updates", pc, data, "--json", "--server", url},
               0,
               "",
               {{"/products/0/updates/0/id", "U0000002"}}}});
    // A product's updates database the server does not give is a failure, not a product without updates.
    fs::remove(Path("served/P0000005/updates.db"));
    RunCases({
        {{"updates", pc, data, "--json", "--server", url},
         3,
         "the updates of P0000005 cannot be fetched",
         {{"/products/0/status", "updatesUnavailable"}}},
        {{"updates", pc, data, "--server", url}, 3, "cannot be fetched"},
        {{"install", pc, data, "--server", url, "--dry-run", "Tool Fix"},
         3,
         "cannot fetch the updates of P0000005"},
    });
    server.Stop();
}

// The two faces over the one update core: the control a page scripts (veyra updates) and the tool's own
// commands (veyra products, veyra install) find the same products on one PC, and the updates the control
// lists are the ones install takes, the others refused as not applying.
TEST_F(VeyraToolTest, TheControlAndTheToolAgreeOnOnePc) {
    Write("pc/c/apps/tool.exe", "MZ a tool");
    Write("pc/c/apps/tool.dll", "MZ its library");
    Write("pc/c/old/tool.exe", "MZ an old copy without its library");
    Write("pc/c/suite/suite.exe", "MZ a suite");
    Write("pc/c/suite/old.dll", "MZ a library the suite replaced");
    WritePc();
    veyra::serve::UpdateServer server;
    ASSERT_NO_FATAL_FAILURE(Serve(server));
    Write("served/fix.dll", "MZ a fix");
    const std::string file = R"("files": [{"urls": [{"url": ")" + server.PublicUrl() +
                             R"(/files/fix.dll", "checksum": "auto", "size": "auto"}]}])";
    Write("src/files/fix.dll", "MZ a fix");
    auto update = [&](int id, const std::string& name, const std::string& checks) {
        return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name +
               R"(", "internationalOK": true, "checks": [)" + checks + "], " + file + "}";
    };
    const std::string missing =
        R"({"type": "fileExists", "not": true, "file": {"location": "EXE_DIR", "name": "fix.dll"}})";
    const std::string present =
        R"({"type": "fileExists", "file": {"location": "EXE_DIR", "name": "old.dll"}})";
    const std::string absent =
        R"({"type": "fileExists", "file": {"location": "EXE_DIR", "name": "gone.dll"}})";
    Write("src/catalog.json",
          R"({"products": [
      {"id": 5, "name": "Tool", "vendor": "Maker", "signatureFile": "tool.exe", "internationalOK": true,
       "checks": [{"type": "fileExists", "file": {"location": "EXE_DIR", "name": "tool.dll"}}],
       "updatesDatabase": {"updates": [)" +
              update(1, "Tool Fix", missing) + ", " + update(2, "Tool Old", absent) + R"(]}},
      {"id": 6, "name": "Suite", "vendor": "Maker", "signatureFile": "suite.exe", "internationalOK": true,
       "updatesDatabase": {"updates": [)" +
              update(1, "Suite Fix", present) + ", " + update(2, "Suite Other", absent) + ", " +
              update(3, "Suite Patch", missing) + R"(]}},
      {"id": 7, "name": "Nowhere", "vendor": "Maker", "signatureFile": "none.exe", "internationalOK": true},
      {"id": 8, "name": "Plain", "vendor": "Maker", "signatureFile": "suite.exe", "internationalOK": true,
       "supportedOSs": 1}]})");
    ASSERT_EQ(Veyra({"catalog", "build", Path("src/catalog.json"), Path("served")}).code, 0);
    const std::string pc = "--machine=" + Path("pc/pc.ini"), data = "--data=" + Path("data"),
                      url = server.PublicUrl() + "/catalog";

    const ToolRun page = Veyra({"updates", pc, data, "--json", "--server", url});
    ASSERT_EQ(page.code, 0) << page.err;
    const auto control = nlohmann::json::parse(page.out)["products"];
    const ToolRun own = Veyra({"products", pc, data, "--json", "--server", url});
    ASSERT_EQ(own.code, 0) << own.err;
    const auto tool = nlohmann::json::parse(own.out)["products"];
    std::vector<std::string> controlFound, toolFound;
    for (const auto& product : control)
        controlFound.push_back(product["id"].get<std::string>() + " " +
                               product["location"].get<std::string>());
    for (const auto& product : tool)
        toolFound.push_back(product["id"].get<std::string>() + " " + product["location"].get<std::string>());
    EXPECT_EQ(controlFound, toolFound);
    EXPECT_EQ(toolFound,
              (std::vector<std::string>{"P0000005 C:\\apps\\tool.exe", "P0000006 C:\\suite\\suite.exe"}));

    // Every update of the catalogue's found products: the listed ones install, the others do not apply.
    std::vector<std::string> listed, installable;
    for (const auto& product : control)
        for (const auto& u : product["updates"])
            listed.push_back(product["id"].get<std::string>() + "/" + u["id"].get<std::string>());
    for (const char* reference : {"P0000005/U0000001", "P0000005/U0000002", "P0000006/U0000001",
                                  "P0000006/U0000002", "P0000006/U0000003"}) {
        const ToolRun run = Veyra({"install", pc, data, "--json", "--dry-run", "--server", url, reference});
        if (run.code == 0)
            installable.push_back(reference);
        else
            EXPECT_NE(run.err.find("does not apply"), std::string::npos) << reference << ": " << run.err;
    }
    EXPECT_EQ(listed, installable);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"P0000005/U0000001", "P0000006/U0000001", "P0000006/U0000003"}));
    server.Stop();
}

// A Wine prefix is the user's own Windows setup: scan, updates and register read it and leave every file
// of it, hives included, as it was, and what they record goes to the overlay in veyra's data folder.
TEST_F(VeyraToolTest, PrefixFilesStayAsTheyWereWhileCommandsRun) {
    // Laid out as Wine lays a prefix out, set to Windows 7 as Wine sets one up: a system the control
    // names no platform for, which the update server takes all the same.
    const veyra::test::WinePrefixBuilder prefixBuilder(Path("prefix"));
    const std::string& prefix = prefixBuilder.Root();
    prefixBuilder.WriteHives(
        prefixBuilder.MachineKeys("0409", {"\"CSDVersion\"=\"Service Pack 1\"",
                                           "\"CurrentBuildNumber\"=\"7601\"", "\"CurrentVersion\"=\"6.1\""}),
        prefixBuilder.UserKeys("00000409"));
    Write("prefix/drive_c/apps/tool.exe", "MZ a tool");
    veyra::serve::UpdateServer server;
    ASSERT_NO_FATAL_FAILURE(Serve(server));
    Write("src/files/fix.dll", "MZ the fixed library");
    Write("src/catalog.json",
          R"({"products": [{"id": 5, "name": "Tool", "vendor": "Maker", "signatureFile": "tool.exe",
      "internationalOK": true, "updatesDatabase": {"updates": [
        {"id": 1, "name": "Tool Fix", "internationalOK": true,
         "files": [{"urls": [{"url": ")" +
              server.PublicUrl() + R"(/files/fix.dll", "checksum": "auto", "size": "auto"}]}]}]}}]})");
    ASSERT_EQ(Veyra({"catalog", "build", Path("src/catalog.json"), Path("served")}).code, 0);
    std::filesystem::copy_file(Path("src/files/fix.dll"), Path("served/fix.dll"));

    // Every entry of the prefix, hives included: bytes, link targets, folders and their times.
    const std::string before = veyra::test::SnapshotTree(prefix);
    const std::string wine = "--wine-prefix=@prefix", data = "--data=@data";
    RunCases({
        {{"scan", wine, data, "--json", "--image", "@scan.db"}, 0, "", {{"/roots", "C:\\"}}},
        {{"updates", wine, data, "--json", "--server", server.PublicUrl() + "/catalog"},
         0,
         "",
         {{"/products/0/id", "P0000005"}, {"/products/0/updates/0/id", "U0000001"}}},
        // The tool's own commands ask the server as the control does: Windows 7 is no reason to refuse.
        {{"products", wine, data, "--json", "--server", server.PublicUrl()},
         0,
         "",
         {{"/products/0/location", "C:\\apps\\tool.exe"}}},
        {{"install", wine, data, "--json", "--dry-run", "--server", server.PublicUrl(), "P0000005/U0000001"},
         0,
         "",
         {{"/updates/0/files/0/name", "fix.dll"}}},
        {{"register", wine, data, "--json"}, 0, "", {{"/servers/0/registered", true}}},
        // A drive the prefix lacks is refused as a profile's is.
        {{"scan", wine, data, "--drive=Q:fixed"}, 2, "has no such drive"},
    });
    server.Stop();
    EXPECT_EQ(veyra::test::SnapshotTree(prefix), before);
    // The registration is in the overlay of the prefix's machine hive, in veyra's data folder.
    bool recorded = false;
    for (const auto& entry : fs::recursive_directory_iterator(Path("data")))
        if (entry.path().filename() == "system.reg")
            recorded = recorded || ReadAll(entry.path()).find("LXVyCtl.dll") != std::string::npos;
    EXPECT_TRUE(recorded);
}

// A prefix as wineboot makes it on a user's machine: its drive C: is scanned without a warning, and the
// prefix is left as it was.
TEST_F(VeyraToolTest, ScanReadsAPrefixWinebootMade) {
    const std::string prefix = Path("prefix");
    if (const std::string why = veyra::test::MakeWinebootPrefix(prefix); !why.empty()) GTEST_SKIP() << why;
    const std::string before = veyra::test::SnapshotTree(prefix);
    RunCases({{{"scan", "--wine-prefix=@prefix", "--data=@data", "--json"}, 0, "", {{"/roots", "C:\\"}}}});
    const auto out = nlohmann::json::parse(ReadAll(Path("stdout")), nullptr, false);
    // Wine's own programs and libraries are on C: by the hundred.
    EXPECT_GT(out.value("/files"_json_pointer, 0), 100) << out;
    EXPECT_EQ(veyra::test::SnapshotTree(prefix), before);
}

// A SIGINT while the control waits for the server stops it: 130, and no temporary file is left.
TEST_F(VeyraToolTest, InterruptedUpdatesEndWith130) {
    Write("pc/c/apps/tool.exe", "MZ a tool");
    WritePc();
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/catalog";
    std::vector<std::string> args = {VEYRA_TOOL, "updates",    "--machine", Path("pc/pc.ini"),
                                     "--data",   Path("data"), "--server",  url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // While it asks the server, and in its first moments: a SIGINT that came before the command's watch
    // (held here from the start, as one is while the command chooses its machine) reaches it all the same.
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "in the first moments" : "while it asks the server");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (early) {
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, SIGINT);
            posix_spawnattr_setsigmask(&attributes, &held);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, VEYRA_TOOL, &actions, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        int connection = -1;
        if (!early) {
            // The control has walked the drives and asks for the catalogue.
            connection = ::accept(listener, nullptr, nullptr);
            ASSERT_GE(connection, 0);
        }
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (connection >= 0) ::close(connection);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_NE(ReadAll(Path("stderr")).find("interrupted"), std::string::npos) << ReadAll(Path("stderr"));
        for (const auto& entry : fs::recursive_directory_iterator(Path("data"))) {
            std::string extension = entry.path().extension().string();
            for (char& c : extension)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_NE(extension, ".tmp") << entry.path();
        }
    }
    ::close(listener);
}

} // namespace
