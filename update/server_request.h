// One exchange at a time with the update server through the UpdateTransport component: the catalogue
// request, which tells whether the caller's products catalogue is current and where the catalogues are,
// and the download of a catalogue file. The object is also the transport's event sink: it waits for the
// events while dispatching its thread's window messages, which is how they reach it.
//
// Used on one thread, with COM initialised on it; only the stop handle is shared with other threads.

#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <string>

#include <platform/com_object.h>

#include "UpdateTransport.h"
#include "catalogue_reply.h"

namespace veyra::update {

// The parameters of the catalogue request, in the order the server expects them.
inline constexpr char kParamDbName[] = "DBName";
inline constexpr char kParamLanguage[] = "Language";
inline constexpr char kParamPlatform[] = "Platform";
inline constexpr char kParamRequest[] = "Request";
inline constexpr char kParamVersion[] = "Version";
inline constexpr char kRequestProductsDb[] = "ProductsDB";

// Its code is the core's, which stays loaded while anything links it: the object holds no server's lock.
class ServerRequest final
    : public com::ComObject<com::NoModule,
                            com::Implements<_IUpdateTransportEvents, DIID__IUpdateTransportEvents>> {
public:
    enum State : int { kIdle = 0, kDownloading = 1, kCatalogueRequest = 2 };

    // A new object with one reference; null when out of memory. The platform text is taken here.
    static ServerRequest* Create();

    // Stores the server's address (may be empty for downloads alone), the language, the stop handle
    // (may be null) and the data folder, below which alone a download may write; makes the done event.
    // False when the event cannot be made.
    bool Init(const std::string& serverUrl, const std::string& language, HANDLE stopHandle,
              const std::string& dataFolder);

    // Asks whether the catalogue dbName of version versionText is current. On kOutcomeSuccess or
    // kOutcomeCurrent the buffer receives the base address of the products' update catalogues; one that
    // does not fit whole is a failure, never a cut address. Every argument must be given and non-empty.
    int RequestCatalogue(const char* dbName, const char* versionText, const char* localPath, char* buffer,
                         size_t bufferSize);
    // Downloads the address into the file, which must lie in the data folder. kOutcomeSuccess only when
    // the transport put the whole body in place; otherwise the file is as it was. progress(received,
    // total) follows the transfer, total -1 when unknown. A body announced or received past maxBytes
    // (when not 0) is cancelled there, and PastBound() says so.
    int Download(const char* sourceUrl, const char* targetPath,
                 const std::function<void(LONG, LONG)>& progress = {}, unsigned long long maxBytes = 0);
    // The last download was ended for passing its bound.
    bool PastBound() const { return m_pastBound; }

    // Where the products database can be downloaded, after a successful catalogue request.
    const std::string& ProductsDbUrl() const { return m_productsDbUrl; }
    const std::string& Platform() const { return m_platform; }
    // True until the server answers that the caller's catalogue is current.
    bool NewCatalogue() const { return m_newCatalogue; }
    int State() const { return m_state; }
    int Result() const { return m_result; }
    // Why the last exchange failed, for a person: what the transport reported, with the HTTP status the
    // server answered; empty after a success.
    std::string Why() const;
    // Whether it failed because the server could not be reached or did not answer as an update server
    // does, rather than for a fault of this machine (a file that cannot be written).
    bool ServerFault() const;

    // IDispatch: only Invoke, by the events' DISPIDs.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

private:
    friend struct ServerRequestProbe; // the tests' way to put the object in a state

    ServerRequest();
    ~ServerRequest() override;

    bool StopRequested() const;
    // Makes a new transport and connects this object to its events; false leaves none.
    bool Connect();
    void Disconnect();
    // Waits for the end of the exchange the transport accepted; cancels it on a stop.
    void Wait();
    // Builds and sends the catalogue request; true when the transport accepted it.
    bool SendCatalogueRequest(const char* dbName, const char* versionText);
    bool TargetInDataFolder(const char* targetPath) const;
    void BeginExchange(int state);
    // The exchange ended: later events of it change nothing.
    void EndExchange(int result);
    HRESULT ReadReply(LONG status, IDispatch* reply);
    // The first lines of a reply that answers no IUpdateReply, read one by one, each followed by "\n".
    static bool ReadReplyLines(IDispatch* reply, std::string& text);
    // A catalogue reply is three lines: what follows them is not read.
    static constexpr int kReplyLines = 3;

    HANDLE m_stopHandle = nullptr;
    HANDLE m_doneEvent = nullptr;
    std::string m_serverUrl;
    std::string m_language = "0409";
    std::string m_platform;
    std::string m_dataFolder;
    int m_state = kIdle;
    int m_result = kOutcomeFailure;
    bool m_ended = false; // the current exchange had its terminal event
    bool m_newCatalogue = true;
    IUpdateTransport* m_transport = nullptr;
    IConnectionPoint* m_connection = nullptr;
    DWORD m_cookie = 0;
    std::string m_productsDbUrl;
    std::string m_updatesDbUrl;
    LONG m_transportStatus = UT_OK; // of the terminal event, or of the call the transport refused
    std::string m_httpStatus;       // the last answer's, "404"
    std::function<void(LONG, LONG)> m_progress;
    unsigned long long m_maxBytes = 0; // of the current download; 0: none of ours
    bool m_pastBound = false;
};

// Whether a catalogue reply asked of server (the address the request was sent to) may name address, as
// a redirection from it could lead there: https anywhere, plain http only on that same origin.
bool ReplyAddressAllowed(const std::string& server, const std::string& address);

// The transport's status as a person reads it, with the HTTP status the server answered when known.
std::string TransportStatusText(LONG status, const std::string& httpStatus);

} // namespace veyra::update
