#pragma once

// What the tool tells its caller, and the one line it writes when something fails.

#include <string>

namespace veyra::tools {

enum ExitCode : int {
    kExitDone = 0,
    kExitFailed = 1,        // the system refused: a file missing, a folder that cannot be written
    kExitUsage = 2,         // the command line is wrong
    kExitUnreachable = 3,   // a server could not be reached or refused the request
    kExitBadData = 4,       // a catalogue, a scan image, a JSON source or a machine is wrong
    kExitInterrupted = 130, // stopped by SIGINT, as a shell reports a program ended by it
    kExitBrokenPipe = 141   // the reader of standard output went away, as a shell reports SIGPIPE
};

// "veyra: <what failed>: <why>; <what to do>" on standard error; returns code.
int Report(int code, const std::string& what, const std::string& why, const std::string& todo);

} // namespace veyra::tools
