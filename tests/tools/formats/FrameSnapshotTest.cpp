// The frame copy that every recorder and output shares, taken from the
// object model's frame: every entry within the counts, skeleton segments
// after the rigid bodies in frame order, counts beyond the arrays clamped,
// and the frame's own timecode and time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tools/formats/FrameJson.h"
#include "tools/formats/FrameSnapshot.h"

namespace kinlume::tools {
namespace {

using KinlumeML::FrameOfMocapData;

KinlumeML::Marker MarkerAt(int32_t id, float x, float y, float z, float size) {
    KinlumeML::Marker m;
    m.ID = id;
    m.x = x;
    m.y = y;
    m.z = z;
    m.size = size;
    return m;
}

// Three rigid bodies with markers, two skeletons of four segments, two
// marker sets, labeled and other markers; every value tells its place.
std::unique_ptr<FrameOfMocapData> StudioFrame() {
    auto f = std::make_unique<FrameOfMocapData>();
    f->iFrame = 42;
    f->fLatency = 4.5f;
    f->Timecode = 0x0a0b0c0d;
    f->Subframe = 3;
    f->ArrivalUtcNs = 1700000000123456789;
    f->ArrivalMonotonicNs = 987654321;
    f->nRigidBodies = 3;
    for (int i = 0; i < 3; ++i) {
        auto& b = f->RigidBodies[i];
        b.ID = 10 + i;
        b.x = static_cast<float>(i);
        b.qw = 1;
        b.MeanError = 0.25f * i;
        b.nMarkers = i + 1;
        for (int j = 0; j < b.nMarkers; ++j) b.Markers[j] = MarkerAt(100 * i + j, 1.0f * j, 2.0f * j, 3.0f * i, 0.01f);
    }
    f->nSkeletons = 2;
    for (int s = 0; s < 2; ++s) {
        auto& skeleton = f->Skeletons[s];
        skeleton.ID = s + 1;
        skeleton.nRigidBodies = 4;
        for (int j = 0; j < 4; ++j) {
            skeleton.RigidBodies[j].ID = (s + 1) << 16 | (j + 1);
            skeleton.RigidBodies[j].x = 10.0f * s + j;
        }
    }
    f->nMarkerSets = 2;
    f->MarkerSets[0].MarkerSetName = "Wand" + std::string(200, ' ');
    f->MarkerSets[0].nMarkers = 2;
    f->MarkerSets[0].Markers[1].z = 7.5f;
    f->MarkerSets[1].MarkerSetName = "all";
    f->MarkerSets[1].nMarkers = 0;
    f->nMarkers = 5;
    for (int i = 0; i < 5; ++i) f->LabeledMarkers[i] = MarkerAt(65536 + i, 0.1f * i, 0, 0, 0.02f);
    f->nOtherMarkers = 2;
    f->OtherMarkers[1].y = -1.5f;
    return f;
}

TEST(FrameSnapshot, HoldsEveryEntryOfTheFrame) {
    const auto f = StudioFrame();
    const FrameSnapshot s = TakeSnapshot(*f, 1.25);
    EXPECT_EQ(s.frame, 42);
    EXPECT_EQ(s.time, 1.25);
    EXPECT_EQ(s.latency, 4.5f);
    EXPECT_EQ(s.arrivalUtcNs, f->ArrivalUtcNs);
    EXPECT_EQ(s.arrivalMonotonicNs, f->ArrivalMonotonicNs);
    EXPECT_EQ(TimecodeText(s), "10:11:12:13.3");
    ASSERT_EQ(s.bodies.size(), 3u + 2u * 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.bodies[i].skeleton, 0);
        EXPECT_EQ(s.bodies[i].id, 10 + i);
        EXPECT_EQ(s.bodies[i].meanError, 0.25f * i);
        ASSERT_EQ(s.bodies[i].markers.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(s.bodies[i].markers.back().id, 100 * i + i);
        EXPECT_EQ(s.bodies[i].markers.back().z, 3.0f * i);
    }
    const SnapshotBody& segment = s.bodies[3 + 4 + 2];  // the second skeleton's third segment
    EXPECT_EQ(segment.skeleton, 2);
    EXPECT_EQ(segment.id, 2 << 16 | 3);
    EXPECT_EQ(segment.x, 12.0f);
    ASSERT_EQ(s.skeletons.size(), 2u);
    EXPECT_EQ(s.skeletons[1].id, 2);
    EXPECT_EQ(s.skeletons[1].segments, 4u);
    ASSERT_EQ(s.sets.size(), 2u);
    EXPECT_EQ(s.sets[0].name, "Wand");  // the padding goes
    ASSERT_EQ(s.sets[0].markers.size(), 2u);
    EXPECT_EQ(s.sets[0].markers[1].z, 7.5f);
    EXPECT_TRUE(s.sets[1].markers.empty());
    ASSERT_EQ(s.labeled.size(), 5u);
    EXPECT_EQ(s.labeled.back().id, 65540);
    ASSERT_EQ(s.others.size(), 2u);
    EXPECT_EQ(s.others[1].y, -1.5f);
}

// A frame's messages carry its arrival; a frame whose arrival the library
// does not know, the time it was taken.
TEST(FrameSnapshot, TheMessageTimeIsTheArrivalOrWhenTheFrameWasTaken) {
    auto utcNow = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    auto f = StudioFrame();
    f->ArrivalSource = 1;
    FrameContext arrived = ContextOf(TakeSnapshot(*f, 0), Axes::ZUpLeftHanded);
    EXPECT_EQ(arrived.axes, Axes::ZUpLeftHanded);
    EXPECT_EQ(arrived.timeNs, f->ArrivalUtcNs);
    EXPECT_EQ(arrived.arrivalUtcNs, f->ArrivalUtcNs);
    EXPECT_EQ(arrived.arrivalMonotonicNs, f->ArrivalMonotonicNs);
    EXPECT_EQ(arrived.timecode, "10:11:12:13.3");

    f->ArrivalSource = 0;
    f->ArrivalUtcNs = f->ArrivalMonotonicNs = 0;
    const int64_t before = utcNow();
    const FrameSnapshot s = TakeSnapshot(*f, 0);
    const int64_t after = utcNow();
    EXPECT_FALSE(s.arrivalKnown);
    const FrameContext taken = ContextOf(s, Axes::YUpRightHanded);
    EXPECT_GE(taken.timeNs, before);
    EXPECT_LE(taken.timeNs, after);
    EXPECT_FALSE(taken.arrivalUtcNs.has_value());
    EXPECT_FALSE(taken.arrivalMonotonicNs.has_value());
}

TEST(FrameSnapshot, CountsBeyondTheArraysAreClamped) {
    auto f = std::make_unique<FrameOfMocapData>();
    f->nRigidBodies = KinlumeML::Capacity::RigidBodies + 5;
    f->RigidBodies[0].nMarkers = 1 << 20;
    f->nSkeletons = -3;
    f->nMarkers = 1 << 30;
    f->nMarkerSets = KinlumeML::Capacity::MarkerSets + 1;
    f->MarkerSets[0].nMarkers = -1;
    f->nOtherMarkers = KinlumeML::Capacity::OtherMarkers * 2;
    const FrameSnapshot s = TakeSnapshot(*f, 0);
    EXPECT_EQ(s.bodies.size(), static_cast<size_t>(KinlumeML::Capacity::RigidBodies));
    EXPECT_TRUE(s.skeletons.empty());
    EXPECT_EQ(s.bodies[0].markers.size(), static_cast<size_t>(KinlumeML::Capacity::RigidBodyMarkers));
    EXPECT_EQ(s.labeled.size(), static_cast<size_t>(KinlumeML::Capacity::LabeledMarkers));
    EXPECT_EQ(s.sets.size(), static_cast<size_t>(KinlumeML::Capacity::MarkerSets));
    EXPECT_TRUE(s.sets[0].markers.empty());
    EXPECT_EQ(s.others.size(), static_cast<size_t>(KinlumeML::Capacity::OtherMarkers));
    EXPECT_EQ(TimecodeText(s), "00:00:00:00.0");
}

}  // namespace
}  // namespace kinlume::tools
