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

// Where a tool prints the library's log lines.
struct LibraryLogOutput {
    std::FILE* out = nullptr;               // null: nowhere
    LogLevel threshold = LogLevel::Warning;
    // Each line first clears the terminal line it starts on (a status line
    // that a line overwrites), and `printed` is called after it.
    bool clearLine = false;
    void (*printed)() = nullptr;
};

// The library log callback of every tool: prints each line shown at the
// threshold, as FormatLogLine writes it, to the output set here. The
// library's own lines about a silent server are left to the tool's
// supervisor, which says the same with what it means for the stream
// (shown at debug only). The callback is process-wide and may run on any
// library thread, also late (a host-name lookup outlives its client).
void SetLibraryLogOutput(const LibraryLogOutput& output);
void PrintLibraryLog(int level, const char* message);

// For the life of the object, the library's log lines go to `output`: the
// log channel is process-wide, and a native client is the public way to it.
class LibraryLog {
public:
    explicit LibraryLog(const LibraryLogOutput& output);
    ~LibraryLog();
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;
};

}  // namespace kinlume::tools
