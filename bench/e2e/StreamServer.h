// The server side of the end-to-end benchmark, run in a process of its own
// (so that its CPU and allocations never count against the receivers): it
// answers pings on a loopback command port and streams paced frames.
//
// Each frame carries its sequence number in iFrame and in the timecode, and
// the low 32 bits of its CLOCK_MONOTONIC send time (ns) in the subframe; the
// full send time also goes to a table shared with the receiving process,
// indexed by sequence number, for receivers that see no timecode.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "bench/e2e/E2eTypes.h"

namespace kinlume::bench {

inline constexpr int kMaxFramesPerRun = 200000;

// A table of kMaxFramesPerRun send times in memory shared across fork().
std::atomic<uint64_t>* NewSharedSendTimes();

class StreamServer {
public:
    // Forks the server process; call before any thread exists.
    static StreamServer Start(std::atomic<uint64_t>* sendTimes);

    uint16_t CommandPort() const { return m_CommandPort; }
    // Forgets the clients that pinged so far.
    bool ForgetClients();
    // Streams one run to the clients that pinged since ForgetClients (waiting
    // for `scenario.clients` of them), or, when bareDestinationPort is not 0,
    // to 127.0.0.1 at that port (unicast) — multicast runs go to the group.
    // Fills `sent` and `seconds`; false when the server did not answer.
    bool Stream(const Scenario& scenario, uint16_t bareDestinationPort, int& sent, double& seconds);
    // Ends the server process.
    void Stop();

private:
    pid_t m_Pid = -1;
    int m_Control = -1;
    uint16_t m_CommandPort = 0;
};

}  // namespace kinlume::bench
