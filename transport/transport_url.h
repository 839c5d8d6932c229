#pragma once

// The rules for the addresses an exchange may go to.

#include <windows.h>

#include <string>

namespace veyra::transport {

// True for an absolute http or https address with a host; https tells which.
bool IsHttpUrl(const std::string& url, bool& https);
// Whether a redirection from one address to another may be followed: to https from http or https, or
// from plain http to the same origin (scheme, host and port); never to another scheme, never from https
// back to http, never over plain http to another machine. kTransportOk or kTransportRedirectRefused.
LONG CheckRedirect(const std::string& from, const std::string& to);
// Whether an address names this machine by name or loopback address: localhost, ::1 or 127.x.x.x.
bool NamesLoopback(const std::string& url);

} // namespace veyra::transport
