// kinlume-view against the simulator, in-process: the first WebSocket
// message, frame messages that decode to what the simulator sent, a page
// that never reads, twenty pages at once, and a server whose scene changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>

#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <utility>

#include <boost/asio/ip/udp.hpp>

#include "ViewTestClient.h"
#include "support/Wait.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"
#include "tools/view/FrameMessage.h"
#include "tools/view/HttpServer.h"
#include "tools/view/ViewApp.h"
#include "tools/view/WebSocketSession.h"

namespace kinlume::test {

using namespace view;

namespace {

using namespace std::chrono_literals;

// The viewer's waits: a whole simulated start on a busy machine.
constexpr auto kViewWait = 15s;

// RunView on its own thread, stopped at the end of the test.
class Viewer {
public:
    explicit Viewer(ViewOptions options) : m_Options(std::move(options)) {
        m_Options.listenAddress = "127.0.0.1";
        m_Options.listenPort = 0;
        m_Null = std::fopen("/dev/null", "w");
        std::promise<HttpServer*> serving;
        auto ready = serving.get_future();
        m_Thread = std::thread([this, &serving] {
            m_Result = RunView(m_Options, m_Stop, m_Null, m_Null, [&](HttpServer& s) { serving.set_value(&s); });
        });
        if (ready.wait_for(20s) == std::future_status::ready) m_Server = ready.get();
    }
    ~Viewer() {
        m_Stop = true;
        m_Thread.join();
        std::fclose(m_Null);
    }
    HttpServer* Server() const { return m_Server; }
    uint16_t Port() const { return m_Server->Port(); }
    bool WaitForModels() {
        return WaitFor([&] { return !m_Server->Hub().Models().empty(); }, kViewWait);
    }

private:
    ViewOptions m_Options;
    std::FILE* m_Null = nullptr;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    HttpServer* m_Server = nullptr;
    int m_Result = -1;
};

ViewOptions Simulated(sim::SceneConfig scene) {
    ViewOptions o;
    o.connection.simulate = true;
    o.connection.simOptions.scene = scene;
    return o;
}

// Options as the command line gives them, the page on any free port unless --listen is given.
ViewOptions Parsed(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--listen") == args.end()) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    args.insert(args.begin(), "kinlume-view");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ViewOptions o;
    tools::ParseOutcome outcome = ParseViewOptions(static_cast<int>(argv.size()), argv.data(), o);
    EXPECT_TRUE(outcome.proceed) << outcome.err;
    return o;
}

// A whole run with its output.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
RunResult RunToEnd(const ViewOptions& options, bool interrupted = false) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::atomic<bool> stop{interrupted};
    RunResult run;
    run.exitCode = RunView(options, stop, out, err);
    for (auto [file, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
        std::rewind(file);
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
        std::fclose(file);
    }
    return run;
}

sim::SceneConfig SmallScene() {
    sim::SceneConfig c;
    c.rigidBodies = 3;
    c.skeletons = 2;
    c.skeletonBodies = 4;
    c.labeledMarkers = 7;
    c.otherMarkers = 5;
    c.rate = 240;
    return c;
}

void ExpectBody(const DecodedBody& d, const sRigidBodyData& s, const std::string& where) {
    EXPECT_EQ(d.id, s.ID) << where;
    EXPECT_EQ(d.x, s.x) << where;
    EXPECT_EQ(d.y, s.y) << where;
    EXPECT_EQ(d.z, s.z) << where;
    EXPECT_EQ(d.qx, s.qx) << where;
    EXPECT_EQ(d.qy, s.qy) << where;
    EXPECT_EQ(d.qz, s.qz) << where;
    EXPECT_EQ(d.qw, s.qw) << where;
    EXPECT_EQ(d.meanError, s.MeanError) << where;
}

// A page's first message, a text; null when none came.
nlohmann::json Hello(PageClient& page) {
    std::string message;
    bool binary = true;
    if (!page.Connected() || !page.Read(message, binary) || binary) return nullptr;
    return nlohmann::json::parse(message, nullptr, false);
}

TEST(ViewLiveTest, FirstMessageHoldsTheDescriptionAndModels) {
    Viewer viewer(Simulated(SmallScene()));
    ASSERT_NE(viewer.Server(), nullptr);
    ASSERT_TRUE(viewer.WaitForModels());
    PageClient page(viewer.Port());
    const nlohmann::json hello = Hello(page);
    ASSERT_TRUE(hello.is_object());
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["description"]["name"], "kinlume-sim");
    EXPECT_EQ(hello["description"]["protocol"], "2.5.0.0");
    EXPECT_EQ(hello["description"]["address"], "127.0.0.1");
    EXPECT_EQ(hello["displayRate"], 60);
    // The server's axes, which the display's are too.
    EXPECT_EQ(hello["axes"], nlohmann::json({{"name", "y_up_right_handed"}, {"to_display", {1, 0, 0, 0, 1, 0, 0, 0, 1}}}));
    int bodies = 0, skeletons = 0, sets = 0;
    for (const auto& m : hello["models"]) {
        if (m["kind"] == "rigidbody") {
            ++bodies;
            EXPECT_EQ(m["name"], "RigidBody" + std::to_string(m["id"].get<int>()));
        }
        if (m["kind"] == "skeleton") {
            ++skeletons;
            ASSERT_EQ(m["segments"].size(), 4u);
            EXPECT_EQ(m["segments"][1]["parent"], m["segments"][0]["id"]);
        }
        if (m["kind"] == "markerset") ++sets;
    }
    EXPECT_EQ(bodies, 3);
    EXPECT_EQ(skeletons, 2);
    EXPECT_EQ(sets, 3);
    // Then frames.
    ASSERT_TRUE(page.NextFrame());
}

TEST(ViewLiveTest, FrameMessagesDecodeToWhatTheSimulatorSent) {
    const sim::SceneConfig config = SmallScene();
    Viewer viewer(Simulated(config));
    ASSERT_NE(viewer.Server(), nullptr);
    PageClient page(viewer.Port());
    ASSERT_TRUE(page.Connected());
    sim::Scene scene(config);
    uint32_t lastSequence = 0;
    int32_t lastFrame = 0;
    for (int n = 0; n < 40; ++n) {
        auto message = page.NextFrame();
        ASSERT_TRUE(message) << "frame message " << n;
        auto d = DecodeFrame(*message);
        ASSERT_TRUE(d) << "frame message " << n << " does not decode";
        EXPECT_GT(d->sequence, lastSequence);
        EXPECT_GT(d->frame, lastFrame) << "an older frame after a newer one";
        EXPECT_GE(d->receivedTotal, 1);
        lastSequence = d->sequence;
        lastFrame = d->frame;
        const sFrameOfMocapData& s = scene.Build(static_cast<uint64_t>(d->frame - config.firstFrame));
        const std::string where = "frame " + std::to_string(d->frame);
        EXPECT_EQ(d->latency, s.fLatency) << where;
        ASSERT_EQ(d->bodies.size(), static_cast<size_t>(s.nRigidBodies)) << where;
        for (int i = 0; i < s.nRigidBodies; ++i) ExpectBody(d->bodies[i], s.RigidBodies[i], where);
        ASSERT_EQ(d->skeletons.size(), static_cast<size_t>(s.nSkeletons)) << where;
        for (int k = 0; k < s.nSkeletons; ++k) {
            EXPECT_EQ(d->skeletons[k].id, s.Skeletons[k].ID);
            ASSERT_EQ(d->skeletons[k].segments.size(), static_cast<size_t>(s.Skeletons[k].nRigidBodies));
            for (int j = 0; j < s.Skeletons[k].nRigidBodies; ++j)
                ExpectBody(d->skeletons[k].segments[j], s.Skeletons[k].RigidBodies[j], where);
        }
        ASSERT_EQ(d->labeled.size(), static_cast<size_t>(s.nMarkers)) << where;
        for (int i = 0; i < s.nMarkers; ++i) {
            const auto& m = s.LabeledMarkers[i];
            EXPECT_EQ(d->labeled[i].first, m.ID);
            EXPECT_EQ(d->labeled[i].second, (std::vector<float>{m.x, m.y, m.z, m.size})) << where;
        }
        ASSERT_EQ(d->other.size(), static_cast<size_t>(s.nOtherMarkers)) << where;
        for (int i = 0; i < s.nOtherMarkers; ++i)
            EXPECT_EQ(d->other[i], (std::vector<float>{s.OtherMarkers[i][0], s.OtherMarkers[i][1], s.OtherMarkers[i][2]}));
    }
}

// --axes z_up_right_handed: the frames come in Z-up axes (a Y-up server's
// (x, y, z) as (z, x, y)), and the first message says so, with the matrix
// that turns them back into the display's Y-up axes.
TEST(ViewLiveTest, FramesComeInTheAxesAskedForWithTheTurnToTheDisplay) {
    const sim::SceneConfig config = SmallScene();
    ViewOptions options = Simulated(config);
    options.axes.axes = Axes::ZUpRightHanded;
    Viewer viewer(options);
    ASSERT_NE(viewer.Server(), nullptr);
    ASSERT_TRUE(viewer.WaitForModels());
    PageClient page(viewer.Port());
    const nlohmann::json hello = Hello(page);
    ASSERT_TRUE(hello.is_object());
    EXPECT_EQ(hello["axes"]["name"], "z_up_right_handed");
    const std::vector<float> m = hello["axes"]["to_display"].get<std::vector<float>>();
    ASSERT_EQ(m.size(), 9u);
    sim::Scene scene(config);
    auto frame = page.NextFrame();
    ASSERT_TRUE(frame);
    auto d = DecodeFrame(*frame);
    ASSERT_TRUE(d);
    const sFrameOfMocapData& s = scene.Build(static_cast<uint64_t>(d->frame - config.firstFrame));
    ASSERT_EQ(d->bodies.size(), static_cast<size_t>(s.nRigidBodies));
    for (int i = 0; i < s.nRigidBodies; ++i) {
        const DecodedBody& b = d->bodies[i];
        const sRigidBodyData& want = s.RigidBodies[i];
        EXPECT_EQ((std::vector<float>{b.x, b.y, b.z}), (std::vector<float>{want.z, want.x, want.y}));
        EXPECT_EQ((std::vector<float>{b.qx, b.qy, b.qz, b.qw}), (std::vector<float>{want.qz, want.qx, want.qy, want.qw}));
        // The page's turn puts the server's Y-up position back.
        const float shown[3] = {m[0] * b.x + m[1] * b.y + m[2] * b.z, m[3] * b.x + m[4] * b.y + m[5] * b.z,
                                m[6] * b.x + m[7] * b.y + m[8] * b.z};
        EXPECT_EQ((std::vector<float>{shown[0], shown[1], shown[2]}), (std::vector<float>{want.x, want.y, want.z}));
    }
    // A segment's offset (0, 0.25, 0) from its parent is (0, 0, 0.25): up.
    for (const auto& model : hello["models"])
        if (model["kind"] == "skeleton") {
            EXPECT_EQ(model["segments"][1]["offset"], nlohmann::json({0, 0, 0.25}));
        }
}

TEST(ViewLiveTest, APageThatNeverReadsBlocksNobodyAndHoldsAtMostTwoFrames) {
    // Large frames at a high rate fill a small socket buffer within a few messages.
    sim::SceneConfig config = SmallScene();
    config.rigidBodies = 200;
    config.otherMarkers = 2000;
    config.rate = 500;
    ASSERT_EQ(sim::ValidateScene(config, {2, 5}), "");
    ViewOptions o = Simulated(config);
    Viewer viewer(o);
    ASSERT_NE(viewer.Server(), nullptr);
    PageClient stalled(viewer.Port(), 4096);
    ASSERT_TRUE(stalled.Connected());
    PageClient reader(viewer.Port());
    ASSERT_TRUE(reader.Connected());
    const uint64_t frameBytes = FRAME_HEADER_SIZE + 200 * 36 + 2 * 8 + 2 * 4 * 36 + 7 * 20 + 2000 * 12;
    FrameHub& hub = viewer.Server()->Hub();
    auto worstHeld = [&] {
        uint64_t worst = 0;
        for (const auto& s : hub.Stats()) worst = std::max(worst, s.heldBytes);
        return worst;
    };
    for (int n = 0; n < 150; ++n) {
        ASSERT_TRUE(reader.NextFrame()) << "the reading page got stuck after " << n << " frames";
        // Texts (hello, models, stream state) are small; two frames is the bound.
        EXPECT_LE(worstHeld(), 2 * frameBytes + 64 * 1024) << "after " << n << " frames";
    }
    // The stalled page was offered frames that it could not take: they were dropped, not queued.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& s : hub.Stats())
            if (s.framesDropped > 20) return true;
        return false;
    }, kViewWait));
    EXPECT_LE(worstHeld(), 2 * frameBytes + 64 * 1024);
    EXPECT_EQ(hub.SessionCount(), 2u);
}

