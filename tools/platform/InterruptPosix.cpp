#include <unistd.h>

#include "tools/platform/Interrupt.h"

#include <csignal>

#include "tools/cli/ExitCodes.h"

namespace kinlume::tools {

namespace {

std::atomic<bool> g_Interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnSignal(int) {
    if (g_Interrupted.exchange(true)) _exit(EXIT_INTERRUPTED);
}

}  // namespace

const std::atomic<bool>& CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return g_Interrupted;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kinlume::tools
