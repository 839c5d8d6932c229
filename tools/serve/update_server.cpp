// The update server on cpp-httplib.

#include "update_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include <httplib.h>
#include <platform/byte_codec.h>

#include "request_target.h"

namespace veyra::serve {
namespace {

const char kCatalogPath[] = "/catalog";
const char kFilesPrefix[] = "/files/";
const char kRequestKind[] = "ProductsDB";
constexpr unsigned long kProductsType = 2;
constexpr unsigned long kMagic = 0x56595046; // "FPYV"
constexpr size_t kHeaderBytes = 20;
constexpr size_t kChunk = 256 * 1024;

std::string HttpDate(time_t when) {
    char text[64];
    struct tm utc;
    gmtime_r(&when, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

std::string ETag(const struct stat& st) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    return text;
}

// One range of "bytes=first-last", "bytes=first-" or "bytes=-suffix" within size; false for anything
// else (several ranges are served whole, which the protocol allows).
bool ParseRange(const std::string& header, unsigned long long size, unsigned long long& first,
                unsigned long long& last, bool& satisfiable) {
    satisfiable = true;
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return false;
    const std::string range = header.substr(6);
    const size_t dash = range.find('-');
    if (dash == std::string::npos) return false;
    const std::string a = range.substr(0, dash), b = range.substr(dash + 1);
    auto number = [](const std::string& s, unsigned long long& v) {
        if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        v = std::strtoull(s.c_str(), nullptr, 10);
        return true;
    };
    unsigned long long x = 0, y = 0;
    if (a.empty()) {
        if (!number(b, y) || y == 0) return false;
        first = y >= size ? 0 : size - y;
        last = size ? size - 1 : 0;
        satisfiable = size > 0;
        return true;
    }
    if (!number(a, x)) return false;
    if (b.empty())
        y = size ? size - 1 : 0;
    else if (!number(b, y) || y < x)
        return false;
    if (x >= size) {
        satisfiable = false;
        return true;
    }
    first = x;
    last = std::min(y, size - 1);
    return true;
}

void ServeFile(const std::string& root, const httplib::Request& req, httplib::Response& res) {
    auto target = ParseRequestTarget(req.target);
    const std::string prefix = kFilesPrefix;
    std::optional<std::string> relative;
    if (target && target->path.rfind(prefix, 0) == 0)
        relative = SafeRelativePath(target->path.substr(prefix.size()));
    if (!relative) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    // The real path must stay in the folder: a link may lead anywhere.
    char realRoot[PATH_MAX], realFile[PATH_MAX];
    const std::string joined = root + "/" + *relative;
    if (!::realpath(root.c_str(), realRoot) || !::realpath(joined.c_str(), realFile)) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    const std::string inside = std::string(realRoot) + "/";
    if (std::string(realFile).rfind(inside, 0) != 0) {
        res.status = 403;
        res.set_content("forbidden\n", "text/plain");
        return;
    }
    const int fd = ::open(realFile, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    const std::string etag = ETag(st), lastModified = HttpDate(st.st_mtim.tv_sec);
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", lastModified);
    res.set_header("Accept-Ranges", "bytes");
    if ((req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == etag) ||
        (!req.has_header("If-None-Match") && req.has_header("If-Modified-Since") &&
         req.get_header_value("If-Modified-Since") == lastModified)) {
        ::close(fd);
        res.status = 304;
        return;
    }
    const unsigned long long size = static_cast<unsigned long long>(st.st_size);
    unsigned long long first = 0, last = size ? size - 1 : 0;
    bool partial = false;
    if (req.has_header("Range")) {
        // A range asked under a validator that no longer holds is answered with the whole file.
        const bool current = !req.has_header("If-Range") || req.get_header_value("If-Range") == etag ||
                             req.get_header_value("If-Range") == lastModified;
        bool satisfiable = true;
        if (current && ParseRange(req.get_header_value("Range"), size, first, last, satisfiable)) {
            if (!satisfiable) {
                ::close(fd);
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                const_cast<httplib::Request&>(req).ranges.clear();
                return;
            }
            partial = true;
        }
    }
    // The range is served here; the library must not apply it a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    const unsigned long long length = size ? last - first + 1 : 0;
    if (partial) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size));
    }
    auto shared = std::make_shared<int>(fd);
    res.set_content_provider(
        static_cast<size_t>(length), "application/octet-stream",
        [shared, first](size_t offset, size_t want, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min(want, kChunk));
            const ssize_t got =
                ::pread(*shared, buffer.data(), buffer.size(), static_cast<off_t>(first + offset));
            if (got <= 0) return false;
            sink.write(buffer.data(), static_cast<size_t>(got));
            return true;
        },
        [shared](bool) { ::close(*shared); });
}

} // namespace

bool CatalogVersion(const std::string& file, unsigned long& version) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[kHeaderBytes];
    struct stat st;
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!read || veyra::bytes::DecodeFixed32(header + 16) != kMagic ||
        veyra::bytes::DecodeFixed32(header + 4) != kProductsType)
        return false;
    version = veyra::bytes::DecodeFixed32(header + 8);
    return true;
}

