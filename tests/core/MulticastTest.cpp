// Run only inside a private network namespace (see CMakeLists.txt): the
// multicast stream needs the group route that only the namespace has, and
// the start-up failures below need names and addresses that must never be
// looked up on a real network.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

#include "core/ArrivalScenarios.h"
#include "core/StreamScenarios.h"

namespace kinlume::test {
namespace {

using MulticastStream = StreamScenario;
using MulticastArrival = ArrivalScenario;

// The argument 0 selects the multicast connection, the same value that the tests below pass to the
// KinlumeClient constructor; 1 is unicast.
TEST_F(MulticastArrival, PacedStreamArrivalsLieBetweenSendAndCallback) { PacedStreamArrivals(0); }
TEST_F(MulticastArrival, FramesQueuedBehindABlockedCallbackKeepTheirArrival) { QueuedFramesKeepTheirArrival(0); }
TEST_F(MulticastArrival, PolledFrameArrivalLiesWithinThePoll) { PolledFrameArrival(0); }

INSTANTIATE_TEST_SUITE_P(Multicast, Stream, ::testing::Values(ConnectionType_Multicast));

TEST_F(MulticastStream, OnlyTheServersAddressIsAccepted) {
    Start(0);
    FakeServer stranger("127.0.0.2");
    stranger.StreamFrames(target.to, 500, 3, 2000, FakeServer::Via::Multicast);
    ASSERT_TRUE(WaitFor([&] { return CountLog(4, "[Client] Ignoring packet from 127.0.0.2") == 3; }));
    server.StreamFrames(target.to, 7, 2, 2000, FakeServer::Via::Multicast);
    ASSERT_TRUE(Drain(target));
    EXPECT_EQ(frames.Frames(), (std::vector<int>{7, 8}));
    EXPECT_EQ(CountLog(4, "[Client] Handling packet from 127.0.0.1: Command=7, nDataBytes=" +
                              std::to_string(FakeServer::FramePacket(7, {2, 5}).size() - 4)),
              2);
}

// Its frames are not decoded before a ping reply has given the version: the
// client says so once the silence is reported.
TEST_F(MulticastStream, FirstFrameAnnouncesAServerThatNeverAnsweredThePing) {
    server.SetPingReplyEnabled(false);
    client = std::make_unique<KinlumeClient>(0);
    client->SetDataCallback(&FrameLog::Callback, &frames);
    ASSERT_EQ(StartClient(*client, server), 0);
    target = StreamTargetOf(*client, server);
    EXPECT_EQ(Peek::Description(Core(*client)).HostPresent, 0);
    server.StreamFrames(target.to, 1, 2, 2000, target.via);
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    EXPECT_EQ(CountLog(1, "[Client] Connected. (HostApp:  HostVer: 0.0.0.0  HostIP: 127.0.0.1 ()"), 1);
    EXPECT_EQ(CountLogStartingWith(1, "[Client] Connected."), 1);
    ASSERT_TRUE(WaitFor([&] { return CountLogStartingWith(2, "[Client] Frames arrive, but the server has not answered") == 1; }));
    EXPECT_EQ(frames.Count(), 0);
    EXPECT_EQ(CountLogStartingWith(Verbosity_Error, ""), 0);
}

TEST_F(MulticastStream, RepliesOnTheDataChannelWakeNoRequest) {
    Start(0);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.Send(target.to, FakeServer::Packet(KIN_TEXT_REPLY, {'n', 'o', 0}), target.via);
        server.Send(target.to, FakeServer::Packet(KIN_UNRECOGNIZED_REQUEST, {}), target.via);
        server.Send(target.to, FakeServer::Packet(KIN_MESSAGE_TEXT, {'d', 'a', 't', 'a', 0}), target.via);
    });
    void* response = nullptr;
    int size = 0;
    EXPECT_EQ(client->SendMessageAndWait("x", 3, 60, &response, &size), 3);
    sender.join();
    EXPECT_TRUE(WaitForLog(4, "[Client] MESSAGESTRING: data"));
    EXPECT_EQ(CountLogStartingWith(4, "[Client] Handling packet from 127.0.0.1: Command=3"), 1);
}

using MulticastNamespace = CoreTest;

