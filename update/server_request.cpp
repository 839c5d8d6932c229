/*
 * Runs one exchange at a time with the UpdateTransport COM component, either a catalogue request
 * or a file download. Download and RequestCatalogue each reset the per-exchange state, Connect a
 * fresh transport with this object advised as its event sink, hand the work to the transport and
 * block in Wait. Invoke turns the transport's events into an outcome and calls EndExchange, which
 * releases Wait through the manual-reset done event. m_state rejects a nested call made while Wait
 * dispatches messages, and m_ended makes events after the terminal one change nothing. Why and
 * ServerFault then read m_result and m_transportStatus.
 */
#include "server_request.h"

#include "origin.h"

#include <olectl.h>
#include <platform/bstr_text.h>
#include <platform/message_wait.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace veyra::update {

namespace {

// Not a status of the transport's: the component itself could not be made.
constexpr LONG kNoTransport = -1;

// True only for a non-null pointer to a non-empty C string.
bool IsGiven(const char* text) {
    return text && *text;
}

// The full path of a Windows path, case folded for comparison; empty when it has none.
std::string FoldedFullPath(const std::string& path) {
    char full[MAX_PATH];
    // GetFullPathNameA returns 0 on failure, and the size it would need (terminator included) when
    // the buffer is too small, so length >= sizeof full means the path did not fit.
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return {};
    std::string folded(full, length);
    // Lower-cased in place so that prefix comparison ignores case.
    CharLowerBuffA(folded.data(), length);
    // Trailing separators are dropped except on a drive root: "C:\Data\" becomes "c:\data", while
    // "C:\" stays "c:\" (size 3).
    while (folded.size() > 3 && folded.back() == '\\')
        folded.pop_back();
    return folded;
}

} // namespace

bool ReplyAddressAllowed(const std::string& server, const std::string& address) {
    Origin asked, named;
    if (!ParseOrigin(server, &asked) || !ParseOrigin(address, &named)) return false;
    if (named.scheme == "https") return true;
    return asked.scheme == "http" && asked == named;
}

ServerRequest* ServerRequest::Create() {
    // nothrow new yields null instead of throwing when memory runs out.
    return new (std::nothrow) ServerRequest();
}

ServerRequest::ServerRequest() : m_platform(RunningPlatformText()) {}

ServerRequest::~ServerRequest() {
    // Releases any connection and transport still held before the done event goes away.
    Disconnect();
    if (m_doneEvent) CloseHandle(m_doneEvent);
}

bool ServerRequest::Init(const std::string& serverUrl, const std::string& language, HANDLE stopHandle,
                         const std::string& dataFolder) {
    // Manual-reset and created signalled; kept across repeated Init calls. Each exchange resets it
    // before starting, and EndExchange sets it.
    if (!m_doneEvent) m_doneEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!m_doneEvent) return false;
    m_serverUrl = serverUrl;
    m_language = language;
    m_stopHandle = stopHandle;
    m_dataFolder = dataFolder;
    return true;
}

bool ServerRequest::StopRequested() const {
    // A zero-timeout poll; with no stop handle a stop is never requested.
    return m_stopHandle && WaitForSingleObject(m_stopHandle, 0) == WAIT_OBJECT_0;
}

bool ServerRequest::Connect() {
    Disconnect();
    IUnknown* unknown = nullptr;
    // Set before creation so a failed CoCreateInstance is reported as a missing component, which
    // ServerFault counts as a local fault.
    m_transportStatus = kNoTransport;
    if (FAILED(CoCreateInstance(CLSID_UpdateTransport, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown))))
        return false;
    HRESULT hr = unknown->QueryInterface(IID_IUpdateTransport, reinterpret_cast<void**>(&m_transport));
    IConnectionPointContainer* container = nullptr;
    if (SUCCEEDED(hr))
        hr = unknown->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    // The IUnknown from creation is released once both interfaces have been queried; m_transport
    // and container hold their own references.
    unknown->Release();
    if (SUCCEEDED(hr)) {
        hr = container->FindConnectionPoint(DIID__IUpdateTransportEvents, &m_connection);
        container->Release();
    }
    if (SUCCEEDED(hr)) {
        // Advised as IDispatch because the events are a dispatch interface that arrives through
        // Invoke.
        hr = m_connection->Advise(static_cast<IDispatch*>(this), &m_cookie);
        if (FAILED(hr)) {
            m_connection->Release();
            m_connection = nullptr;
        }
    }
    if (FAILED(hr)) {
        // Releases m_transport too, so a false return leaves neither transport nor connection.
        Disconnect();
        return false;
    }
    m_transportStatus = UT_PROTOCOL_ERROR; // until the exchange says otherwise
    return true;
}

