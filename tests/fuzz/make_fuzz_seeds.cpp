// Writes a few seed inputs for fuzz_frame and fuzz_models: two version bytes
// followed by a payload from the wire encoders.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/wire/Wire.h"

namespace {

using kinlume::ProtocolVersion;

bool Write(const std::string& path, ProtocolVersion version, const std::vector<uint8_t>& payload) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const uint8_t head[2] = {version.major, version.minor};
    const bool ok = std::fwrite(head, 1, 2, file) == 2 &&
                    std::fwrite(payload.data(), 1, payload.size(), file) == payload.size();
    return std::fclose(file) == 0 && ok;
}

// A small frame with one entry of every kind. The record owns no heap
// arrays: they point at the static data below.
std::vector<uint8_t> SmallFrame(ProtocolVersion version) {
    static kinlume::MarkerPosition markers[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    static int32_t ids[3] = {1, 2, 3};
    static float sizes[3] = {0.1f, 0.2f, 0.3f};
    static kinlume::sFrameOfMocapData frame;
    frame = kinlume::sFrameOfMocapData{};
    frame.iFrame = 42;
    frame.nMarkerSets = 1;
    std::snprintf(frame.MarkerSets[0].MarkerSetName, kinlume::MAX_NAMELENGTH, "Set");
    frame.MarkerSets[0].nMarkers = 2;
    frame.MarkerSets[0].Markers = markers;
    frame.nOtherMarkers = 1;
    frame.OtherMarkers = markers;
    static kinlume::sRigidBodyData body;
    body = kinlume::sRigidBodyData{};
    body.ID = 7;
    body.qw = 1;
    body.nMarkers = 3;
    body.Markers = markers;
    body.MarkerIdArray = ids;
    body.MarkerSizeArray = sizes;
    frame.nRigidBodies = 1;
    frame.RigidBodies[0] = body;
    frame.nSkeletons = 1;
    frame.Skeletons[0] = kinlume::sSkeletonSample{9, 1, &body};
    frame.nMarkers = 1;
    frame.LabeledMarkers[0] = kinlume::sLabeledMarker{5, 1, 2, 3, 0.5f};
    frame.fLatency = 3.5f;
    frame.PackedTimecode = 0x01020304u;
    return kinlume::wire::EncodeFrame(frame, version);
}

std::vector<uint8_t> Models(ProtocolVersion version) {
    using namespace kinlume::wire;
    return EncodeModelDefinitions({MarkerSetDef{"Body", {"A", "B"}}, RigidBodyDef{"Wand", 3, -1, 0, 0, 0},
                                   SkeletonDef{"Skel", 4, {RigidBodyDef{"Hip", 1, 0, 0, 1, 0}}}},
                                  version);
}

// A listener input (see fuzz_listeners.cpp): the set-up byte, then each
// datagram as a record of flag byte, 16-bit length and bytes.
bool WriteListenerSeed(const std::string& path, uint8_t setup,
                       const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& records) {
    std::vector<uint8_t> bytes{setup};
    for (const auto& [flags, datagram] : records) {
        bytes.push_back(flags);
        bytes.push_back(static_cast<uint8_t>(datagram.size() & 0xFF));
        bytes.push_back(static_cast<uint8_t>(datagram.size() >> 8));
        bytes.insert(bytes.end(), datagram.begin(), datagram.end());
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

bool ListenerSeeds(const std::string& dir) {
    using kinlume::wire::MakePacket;
    using kinlume::wire::MakeSenderInfo;
    const uint8_t app[4] = {1, 2, 3, 4};
    const uint8_t v25[4] = {2, 5, 0, 0};
    const uint8_t v30[4] = {3, 0, 0, 0};
    const auto pingReply = [&](const uint8_t* version) {
        return MakePacket(kinlume::KIN_PING_REPLY, MakeSenderInfo("Seed", app, version));
    };
    const auto frame = [](ProtocolVersion version) { return MakePacket(kinlume::KIN_FRAME, SmallFrame(version)); };
    const std::vector<uint8_t> text = MakePacket(kinlume::KIN_TEXT_REPLY, {'o', 'k', 0});
    const std::vector<uint8_t> models = MakePacket(kinlume::KIN_MODELS_REPLY, Models({2, 5}));
    constexpr uint8_t kCommandPort = 4, kTake = 8, kData = 1;
    bool ok = true;
    // Unicast: a ping reply, the stream, then a poll answered from the command port.
    ok = WriteListenerSeed(dir + "/unicast_stream_poll", 1 | (3 << 1),
                           {{kCommandPort, pingReply(v25)}, {0, frame({2, 5})}, {kCommandPort | kTake, frame({2, 5})}}) && ok;
    // Unicast: the server moves to protocol 3.0 between frames.
    ok = WriteListenerSeed(dir + "/unicast_version_change", 1,
                           {{kCommandPort, pingReply(v25)}, {0, frame({2, 5})}, {kCommandPort, pingReply(v30)},
                            {0, frame({3, 0})}}) && ok;
    // Multicast: a waiting text request, a late reply of an earlier one, its own reply.
    ok = WriteListenerSeed(dir + "/multicast_text", (1 << 1) | (1 << 3),
                           {{kCommandPort, text}, {kCommandPort | kTake, text}, {kData, frame({2, 5})}}) && ok;
    // Multicast: a model request answered, and a foreign reply.
    ok = WriteListenerSeed(dir + "/multicast_models", 2 << 1,
                           {{kCommandPort | 2, models}, {kCommandPort | kTake, models}, {kData, frame({2, 5})}}) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seeds directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    bool ok = true;
    for (ProtocolVersion version : {ProtocolVersion{1, 0}, ProtocolVersion{2, 0}, ProtocolVersion{2, 1},
                                    ProtocolVersion{3, 0}}) {
        const std::string name = std::to_string(version.major) + "_" + std::to_string(version.minor);
        ok = Write(root + "/fuzz_frame/frame_" + name, version, SmallFrame(version)) && ok;
    }
    ok = Write(root + "/fuzz_models/models_1_0", {1, 0}, Models({1, 0})) && ok;
    ok = Write(root + "/fuzz_models/models_2_5", {2, 5}, Models({2, 5})) && ok;
    ok = ListenerSeeds(root + "/fuzz_listeners") && ok;
    return ok ? 0 : 1;
}
