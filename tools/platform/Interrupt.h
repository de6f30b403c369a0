// Ctrl-C and SIGTERM as the client tools take them: the first asks the run
// to end (so that files and connections are closed properly), a second one
// ends the process at once with EXIT_INTERRUPTED.
#pragma once

#include <atomic>

namespace kinlume::tools {

// Installs the handlers; the flag becomes true at the first signal.
const std::atomic<bool>& CatchInterrupts();

// A peer that closes its connection must not end the program: POSIX
// systems' SIGPIPE is ignored (Windows has none; the send fails instead).
void IgnoreBrokenPipes();

}  // namespace kinlume::tools