// The bytes the kernel holds for the connection from localPort to remotePort
// (loopback, IPv4): its send queue, from /proc/net/tcp; nullopt when not found.
std::optional<uint64_t> SendQueue(uint16_t localPort, uint16_t remotePort) {
    std::FILE* file = std::fopen("/proc/net/tcp", "r");
    if (!file) return std::nullopt;
    char line[512];
    std::optional<uint64_t> found;
    while (std::fgets(line, sizeof line, file)) {
        unsigned local = 0, remote = 0, state = 0;
        unsigned long tx = 0, rx = 0;
        if (std::sscanf(line, " %*d: %*8x:%x %*8x:%x %x %lx:%lx", &local, &remote, &state, &tx, &rx) == 5 &&
            local == localPort && remote == remotePort)
            found = tx;
    }
    std::fclose(file);
    return found;
}

TEST(ViewLiveTest, APageThatStopsReadingHoldsLittleInTheKernel) {
    sim::SceneConfig config = SmallScene();
    config.rigidBodies = 200;
    config.otherMarkers = 2000;
    config.rate = 500;
    Viewer viewer(Simulated(config));
    ASSERT_NE(viewer.Server(), nullptr);
    PageClient page(viewer.Port());
    ASSERT_TRUE(page.Connected());
    // Reading at full speed first lets the kernel grow the connection's buffers, as a page that then hangs.
    for (int n = 0; n < 120; ++n) ASSERT_TRUE(page.NextFrame());
    FrameHub& hub = viewer.Server()->Hub();
    // Now it stops reading: once frames are dropped for it, every buffer on the way is full.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& s : hub.Stats())
            if (s.framesDropped > 60) return true;
        return false;
    }, kViewWait));
    auto queued = SendQueue(viewer.Port(), page.LocalPort());
    if (!queued) GTEST_SKIP() << "no /proc/net/tcp entry for the page's connection";
    // The kernel doubles the size asked for; beyond that only a frame in flight.
    EXPECT_LE(*queued, 2u * WebSocketSession::SEND_BUFFER_BYTES + 64 * 1024) << "bytes queued for a page that does not read";
}

