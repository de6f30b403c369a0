// kinlume-stream: the command-line client.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "tools/stream/StreamApp.h"

namespace {

std::atomic<bool> g_Interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The first Ctrl-C asks the run to end (recordings are closed properly); a
// second one ends the process at once.
void OnSignal(int) {
    if (g_Interrupted.exchange(true)) _exit(kinlume::stream::EXIT_INTERRUPTED);
}

}  // namespace

int main(int argc, char** argv) {
    kinlume::stream::StreamOptions options;
    kinlume::tools::ParseOutcome parsed = kinlume::stream::ParseStreamOptions(argc, argv, options);
    if (!parsed.proceed) {
        std::fputs(parsed.out.c_str(), stdout);
        if (!parsed.err.empty()) std::fprintf(stderr, "%s\n", parsed.err.c_str());
        return parsed.exitCode;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return kinlume::stream::RunStream(options, g_Interrupted, stdout, stderr);
}
