// The simulator's scene: plausible motion, a timecode that follows the rate,
// and the largest scene that still fits one datagram.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "tools/sim/Scene.h"
#include "tools/sim/SimOptions.h"
#include "tools/wire/FrameEncoder.h"

namespace kinlume::test {

using namespace sim;

namespace {

double Distance(const float* a, const float* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(Scene, BodiesMoveSmoothlyWithUnitQuaternionsAndCarryTheirMarkers) {
    SceneConfig config;
    config.rigidBodies = 5;
    config.markersPerBody = 6;
    config.rate = 100;
    Scene scene(config);
    std::vector<sRigidBodyData> previous(5);
    std::vector<std::vector<double>> markerDistances(5);
    for (uint64_t index = 0; index < 300; ++index) {
        const sFrameOfMocapData& f = scene.Build(index);
        ASSERT_EQ(f.iFrame, config.firstFrame + static_cast<int32_t>(index));
        for (int i = 0; i < 5; ++i) {
            const sRigidBodyData& b = f.RigidBodies[i];
            double norm = std::sqrt(b.qx * b.qx + b.qy * b.qy + b.qz * b.qz + b.qw * b.qw);
            EXPECT_NEAR(norm, 1.0, 1e-6);
            if (index > 0) {
                // At 100 Hz no body jumps more than a few centimetres between frames.
                float p[3] = {b.x, b.y, b.z};
                float q[3] = {previous[i].x, previous[i].y, previous[i].z};
                EXPECT_LT(Distance(p, q), 0.03) << "body " << i << " at frame " << index;
            }
            previous[i] = b;
            // Markers are rigidly attached: their distance to the body never changes.
            float center[3] = {b.x, b.y, b.z};
            for (int j = 0; j < 6; ++j) {
                double d = Distance(b.Markers[j], center);
                if (index == 0) markerDistances[i].push_back(d);
                else EXPECT_NEAR(d, markerDistances[i][j], 1e-5);
            }
        }
    }
}

TEST(Scene, SkeletonSegmentsAreLinked) {
    SceneConfig config;
    config.skeletons = 2;
    config.skeletonBodies = 6;
    Scene scene(config);
    for (uint64_t index : {0u, 77u, 500u}) {
        const sFrameOfMocapData& f = scene.Build(index);
        for (int s = 0; s < 2; ++s) {
            const sSkeletonSample& sample = f.Skeletons[s];
            ASSERT_EQ(sample.nRigidBodies, 6);
            for (int j = 1; j < 6; ++j) {
                float a[3] = {sample.RigidBodies[j - 1].x, sample.RigidBodies[j - 1].y, sample.RigidBodies[j - 1].z};
                float b[3] = {sample.RigidBodies[j].x, sample.RigidBodies[j].y, sample.RigidBodies[j].z};
                EXPECT_NEAR(Distance(a, b), 0.25, 1e-5) << "segment " << j;
            }
        }
    }
}

// By default every rigid body has its own marker set (RigidBody4 too, at
// --rigid-bodies 4) and no other; a number given adds sets of their own.
TEST(Scene, EveryRigidBodyHasItsMarkerSet) {
    const struct {
        int bodies, sets, wantSets;
    } cases[] = {{4, kSetPerRigidBody, 4}, {0, kSetPerRigidBody, 0}, {250, kSetPerRigidBody, MAX_MARKERSETS}, {4, 6, 6}, {4, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bodies) + " bodies, sets " + std::to_string(c.sets));
        SceneConfig config;
        config.rigidBodies = c.bodies;
        config.markersPerBody = 3;
        config.markerSets = c.sets;
        config.skeletons = 0;
        config.labeledMarkers = 0;
        Scene scene(config);
        const sFrameOfMocapData& f = scene.Build(10);
        ASSERT_EQ(f.nMarkerSets, c.wantSets);
        EXPECT_EQ(scene.Config().markerSets, c.wantSets);
        int defined = 0;
        for (const auto& model : scene.Models()) {
            if (auto* set = std::get_if<wire::MarkerSetDef>(&model)) {
                EXPECT_EQ(set->name, f.MarkerSets[defined++].MarkerSetName);
            }
        }
        EXPECT_EQ(defined, c.wantSets);
        for (int k = 0; k < f.nMarkerSets; ++k) {
            const sMarkerSetData& set = f.MarkerSets[k];
            if (k >= c.bodies) {
                EXPECT_EQ(std::string(set.MarkerSetName), "Wand" + std::to_string(k + 1));
                continue;
            }
            // A body's set is its name and its markers where they are.
            EXPECT_EQ(std::string(set.MarkerSetName), "RigidBody" + std::to_string(k + 1));
            ASSERT_EQ(set.nMarkers, 3);
            for (int j = 0; j < 3; ++j) EXPECT_EQ(Distance(set.Markers[j], f.RigidBodies[k].Markers[j]), 0.0) << k << " " << j;
        }
    }
}

TEST(Scene, TimecodeAdvancesWithTheRate) {
    struct Case {
        uint64_t index;
        int rate;
        uint32_t packed;
        uint32_t subframe;
    };
    const Case cases[] = {
        {0, 120, 0x00000000, 0},
        {119, 120, 0x0000001D, 3},          // 120 Hz: 30 timecode frames per second, 4 subframes each
        {120, 120, 0x00000100, 0},          // one second
        {120 * 3661 + 5, 120, 0x01010101, 1},  // 1 h 1 min 1 s, frame 1, subframe 1
        {59, 60, 0x0000001D, 1},
        {1000, 1000, 0x00000100, 0},        // 1000 Hz: 25 timecode frames per second, 40 subframes each
        {1237, 1000, 0x00000105, 37},       // 1.2 s plus 37 frames
        {7, 7, 0x00000100, 0},              // a rate of 30 or below is the timecode's own
        {29, 30, 0x0000001D, 0},
        {24ull * 3600 * 30, 30, 0x00000000, 0},  // hours wrap after a day
    };
    for (const auto& c : cases) {
        uint32_t packed = 0;
        uint32_t subframe = 0;
        Scene::Timecode(c.index, c.rate, packed, subframe);
        EXPECT_EQ(packed, c.packed) << "index " << c.index << " at " << c.rate << " Hz";
        EXPECT_EQ(subframe, c.subframe) << "index " << c.index << " at " << c.rate << " Hz";
    }
}

TEST(Scene, FullSceneFillsOneDatagramForEveryVersion) {
    for (const std::string& v : SupportedProtocols()) {
        ProtocolVersion version{static_cast<uint8_t>(v[0] - '0'), static_cast<uint8_t>(v[2] - '0')};
        SceneConfig full = FullScene(SceneConfig{}, version);
        int size = FramePayloadSize(full, version);
        EXPECT_LE(size, MAX_FRAME_PAYLOAD) << v;
        EXPECT_GT(size, MAX_FRAME_PAYLOAD - 12) << v << ": room for another marker is left";
        EXPECT_EQ(full.markersPerBody, 10);
        EXPECT_GT(full.rigidBodies, 200) << v;
        EXPECT_EQ(ValidateScene(full, version), "") << v;
        SceneConfig bigger = full;
        bigger.otherMarkers += 1;
        EXPECT_NE(ValidateScene(bigger, version), "") << v;
    }
}

}  // namespace
}  // namespace kinlume::test
