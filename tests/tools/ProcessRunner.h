// Runs a program with arguments, collects its output and exit code, and
// ends it (SIGTERM, then SIGKILL) when it outlives its time limit.
#pragma once

#include <string>
#include <vector>

namespace kinlume::e2e {

struct ProcessResult {
    int exitCode = -1;     // -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, double timeoutSeconds);

}  // namespace kinlume::e2e