void ServerRequest::Disconnect() {
    if (m_connection) {
        // Unadvise needs the cookie from Advise, so it runs before the connection point is
        // released and the cookie is cleared.
        m_connection->Unadvise(m_cookie);
        m_connection->Release();
        m_connection = nullptr;
        m_cookie = 0;
    }
    if (m_transport) {
        m_transport->Release();
        m_transport = nullptr;
    }
}

void ServerRequest::Wait() {
    HANDLE handles[2];
    DWORD count = 0;
    // The done event is always placed last. With a stop handle count is 2 and the done event is
    // index 1; without one it is index 0.
    if (m_stopHandle) handles[count++] = m_stopHandle;
    handles[count++] = m_doneEvent;
    const platform::WaitResult wait = platform::WaitDispatchingMessages(handles, count);
    // A download past its bound ended the exchange from its progress event: the transfer still runs.
    if (wait.end == platform::WaitEnd::Signalled && wait.index == count - 1 && !m_pastBound) return;
    // The stop, a failed wait or a download past its bound. Cancel returns once the transfer has
    // stopped; what the events would still say is of no interest.
    LONG status = 0;
    if (m_transport) m_transport->Cancel(0, &status);
    // On a stop this overrides whatever result the exchange had reached.
    EndExchange(kOutcomeFailure);
}

void ServerRequest::EndExchange(int result) {
    m_result = result;
    // Invoke checks m_ended to ignore later events; SetEvent releases Wait.
    m_ended = true;
    SetEvent(m_doneEvent);
}

bool ServerRequest::TargetInDataFolder(const char* targetPath) const {
    const std::string folder = FoldedFullPath(m_dataFolder);
    const std::string target = FoldedFullPath(targetPath);
    // The target must be strictly longer than the folder, so the folder itself is refused, as is
    // any path whose full form cannot be built.
    if (folder.empty() || target.size() <= folder.size()) return false;
    if (target.compare(0, folder.size(), folder) != 0) return false;
    // Requires a separator at the boundary. Folder "c:\data" refuses "c:\database\x" because 'b'
    // follows the prefix; a root folder "c:\" already ends in '\', so any target on that drive
    // passes.
    return folder.back() == '\\' || target[folder.size()] == '\\';
}

void ServerRequest::BeginExchange(int state) {
    m_state = state;
    // Failure by default, so an exchange that never gets a terminal event reports failure, with
    // UT_PROTOCOL_ERROR as the transport status.
    m_result = kOutcomeFailure;
    m_ended = false;
    m_pastBound = false;
    m_maxBytes = 0;
    m_transportStatus = UT_PROTOCOL_ERROR;
    m_httpStatus.clear();
}

int ServerRequest::Download(const char* sourceUrl, const char* targetPath,
                            const std::function<void(LONG, LONG)>& progress, unsigned long long maxBytes) {
    if (!IsGiven(sourceUrl) || !IsGiven(targetPath)) return kOutcomeFailure;
    // A call made while an exchange runs, reached through Wait's message dispatch, gets that
    // exchange's result and starts nothing.
    if (m_state != kIdle) return m_result;
    BeginExchange(kDownloading);
    m_maxBytes = maxBytes;
    // Records a file error so that Why names it and ServerFault treats it as local; the same check
    // below keeps the transport from being created at all.
    if (!TargetInDataFolder(targetPath)) m_transportStatus = UT_FILE_ERROR;
    if (m_doneEvent && !StopRequested() && TargetInDataFolder(targetPath) && Connect()) {
        m_progress = progress;
        // Reset before the transport starts so a signal left by the last exchange cannot end this
        // wait at once.
        ResetEvent(m_doneEvent);
        com::Bstr source(sourceUrl), target(targetPath);
        // Stays out-of-memory when a BSTR conversion fails and the transport is never called.
        LONG status = UT_OUT_OF_MEMORY;
        if (source.ok() && target.ok() &&
            SUCCEEDED(m_transport->Download(source.get(), target.get(), &status)) && status == UT_OK)
            Wait();
        else
            m_transportStatus = status;
        Disconnect();
        // The callback is not kept past the call that supplied it.
        m_progress = nullptr;
    }
    m_state = kIdle;
    return m_result;
}

