// What the update server answers to a catalogue request, read from the reply's bytes, and the name of
// the running system that the request carries.

#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace veyra::update {

// The outcome of one exchange with the update server, as the control's callers see it.
enum ExchangeOutcome : int {
    kOutcomeSuccess = 0,
    kOutcomeFailure = 1, // also while an exchange runs and after a stop
    kOutcomeAborted = 2,
    kOutcomeBadStatus = 3,
    kOutcomeCurrent = 4,    // the caller's catalogue is the server's current one
    kOutcomeBadAddress = 5, // the reply named its databases where this machine does not download from
};

// The longest line of a reply, the longest address a browser takes: anything longer is not an address.
constexpr size_t kMaxReplyLine = 2083;

struct CatalogueReply {
    int outcome = kOutcomeFailure;
    std::string productsDbUrl;
    std::string updatesDbUrl;
};

// The reply is three lines ending in a line feed (a carriage return before it is dropped; the last line
// may lack its line feed): a status line, compared whole and ignoring case, "Status=0" or
// "Status=1006"; a line holding "ProductsDB=" and one holding "UpdatesDB=", each followed by an absolute
// http or https address. Anything else is a failure (or, for the status line, outcome 3): a line with a
// zero byte or longer than kMaxReplyLine, a missing or empty address, an address of another kind.
CatalogueReply ParseCatalogueReply(const char* data, size_t size);

// An absolute http or https address with an origin (see origin.h), holding no blank or control byte.
bool IsAbsoluteHttpUrl(const std::string& address);

// The system's name as the catalogue request gives it: "Win95", "Win98", "WinNT4", "WinNT5", or empty
// for a system of the family the server has no catalogue for.
std::string PlatformText(DWORD platformId, DWORD majorVersion, DWORD minorVersion);

// The same for the running system.
std::string RunningPlatformText();

} // namespace veyra::update
