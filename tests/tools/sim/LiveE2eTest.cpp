// The simulator and the client test each other: every protocol version the
// simulator plays, through the native client and the object-model client.
// Built twice: by unicast on loopback, and (KINLUME_E2E_MULTICAST) by
// multicast inside a private network namespace.
#include <gtest/gtest.h>

#include <filesystem>

#include "LiveCheck.h"
#ifdef KINLUME_E2E_MULTICAST
#include "support/ProcessRunner.h"
#include "protocol/PacketHeader.h"
#include "tools/formats/RawRecording.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"
#include "tools/wire/Wire.h"
#endif
#include "tools/sim/SimOptions.h"

namespace kinlume::test {
namespace {

#ifdef KINLUME_E2E_MULTICAST
constexpr bool kUnicast = false;
#else
constexpr bool kUnicast = true;
#endif

struct LiveCase {
    Api api;
    std::string protocol;
};

void PrintTo(const LiveCase& c, std::ostream* os) {
    *os << (c.api == Api::Native ? "native" : "object-model") << " client, protocol " << c.protocol;
}

class LiveStream : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveStream, EveryFieldOfEveryFrameArrivesUnchanged) {
    const LiveCase& c = GetParam();
    // 1,500 frames at 1 kHz: every field of every frame is compared, and the
    // requests run while the stream does; a longer stream shows nothing more.
    LiveResult r = RunLive(c.api, kUnicast, c.protocol, 1.5);
    ASSERT_EQ(r.startError, "");
    // Loss at the socket on a busy machine is not what this tests: every frame
    // that arrived is compared, most must arrive, none twice or out of order.
    ASSERT_GT(r.frames, 1000u) << "the client received too little of the stream to judge it";
    EXPECT_GT(r.frames * 10, r.framesSent * 8) << r.frames << " of " << r.framesSent << " frames arrived";
    EXPECT_EQ(r.mismatches, 0u) << r.firstMismatch;
    EXPECT_LE(r.frames + r.gaps, static_cast<uint64_t>(r.lastFrame - r.firstFrame + 1)) << "a frame arrived twice or out of order";
    EXPECT_LE(r.lastFrame, r.lastSentFrame);
    EXPECT_EQ(r.description, "");
    EXPECT_EQ(r.models, "");
    EXPECT_EQ(r.textReplies, "");
    if (c.api == Api::Native) {
        EXPECT_EQ(r.polledFrame, "");
    }
}

std::vector<LiveCase> Cases() {
    std::vector<LiveCase> cases;
    for (Api api : {Api::Native, Api::Facade})
        for (const std::string& v : sim::SupportedProtocols()) cases.push_back({api, v});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, LiveStream, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LiveCase>& info) {
                             std::string v = info.param.protocol;
                             v.erase(1, 1);
                             return std::string(info.param.api == Api::Native ? "Native" : "Facade") + "_v" + v;
                         });

#ifdef KINLUME_E2E_MULTICAST
// kinlume-stream records a multicast stream, on a group and data port of
// its own choosing, through its one connection: every frame the client
// showed is in the raw recording, byte for byte as the simulator encoded
// it, after the one ping reply that connection received.
TEST(MulticastRecording, RecordsEveryFrameTheClientShows) {
    char pattern[] = "/tmp/kinlume-mc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string raw = std::string(pattern) + "/mc.raw";
    sim::SimOptions options = LiveSimOptions(false, "2.5");
    options.scene.rate = 300;
    options.multicastGroup = "239.255.42.88";
    options.dataPort = 1711;
    sim::SimServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    ProcessResult r = RunProcess({KINLUME_STREAM_BINARY, "--command-port", std::to_string(server.CommandPort()), "--frames",
                                  "300", "-g", options.multicastGroup, "--data-port", std::to_string(options.dataPort),
                                  "--record-raw", raw, "--plain"},
                                 60);
    server.Stop();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("300 frames, "), std::string::npos) << r.out;
    std::vector<tools::RawDatagram> datagrams;
    ASSERT_TRUE(tools::ReadRawRecording(raw, datagrams, error)) << error;
    std::filesystem::remove_all(pattern);
    sim::Scene scene(options.scene);
    size_t frames = 0;
    size_t pingReplies = 0;
    for (const auto& d : datagrams) {
        if (PacketCommand(d.bytes.data(), d.bytes.size()) == KIN_PING_REPLY) ++pingReplies;
        if (d.bytes.size() < 8 || PacketCommand(d.bytes.data(), d.bytes.size()) != KIN_FRAME) continue;
        int32_t number = static_cast<int32_t>(d.bytes[4] | d.bytes[5] << 8 | d.bytes[6] << 16 | static_cast<uint32_t>(d.bytes[7]) << 24);
        auto sent = wire::MakePacket(KIN_FRAME, wire::EncodeFrame(scene.Build(static_cast<uint64_t>(number - options.scene.firstFrame)),
                                                                  options.Version()));
        ASSERT_EQ(d.bytes, sent) << "frame " << number;
        ++frames;
    }
    EXPECT_GE(frames, 300u);
    EXPECT_EQ(pingReplies, 1u) << "one connection, one ping answered";
}

// A unicast client of a multicast server hears nothing on its own socket;
// kinlume-stream finds the frames on the group and names the option.
TEST(MulticastRecording, AUnicastClientOfAMulticastServerIsToldToDropUnicast) {
    sim::SimOptions options = LiveSimOptions(false, "2.5");
    options.scene.rate = 100;
    sim::SimServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    ProcessResult r = RunProcess({KINLUME_STREAM_BINARY, "-u", "-p", std::to_string(server.CommandPort()), "-t", "3.5", "--plain"}, 60);
    server.Stop();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("but no frames arrive"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("the server streams by multicast (to ") + DEFAULT_MULTICAST_GROUP + ":" +
                         std::to_string(DEFAULT_DATA_PORT) + ")"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("drop --unicast"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace kinlume::test
