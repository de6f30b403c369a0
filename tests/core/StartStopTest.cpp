// Starting and stopping a connection: the ping, the texts written back, the
// ports, repeated starts, and what a stop leaves behind.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/CoreTestSupport.h"
#include "tools/wire/Wire.h"
#include "net/SocketApi.h"
#include "support/ProcessCounts.h"

namespace kinlume::test {
namespace {

using StartStop = CoreTest;

void ExpectPing(const Datagram& ping) {
    ASSERT_EQ(ping.bytes.size(), 268u);
    EXPECT_EQ(ping.bytes[0], 0);
    EXPECT_EQ(ping.bytes[1], 0);
    EXPECT_EQ(ping.bytes[2], 264 & 0xFF);
    EXPECT_EQ(ping.bytes[3], 264 >> 8);
    EXPECT_EQ(std::memcmp(&ping.bytes[4], "KinlumeLib", 11), 0);
    const uint8_t versions[8] = {2, 5, 0, 0, 2, 5, 0, 0};
    EXPECT_EQ(std::memcmp(&ping.bytes[4 + 256], versions, 8), 0);
}

TEST_F(StartStop, PingIsSentByteForByteAndTheServerIsAnnouncedOnce) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        Clear();
        FakeServer server;
        KinlumeClient client(type);
        ASSERT_EQ(StartClient(client, server), 0);
        EXPECT_EQ(Peek::Initialized(Core(client)), 1);
        ASSERT_TRUE(server.WaitForCount(KIN_PING, 1));
        ExpectPing(server.Received()[0]);

        EXPECT_EQ(CountLog(1, "[Client] Initializing using my address: 127.0.0.1"), 1);
        EXPECT_EQ(CountLog(1, "[Client] Initializing command listener."), 1);
        EXPECT_EQ(CountLog(1, "[Client] Initializing data listener."), type == 0 ? 1 : 0);
        EXPECT_EQ(CountLogStartingWith(3, ""), 0);  // the data socket opened, the buffer was granted
        const std::string connected = "[Client] Connected. (HostApp:FakeServer  HostVer: 3.1.4.1  HostIP: 127.0.0.1 (";
        ASSERT_TRUE(WaitFor([&] { return CountLogStartingWith(1, connected) == 1; }));

        // A second ping reply refreshes the description but announces nothing.
        const uint8_t app[4] = {9, 8, 7, 6};
        const uint8_t protocol[4] = {2, 4, 0, 0};
        server.Send(server.ClientAddress(),
                    FakeServer::Packet(KIN_PING_REPLY, wire::MakeSenderInfo("Renamed", app, protocol)));
        ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(client)).HostAppVersion[0] == 9; }));
        const sServerDescription d = Peek::Description(Core(client));
        EXPECT_STREQ(d.HostApp, "Renamed");
        EXPECT_EQ(d.KinlumeVersion[1], 4);
        EXPECT_EQ(d.HostPresent, 1);
        EXPECT_EQ(Peek::Version(Core(client)).minor, 4);
        // The reverse lookup of 127.0.0.1 finds the loopback's name.
        EXPECT_TRUE(WaitFor([&] { return Peek::Description(Core(client)).HostComputerName[0] != '\0'; }));
        EXPECT_EQ(CountLogStartingWith(1, "[Client] Connected."), 1);
        EXPECT_EQ(client.Uninitialize(), 0);
    }
}

