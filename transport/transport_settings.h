#pragma once

// The bounds of an exchange. Each has a default and may be set, as a REG_DWORD, under
//   HKEY_LOCAL_MACHINE\Software\Teskar Inc\Veyra\UpdateTransport
// with the value names below; a missing value, another type or 0 keeps the default. They are read when
// an exchange starts and hold for the whole of it.
//
//   ConnectTimeoutMs  15000      to set up a connection (each try, each redirection)
//   StallTimeoutMs    30000      without a byte received, after which the try has timed out
//   RequestTimeoutMs  60000      a whole request with its tries and waits (not downloads)
//   MaxReplyBytes     65536      body of a request's reply
//   MaxDownloadBytes  536870912  body of a download (at most 0x7FFFFFFF: progress counts are 32-bit)
//   MaxRedirects      5          redirections followed in one exchange
//   MinRateBytes      1024       a download slower than this many bytes a second, over the window
//   MinRateWindowMs   60000      below, ends as timed out: a dripping server does not hold it for ever
//   RetryWaitMs       1000       wait before the second try, doubled before the third

#include <windows.h>

namespace veyra::transport {

inline constexpr char kSettingsKey[] = "Software\\Teskar Inc\\Veyra\\UpdateTransport";

struct TransportSettings {
    DWORD connectTimeoutMs = 15000;
    DWORD stallTimeoutMs = 30000;
    DWORD requestTimeoutMs = 60000;
    DWORD maxReplyBytes = 64 * 1024;
    DWORD maxDownloadBytes = 512 * 1024 * 1024;
    DWORD maxRedirects = 5;
    DWORD retryWaitMs = 1000;
    DWORD minRateBytes = 1024;
    DWORD minRateWindowMs = 60000;
};

// Tries of one exchange, fixed: a refused, reset or timed-out connection and HTTP 408, 429, 500, 502,
// 503 and 504 are tried again until this many have failed.
inline constexpr int kTries = 3;
// Characters of one line of a reply (the longest address the system's browser takes).
inline constexpr LONG kMaxLineLength = 2083;

// The defaults with what the registry sets.
TransportSettings ReadTransportSettings();

} // namespace veyra::transport
