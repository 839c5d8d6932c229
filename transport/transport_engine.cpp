// The engine: an exchange's thread, its tries, redirections and resumption, on libcurl's multi
// interface so that Cancel can wake a transfer that waits for the network.

#include "transport_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "curl_share.h"
#include "transport_settings.h"
#include "transport_status.h"
#include "transport_url.h"

namespace veyra::transport {

// What Cancel shares with an exchange's thread.
struct ExchangeControl {
    std::atomic<bool> cancel{false};
    HANDLE cancelEvent = nullptr; // manual-reset, set by Cancel: ends a wait between tries at once
    // Cancel wakes the multi handle while the thread polls it.
    platform::Mutex multiLock;
    CURLM* multi GUARDED_BY(multiLock) = nullptr;

    ~ExchangeControl() {
        if (cancelEvent) CloseHandle(cancelEvent);
    }
};

// What one exchange works on, made before its thread starts and not changed after; control is the one
// part shared with the caller's threads, and guards itself.
struct ExchangeWork {
    const TransportEngine* engine = nullptr;
    TransportEvents* events = nullptr;
    std::shared_ptr<ExchangeControl> control;
    TransportSettings settings;
    bool download = false;
    std::string url;
    std::string method = "GET";
    std::string body;                 // of a POST
    std::vector<std::string> headers; // "Name: value", the caller's
    std::string target;               // the download's file, a full Windows path
    std::string folder;               // the target's folder, which takes the temporary file
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUserAgent[] = "VeyraUpdateTransport/0.1";
constexpr char kTempPrefix[] = "vyt";
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// How long one poll may sleep: the silence and deadline checks run at least this often.
constexpr int kPollMs = 100;
// The header block of one answer; libcurl bounds single lines already.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr long kDownloadBufferBytes = 256 * 1024;

// The engine whose exchange runs on this thread, so that a call from one of its events is recognised.
thread_local const TransportEngine* t_ownEngine = nullptr;

bool IsRetryStatus(long status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

LONG ClampLong(long long value) {
    return value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(value);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A decimal number of at most 18 digits, nothing else.
bool ParseLength(std::string_view text, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "bytes first-last/complete" (complete may be "*").
bool ParseContentRange(std::string_view text, long long& first, long long& last, long long& complete) {
    if (text.substr(0, 6) != "bytes ") return false;
    text.remove_prefix(6);
    const size_t dash = text.find('-'), slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
    if (!ParseLength(text.substr(0, dash), first) ||
        !ParseLength(text.substr(dash + 1, slash - dash - 1), last))
        return false;
    const std::string_view rest = text.substr(slash + 1);
    if (rest == "*")
        complete = -1;
    else if (!ParseLength(rest, complete))
        return false;
    return first <= last && (complete < 0 || last < complete);
}

// How one transfer (one try, one hop) ended.
enum class Step { Done, Redirect, Retry, Fail, Aborted };

struct TransferEnd {
    TransferEnd(Step s, LONG r = kTransportOk, std::string w = {}, std::string l = {})
        : step(s), result(r), why(std::move(w)), location(std::move(l)) {}
    Step step;
    LONG result;
    std::string why;      // for OnStatus before a retry
    std::string location; // of a redirection
};

class Exchange {
public:
    explicit Exchange(const ExchangeWork& work) : m_work(work), m_settings(work.settings) {}

    // Runs the exchange and sends its final progress and terminal event.
    void Run();

private:
    // The result of the exchange, or Step::Aborted.
    TransferEnd RunTries();
    TransferEnd Transfer(const std::string& url);
    TransferEnd Classify(CURLcode code, bool stalled, bool cancelled, CURL* easy);
    bool Configure(CURL* easy, const std::string& url, curl_slist*& headers);
    bool HeadersDone();
    bool OpenTemporary();
    void DropTemporary();
    LONG Commit();
    void Progress(bool final);
    bool Cancelled() const { return m_work.control->cancel.load(); }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    static int OnPrerequest(void* user, char*, char*, int, int);
    static int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const ExchangeWork& m_work;
    const TransportSettings& m_settings;
    CURLM* m_multi = nullptr;
    Clock::time_point m_deadline = Clock::time_point::max();
    std::string m_method;
    bool m_sendBody = false;

    // The answer of the current transfer; reset at each status line.
    enum class Sink { None, Discard, File, Memory };
    long m_status = 0;
    std::vector<std::pair<std::string, std::string>> m_headers;
    size_t m_headerBytes = 0;
    bool m_headersDone = false;
    Sink m_sink = Sink::None;
    long long m_announced = -1;       // Content-Length of the answer
    LONG m_stopReason = kTransportOk; // why a callback stopped the transfer
    bool m_restart = false;           // the answer cannot continue the temporary file: start it over
    Clock::time_point m_lastByte;

    // The body: of a download in the temporary file, of a request in memory.
    long long m_received = 0; // bytes of the whole body so far
    long long m_total = -1;   // of the whole body, once known
    std::string m_memory;
    std::string m_temporary;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    long long m_rangeStart = -1; // what the current try asked for, -1 for the whole body
    std::string m_validator;     // of the answer the temporary file came from: strong ETag or Last-Modified

    bool m_progressSent = false;
    Clock::time_point m_lastProgress;
};

void Exchange::Run() {
    LONG result = kTransportOutOfMemory;
    bool aborted = false;
    std::unique_ptr<TransportReply> reply;
    try {
        m_method = m_work.method;
        m_sendBody = m_method == "POST";
        if (!m_work.download)
            m_deadline = Clock::now() + std::chrono::milliseconds(m_settings.requestTimeoutMs);
        TransferEnd end = RunTries();
        aborted = end.step == Step::Aborted;
        result = end.result;
        if (m_work.download) {
            if (!aborted && end.step == Step::Done) result = Commit();
            if (Cancelled() && result != kTransportOk) aborted = true;
            DropTemporary();
        } else if (!aborted) {
            reply.reset(new (std::nothrow) TransportReply);
            if (reply) {
                reply->SetStatusCode(m_status);
                reply->SetAnnouncedLength(m_announced);
                reply->Headers() = std::move(m_headers);
                if (result != kTransportTooLarge) reply->MutableBody() = std::move(m_memory);
            }
        }
    } catch (...) {
        // Memory ran out: the exchange still ends with its one terminal event.
        DropTemporary();
        result = kTransportOutOfMemory;
        reply.reset();
    }
    Progress(true);
    TransportEvents* events = m_work.events;
    if (aborted)
        events->OnAborted();
    else if (m_work.download)
        events->OnDownloadComplete(result);
    else
        events->OnReply(result, std::move(reply));
}

TransferEnd Exchange::RunTries() {
    if (Cancelled()) return {Step::Aborted};
    if (m_work.download && !OpenTemporary()) return {Step::Fail, kTransportFileError};
    // Cancel may wake the multi handle only while it is registered; it is unregistered before it goes,
    // however this function is left.
    struct Registration {
        ExchangeControl& control;
        CURLM*& multi;
        ~Registration() {
            {
                platform::MutexLock guard(control.multiLock);
                control.multi = nullptr;
            }
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
    };
    m_multi = curl_multi_init();
    if (!m_multi) return {Step::Fail, kTransportOutOfMemory};
    Registration registration{*m_work.control, m_multi};
    {
        platform::MutexLock guard(m_work.control->multiLock);
        m_work.control->multi = m_multi;
    }
    std::string url = m_work.url;
    int failures = 0;
    DWORD wait = m_settings.retryWaitMs;
    DWORD redirects = 0;
    TransferEnd end{Step::Fail, kTransportProtocolError};
    for (;;) {
        if (Cancelled()) {
            end = {Step::Aborted};
            break;
        }
        m_work.events->OnStatus(kTransportStatusConnecting, url.c_str());
        end = Transfer(url);
        if (end.step == Step::Redirect) {
            end.result = ++redirects > m_settings.maxRedirects ? kTransportRedirectRefused
                                                               : CheckRedirect(url, end.location);
            if (end.result != kTransportOk) {
                end.step = Step::Fail;
                break;
            }
            m_work.events->OnStatus(kTransportStatusRedirected, end.location.c_str());
            url = end.location;
            // A body from another address cannot continue this one.
            m_validator.clear();
            if (m_status == 301 || m_status == 302 || m_status == 303) {
                if (m_method == "POST") m_method = "GET";
                m_sendBody = false;
            }
            continue;
        }
        if (end.step != Step::Retry) break;
        if (++failures >= kTries) {
            end.step = Step::Fail;
            break;
        }
        if (Clock::now() + std::chrono::milliseconds(wait) >= m_deadline) {
            end.step = Step::Fail;
            break;
        }
        m_work.events->OnStatus(kTransportStatusRetrying, end.why.c_str());
        if (WaitForSingleObject(m_work.control->cancelEvent, wait) == WAIT_OBJECT_0) {
            end = {Step::Aborted};
            break;
        }
        wait *= 2;
    }
    return end;
}

bool Exchange::Configure(CURL* easy, const std::string& url, curl_slist*& headers) {
    CURLSH* share = SharedCurl();
    bool ok = share && curl_easy_setopt(easy, CURLOPT_SHARE, share) == CURLE_OK;
    auto set = [&ok, easy](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirections are followed here, hop by hop, so that each hop's address is checked.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeoutMs));
    if (m_deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left.count())));
    }
    const curl_off_t bound = m_work.download ? m_settings.maxDownloadBytes : m_settings.maxReplyBytes;
    set(CURLOPT_MAXFILESIZE_LARGE, bound);
    if (m_work.download) {
        set(CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
        // A server that sends, but too slowly to ever finish, ends the download.
        set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(m_settings.minRateBytes));
        set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(m_settings.minRateWindowMs / 1000)));
    }
    set(CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &Exchange::OnPrerequest);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Exchange::OnTransferInfo);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    if (m_method == "HEAD") set(CURLOPT_NOBODY, 1L);
    if (m_sendBody) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_work.body.size()));
        set(CURLOPT_POSTFIELDS, m_work.body.c_str());
    } else if (m_method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    }
    for (const std::string& header : m_work.headers) {
        curl_slist* more = curl_slist_append(headers, header.c_str());
        if (!more) return false;
        headers = more;
    }
    if (m_rangeStart > 0) {
        for (const std::string& header :
             {"Range: bytes=" + std::to_string(m_rangeStart) + "-", "If-Range: " + m_validator}) {
            curl_slist* more = curl_slist_append(headers, header.c_str());
            if (!more) return false;
            headers = more;
        }
    }
    if (headers) set(CURLOPT_HTTPHEADER, headers);
    return ok;
}

