// kinlume-stream's connection through its life, against the simulator and a
// loopback fake server: no server, a server that starts late, a server that
// restarts with other model definitions, the wrong connection type, a
// silent server (one client port, one message, a stale status, a bounded wait
// for the first frame), and server texts that must not reach the terminal
// raw. Also kinlume-sim's replay of a recording with a long gap under
// --seconds, with damaged record times, and of a large file in bounded memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "support/ProcessRunner.h"
#include "ToolFixtures.h"
#include "support/FakeServer.h"
#include "support/Sanitizers.h"
#include "protocol/PacketHeader.h"
#include "support/Wait.h"
#include "tools/formats/RawRecording.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {
namespace {

using Clock = std::chrono::steady_clock;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

int Command(const std::vector<uint8_t>& d) { return PacketCommand(d.data(), d.size()); }

TEST(StreamConnection, NoServerGivesUpWithExitCode1) {
    BoundSocket silent;  // a port that never answers
    const std::string port = std::to_string(silent.Port());
    const std::string endpoint = "127.0.0.1:" + port;
    struct Case {
        std::vector<std::string> limit;
        std::string said;
    };
    for (const Case& c : {Case{{"--connect-timeout", "1.5"}, "in 1.5 s; giving up"}, Case{{"--seconds", "1.5"}, "in 1.5 s; giving up"}}) {
        std::vector<std::string> args{kStream, "-u", "-p", port, "--plain"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        ProcessResult r = RunProcess(args, kTimeout);
        EXPECT_EQ(r.exitCode, 1) << c.limit[0] << ": " << r.err;
        EXPECT_EQ(Count(r.err, "no reply from " + endpoint + " (is the server running, is the port right?)"), 1u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Each run pinged (pinging again, later, is the library's: see OneClientPort...).
    std::vector<uint8_t> datagram;
    sockaddr_in from{};
    int pings = 0;
    while (silent.Receive(datagram, from, 0) > 0) pings += Command(datagram) == KIN_PING;
    EXPECT_GE(pings, 2);
}

// A start that cannot open its sockets (192.0.2.1 is a documentation
// address no interface here has) is tried again every second, said once,
// until the connect timeout.
TEST(StreamConnection, AStartThatFailsIsTriedAgainUntilTheConnectTimeout) {
    const std::string endpoint = "127.0.0.1:" + std::to_string(BoundSocket().Port());
    ProcessResult r = RunProcess({kStream, "-u", "-l", "192.0.2.1", "-p", endpoint.substr(10), "--connect-timeout", "2.5", "--plain"},
                                 kTimeout);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(Count(r.err, "cannot start the connection to " + endpoint + ": result 3 ("), 1u) << r.err;
    EXPECT_NE(r.err.find("; trying again every second"), std::string::npos) << r.err;
    EXPECT_GE(Count(r.err, "The local address 192.0.2.1 is not one of this machine's addresses"), 3u) << "tried once a second: " << r.err;
    EXPECT_EQ(r.err.find("(is the server running"), std::string::npos) << "no start, so no reply to wait for: " << r.err;
    EXPECT_NE(r.err.find("no reply from " + endpoint + " in 2.5 s; giving up"), std::string::npos) << r.err;
}

TEST(StreamConnection, ALateServerIsPickedUp) {
    BoundSocket early;
    const uint16_t port = early.Port();
    auto run = std::async(std::launch::async, [&] {
        return RunProcess({kStream, "-u", "-p", std::to_string(port), "-n", "50", "--plain"}, kTimeout);
    });
    // Two unanswered pings, then the server starts on that port.
    std::vector<uint8_t> datagram;
    sockaddr_in from{};
    int pings = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (pings < 2 && Clock::now() < deadline)
        if (early.Receive(datagram, from, 200) > 0 && Command(datagram) == KIN_PING) ++pings;
    early.Close();
    ASSERT_EQ(pings, 2);
    sim::SimOptions options = UnicastSim();
    options.commandPort = port;
    sim::SimServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    ProcessResult r = run.get();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("no reply from 127.0.0.1:" + std::to_string(port)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("answered"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Server: kinlume-sim"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("50 frames"), std::string::npos) << r.out;
}

TEST(StreamConnection, AServerRestartBringsItsNewModelDefinitions) {
    uint16_t port = 0;
    {
        BoundSocket probe;
        port = probe.Port();
    }
    sim::SimOptions first = UnicastSim("2.5");
    first.commandPort = port;
    auto server = std::make_unique<sim::SimServer>(first);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    auto run = std::async(std::launch::async, [&] {
        return RunProcess({kStream, "-u", "-p", std::to_string(port), "-n", "400", "--plain"}, kTimeout);
    });
    ASSERT_TRUE(WaitFor([&] { return server->ClientCount() > 0; }, std::chrono::seconds(10)));
    const uint64_t before = server->FramesSent();
    ASSERT_TRUE(WaitFor([&] { return server->FramesSent() >= before + 100; }, std::chrono::seconds(10)));
    server->Stop();
    sim::SimOptions second = UnicastSim("2.1");
    second.commandPort = port;
    second.scene.rigidBodies = 5;
    server = std::make_unique<sim::SimServer>(second);
    ASSERT_TRUE(server->Start(error)) << error;
    ProcessResult r = run.get();
    server->Stop();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The silence is noticed: as a stream that stopped, or (on a busy machine,
    // when the first server's frames were all handled before the first status
    // check) as a connection without frames.
    EXPECT_TRUE(r.err.find("no frames from 127.0.0.1:" + std::to_string(port) + " for 2 s") != std::string::npos ||
                r.err.find("connected to 127.0.0.1:" + std::to_string(port) + ", but no frames arrive") != std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("frames arrive again"), std::string::npos) << r.err;
    size_t restarted = r.out.find("protocol 2.1.0.0");
    ASSERT_NE(restarted, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rigid body \"RigidBody5\""), r.out.find("rigid body \"RigidBody5\"", restarted)) << r.out;
    EXPECT_NE(r.out.find("rigid body \"RigidBody5\"", restarted), std::string::npos) << r.out;
}

// kinlume-stream's multicast client listens on the default group and data
// port, which any other test's multicast stream could reach in a parallel
// run: such cases run in a private network namespace of their own
// (e2e_tool_multicast_clients), and skip elsewhere.
#define KINLUME_SKIP_OUTSIDE_A_NAMESPACE()                                                              \
    do {                                                                                                \
        if (std::getenv("KINLUME_IN_NETNS") == nullptr)                                                 \
            GTEST_SKIP() << "a multicast client on the default group: run in a private namespace";   \
    } while (false)

TEST(StreamConnection, TheWrongConnectionTypeIsNamed) {
    KINLUME_SKIP_OUTSIDE_A_NAMESPACE();
    sim::SimServer server(UnicastSim());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // A multicast client of a unicast server: connected, but no frames reach it.
    ProcessResult r = RunProcess({kStream, "-p", std::to_string(server.CommandPort()), "-t", "3.5", "--plain"}, kTimeout);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("but no frames arrive"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the server streams by unicast"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("use --unicast"), std::string::npos) << r.err;
}

// A server whose texts carry terminal escape sequences.
class HostileServer {
public:
    HostileServer() : m_Thread([this] { Run(); }) {}
    ~HostileServer() {
        m_Stop = true;
        m_Thread.join();
    }
    uint16_t Port() const { return m_Socket.Port(); }

private:
    void Reply(const std::vector<uint8_t>& packet, const sockaddr_in& to) {
        sendto(m_Socket.Fd(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void Run() {
        const uint8_t version[4] = {2, 5, 0, 0};
        std::vector<uint8_t> datagram;
        sockaddr_in from{};
        while (!m_Stop) {
            if (m_Socket.Receive(datagram, from, 50) < 0) continue;
            switch (Command(datagram)) {
                case KIN_PING:
                    Reply(wire::MakePacket(KIN_PING_REPLY, wire::MakeSenderInfo("Evil\x1b]0;owned\x07" "App", version, version)), from);
                    break;
                case KIN_MODELS_REQUEST: {
                    wire::RigidBodyDef body;
                    body.name = "Body\x1b[2J";
                    body.id = 1;
                    body.parentId = -1;
                    Reply(wire::MakePacket(KIN_MODELS_REPLY, wire::EncodeModelDefinitions({body}, {2, 5})), from);
                    break;
                }
                case KIN_TEXT_REQUEST: {
                    const std::string text = "ok\x1b[31m";
                    Reply(wire::MakePacket(KIN_TEXT_REPLY, std::vector<uint8_t>(text.begin(), text.end() + 1)), from);
                    break;
                }
                default:
                    break;
            }
        }
    }

    BoundSocket m_Socket;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

TEST(StreamConnection, ServerTextsNeverReachTheTerminalRaw) {
    HostileServer server;
    // Alone, --command prints only the reply.
    ProcessResult alone = RunProcess({kStream, "-u", "-p", std::to_string(server.Port()), "-c", "Hello"}, kTimeout);
    EXPECT_EQ(alone.exitCode, 0) << alone.out << alone.err;
    EXPECT_EQ(alone.out, "ok\\x1B[31m\n");
    // With a stream asked for (that never comes), the description and the model definitions too.
    ProcessResult r = RunProcess({kStream, "-u", "-p", std::to_string(server.Port()), "-c", "Hello", "-t", "3"}, kTimeout);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Evil\\x1B]0;owned\\x07App"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rigid body \"Body\\x1B[2J\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Reply to \"Hello\": ok\\x1B[31m"), std::string::npos) << r.out;
}

std::vector<uint8_t> Ping() {
    const uint8_t version[4] = {2, 5, 0, 0};
    return wire::MakePacket(KIN_PING, wire::MakeSenderInfo("test", version, version));
}

void SendTo(const BoundSocket& from, uint16_t port, const std::vector<uint8_t>& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(from.Fd(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

TEST(SimReplay, ALongGapInTheRecordingEndsAtSeconds) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    {
        // Two frames 100 s apart, in a recording of the first layout
        // (microseconds since the start), which replays as it always did.
        sim::Scene scene(sim::SceneConfig{});
        std::ofstream raw(dir / "gap.raw", std::ios::binary);
        raw.write(tools::RAW_MAGIC_FIRST_LAYOUT, sizeof tools::RAW_MAGIC_FIRST_LAYOUT);
        for (uint64_t index : {0u, 1u}) {
            WriteRawRecord(raw, index * 100000000ull, wire::MakePacket(KIN_FRAME, wire::EncodeFrame(scene.Build(index), {2, 5})));
        }
    }
    sim::SimOptions options = UnicastSim();
    options.replayFile = dir / "gap.raw";
    options.replayDelayMs = 0;
    options.seconds = 1;
    sim::SimServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    BoundSocket client;
    SendTo(client, server.CommandPort(), Ping());
    EXPECT_TRUE(server.WaitFinished(10000)) << "the replay waited out the gap instead of stopping after 1 s";
    EXPECT_EQ(server.FramesSent(), 1u);
}

// A replay keeps the recorded intervals between frames, taken from the
// arrival times on the monotonic clock: here they alternate 5 ms and 40 ms,
// while the real-time stamps of the same file run evenly (as after a clock
// step), so a replay paced by those would not alternate.
TEST(SimReplay, ReplayKeepsTheRecordedIntervals) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    constexpr int kFrames = 24;
    std::vector<int64_t> recorded;  // monotonic ns of each frame
    {
        sim::Scene scene(sim::SceneConfig{});
        tools::RawWriter raw;
        std::string error;
        ASSERT_TRUE(raw.Open(dir / "paced.raw", error)) << error;
        int64_t monotonic = 5000000000;
        for (int i = 0; i < kFrames; ++i) {
            monotonic += i % 2 == 0 ? 5000000 : 40000000;
            recorded.push_back(monotonic);
            const sFrameArrival arrival{1700000000000000000 + i * 22500000LL, monotonic, ArrivalSource_Kernel, 0};
            auto packet = wire::MakePacket(KIN_FRAME, wire::EncodeFrame(scene.Build(static_cast<uint64_t>(i)), {2, 5}));
            ASSERT_TRUE(raw.Write(arrival, packet.data(), packet.size()));
        }
        ASSERT_TRUE(raw.Close());
    }
    std::vector<tools::RawDatagram> read;
    std::string error;
    ASSERT_TRUE(tools::ReadRawRecording(dir / "paced.raw", read, error)) << error;
    ASSERT_EQ(read.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(read[3].arrival.monotonicNs, recorded[3]);
    EXPECT_EQ(read[3].arrival.source, ArrivalSource_Kernel);
    EXPECT_EQ(read[3].offsetNs, recorded[3] - recorded[0]);

    sim::SimOptions options = UnicastSim();
    options.replayFile = dir / "paced.raw";
    options.replayDelayMs = 0;
    sim::SimServer server(options);
    ASSERT_TRUE(server.Start(error)) << error;
    BoundSocket client;
    SendTo(client, server.CommandPort(), Ping());
    std::vector<std::pair<int32_t, std::chrono::steady_clock::time_point>> got;
    std::vector<uint8_t> datagram;
    sockaddr_in from{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < static_cast<size_t>(kFrames) && std::chrono::steady_clock::now() < deadline) {
        if (client.Receive(datagram, from, 200) <= 0 || Command(datagram) != KIN_FRAME) continue;
        const int32_t number = static_cast<int32_t>(datagram[4] | datagram[5] << 8 | datagram[6] << 16 |
                                                    static_cast<uint32_t>(datagram[7]) << 24);
        got.emplace_back(number, std::chrono::steady_clock::now());
    }
    ASSERT_GE(got.size(), static_cast<size_t>(kFrames / 2)) << "too few replayed frames to judge";
    const int32_t firstNumber = sim::SceneConfig{}.firstFrame;  // the number of recorded frame 0
    // Loss is not what this tests, and a busy machine may hold up a send by
    // a few milliseconds: of the intervals between consecutive frames, nearly
    // all must fall on the recorded side of the midpoint between 5 and 40 ms.
    int judged = 0, kept = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        const int32_t n = got[i].first - firstNumber;
        if (got[i].first != got[i - 1].first + 1 || n <= 0 || n >= kFrames) continue;
        const bool longRecorded = recorded[static_cast<size_t>(n)] - recorded[static_cast<size_t>(n - 1)] > 22500000;
        const bool longReplayed = got[i].second - got[i - 1].second > std::chrono::microseconds(22500);
        ++judged;
        kept += longRecorded == longReplayed ? 1 : 0;
    }
    ASSERT_GE(judged, kFrames / 3);
    EXPECT_GE(kept * 10, judged * 9) << kept << " of " << judged << " intervals kept their recorded length";
}

TEST(SimClients, UnreachableIdleAndSurplusClientsAreDropped) {
    {
        // A client whose port closed: the kernel's report ends its stream.
        sim::SimServer server(UnicastSim());
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        BoundSocket client;
        SendTo(client, server.CommandPort(), Ping());
        ASSERT_TRUE(WaitFor([&] { return server.ClientCount() == 1; }));
        client.Close();
        EXPECT_TRUE(WaitFor([&] { return server.ClientCount() == 0; })) << "still streaming to a closed port";
    }
    {
        // A client that stops pinging, with --client-timeout.
        sim::SimOptions options = UnicastSim();
        options.clientTimeout = 0.3;
        sim::SimServer server(options);
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        BoundSocket client;
        SendTo(client, server.CommandPort(), Ping());
        ASSERT_TRUE(WaitFor([&] { return server.ClientCount() == 1; }));
        std::vector<uint8_t> datagram;
        sockaddr_in from{};
        bool streamed = false;
        for (int i = 0; i < 50 && !streamed; ++i) streamed = client.Receive(datagram, from, 100) > 0 && Command(datagram) == KIN_FRAME;
        EXPECT_TRUE(streamed);
        EXPECT_TRUE(WaitFor([&] { return server.ClientCount() == 0; })) << "an idle client was kept";
    }
    {
        // Never more than --max-clients.
        sim::SimOptions options = UnicastSim();
        options.maxClients = 3;
        sim::SimServer server(options);
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        std::vector<std::unique_ptr<BoundSocket>> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<BoundSocket>());
            SendTo(*clients.back(), server.CommandPort(), Ping());
            // The server answers each ping: that reply says it was seen.
            std::vector<uint8_t> datagram;
            sockaddr_in from{};
            bool answered = false;
            for (int k = 0; k < 50 && !answered; ++k)
                answered = clients.back()->Receive(datagram, from, 100) > 0 && Command(datagram) == KIN_PING_REPLY;
            ASSERT_TRUE(answered);
        }
        EXPECT_EQ(server.ClientCount(), 3);
    }
}

TEST(StreamConnection, OneClientPortWhileNoReplyOrNoFramesCome) {
    // The library pings a silent server again from the socket it has; a new
    // socket each second would leave the server streaming to ports nobody
    // reads. Every recording takes the datagrams of that one connection.
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        bool replies;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {false, {"--connect-timeout", "4.5"}},
        {true, {"-t", "5"}},
        {true, {"-t", "5", "--record", dir / "run.csv"}},
        {true, {"-t", "5", "--record-raw", dir / "run.raw"}},
        {true, {"-t", "5", "--record-mcap", dir / "run.mcap", "--record-c3d", dir / "run.c3d", "--json"}},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.SetPingReplyEnabled(c.replies);
        std::vector<std::string> args{kStream, "-u", "-p", std::to_string(server.CommandPort()), "--plain"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = RunProcess(args, kTimeout);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        std::set<uint16_t> ports;
        int pings = 0;
        for (const Datagram& d : server.Received()) {
            ports.insert(ntohs(d.from.sin_port));
            pings += d.command() == KIN_PING;
        }
        EXPECT_EQ(ports.size(), 1u) << c.args.back() << ": " << pings << " pings";
        EXPECT_GE(pings, 2) << c.args.back() << ": the silent server was not pinged again";
    }
}

TEST(StreamConnection, AStoppedStreamIsToldOnceAndTheStatusMarkedStale) {
    sim::SimOptions options = UnicastSim();
    options.frames = 100;  // half a second, then silence (pings are still answered)
    sim::SimServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const std::string endpoint = "127.0.0.1:" + std::to_string(server.CommandPort());
    ProcessResult r = RunProcess({kStream, "-u", "-p", std::to_string(server.CommandPort()), "-t", "5", "--plain"}, kTimeout);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(Count(r.err, "no frames from " + endpoint + " for 2 s; waiting for the server"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << "one message for one event: " << r.err;
    // The status lines after the message say that their figures are the last ones.
    std::vector<std::string> status;
    std::stringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        if (line.find(" fps | frame ") != std::string::npos) status.push_back(line);
    auto stale = std::find_if(status.begin(), status.end(), [](const std::string& line) { return line.rfind("[stale] ", 0) == 0; });
    ASSERT_NE(stale, status.end()) << r.out;
    EXPECT_NE(stale, status.begin()) << "the first status line came before the stream stopped: " << r.out;
    for (auto line = stale; line != status.end(); ++line) EXPECT_EQ(line->rfind("[stale] ", 0), 0u) << *line;
}

TEST(StreamConnection, ConnectTimeoutBoundsTheWaitForAFirstFrame) {
    KINLUME_SKIP_OUTSIDE_A_NAMESPACE();
    sim::SimServer server(UnicastSim());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const std::string port = std::to_string(server.CommandPort());
    // A multicast client of a unicast server, waiting for frames that never come.
    ProcessResult r = RunProcess({kStream, "-p", port, "-n", "50", "--connect-timeout", "4", "--plain"}, 30);
    EXPECT_FALSE(r.timedOut) << "still waiting after 30 s: " << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("use --unicast"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no frames from 127.0.0.1:" + port + " in 4 s; giving up"), std::string::npos) << r.err;
}

TEST(SimReplay, BitFlippedRecordTimesAreReportedAndClamped) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Twenty frames 5 ms apart; each copy has one bit of one record's time flipped.
    constexpr int kFrames = 20;
    std::vector<std::vector<uint8_t>> packets;
    sim::Scene scene(sim::SceneConfig{});
    for (int i = 0; i < kFrames; ++i) packets.push_back(wire::MakePacket(KIN_FRAME, wire::EncodeFrame(scene.Build(i), {2, 5})));
    struct Case {
        bool firstLayout;  // microseconds since the start; else monotonic nanoseconds
        int record;
        int bit;
        const char* reported;
        uint64_t sent;     // frames played within the second the replay is given
    };
    const Case cases[] = {
        // A time far ahead is played a minute later (past the replay's second);
        // the next time then goes back from it and is played without a gap.
        {true, 5, 63, "time went backwards: 1 (played without a gap); whose time jumped more than 60 s ahead: 1", 5},
        {true, 10, 47, "jumped more than 60 s ahead: 1", 10},
        {true, kFrames - 1, 63, "jumped more than 60 s ahead: 1", kFrames - 1},
        // The first time far ahead: the second goes back from it, and the rest play as recorded.
        {true, 0, 62, "time went backwards: 1 (played without a gap)", kFrames},
        // 135000 µs becomes 3928 µs, before the 130000 µs of the frame before.
        {true, 7, 17, "time went backwards: 1 (played without a gap)", kFrames},
        // Signed nanoseconds: the sign bit makes a time before every other one,
        // and the next then jumps from it by more than an int64 holds.
        {false, 5, 63, "time went backwards: 1 (played without a gap); whose time jumped more than 60 s ahead: 1", 6},
        {false, 10, 62, "time went backwards: 1 (played without a gap); whose time jumped more than 60 s ahead: 1", 10},
        {false, 0, 62, "time went backwards: 1 (played without a gap)", kFrames},
    };
    for (const Case& c : cases) {
        const std::string path = dir / ("flip" + std::string(c.firstLayout ? "1_" : "2_") + std::to_string(c.record) + "_" +
                                        std::to_string(c.bit) + ".raw");
        {
            std::ofstream raw(path, std::ios::binary);
            raw.write(c.firstLayout ? tools::RAW_MAGIC_FIRST_LAYOUT : tools::RAW_MAGIC, sizeof tools::RAW_MAGIC);
            for (int i = 0; i < kFrames; ++i) {
                uint64_t micros = 100000 + static_cast<uint64_t>(i) * 5000;
                if (c.firstLayout) {
                    if (i == c.record) micros ^= 1ull << c.bit;
                    WriteRawRecord(raw, micros, packets[static_cast<size_t>(i)]);
                    continue;
                }
                uint64_t nanos = micros * 1000;
                if (i == c.record) nanos ^= 1ull << c.bit;
                sFrameArrival arrival{1800000000000000000ll, static_cast<int64_t>(nanos), ArrivalSource_Kernel, 0};
                std::string record;
                tools::AppendRawRecord(record, arrival, packets[static_cast<size_t>(i)].data(), packets[static_cast<size_t>(i)].size());
                raw.write(record.data(), static_cast<std::streamsize>(record.size()));
            }
        }
        sim::SimOptions options = UnicastSim();
        options.replayFile = path;
        options.replayDelayMs = 0;
        options.seconds = 1;
        sim::SimServer server(options);
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        EXPECT_NE(server.ReplayWarning().find(c.reported), std::string::npos) << path << ": " << server.ReplayWarning();
        BoundSocket client;
        SendTo(client, server.CommandPort(), Ping());
        EXPECT_TRUE(server.WaitFinished(10000)) << path;
        EXPECT_EQ(server.FramesSent(), c.sent) << path;
    }
}

TEST(SimReplay, ALargeRecordingOfTinyRecordsReplaysInBoundedMemory) {
    SKIP_WHEN_SANITIZED();
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Two recordings of the same few frames; the large one also holds two
    // million header-only datagrams (32 MB) between them.
    sim::Scene scene(sim::SceneConfig{});
    const auto frame = wire::MakePacket(KIN_FRAME, wire::EncodeFrame(scene.Build(0), {2, 5}));
    const std::vector<uint8_t> tiny = wire::MakePacket(KIN_FRAME, {});
    constexpr int kTiny = 2000000;
    for (const char* name : {"small.raw", "large.raw"}) {
        std::ofstream raw(dir / name, std::ios::binary);
        raw.write(tools::RAW_MAGIC_FIRST_LAYOUT, sizeof tools::RAW_MAGIC_FIRST_LAYOUT);
        WriteRawRecord(raw, 0, frame);
        if (std::string(name) == "large.raw")
            for (int i = 0; i < kTiny; ++i) WriteRawRecord(raw, 1, tiny);
        WriteRawRecord(raw, 2, frame);
    }
    const uintmax_t largeBytes = std::filesystem::file_size(dir / "large.raw");
    ASSERT_GT(largeBytes, 30u * 1000 * 1000);
    // Each replay plays its every datagram to a client, then ends.
    auto replay = [&](const std::string& name, uint64_t frames) {
        BoundSocket client;
        uint16_t port = 0;
        {
            BoundSocket probe;
            port = probe.Port();
        }
        std::atomic<bool> done{false};
        std::thread pinger([&] {
            // Until the replay answers: it starts once a client has pinged.
            std::vector<uint8_t> datagram;
            sockaddr_in from{};
            bool answered = false;
            while (!done && !answered) {
                SendTo(client, port, Ping());
                answered = client.Receive(datagram, from, 100) > 0 && Command(datagram) == KIN_PING_REPLY;
            }
        });
        ProcessResult r = RunProcess({kSim, "--replay", dir / name, "-u", "-p", std::to_string(port), "-q", "-n",
                                      std::to_string(frames), "-t", "50"},
                                     kTimeout);
        done = true;
        pinger.join();
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_NE(r.err.find(std::to_string(frames) + " frames sent"), std::string::npos) << name << ": " << r.err;
        return r.maxRssKiB;
    };
    // AddressSanitizer keeps freed memory from reuse for a while (256 MB by
    // default): the children get a small quarantine, so that what is measured
    // is what the replay holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string previous = asan ? asan : "";
    setenv("ASAN_OPTIONS", (previous + (previous.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    const long small = replay("small.raw", 2);
    const long large = replay("large.raw", kTiny + 2);
    if (asan) setenv("ASAN_OPTIONS", previous.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    std::printf("peak RSS: %ld KiB replaying %ju bytes, %ld KiB replaying a few frames\n", large, largeBytes, small);
    // Holding the file's records would take several times its size.
    EXPECT_LT(static_cast<double>(large - small) * 1024, static_cast<double>(largeBytes) / 4)
        << "the replay's memory grew with the file";
}

}  // namespace
}  // namespace kinlume::test