TEST_F(MulticastNamespace, AddressTextsThatCannotBeConvertedFailTheStart) {
    struct Case {
        const char* local;
        const char* server;
        const char* message;
    } cases[] = {
        {"no.such.host.invalid", "127.0.0.1", "[Client] Unable to find NIC Card Address \"no.such.host.invalid\""},
        {"127.0.0.1", "no.such.host.invalid", "[Client] Unable to convert \"no.such.host.invalid\" to IP Address for Host"},
        {"10.1.2.3", "127.0.0.1", "[Client] Error initializing broadcast socket."},
    };
    for (const Case& c : cases) {
        for (int type : {0, 1}) {
            SCOPED_TRACE(std::string(c.message) + " type " + std::to_string(type));
            Clear();
            KinlumeClient client(type);
            char local[32];
            char remote[32];
            std::strcpy(local, c.local);
            std::strcpy(remote, c.server);
            EXPECT_EQ(client.Initialize(local, remote, 0, 0), 3);
            EXPECT_EQ(CountLog(3, c.message), 1);
            // Only the address that is not the machine's is called so, and
            // its message is the last: the one an application shows.
            const bool foreign = std::strcmp(c.local, "10.1.2.3") == 0;
            EXPECT_EQ(CountLogStartingWith(3, "[Client] The local address 10.1.2.3 is not one of this machine's addresses ("),
                      foreign ? 1 : 0);
            std::string lastError;
            for (const auto& e : LogCapture::entries()) {
                if (e.first == 3) lastError = e.second;
            }
            if (foreign) { EXPECT_EQ(lastError.rfind("[Client] The local address 10.1.2.3", 0), 0u) << lastError; }
            EXPECT_EQ(Peek::Initialized(Core(client)), 0);
            EXPECT_FALSE(Peek::CommandThreadRunning(Core(client)));
        }
    }
    // A long text is cut at the log line's size, never overrun.
    KinlumeClient client;
    std::string longName(400, 'h');
    EXPECT_EQ(client.Initialize(longName.data(), nullptr, 0, 0), 3);
    EXPECT_EQ(CountLogStartingWith(3, "[Client] Unable to find NIC Card Address \"hhhh"), 1);
}

// 127.0.0.2 has no name: the reverse lookup fails and says so.
TEST_F(MulticastNamespace, ServerWithoutANameIsLoggedAndKeepsAnEmptyName) {
    FakeServer server("127.0.0.2");
    KinlumeClient client(1);
    ASSERT_EQ(StartClient(client, server), 0);
    ASSERT_TRUE(WaitForLog(3, "[Client] Unable to get host information."));
    const sServerDescription d = Peek::Description(Core(client));
    // A failed name lookup does not keep the server from being taken as present; only its computer
    // name stays empty.
    EXPECT_EQ(d.HostPresent, 1);
    EXPECT_STREQ(d.HostComputerName, "");
    EXPECT_EQ(CountLog(1, "[Client] Connected. (HostApp:FakeServer  HostVer: 3.1.4.1  HostIP: 127.0.0.2 ()"), 1);
}

// A server address of 0.0.0.0 names no server: the first ping reply, from
// whatever address, is adopted. (The confirming lookup of 0.0.0.0 needs the
// namespace.)
TEST_F(MulticastNamespace, AnyAddressAdoptsTheFirstPingReply) {
    FakeServer server;
    server.SetPingReplySource("127.0.0.2");
    KinlumeClient client(1);
    char local[16] = "127.0.0.1";
    char remote[16] = "0.0.0.0";
    ASSERT_EQ(client.Initialize(local, remote, server.CommandPort(), 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(client)).HostPresent == 1; }));
    const sServerDescription d = Peek::Description(Core(client));
    EXPECT_STREQ(d.HostApp, "FakeServer");
    EXPECT_EQ(std::memcmp(d.HostComputerAddress, "\x7f\x00\x00\x02", 4), 0);
    const sockaddr_in to = Peek::ServerCommandAddr(Core(client));
    // The command address follows the reply as well, with both the address and the port that the
    // reply came from.
    EXPECT_EQ(to.sin_addr.s_addr, inet_addr("127.0.0.2"));
    EXPECT_EQ(ntohs(to.sin_port), server.PingReplyPort());
    EXPECT_EQ(CountLog(4, "[Client] Received ping from another Client.  Ignoring."), 0);
    EXPECT_EQ(client.Uninitialize(), 0);
}

