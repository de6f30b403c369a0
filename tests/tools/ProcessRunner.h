// Runs a program with arguments, collects its output and exit code, and
// ends it (SIGTERM, then SIGKILL) when it outlives its time limit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kinlume::e2e {

struct ProcessResult {
    int exitCode = -1;     // -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `started`, when given, receives the process ID once the program runs
// (on the calling thread, before the output is collected).
ProcessResult RunProcess(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::function<void(pid_t)>& started = {});

}  // namespace kinlume::e2e