TransferEnd Exchange::Transfer(const std::string& url) {
    m_status = 0;
    m_headers.clear();
    m_headerBytes = 0;
    m_headersDone = false;
    m_sink = Sink::None;
    m_announced = -1;
    m_stopReason = kTransportOk;
    m_restart = false;
    m_lastByte = Clock::now();
    if (m_work.download) {
        // Resume what earlier tries kept when the server named the version it came from.
        m_rangeStart = m_received > 0 && !m_validator.empty() ? m_received : -1;
    } else {
        m_memory.clear();
        m_received = 0;
        m_total = -1;
    }

    CURL* easy = curl_easy_init();
    if (!easy) return {Step::Fail, kTransportOutOfMemory};
    curl_slist* headers = nullptr;
    if (!Configure(easy, url, headers) || curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        return {Step::Fail, kTransportOutOfMemory};
    }
    bool stalled = false, cancelled = false;
    CURLcode code = CURLE_OK;
    bool finished = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                finished = true;
            }
        }
        if (finished || !running) break;
        if (Cancelled()) {
            cancelled = true;
            break;
        }
        const auto now = Clock::now();
        if (now - m_lastByte > std::chrono::milliseconds(m_settings.stallTimeoutMs) || now >= m_deadline) {
            stalled = true;
            break;
        }
        curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr);
    }
    if (!finished && !stalled && !cancelled) code = CURLE_RECV_ERROR;
    TransferEnd end = Classify(code, stalled, cancelled, easy);
    // Removing an unfinished transfer closes its connection; a finished one goes back to the cache.
    curl_multi_remove_handle(m_multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return end;
}