TEST(ViewLiveTest, TwentyPagesAtOnce) {
    Viewer viewer(Simulated(SmallScene()));
    ASSERT_NE(viewer.Server(), nullptr);
    ASSERT_TRUE(viewer.WaitForModels());
    std::vector<std::unique_ptr<PageClient>> pages;
    for (int i = 0; i < 20; ++i) {
        pages.push_back(std::make_unique<PageClient>(viewer.Port()));
        ASSERT_TRUE(pages.back()->Connected()) << "page " << i;
    }
    ASSERT_TRUE(WaitFor([&] { return viewer.Server()->Hub().SessionCount() == 20; }, kViewWait));
    std::vector<std::thread> readers;
    std::atomic<int> complete{0};
    for (auto& page : pages)
        readers.emplace_back([&page, &complete] {
            auto hello = page->NextText();
            if (!hello || nlohmann::json::parse(*hello)["type"] != "hello") return;
            int32_t last = 0;
            for (int n = 0; n < 30; ++n) {
                auto frame = page->NextFrame();
                if (!frame) return;
                auto d = DecodeFrame(*frame);
                if (!d || d->frame <= last || d->bodies.size() != 3) return;
                last = d->frame;
            }
            ++complete;
        });
    for (auto& t : readers) t.join();
    EXPECT_EQ(complete.load(), 20);
}