TEST_F(StartStop, EmptyTextsReceiveTheFirstLocalAddressAndNullWritesNothing) {
    FakeServer server;
    {
        KinlumeClient client(1);
        char local[16] = "";
        char remote[16] = "";
        ASSERT_EQ(client.Initialize(local, remote, server.CommandPort()), 0);
        EXPECT_STREQ(local, "127.0.0.1");
        EXPECT_STREQ(remote, "127.0.0.1");
        EXPECT_EQ(CountLog(1, "[Client] Initializing using ethernet address: 127.0.0.1"), 1);
        EXPECT_TRUE(server.WaitForCount(KIN_PING, 1));
    }
    {
        KinlumeClient client(1);
        char remote[16] = "127.0.0.1";
        ASSERT_EQ(client.Initialize(nullptr, remote, server.CommandPort()), 0);
        EXPECT_EQ(CountLog(1, "[Client] Initializing using ethernet address: 127.0.0.1"), 2);
        EXPECT_TRUE(server.WaitForCount(KIN_PING, 2));
    }
}

TEST_F(StartStop, PortsAboveZeroReplaceTheCurrentOnesAndStay) {
    FakeServer server;
    KinlumeClient client(1);
    char local[16] = "127.0.0.1";
    char remote[16] = "127.0.0.1";
    ASSERT_EQ(client.Initialize(local, remote, server.CommandPort(), 4000), 0);
    ASSERT_TRUE(server.WaitForCount(KIN_PING, 1));
    EXPECT_EQ(Peek::DataPort(Core(client)), 4000);
    for (int port : {0, -5}) {
        ASSERT_EQ(client.Uninitialize(), 0);
        ASSERT_EQ(client.Initialize(local, remote, port, port), 0);
        EXPECT_EQ(Peek::CommandPort(Core(client)), server.CommandPort());
        EXPECT_EQ(Peek::DataPort(Core(client)), 4000);
    }
    EXPECT_TRUE(server.WaitForCount(KIN_PING, 3));

    // The two-argument form keeps the defaults of a fresh client.
    KinlumeClient fresh(1);
    ASSERT_EQ(fresh.Initialize(local, remote), 0);
    EXPECT_EQ(Peek::CommandPort(Core(fresh)), DEFAULT_COMMAND_PORT);
    EXPECT_EQ(Peek::DataPort(Core(fresh)), DEFAULT_DATA_PORT);
    EXPECT_EQ(ntohs(Peek::ServerCommandAddr(Core(fresh)).sin_port), DEFAULT_COMMAND_PORT);
}

// A port is 16 bits wide: one above 65535 was taken modulo 65536 (70000
// became 4464). It is refused before anything starts or changes.
TEST_F(StartStop, PortsAbove65535AreRefusedAndChangeNothing) {
    struct Case {
        int commandPort;
        int dataPort;
        int result;
    };
    const Case cases[] = {
        {70000, 0, ErrorCode_InvalidArgument},
        {65536, 0, ErrorCode_InvalidArgument},
        {0, 65536, ErrorCode_InvalidArgument},
        {0, 70000, ErrorCode_InvalidArgument},
        {INT_MAX, INT_MAX, ErrorCode_InvalidArgument},
        {65535, 65535, ErrorCode_OK},  // the highest port, nobody there: a unicast start needs no server
    };
    for (int type : {0, 1}) {
        for (const Case& c : cases) {
            // A multicast start would join the default group on port 65535.
            if (type == 0 && c.result == ErrorCode_OK) continue;
            SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(c.commandPort) + ", " + std::to_string(c.dataPort));
            KinlumeClient client(type);
            Clear();
            EXPECT_EQ(client.Initialize("127.0.0.1", "127.0.0.1", c.commandPort, c.dataPort), c.result);
            if (c.result == ErrorCode_OK) {
                EXPECT_EQ(Peek::CommandPort(Core(client)), 65535);
                EXPECT_EQ(Peek::DataPort(Core(client)), 65535);
                continue;
            }
            EXPECT_EQ(CountLog(3, "[Client] Port " + std::to_string(c.commandPort > 65535 ? c.commandPort : c.dataPort) +
                                      " out of range (1 to 65535)."),
                      1);
            EXPECT_EQ(Peek::Initialized(Core(client)), 0);
            EXPECT_EQ(Peek::CommandSocket(Core(client)), INVALID_SOCKET_HANDLE);
            EXPECT_FALSE(Peek::CommandThreadRunning(Core(client)));
            EXPECT_EQ(Peek::CommandPort(Core(client)), DEFAULT_COMMAND_PORT);
            EXPECT_EQ(Peek::DataPort(Core(client)), DEFAULT_DATA_PORT);
        }
    }
}