TransferEnd Exchange::Classify(CURLcode code, bool stalled, bool cancelled, CURL* easy) {
    if (cancelled || Cancelled()) return {Step::Aborted};
    if (m_restart) {
        m_received = 0;
        m_validator.clear();
        return {Step::Retry, kTransportProtocolError, "the answer did not continue the kept part"};
    }
    if (m_stopReason != kTransportOk) return {Step::Fail, m_stopReason};
    if (stalled) {
        const bool whole = Clock::now() >= m_deadline;
        return {whole ? Step::Fail : Step::Retry, kTransportTimedOut, "no answer in time"};
    }
    if (m_headersDone && (m_status < 200 || m_status > 299)) {
        if (IsRedirectStatus(m_status) && code == CURLE_OK) {
            char* location = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
                return {Step::Redirect, kTransportOk, {}, location};
        }
        return {IsRetryStatus(m_status) ? Step::Retry : Step::Fail, kTransportHttpStatus,
                "HTTP " + std::to_string(m_status)};
    }
    switch (code) {
    case CURLE_OK:
        break;
    case CURLE_COULDNT_CONNECT: {
        // Nothing listens on this machine's own address: waiting will not start a server there.
        char* url = nullptr;
        const bool loopback =
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && NamesLoopback(url);
        return {loopback ? Step::Fail : Step::Retry, kTransportCannotConnect, "connection refused"};
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {Step::Fail, kTransportCannotConnect};
    case CURLE_OPERATION_TIMEDOUT:
        // A download that ran below the least rate is not tried again: the server drips on purpose or
        // cannot do better.
        if (m_work.download && m_headersDone && Clock::now() < m_deadline)
            return {Step::Fail, kTransportTimedOut, "too slow"};
        return {Clock::now() >= m_deadline ? Step::Fail : Step::Retry, kTransportTimedOut, "timed out"};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return {Step::Retry, kTransportCut, "connection broken"};
    case CURLE_FILESIZE_EXCEEDED:
        return {Step::Fail, kTransportTooLarge};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return {Step::Fail, kTransportBadAddress};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {Step::Fail, kTransportInsecure};
    case CURLE_OUT_OF_MEMORY:
        return {Step::Fail, kTransportOutOfMemory};
    default:
        return {Step::Fail, kTransportProtocolError};
    }
    if (!m_headersDone) return {Step::Retry, kTransportCut, "no answer"};
    // libcurl checks an announced length itself; this holds when the range's end fell short of it.
    if (m_total >= 0 && m_received != m_total) return {Step::Retry, kTransportCut, "body ended short"};
    return {Step::Done};
}

bool Exchange::HeadersDone() {
    for (const auto& [name, value] : m_headers)
        if (lstrcmpiA(name.c_str(), "Content-Length") == 0 && !ParseLength(value, m_announced)) {
            m_stopReason = kTransportProtocolError;
            return false;
        }
    if (m_status < 200 || m_status > 299) {
        // A redirection's body is read and dropped, so that its connection can be used again; the body
        // of a failure that will be tried again is not worth reading.
        if (IsRedirectStatus(m_status)) {
            m_sink = Sink::Discard;
            return true;
        }
        if (m_work.download || IsRetryStatus(m_status)) return false;
        // Kept for the caller up to the bound, where the transfer stops: the status is what counts.
        m_sink = Sink::Memory;
        m_received = 0;
        m_total = -1;
        return true;
    }
    const long long bound = m_work.download ? m_settings.maxDownloadBytes : m_settings.maxReplyBytes;
    if (!m_work.download) {
        m_sink = Sink::Memory;
        m_received = 0;
        // The answer to HEAD announces the length of a body it does not carry.
        m_total = m_method == "HEAD" ? -1 : m_announced;
    } else if (m_status == 206) {
        const std::string* range = nullptr;
        for (const auto& [name, value] : m_headers)
            if (lstrcmpiA(name.c_str(), "Content-Range") == 0) range = &value;
        long long first = 0, last = 0, complete = 0;
        if (m_rangeStart <= 0 || !range || !ParseContentRange(*range, first, last, complete) ||
            first != m_rangeStart) {
            m_restart = true;
            return false;
        }
        m_total = complete >= 0 ? complete : -1;
        m_sink = Sink::File;
        // m_received stays: the file holds the bytes before the range.
    } else {
        // The whole body: whatever earlier tries kept goes.
        if (SetFilePointer(m_file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !SetEndOfFile(m_file)) {
            m_stopReason = kTransportFileError;
            return false;
        }
        m_received = 0;
        m_total = m_announced;
        m_sink = Sink::File;
    }
    if (m_total > bound) {
        m_stopReason = kTransportTooLarge;
        return false;
    }
    if (m_work.download) {
        // Only a strong validator may ask for a part (a weak ETag does not promise the same bytes).
        std::string etag, modified;
        for (const auto& [name, value] : m_headers) {
            if (lstrcmpiA(name.c_str(), "ETag") == 0 && value.rfind("W/", 0) != 0) etag = value;
            if (lstrcmpiA(name.c_str(), "Last-Modified") == 0) modified = value;
        }
        if (m_status != 206 || !etag.empty() || !modified.empty())
            m_validator = !etag.empty() ? etag : modified;
    }
    return true;
}

size_t Exchange::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const size_t length = size * count;
    try {
        self->m_lastByte = Clock::now();
        std::string_view line(data, length);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer: an interim one, or the next after a redirection within libcurl.
            self->m_status = 0;
            self->m_headers.clear();
            self->m_headerBytes = 0;
            self->m_headersDone = false;
            self->m_sink = Sink::None;
            const size_t space = line.find(' ');
            long long status = 0;
            if (space == std::string_view::npos || !ParseLength(line.substr(space + 1, 3), status)) return 0;
            self->m_status = static_cast<long>(status);
            return length;
        }
        self->m_headerBytes += length;
        if (self->m_headerBytes > kMaxHeaderBytes) {
            self->m_stopReason = kTransportTooLarge;
            return 0;
        }
        line = Trim(line);
        if (line.empty()) {
            // The end of a header block; interim answers (100 Continue) are followed by the real one.
            if (self->m_status >= 100 && self->m_status < 200) return length;
            self->m_headersDone = true;
            self->m_work.events->OnStatus(kTransportStatusAnswered, std::to_string(self->m_status).c_str());
            return self->HeadersDone() ? length : 0;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return length;
        self->m_headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                     std::string(Trim(line.substr(colon + 1))));
        return length;
    } catch (const std::bad_alloc&) {
        self->m_stopReason = kTransportOutOfMemory;
        return 0;
    }
}