// A unicast simulator on loopback with the small scene and `bodies` rigid bodies.
sim::SimOptions UnicastServer(int bodies, int port) {
    sim::SimOptions o;
    o.local = "127.0.0.1";
    o.commandPort = port;
    o.unicast = true;
    o.quiet = true;
    o.scene = SmallScene();
    o.scene.rigidBodies = bodies;
    return o;
}

TEST(ViewLiveTest, NewModelDefinitionsReachThePageAfterTheServerChangesItsScene) {
    auto simOptions = UnicastServer;
    auto first = std::make_unique<sim::SimServer>(simOptions(2, 0));
    std::string error;
    ASSERT_TRUE(first->Start(error)) << error;
    const int port = first->CommandPort();

    Viewer viewer(Parsed({"--unicast", "--command-port", std::to_string(port)}));
    ASSERT_NE(viewer.Server(), nullptr);
    PageClient page(viewer.Port());
    ASSERT_TRUE(page.Connected());
    auto countBodies = [](const nlohmann::json& models) {
        int n = 0;
        for (const auto& m : models) n += m["kind"] == "rigidbody";
        return n;
    };
    // Models and stream state arrive as the viewer learns them.
    auto waitFor = [&](auto predicate) {
        for (int n = 0; n < 2000; ++n) {
            auto text = page.NextText(10000);
            if (!text) return false;
            auto m = nlohmann::json::parse(*text);
            if (predicate(m)) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&](const nlohmann::json& m) {
        return (m["type"] == "hello" || m["type"] == "models") && countBodies(m["models"]) == 2;
    }));
    first->Stop();
    first.reset();
    ASSERT_TRUE(waitFor([](const nlohmann::json& m) { return m["type"] == "stream" && m["state"] == "stopped"; }));

    sim::SimServer second(simOptions(5, port));
    ASSERT_TRUE(second.Start(error)) << error;
    ASSERT_TRUE(waitFor([&](const nlohmann::json& m) { return m["type"] == "models" && countBodies(m["models"]) == 5; }));
    ASSERT_TRUE(page.NextFrame());
    auto d = DecodeFrame(*page.NextFrame());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bodies.size(), 5u);
    second.Stop();
}