TEST_F(StartStop, SecondInitializeFailsWithOneAndChangesNothing) {
    FakeServer server;
    KinlumeClient client;
    ASSERT_EQ(StartClient(client, server), 0);
    const SocketHandle socket = Peek::CommandSocket(Core(client));
    const uint32_t threadId = Peek::CommandThreadId(Core(client));
    Clear();
    char local[16] = "";
    char remote[16] = "";
    EXPECT_EQ(client.Initialize(local, remote, 1234, 1235), 1);
    ASSERT_EQ(Logs().size(), 1u);
    EXPECT_EQ(Logs()[0], Entry(2, "[Client] Already Initialized."));
    EXPECT_STREQ(local, "");
    EXPECT_EQ(Peek::CommandSocket(Core(client)), socket);
    EXPECT_EQ(Peek::CommandThreadId(Core(client)), threadId);
    EXPECT_EQ(Peek::CommandPort(Core(client)), server.CommandPort());
    EXPECT_EQ(server.CountReceived(KIN_PING), 1);
}

TEST_F(StartStop, RestartReusesTheReplyEventAndStartsFromAClearedDescription) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        Clear();
        FakeServer server;
        KinlumeClient client(type);
        EXPECT_EQ(client.Uninitialize(), -1);
        ASSERT_EQ(StartClient(client, server), 0);
        const ReplyEvent* event = Peek::ReplyEventOf(Core(client));
        ASSERT_NE(event, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(client)).HostPresent == 1; }));
        ASSERT_EQ(client.Uninitialize(), 0);

        // Stopped: threads ended, sockets closed; the description stays.
        EXPECT_EQ(Peek::Initialized(Core(client)), 0);
        EXPECT_FALSE(Peek::CommandThreadRunning(Core(client)));
        EXPECT_FALSE(Peek::DataThreadRunning(Core(client)));
        EXPECT_EQ(Peek::CommandSocket(Core(client)), INVALID_SOCKET_HANDLE);
        EXPECT_EQ(Peek::DataSocket(Core(client)), INVALID_SOCKET_HANDLE);
        EXPECT_EQ(Peek::Description(Core(client)).HostPresent, 1);
        EXPECT_EQ(client.Uninitialize(), -1);

        server.SetPingReplyEnabled(false);
        ASSERT_EQ(StartClient(client, server), 0);
        EXPECT_EQ(Peek::ReplyEventOf(Core(client)), event);
        EXPECT_EQ(Peek::Description(Core(client)).HostPresent, 0);
        EXPECT_EQ(server.CountReceived(KIN_PING), 2);
        EXPECT_EQ(CountLogStartingWith(1, "[Client] Connected."), 1);
        sServerDescription d;
        ASSERT_EQ(client.GetServerDescription(&d), 0);
        EXPECT_EQ(d.HostPresent, 0);
        EXPECT_EQ(d.HostComputerAddress[0], 127);
        EXPECT_EQ(d.HostComputerAddress[3], 1);
        EXPECT_STREQ(d.HostApp, "");
        EXPECT_EQ(client.Uninitialize(), 0);
    }
}

TEST_F(StartStop, UnicastHasNoDataListener) {
    FakeServer server;
    KinlumeClient client(3);
    ASSERT_EQ(StartClient(client, server), 0);
    EXPECT_FALSE(Peek::DataThreadRunning(Core(client)));
    EXPECT_EQ(Peek::DataSocket(Core(client)), INVALID_SOCKET_HANDLE);
    EXPECT_TRUE(Peek::CommandThreadRunning(Core(client)));
    EXPECT_EQ(CountLog(1, "[Client] Initializing data listener."), 0);
    EXPECT_EQ(CountLogStartingWith(3, ""), 0);
}