size_t Exchange::OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const size_t length = size * count;
    self->m_lastByte = Clock::now();
    const long long bound =
        self->m_work.download ? self->m_settings.maxDownloadBytes : self->m_settings.maxReplyBytes;
    switch (self->m_sink) {
    case Sink::Discard:
        return length;
    case Sink::None:
        return 0;
    case Sink::File:
    case Sink::Memory:
        break;
    }
    const long long after = self->m_received + static_cast<long long>(length);
    if (after > bound || (self->m_total >= 0 && after > self->m_total)) {
        const bool success = self->m_status >= 200 && self->m_status <= 299;
        self->m_stopReason = success ? kTransportTooLarge : kTransportHttpStatus;
        return 0;
    }
    if (self->m_sink == Sink::File) {
        DWORD written = 0;
        if (!WriteFile(self->m_file, data, static_cast<DWORD>(length), &written, nullptr) ||
            written != length) {
            self->m_stopReason = kTransportFileError;
            return 0;
        }
    } else {
        try {
            self->m_memory.append(data, length);
        } catch (const std::bad_alloc&) {
            self->m_stopReason = kTransportOutOfMemory;
            return 0;
        }
    }
    self->m_received = after;
    self->Progress(false);
    return length;
}

int Exchange::OnPrerequest(void* user, char*, char*, int, int) {
    // The last moment before the request goes out: a cancel that came before it keeps it unsent.
    return static_cast<Exchange*>(user)->Cancelled() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

int Exchange::OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(user)->Cancelled() ? 1 : 0;
}

