// Runs a program with arguments, collects its output and exit code, and
// ends it (SIGTERM, then SIGKILL) when it outlives its time limit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kinlume::test {

struct ProcessResult {
    int exitCode = -1;     // -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
    long maxRssKiB = 0;    // the program's peak resident memory
};

// `started`, when given, receives the process ID once the program runs
// (on the calling thread, before the output is collected). `progress`, when
// given, is called with the program's ID and the result so far whenever more
// output arrived: a test can act on what the program said while it runs.
ProcessResult RunProcess(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::function<void(pid_t)>& started = {},
                         const std::function<void(pid_t, const ProcessResult&)>& progress = {});

}  // namespace kinlume::test