// A group that cannot be joined fails the start: nothing is left running,
// nothing reaches the server, and the same client starts once it is given a
// group it can join.
TEST_F(StartStop, DataSocketThatCannotBeOpenedFailsTheStart) {
    FakeServer server;
    for (const char* group : {"not-a-group", "1.2.3.4", "255.255.255.255"}) {
        SCOPED_TRACE(group);
        Clear();
        KinlumeClient client(0);
        client.SetMulticastGroup(group);
        EXPECT_EQ(StartClient(client, server), 3);
        EXPECT_EQ(CountLog(3, "[Client] Unable to initialize multicast socket reader."), 1);
        EXPECT_EQ(Peek::Initialized(Core(client)), 0);
        EXPECT_FALSE(Peek::CommandThreadRunning(Core(client)));
        EXPECT_FALSE(Peek::DataThreadRunning(Core(client)));
        EXPECT_EQ(Peek::CommandSocket(Core(client)), INVALID_SOCKET_HANDLE);
        EXPECT_EQ(Peek::DataSocket(Core(client)), INVALID_SOCKET_HANDLE);
        EXPECT_EQ(client.Uninitialize(), -1);

        client.SetMulticastGroup(DEFAULT_MULTICAST_GROUP);
        ASSERT_EQ(StartClient(client, server), 0);
        EXPECT_NE(Peek::DataSocket(Core(client)), INVALID_SOCKET_HANDLE);
        EXPECT_EQ(client.Uninitialize(), 0);
    }
    EXPECT_EQ(server.CountReceived(KIN_PING), 3);  // only the starts that succeeded pinged
}

// Half the clients stop with Uninitialize, the others by being destroyed
// while running; the servers answer every ping, so lookups run too.
TEST_F(StartStop, ThousandStartsAndStopsLeaveNoDescriptorOrThreadBehind) {
    SetVerbosityGlobal(Verbosity_Warning);
    constexpr int kWorkers = 20;
    constexpr int kCyclesEach = 50;
    std::vector<std::unique_ptr<FakeServer>> servers;
    for (int i = 0; i < kWorkers; ++i) servers.push_back(std::make_unique<FakeServer>());
    const int fdsBefore = OpenDescriptorCount();
    const int tasksBefore = ThreadCount();
    // Wine counts no handles: the cycles and the threads are still judged.
#ifdef _WIN32
    const bool countHandles = fdsBefore > 0;
    if (!countHandles) std::printf("[   NOTE   ] this system does not count the process's handles\n");
#else
    const bool countHandles = true;
    ASSERT_GT(fdsBefore, 0);
#endif
    ASSERT_GT(tasksBefore, 0);

    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int c = 0; c < kCyclesEach; ++c) {
                auto client = std::make_unique<KinlumeClient>(w % 2);
                if (StartClient(*client, *servers[w]) != 0) ++failures;
                if (c % 2 == 0 && client->Uninitialize() != 0) ++failures;
            }
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // A ping reply that reaches a closed client's reused port redirects the
    // new client, as any ping reply does: count the pings over all servers.
    // Every start pings once; a client that a loaded machine keeps running
    // for 2 s without frames pings again, as a silent connection does.
    int pings = 0;
    for (const auto& server : servers) pings += server->CountReceived(KIN_PING);
    EXPECT_GE(pings, kWorkers * kCyclesEach);
    // A client's reverse lookup of the server's name may outlive it, and
    // opens and closes descriptors of its own while it runs: the descriptors
    // are counted once those threads have ended.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == tasksBefore; }))
        << ThreadCount() << " threads, " << tasksBefore << " before";
    if (countHandles) {
        EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
    }
}

}  // namespace
}  // namespace kinlume::test