void Exchange::Progress(bool final) {
    const auto now = Clock::now();
    if (!final && m_progressSent && now - m_lastProgress < kProgressInterval) return;
    m_progressSent = true;
    m_lastProgress = now;
    m_work.events->OnProgress(ClampLong(m_received), m_total < 0 ? -1 : ClampLong(m_total));
}

bool Exchange::OpenTemporary() {
    char name[MAX_PATH];
    if (!GetTempFileNameA(m_work.folder.c_str(), kTempPrefix, 0, name)) return false;
    m_temporary = name;
    m_file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        DropTemporary();
        return false;
    }
    return true;
}

void Exchange::DropTemporary() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (!m_temporary.empty()) DeleteFileA(m_temporary.c_str());
    m_temporary.clear();
}

// Puts the complete body in place: synced, then one rename over the target, so that the target is at
// every moment the old file or the new one, whole.
LONG Exchange::Commit() {
    const bool synced = FlushFileBuffers(m_file) != FALSE;
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (!synced) return kTransportFileError;
    // A cancel up to here still leaves the old file.
    if (Cancelled()) return kTransportProtocolError;
    if (!MoveFileExA(m_temporary.c_str(), m_work.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return kTransportFileError;
    m_temporary.clear();
    return kTransportOk;
}

DWORD WINAPI ExchangeThread(LPVOID parameter) {
    std::unique_ptr<ExchangeWork> work(static_cast<ExchangeWork*>(parameter));
    t_ownEngine = work->engine;
    {
        Exchange exchange(*work);
        exchange.Run();
    }
    t_ownEngine = nullptr;
    return 0;
}

} // namespace

TransportEngine::TransportEngine(TransportEvents* events) : m_events(events) {}

TransportEngine::~TransportEngine() {
    Cancel();
}

bool TransportEngine::OnOwnThread() const {
    return t_ownEngine == this;
}

bool TransportEngine::Cancelling() const {
    platform::MutexLock guard(m_lock);
    return m_control && m_control->cancel.load();
}

LONG TransportEngine::Cancel() {
    auto signal = [](ExchangeControl& control) EXCLUDES(control.multiLock) {
        control.cancel.store(true);
        SetEvent(control.cancelEvent);
        platform::MutexLock guard(control.multiLock);
        if (control.multi) curl_multi_wakeup(control.multi);
    };
    if (OnOwnThread()) {
        platform::MutexLock guard(m_lock);
        if (m_control) signal(*m_control);
        return kTransportOk;
    }
    platform::MutexLock join(m_joinLock);
    HANDLE thread = nullptr;
    {
        platform::MutexLock guard(m_lock);
        if (!m_thread) return kTransportOk;
        thread = m_thread;
        signal(*m_control);
    }
    WaitForSingleObject(thread, INFINITE);
    platform::MutexLock guard(m_lock);
    CloseHandle(m_thread);
    m_thread = nullptr;
    return kTransportOk;
}

LONG TransportEngine::Start(std::unique_ptr<ExchangeWork> work) {
    platform::MutexLock join(m_joinLock);
    platform::MutexLock guard(m_lock);
    if (m_thread) {
        if (WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT) return kTransportBusy;
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    auto control = std::shared_ptr<ExchangeControl>(new (std::nothrow) ExchangeControl);
    if (!control) return kTransportOutOfMemory;
    control->cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!control->cancelEvent) return kTransportOutOfMemory;
    work->engine = this;
    work->events = m_events;
    work->control = control;
    HANDLE thread = CreateThread(nullptr, 0, ExchangeThread, work.get(), 0, nullptr);
    if (!thread) return kTransportOutOfMemory;
    work.release(); // the thread's now
    m_thread = thread;
    m_control = std::move(control);
    return kTransportOk;
}

LONG TransportEngine::Download(const char* source, const char* target) {
    if (!source || !target || !*target) return kTransportInvalidArgument;
    if (OnOwnThread()) return kTransportBusy;
    if (!SharedCurl()) return kTransportOutOfMemory;
    try {
        auto work = std::unique_ptr<ExchangeWork>(new (std::nothrow) ExchangeWork);
        if (!work) return kTransportOutOfMemory;
        work->download = true;
        work->url = source;
        bool https = false;
        if (!IsHttpUrl(work->url, https)) return kTransportBadAddress;
        char full[MAX_PATH];
        char* name = nullptr;
        const DWORD length = GetFullPathNameA(target, sizeof full, full, &name);
        if (length == 0 || length >= sizeof full || !name || !*name) return kTransportInvalidArgument;
        work->target = full;
        work->folder.assign(full, name - full);
        work->settings = ReadTransportSettings();
        return Start(std::move(work));
    } catch (const std::bad_alloc&) {
        return kTransportOutOfMemory;
    }
}

LONG TransportEngine::Send(const TransportRequest& request) {
    if (OnOwnThread()) return kTransportBusy;
    if (!SharedCurl()) return kTransportOutOfMemory;
    try {
        auto work = std::unique_ptr<ExchangeWork>(new (std::nothrow) ExchangeWork);
        if (!work) return kTransportOutOfMemory;
        work->url = request.Url();
        bool https = false;
        if (!IsHttpUrl(work->url, https)) return kTransportBadAddress;
        work->method = request.Method();
        if (work->method == "POST") work->body = request.EncodedParameters();
        for (const auto& [name, value] : request.Headers())
            work->headers.push_back(name + ": " + value);
        work->settings = ReadTransportSettings();
        return Start(std::move(work));
    } catch (const std::bad_alloc&) {
        return kTransportOutOfMemory;
    }
}

} // namespace veyra::transport
