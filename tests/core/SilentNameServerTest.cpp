// Host-name lookups against a name server that never answers: run by
// run_with_silent_nameserver.sh, which points the namespace's resolver at
// 127.0.0.1:53, where this test listens and stays silent. A reverse lookup
// then waits for the resolver's timeout (seconds); neither a stop nor the
// destruction of the client may wait with it, and the lookups of two
// clients run at the same time.
#include <gtest/gtest.h>
#include <kinlume/KinlumeClient.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "net/UdpSocket.h"
#include "support/ClientTestAccess.h"
#include "support/FakeServer.h"
#include "support/Wait.h"

namespace kinlume::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::milliseconds(100);

// Counts the queries that reach the silent name server within `timeout`,
// until `wanted` arrived.
int AwaitQueries(int socket, int wanted, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int queries = 0;
    unsigned char buffer[512];
    while (queries < wanted && Clock::now() < deadline) {
        pollfd fd{socket, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        if (recv(socket, buffer, sizeof buffer, 0) > 0) ++queries;
    }
    return queries;
}

bool AwaitPresent(KinlumeClient& client) {
    sServerDescription d{};
    return WaitFor([&] { return client.GetServerDescription(&d) == 0 && d.HostPresent == 1; });
}

TEST(SilentNameServer, StopAndDestructionDoNotWaitForAReverseLookup) {
    const int nameServer = OpenUdpSocket(inet_addr("127.0.0.1"), 53, UdpSocketOptions{});
    ASSERT_GE(nameServer, 0) << "cannot play the name server on 127.0.0.1:53";
    // An address that no hosts file names, so its reverse lookup asks the name server.
    FakeServer server("127.0.0.5");

    auto stopped = std::make_unique<KinlumeClient>(1);
    auto destroyed = std::make_unique<KinlumeClient>(0);
    // Each start confirms the server's address with the name service first
    // and waits out its timeout there; the two starts run side by side.
    int startedStopped = -1;
    std::thread other([&] { startedStopped = stopped->Initialize("127.0.0.1", "127.0.0.5", server.CommandPort()); });
    EXPECT_EQ(destroyed->Initialize("127.0.0.1", "127.0.0.5", server.CommandPort(), 0), 0);
    other.join();
    ASSERT_EQ(startedStopped, 0);
    const auto started = Clock::now();
    ASSERT_TRUE(AwaitPresent(*stopped));
    ASSERT_TRUE(AwaitPresent(*destroyed));
    // Two address confirmations, then both reverse lookups: the second lookup
    // asks well within the first one's timeout, so none waits for the other.
    ASSERT_EQ(AwaitQueries(nameServer, 4, std::chrono::milliseconds(1500)), 4);
    ASSERT_LT(Clock::now() - started, std::chrono::milliseconds(1500));

    auto begin = Clock::now();
    EXPECT_EQ(stopped->Uninitialize(), 0);
    EXPECT_LT(Clock::now() - begin, kBound);
    begin = Clock::now();
    stopped.reset();
    EXPECT_LT(Clock::now() - begin, kBound);

    // Destroyed while running, with its lookup still waiting.
    begin = Clock::now();
    destroyed.reset();
    EXPECT_LT(Clock::now() - begin, kBound);
    close(nameServer);
}

}  // namespace
}  // namespace kinlume::test
