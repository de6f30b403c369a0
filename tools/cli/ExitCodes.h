// Exit codes shared by the tools.
#pragma once

namespace kinlume::tools {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NO_CONNECTION = 1;   // no server, the connection was lost, a file could not be written
inline constexpr int EXIT_USAGE = 2;           // bad command line
inline constexpr int EXIT_REFUSED = 3;         // a request refused or unanswered
inline constexpr int EXIT_INTERRUPTED = 130;   // stopped by Ctrl-C or a termination request

}  // namespace kinlume::tools
