// Waiting for what another thread or process brings about: the condition is
// checked until it holds or the time is up, never judged after a fixed sleep.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace kinlume::test {

// True as soon as `condition()` holds; false once `timeout` has passed
// without it. The checks come every millisecond at first, then less often,
// at most `longestPause` apart: a long wait on a costly condition (a file
// read, a process table, a program run) does not take a processor from
// what it waits for.
template <class Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5),
             std::chrono::milliseconds longestPause = std::chrono::milliseconds(16)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::milliseconds pause(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longestPause);
    }
    return true;
}

}  // namespace kinlume::test