// A server that is not there yet: the viewer waits (longer than the connect
// timeout, which it applies only when given), pings from the one socket it
// opened, and shows the stream once the server starts on that port.
TEST(ViewLiveTest, WaitsForALateServerOnOneConnection) {
    boost::asio::io_context io;
    auto fake = std::make_unique<boost::asio::ip::udp::socket>(
        io, boost::asio::ip::udp::endpoint{boost::asio::ip::address_v4::loopback(), 0});
    const int port = fake->local_endpoint().port();
    timeval wait{10, 0};
    setsockopt(fake->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    ViewOptions options = Parsed({"--unicast", "--command-port", std::to_string(port)});
    options.connection.connectTimeout = 0.5;   // not given on the command line: not a reason to stop
    Viewer viewer(options);
    ASSERT_NE(viewer.Server(), nullptr);
    PageClient page(viewer.Port());
    ASSERT_TRUE(page.Connected());

    // The start's ping and the library's pings again: every one from the same port.
    std::set<uint16_t> from;
    for (int pings = 0; pings < 3; ++pings) {
        char datagram[2048];
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        ASSERT_GT(recvfrom(fake->native_handle(), datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender), &size), 0)
            << "no ping " << pings;
        from.insert(ntohs(sender.sin_port));
    }
    EXPECT_EQ(from.size(), 1u) << "a new connection (a new port) while the server was silent";

    bool told = false;
    for (int n = 0; n < 50 && !told; ++n) {
        auto text = page.NextText(10000);
        ASSERT_TRUE(text) << "the page was not told that the viewer waits";
        auto m = nlohmann::json::parse(*text);
        told = m["type"] == "stream" && m["state"] == "waiting" &&
               m["text"].get<std::string>().find("waiting for the server") != std::string::npos;
    }
    EXPECT_TRUE(told);

    fake.reset();
    sim::SimServer late(UnicastServer(3, port));
    std::string error;
    ASSERT_TRUE(late.Start(error)) << error;
    auto frame = page.NextFrame(15000);
    ASSERT_TRUE(frame) << "no frames once the server started";
    auto d = DecodeFrame(*frame);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bodies.size(), 3u);
    late.Stop();
}

