// The stream fixture of the client-core tests: a loopback fake server, a
// client of either connection type and a log of its frames. The scenarios
// that both types must pass are a test over the type (StreamScenarios.cpp):
// the unicast stream runs on the plain loopback (UnicastStreamTest.cpp), the
// multicast stream in a private network namespace (MulticastTest.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreTestSupport.h"
#include "support/ProcessCounts.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {

inline int CountThreads() { return ThreadCount(); }
inline int CountDescriptors() { return OpenDescriptorCount(); }

class StreamScenario : public CoreTest {
protected:
    // A client of `type` started against the server, the server's ping reply
    // taken in, and (multicast) its data socket open.
    void Start(int type);
    void TearDown() override;

    // Sends a message text to `to` behind whatever went there before from
    // the same socket, and waits until the listener has logged it: every
    // earlier datagram has then been handled. Needs verbosity 4.
    bool Drain(const StreamTarget& to);

    FakeServer server;
    FrameLog frames;
    std::unique_ptr<KinlumeClient> client;
    StreamTarget target{};
};

// The scenarios of StreamScenarios.cpp, over the connection type (0
// multicast, 1 unicast); each test program instantiates the types it runs.
class Stream : public StreamScenario, public ::testing::WithParamInterface<int> {};

}  // namespace kinlume::test