bool ServerRequest::SendCatalogueRequest(const char* dbName, const char* versionText) {
    if (m_serverUrl.empty()) return false;
    com::Bstr server(m_serverUrl);
    IUpdateRequest* request = nullptr;
    // Uses m_transport from Connect. An empty server address or a refused CreateRequest returns
    // false without touching m_transportStatus, which keeps UT_PROTOCOL_ERROR.
    if (!server.ok() || FAILED(m_transport->CreateRequest(server.get(), &request)) || !request) return false;
    bool ok = false;
    {
        com::Bstr method("GET");
        ok = method.ok() && SUCCEEDED(request->SetMethod(method.get()));
    }
    const std::pair<const char*, std::string> parameters[] = {
        {kParamDbName, dbName},       {kParamLanguage, m_language},
        {kParamPlatform, m_platform}, {kParamRequest, kRequestProductsDb},
        {kParamVersion, versionText},
    };
    // Stops at the first parameter that cannot be converted or that the request refuses.
    for (const auto& [name, value] : parameters) {
        if (!ok) break;
        com::Bstr bname(name), bvalue(value);
        LONG status = -1;
        ok = bname.ok() && bvalue.ok() &&
             SUCCEEDED(request->AddParameter(bname.get(), bvalue.get(), &status)) && status == UT_OK;
    }
    if (ok) {
        LONG status = UT_PROTOCOL_ERROR;
        ok = SUCCEEDED(m_transport->SendRequest(request, &status)) && status == UT_OK;
        // Only a refused send records the transport's status; a failure while building the request
        // leaves UT_PROTOCOL_ERROR.
        if (!ok) m_transportStatus = status;
    }
    // The request is released on every path once it was created.
    request->Release();
    return ok;
}

int ServerRequest::RequestCatalogue(const char* dbName, const char* versionText, const char* localPath,
                                    char* buffer, size_t bufferSize) {
    // localPath is only checked for being given; this method does not otherwise use it.
    if (!IsGiven(dbName) || !IsGiven(versionText) || !IsGiven(localPath) || !buffer || bufferSize == 0)
        return kOutcomeFailure;
    if (m_state != kIdle) return m_result;
    BeginExchange(kCatalogueRequest);
    // Cleared so a failed request leaves no address from an earlier one.
    m_productsDbUrl.clear();
    m_updatesDbUrl.clear();
    if (m_doneEvent && !StopRequested() && Connect()) {
        ResetEvent(m_doneEvent);
        if (SendCatalogueRequest(dbName, versionText)) Wait();
        Disconnect();
        if (m_result == kOutcomeSuccess || m_result == kOutcomeCurrent) {
            // Zeroing the buffer terminates the copied address. It needs size < bufferSize: with a
            // 10-byte buffer an address of 9 characters fits, one of 10 fails.
            std::memset(buffer, 0, bufferSize);
            // A cut address would name another place: one that does not fit is a failure.
            if (m_updatesDbUrl.size() < bufferSize)
                std::memcpy(buffer, m_updatesDbUrl.data(), m_updatesDbUrl.size());
            else
                m_result = kOutcomeFailure;
        }
        // Only a "current" answer clears the flag; nothing here sets it back.
        if (m_result == kOutcomeCurrent) m_newCatalogue = false;
    }
    m_state = kIdle;
    return m_result;
}

HRESULT ServerRequest::ReadReply(LONG status, IDispatch* reply) {
    if (!reply) {
        EndExchange(kOutcomeFailure);
        return E_POINTER;
    }
    int result = kOutcomeFailure;
    // Recorded even when not UT_OK, so Why can report what the transport said.
    m_transportStatus = status;
    std::string text;
    bool read = false;
    IUpdateReply* updateReply = nullptr;
    if (status == UT_OK &&
        SUCCEEDED(reply->QueryInterface(IID_IUpdateReply, reinterpret_cast<void**>(&updateReply)))) {
        BSTR body = nullptr;
        if (SUCCEEDED(updateReply->Body(&body))) {
            // The BSTR's bytes are taken as they stand, by byte length, without conversion. A null
            // body gives empty text that still counts as read.
            text.assign(reinterpret_cast<const char*>(body), body ? SysStringByteLen(body) : 0);
            read = true;
            SysFreeString(body);
        }
        updateReply->Release();
    } else if (status == UT_OK) {
        read = ReadReplyLines(reply, text);
    }
    if (read) {
        const CatalogueReply parsed = ParseCatalogueReply(text.data(), text.size());
        result = parsed.outcome;
        m_productsDbUrl = parsed.productsDbUrl;
        m_updatesDbUrl = parsed.updatesDbUrl;
        // Addresses are judged only when the reply claims success or current; a disallowed one
        // turns the result into kOutcomeBadAddress.
        if ((result == kOutcomeSuccess || result == kOutcomeCurrent) &&
            (!ReplyAddressAllowed(m_serverUrl, m_productsDbUrl) ||
             !ReplyAddressAllowed(m_serverUrl, m_updatesDbUrl)))
            result = kOutcomeBadAddress;
    }
    EndExchange(result);
    return S_OK;
}

