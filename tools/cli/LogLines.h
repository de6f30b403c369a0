// Library log lines as people read them: the level by name, and beside a
// socket error report the system's own description of the error.
#pragma once

#include <cstdio>
#include <string>

namespace kinlume::tools {

// The --log-level names, most severe first.
enum class LogLevel { Error, Warning, Info, Debug };

// "error", "warning", "info", "debug".
const char* LogLevelName(LogLevel level);
// The library's verbosity number for a level.
int LibraryVerbosity(LogLevel level);
// The level of a library verbosity number (1 info, 2 warning, 3 error, 4 debug).
LogLevel FromLibraryVerbosity(int verbosity);
// True when a message of library level `verbosity` is shown at `threshold`.
bool Shown(int verbosity, LogLevel threshold);

// "warning: [Client] ..." with a socket error's system description added:
// "Socket error 10049: WSAEADDRNOTAVAIL" becomes
// "Socket error 10049: WSAEADDRNOTAVAIL (Cannot assign requested address)".
// Control characters are replaced, so that no text reaches a terminal raw.
std::string FormatLogLine(int verbosity, const std::string& message);

// A library log callback for a tool: prints each line shown at the threshold,
// as FormatLogLine writes it, to the stream set here (null: nowhere). The
// callback is process-wide and may run on any library thread, also late.
void SetLibraryLogOutput(std::FILE* out, LogLevel threshold);
void PrintLibraryLog(int level, const char* message);

}  // namespace kinlume::tools
