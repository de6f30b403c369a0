// kinlume-stream --json against a reader that never reads: the run still
// ends soon after --seconds, and says how many frames were not written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ToolFixtures.h"

extern char** environ;

namespace kinlume::test {
namespace {

struct Outcome {
    bool exited = false;  // false: still running at the limit, then killed
    int exitCode = -1;
    double seconds = 0;
    std::string err;
};

// Runs `argv` with its stdout in a pipe that is never read and its stderr
// read to the end; the program's end is the closing of its stderr.
Outcome RunWithUnreadStdout(const std::vector<std::string>& argv, double limitSeconds) {
    Outcome outcome;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return outcome;
    }
    const auto deadline = start + std::chrono::duration<double>(limitSeconds);
    bool closed = false;
    while (!closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{err[0], POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n > 0) outcome.err.append(buffer, static_cast<size_t>(n));
        else closed = true;
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!closed) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited = closed && WIFEXITED(status);
    if (outcome.exited) outcome.exitCode = WEXITSTATUS(status);
    close(out[0]);
    close(err[0]);
    return outcome;
}

TEST(StreamJson, ARunEndsSoonAfterSecondsWhenTheReaderNeverReads) {
    // Full frames fill the pipe within the first frames; the run is told to
    // last 2 s, its queued lines get a short time after that, and the limit
    // leaves a busy machine plenty of room beyond both.
    constexpr double kLimit = 30;
    const std::vector<std::vector<std::string>> modes = {{"--json"}, {"--json", "--json-interval", "0.01"}};
    for (const auto& mode : modes) {
        std::vector<std::string> argv = {kStream, "--simulate", "--full", "-r", "500", "-t", "2", "--plain"};
        argv.insert(argv.end(), mode.begin(), mode.end());
        const std::string name = mode.size() > 1 ? "--json-interval" : "--json";
        Outcome r = RunWithUnreadStdout(argv, kLimit);
        ASSERT_TRUE(r.exited) << name << ": still running after " << r.seconds << " s\n" << r.err;
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.err;
        // Every frame was owed, so the lines the pipe could not take are told.
        if (mode.size() == 1) {
            EXPECT_NE(r.err.find("frames were not written as JSON"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.err.find("kinlume-stream: "), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kinlume::test