TEST(ViewLiveTest, ExitCodesAndMessagesOfARun) {
    // A server that never answers: a bound socket nobody reads.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket silent(io, {boost::asio::ip::address_v4::loopback(), 0});
    const std::string port = std::to_string(silent.local_endpoint().port());

    RunResult run = RunToEnd(Parsed({"--unicast", "-p", port, "--connect-timeout", "0.5"}));
    EXPECT_EQ(run.exitCode, tools::EXIT_NO_CONNECTION) << run.err;
    EXPECT_NE(run.err.find("no reply from 127.0.0.1:" + port + " in 0.5 s; giving up"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("connecting to 127.0.0.1:" + port + " by unicast"), std::string::npos) << run.out;

    run = RunToEnd(Parsed({"--unicast", "-p", port, "--seconds", "0.3"}));
    EXPECT_EQ(run.exitCode, tools::EXIT_NO_CONNECTION) << "--seconds ended without a stream: " << run.err;
    EXPECT_NE(run.err.find("in 0.3 s; giving up"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("no frames came from 127.0.0.1:" + port + " in 0."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("no page was opened"), std::string::npos) << run.out;

    run = RunToEnd(Parsed({"--simulate", "--rigid-bodies", "2"}), true);
    EXPECT_EQ(run.exitCode, tools::EXIT_INTERRUPTED) << run.err;

    // Frames flow throughout, so --seconds ends with a stream.
    run = RunToEnd(Parsed({"--simulate", "--rigid-bodies", "2", "--seconds", "3"}));
    EXPECT_EQ(run.exitCode, tools::EXIT_OK) << run.err;
    EXPECT_NE(run.out.find("open http://127.0.0.1:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 rigid bodies"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("warning: serving on"), std::string::npos) << "loopback needs no warning: " << run.err;
    EXPECT_NE(run.out.find(" frames received from 127.0.0.1:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" in 3."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("?token="), std::string::npos) << "no token on loopback: " << run.out;

    // A token file: the page's address carries it, and a page without it is refused.
    const std::string tokenFile = ::testing::TempDir() + "kinlume_view_token_" + std::to_string(::getpid());
    std::FILE* file = std::fopen(tokenFile.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("view-token-0123456789\n", file);
    std::fclose(file);
    run = RunToEnd(Parsed({"--simulate", "--rigid-bodies", "2", "--seconds", "0.3", "--token-file", tokenFile}));
    EXPECT_NE(run.out.find("/?token=view-token-0123456789 in a browser"), std::string::npos) << run.out;
    ViewOptions tokened = Parsed({"--simulate", "--rigid-bodies", "2", "--token-file", tokenFile});
    {
        Viewer viewer(tokened);
        ASSERT_NE(viewer.Server(), nullptr);
        EXPECT_EQ(Get(viewer.Port(), "/").status, 403);
        EXPECT_EQ(Get(viewer.Port(), "/?token=view-token-0123456789").status, 200);
    }
    std::remove(tokenFile.c_str());
    std::string missing = tokenFile + ".missing";
    run = RunToEnd(Parsed({"--simulate", "--seconds", "0.3", "--token-file", missing}));
    EXPECT_EQ(run.exitCode, tools::EXIT_USAGE);
    EXPECT_NE(run.err.find("cannot read the token file"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kinlume::test