// Without SO_BROADCAST the unicast socket cannot send the ping to the
// broadcast address: the start fails, the listener stays, and the next start
// keeps it, pings and completes.
TEST_F(MulticastNamespace, UnicastPingThatCannotBeSentKeepsTheListener) {
    // Counted before the server exists, so the server's own thread is the one extra thread allowed
    // at the end.
    const int threadsBefore = CountThreads();
    FakeServer server;
    {
        KinlumeClient client(1);
        char local[16] = "127.0.0.1";
        char broadcast[16] = "255.255.255.255";
        EXPECT_EQ(client.Initialize(local, broadcast, server.CommandPort(), 0), 3);
        // The system's refusal to send to a broadcast address is logged under its Winsock name and
        // number.
        EXPECT_EQ(CountLogStartingWith(3, "Socket error 10013: WSAEACCES"), 1);
        EXPECT_EQ(Peek::Initialized(Core(client)), 0);
        // The handle is kept so that the second start can be shown to go on with this same socket
        // instead of opening another.
        const SocketHandle socket = Peek::CommandSocket(Core(client));
        EXPECT_NE(socket, INVALID_SOCKET_HANDLE);
        EXPECT_TRUE(Peek::CommandThreadRunning(Core(client)));
        // The start never completed, so there is nothing to uninitialize. The call reports -1 and
        // leaves the listener alone, as the unchanged socket below shows.
        EXPECT_EQ(client.Uninitialize(), -1);

        char remote[16] = "127.0.0.1";
        EXPECT_EQ(client.Initialize(local, remote, server.CommandPort(), 0), 0);
        EXPECT_EQ(Peek::CommandSocket(Core(client)), socket);
        EXPECT_TRUE(server.WaitForCount(KIN_PING, 1));
        EXPECT_EQ(client.Uninitialize(), 0);
    }
    {
        // Destroyed while only the leftover listener runs.
        KinlumeClient client(1);
        char local[16] = "127.0.0.1";
        char broadcast[16] = "255.255.255.255";
        // The client leaves scope without Uninitialize, so its destructor has to end the listener;
        // the thread count below would otherwise stay one too high.
        EXPECT_EQ(client.Initialize(local, broadcast, server.CommandPort(), 0), 3);
    }
    EXPECT_TRUE(WaitFor([&] { return CountThreads() == threadsBefore + 1; }));  // the server's thread
}

// Registered to run where the host name resolves nowhere and the loopback
// carries a second address (tests/net/run_with_unresolvable_host.sh): the
// interfaces' addresses are the local ones, and a start without a local text
// takes the first of them with a warning.
bool InTwoAddressNamespace() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    // Holds until an interface that is up and not a loopback is found; one that is down does not
    // count. A machine with a working network card is thus refused even if it carries 10.9.8.7.
    bool onlyLoopback = true;
    bool second = false;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0) onlyLoopback = false;
        // An interface without an address has a null ifa_addr, and other families use other
        // structures, so both are checked before the cast.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == inet_addr("10.9.8.7"))
            second = true;
    }
    freeifaddrs(list);
    return onlyLoopback && second;
}

using SeveralInterfaces = CoreTest;

TEST_F(SeveralInterfaces, FirstIsUsedWithAWarningOnlyWithoutALocalText) {
    // GTEST_SKIP returns from the test, so nothing below runs on an ordinary machine.
    if (!InTwoAddressNamespace()) GTEST_SKIP() << "needs the namespace of run_with_unresolvable_host.sh";
    uint32_t addresses[10] = {};
    ASSERT_GE(GetLocalAddresses(addresses, 10), 2);
    ASSERT_EQ(addresses[0], inet_addr("127.0.0.1"));
    FakeServer server;
    const std::string warning = "[Client] Init detected more than 1 NIC card.  Using First.";
    {
        KinlumeClient client(1);
        char remote[16] = "127.0.0.1";
        // The null local text leaves the choice of address to the client, which is the case that
        // warns.
        ASSERT_EQ(client.Initialize(nullptr, remote, server.CommandPort()), 0);
        EXPECT_EQ(CountLog(2, warning), 1);
        EXPECT_EQ(CountLog(1, "[Client] Initializing using ethernet address: 127.0.0.1"), 1);
        EXPECT_EQ(Peek::LocalAddress(Core(client)), inet_addr("127.0.0.1"));
        EXPECT_TRUE(server.WaitForCount(KIN_PING, 1));
    }
    // Forgets the first client's lines, so the count of 0 below speaks for the second client
    // alone.
    Clear();
    {
        KinlumeClient client(1);
        char local[16] = "127.0.0.1";
        char remote[16] = "127.0.0.1";
        ASSERT_EQ(client.Initialize(local, remote, server.CommandPort()), 0);
        EXPECT_EQ(CountLog(2, warning), 0);
        EXPECT_EQ(CountLog(1, "[Client] Initializing using my address: 127.0.0.1"), 1);
        // The server's counter was not cleared: one ping came from the first client and one from
        // this one.
        EXPECT_TRUE(server.WaitForCount(KIN_PING, 2));
    }
}

}  // namespace
}  // namespace kinlume::test