CatalogAnswer AnswerCatalogRequest(const std::string& root, const std::string& publicUrl,
                                   const std::string& target) {
    auto parsed = ParseRequestTarget(target);
    if (!parsed) return {400, "bad request\n"};
    auto param = [&](const char* name) -> const std::string* {
        auto it = parsed->params.find(name);
        return it == parsed->params.end() || it->second.empty() ? nullptr : &it->second;
    };
    const std::string* dbName = param("DBName");
    const std::string* version = param("Version");
    const std::string* request = param("Request");
    // The control sends an empty Platform for a system it has no name for (Windows ME, anything after
    // Windows 2000): present, it is a request like any other.
    const bool hasPlatform = parsed->params.count("Platform") != 0;
    if (!dbName || !version || !request || !param("Language") || !hasPlatform)
        return {400, "missing parameter: DBName, Language, Platform, Request and Version are required\n"};
    if (*request != kRequestKind) return {400, "unknown request\n"};
    // As nginx reads them: a version of up to ten digits, which a larger one than any catalogue's simply
    // does not match, and the catalogue's name as it was sent, so that an encoded name names none.
    if (!IsVersionText(*version)) return {400, "Version must be an unsigned decimal number\n"};
    unsigned long current = 0;
    if (parsed->raw["DBName"] != *dbName || !IsPlainFileName(*dbName) ||
        !CatalogVersion(root + "/" + *dbName, current))
        return {404, "no such catalogue\n"};
    // Compared as written, as nginx compares it: a version in another spelling ("03") is not current,
    // which costs at most one download more.
    std::string body = *version == std::to_string(current) ? "Status=1006\n" : "Status=0\n";
    body += "ProductsDB=" + publicUrl + kFilesPrefix + *dbName + "\n";
    body += "UpdatesDB=" + publicUrl + "/files\n";
    return {200, body};
}

struct UpdateServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string publicUrl;
};

UpdateServer::UpdateServer() : m_state(std::make_unique<State>()) {}

UpdateServer::~UpdateServer() {
    Stop();
}

namespace {

constexpr size_t kWorkers = 256;

bool Prepare(httplib::Server& server, const ServerOptions& options, int& port, std::string& publicUrl,
             std::string& error) {
    struct stat st;
    if (::stat(options.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = options.root + " is not a folder";
        return false;
    }
    // An answer goes out as two writes, head and body; with Nagle's algorithm the body waits for the
    // client's delayed acknowledgement of the head, some 40 ms a request on a kept-alive connection.
    server.set_tcp_nodelay(true);
    // A stop waits for every kept-alive connection to fall idle: a client that keeps its connections
    // (the transport shares them between exchanges) would hold it for the five seconds of the default.
    server.set_keep_alive_timeout(1);
    // A connection that sends nothing holds a worker for that second; with many workers, a few hundred
    // held connections do not keep a real request waiting (each further batch costs a second).
    server.set_read_timeout(1);
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // Address reuse only, not port reuse: a second server on a port in use fails instead of taking
    // turns with the first one's requests.
    auto listening = std::make_shared<int>(-1);
    server.set_socket_options([listening](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listening = socket;
    });
    port = options.port ? (server.bind_to_port(options.host, options.port) ? options.port : -1)
                        : server.bind_to_any_port(options.host);
    // The HTTP library listens with a queue of five: a burst of connections past that waits a second
    // for the SYN to be sent again. Listening again on the bound socket sets the queue the system allows.
    if (port > 0 && *listening >= 0) ::listen(*listening, SOMAXCONN);
    if (port <= 0) {
        error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                std::strerror(errno);
        return false;
    }
    publicUrl =
        options.publicUrl.empty() ? "http://" + options.host + ":" + std::to_string(port) : options.publicUrl;
    while (!publicUrl.empty() && publicUrl.back() == '/')
        publicUrl.pop_back();
    const std::string root = options.root, url = publicUrl;
    server.Get(kCatalogPath, [root, url](const httplib::Request& req, httplib::Response& res) {
        const CatalogAnswer answer = AnswerCatalogRequest(root, url, req.target);
        res.status = answer.status;
        res.set_content(answer.body, "text/plain");
    });
    server.Get(R"(/files/.*)",
               [root](const httplib::Request& req, httplib::Response& res) { ServeFile(root, req, res); });
    if (options.log) {
        auto log = options.log;
        server.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
            log(req.remote_addr + " \"" + req.method + " " + req.target + "\" " + std::to_string(res.status));
        });
    }
    return true;
}

} // namespace

bool UpdateServer::Start(const ServerOptions& options, std::string& error) {
    if (!Prepare(m_state->server, options, m_state->port, m_state->publicUrl, error)) return false;
    m_state->thread = std::thread([this] { m_state->server.listen_after_bind(); });
    return true;
}

bool UpdateServer::Run(const ServerOptions& options, std::string& error) {
    if (!Prepare(m_state->server, options, m_state->port, m_state->publicUrl, error)) return false;
    return m_state->server.listen_after_bind();
}

void UpdateServer::Stop() {
    if (!m_state) return;
    m_state->server.stop();
    if (m_state->thread.joinable()) m_state->thread.join();
}

int UpdateServer::Port() const {
    return m_state->port;
}

std::string UpdateServer::PublicUrl() const {
    return m_state->publicUrl;
}

} // namespace veyra::serve