bool ServerRequest::ReadReplyLines(IDispatch* reply, std::string& text) {
    // A transport that offers no more than a line reader. A reply comes as IDispatch whose methods after
    // IDispatch's seven are laid out as IUpdateReply's, which every transport's reply is bound to: the
    // fifth is the line reader. The lines are joined again for the one reader of replies, which holds
    // them to the same bounds as a body; no line at all is no reply.
    auto* lines = reinterpret_cast<IUpdateReply*>(reply);
    BSTR delimiter = com::BstrFromNarrow("\n");
    if (!delimiter) return false;
    // At most kReplyLines lines are read.
    for (int i = 0; i < kReplyLines; ++i) {
        BSTR line = nullptr;
        if (FAILED(lines->ReadLine(delimiter, -1, &line))) break; // the end, or a line passed over
        std::string narrow;
        const bool converted = SUCCEEDED(com::NarrowFromBstr(line, &narrow));
        SysFreeString(line);
        if (!converted) break;
        text += narrow;
        text += '\n';
    }
    SysFreeString(delimiter);
    // Text is empty only when no line was read.
    return !text.empty();
}

// Type information and name lookup are not offered: the transport's events are dispatched by
// DISPID alone.
HRESULT ServerRequest::GetTypeInfoCount(UINT*) {
    return E_NOTIMPL;
}

