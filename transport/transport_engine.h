#pragma once

// The HTTP engine of the UpdateTransport component: one exchange at a time, a download into a file or a
// request whose reply is kept in memory, each on a thread of its own, reported through TransportEvents.
// Nothing here throws; every call answers a TransportResult.

#include <windows.h>
#include <platform/mutex.h>

#include <memory>

#include "transport_events.h"
#include "transport_request.h"

namespace veyra::transport {

struct ExchangeControl;
struct ExchangeWork;

class TransportEngine {
public:
    // events must outlive the engine.
    explicit TransportEngine(TransportEvents* events);
    // Cancels what runs, as Cancel does. Not from one of the engine's own events: the exchange's thread
    // would outlive it.
    ~TransportEngine();
    TransportEngine(const TransportEngine&) = delete;
    TransportEngine& operator=(const TransportEngine&) = delete;

    // Downloads an http or https address into the file target (a Windows path). The body goes to a
    // temporary file beside the target, which is synced and renamed over the target only when it is
    // complete; no name the server gives is used. kTransportOk: started, events follow.
    LONG Download(const char* source, const char* target);
    // Sends a copy of the request. kTransportOk: started, events follow.
    LONG Send(const TransportRequest& request);
    // Stops the exchange under way and returns when its thread has ended and its temporary file is gone;
    // the exchange ends with OnAborted unless it had finished. From any thread, any number of times;
    // nothing under way, nothing to do. A cancel that comes before the request is sent keeps it from
    // being sent. Called from an event (on the engine's own thread), it cannot wait for itself: the
    // exchange stops as soon as the event returns.
    LONG Cancel();
    // True from a Cancel until the next exchange starts.
    bool Cancelling() const;

private:
    LONG Start(std::unique_ptr<ExchangeWork> work);
    bool OnOwnThread() const;

    TransportEvents* m_events;
    // Held by every caller that starts, waits for or reaps the exchange's thread (Download, Send,
    // Cancel, destruction), so that no exchange starts while another is being cancelled. Never taken on
    // the exchange's own thread.
    platform::Mutex m_joinLock ACQUIRED_BEFORE(m_lock);
    // Cancelling reads these without m_joinLock.
    mutable platform::Mutex m_lock;
    HANDLE m_thread GUARDED_BY(m_lock) = nullptr; // the last exchange's thread, until it is reaped
    std::shared_ptr<ExchangeControl> m_control GUARDED_BY(m_lock);
};

} // namespace veyra::transport
