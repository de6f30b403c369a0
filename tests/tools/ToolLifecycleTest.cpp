// kinlume-stream's connection through its life, against the simulator and a
// loopback fake server: no server, a server that starts late, a server that
// restarts with other model definitions, the wrong connection type, and
// server texts that must not reach the terminal raw. Also kinlume-sim's
// replay of a recording with a long gap under --seconds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ProcessRunner.h"
#include "ToolFixtures.h"
#include "tools/common/RawRecording.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"
#include "tools/wire/Wire.h"

namespace kinlume::e2e {
namespace {

using Clock = std::chrono::steady_clock;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits until `done` holds or `seconds` passed; returns done().
template <class Done>
bool WaitFor(Done done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

uint16_t Command(const std::vector<uint8_t>& d) { return d.size() >= 4 ? static_cast<uint16_t>(d[0] | d[1] << 8) : 0xFFFF; }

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
    // It pinged again while waiting.
    std::vector<uint8_t> datagram;
    sockaddr_in from{};
    int pings = 0;
    while (silent.Receive(datagram, from, 0) > 0) pings += Command(datagram) == KIN_PING;
    EXPECT_GE(pings, 3);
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
    ASSERT_TRUE(WaitFor([&] { return server->ClientCount() > 0; }, 10));
    const uint64_t before = server->FramesSent();
    ASSERT_TRUE(WaitFor([&] { return server->FramesSent() >= before + 100; }, 10));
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

TEST(StreamConnection, TheWrongConnectionTypeIsNamed) {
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
    ProcessResult r = RunProcess({kStream, "-u", "-p", std::to_string(server.Port()), "-c", "Hello"}, kTimeout);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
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
            auto packet = wire::MakePacket(KIN_FRAME, wire::EncodeFrame(scene.Build(index), {2, 5}));
            uint8_t header[12];
            uint64_t micros = index * 100000000ull;
            for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(micros >> (8 * i));
            for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(packet.size() >> (8 * i));
            raw.write(reinterpret_cast<const char*>(header), sizeof header);
            raw.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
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
        ASSERT_TRUE(WaitFor([&] { return server.ClientCount() == 1; }, 5));
        client.Close();
        EXPECT_TRUE(WaitFor([&] { return server.ClientCount() == 0; }, 5)) << "still streaming to a closed port";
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
        ASSERT_TRUE(WaitFor([&] { return server.ClientCount() == 1; }, 5));
        std::vector<uint8_t> datagram;
        sockaddr_in from{};
        bool streamed = false;
        for (int i = 0; i < 50 && !streamed; ++i) streamed = client.Receive(datagram, from, 100) > 0 && Command(datagram) == KIN_FRAME;
        EXPECT_TRUE(streamed);
        EXPECT_TRUE(WaitFor([&] { return server.ClientCount() == 0; }, 5)) << "an idle client was kept";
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

}  // namespace
}  // namespace kinlume::e2e