HRESULT ServerRequest::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT ServerRequest::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT ServerRequest::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                              UINT* argError) {
    if (!params) return DISP_E_PARAMNOTFOUND;
    // Events outside an exchange, including late ones after the state has returned to idle, are
    // refused.
    if (m_state == kIdle) return DISP_E_MEMBERNOTFOUND;
    // The arguments come last first: rgvarg[count - 1] is the first of the source order.
    auto argument = [params](UINT sourceIndex) -> VARIANTARG& {
        // Maps a source-order position onto rgvarg. With cArgs 2, source 0 is rgvarg[1] and source
        // 1 is rgvarg[0].
        return params->rgvarg[params->cArgs - 1 - sourceIndex];
    };
    auto expect = [&](UINT count) -> HRESULT {
        if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
        // Guards the argument accesses below against a null array when arguments are claimed.
        if (count && !params->rgvarg) return DISP_E_PARAMNOTFOUND;
        return S_OK;
    };
    auto isInteger = [&](UINT sourceIndex) {
        if (V_VT(&argument(sourceIndex)) == VT_I4) return true;
        // argError is reported as the rgvarg index, not the source position.
        if (argError) *argError = params->cArgs - 1 - sourceIndex;
        return false;
    };
    HRESULT hr;
    switch (id) {
    case UTE_ON_PROGRESS:
        if (FAILED(hr = expect(2))) return hr;
        if (!isInteger(0) || !isInteger(1)) return DISP_E_TYPEMISMATCH;
        if (m_ended) return S_OK;
        // More than the bound, received or announced, is not waited for: the wait cancels the rest.
        if (m_state == kDownloading && m_maxBytes &&
            (static_cast<unsigned long long>(std::max<LONG>(V_I4(&argument(0)), 0)) > m_maxBytes ||
             static_cast<unsigned long long>(std::max<LONG>(V_I4(&argument(1)), 0)) > m_maxBytes)) {
            m_pastBound = true;
            m_transportStatus = UT_TOO_LARGE;
            EndExchange(kOutcomeFailure);
            return S_OK;
        }
        // The callback gets the raw values, -1 included.
        if (m_progress) m_progress(V_I4(&argument(0)), V_I4(&argument(1)));
        return S_OK;
    case UTE_ON_DOWNLOAD_COMPLETE:
        if (m_state != kDownloading) return DISP_E_MEMBERNOTFOUND;
        if (FAILED(hr = expect(1))) return hr;
        if (!isInteger(0)) return DISP_E_TYPEMISMATCH;
        // Only a complete transfer is a success: the transport says so with 0.
        if (!m_ended) {
            // The transport's completion code becomes the recorded status, and only UT_OK counts
            // as success.
            m_transportStatus = V_I4(&argument(0));
            EndExchange(m_transportStatus == UT_OK ? kOutcomeSuccess : kOutcomeFailure);
        }
        return S_OK;
    case UTE_ON_ABORTED:
        if (FAILED(hr = expect(0))) return hr;
        // The abort ends the wait: nothing would set the done event otherwise.
        if (!m_ended) EndExchange(kOutcomeAborted);
        return S_OK;
    case UTE_ON_STATUS:
        if (FAILED(hr = expect(2))) return hr;
        if (!isInteger(0)) return DISP_E_TYPEMISMATCH;
        // The HTTP status text is kept only from an answered-status event with a BSTR argument; a
        // failed conversion leaves it empty.
        if (V_I4(&argument(0)) == UTS_ANSWERED && V_VT(&argument(1)) == VT_BSTR &&
            FAILED(com::NarrowFromBstr(V_BSTR(&argument(1)), &m_httpStatus)))
            m_httpStatus.clear();
        return S_OK;
    case UTE_ON_REPLY:
        if (m_state != kCatalogueRequest) return DISP_E_MEMBERNOTFOUND;
        if (FAILED(hr = expect(2))) return hr;
        if (!isInteger(0)) return DISP_E_TYPEMISMATCH;
        if (V_VT(&argument(1)) != VT_DISPATCH) {
            // 0 is the rgvarg index of the second source argument.
            if (argError) *argError = 0;
            return DISP_E_TYPEMISMATCH;
        }
        if (m_ended) return S_OK;
        return ReadReply(V_I4(&argument(0)), V_DISPATCH(&argument(1)));
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

std::string ServerRequest::Why() const {
    // The result's own cases come first; only a plain failure falls through to the transport
    // status.
    if (m_result == kOutcomeSuccess || m_result == kOutcomeCurrent) return {};
    if (m_result == kOutcomeAborted) return "the transfer was cancelled";
    if (m_result == kOutcomeBadStatus) return "the server refused the catalogue request";
    if (m_result == kOutcomeBadAddress)
        return "the server named its databases at " + m_productsDbUrl + " and " + m_updatesDbUrl +
               ": plain http is taken only from the server's own address, never after https";
    // The transport finished normally, yet the reply could not be read or parsed as a catalogue
    // reply.
    if (m_transportStatus == UT_OK) return "the server's answer is not a catalogue reply";
    if (m_transportStatus == kNoTransport) return "the UpdateTransport component cannot be created";
    return TransportStatusText(m_transportStatus, m_httpStatus);
}

bool ServerRequest::ServerFault() const {
    // Judged from the transport status alone, whatever m_result is. Only these four local statuses
    // count as this machine's fault; every other one, UT_PROTOCOL_ERROR included, is put on the
    // server.
    return m_transportStatus != UT_FILE_ERROR && m_transportStatus != UT_OUT_OF_MEMORY &&
           m_transportStatus != UT_INVALID_ARGUMENT && m_transportStatus != kNoTransport;
}

std::string TransportStatusText(LONG status, const std::string& httpStatus) {
    switch (status) {
    case UT_OK:
        return "done";
    case UT_HTTP_STATUS:
        // Uses the status text recorded from the answered-status event when there is one.
        return "the server answered HTTP " + (httpStatus.empty() ? std::string("with an error") : httpStatus);
    case UT_CANNOT_CONNECT:
        return "the server cannot be reached";
    case UT_TIMED_OUT:
        return "the server did not answer in time, or sent more slowly than the least rate";
    case UT_CUT:
        return "the connection broke off";
    case UT_TOO_LARGE:
        return "the answer is larger than allowed (or than the catalogue states)";
    case UT_REDIRECT_REFUSED:
        return "the server redirected where the transport does not follow";
    case UT_BAD_ADDRESS:
        return "the address is not an absolute http or https address";
    case UT_FILE_ERROR:
        return "the downloaded file cannot be written";
    case UT_INSECURE:
        return "the server's certificate or TLS handshake failed";
    default:
        // Any other code is shown by its number.
        return "the exchange failed (transport status " + std::to_string(status) + ")";
    }
}

} // namespace veyra::update
