// The MEX gateway's frame ring: what a slot keeps of a frame, what a full
// ring drops, and the hand-off between a pushing listener and a claiming
// reader under load (run by the sanitizer builds too).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "FrameRing.h"

namespace kinlume::test {
namespace {

using kinlume_matlab::FrameRing;
using kinlume_matlab::SlotCapacity;

// A frame with `bodies` rigid bodies, one skeleton of `segments` segments
// and `markers` labeled markers, each value derived from the frame number.
struct TestFrame {
    std::unique_ptr<kinlume_frame> frame = std::make_unique<kinlume_frame>();
    std::vector<kinlume_rigid_body_data> segments;

    TestFrame(int32_t number, int bodies, int segmentCount, int markers) : segments(segmentCount) {
        kinlume_frame& f = *frame;
        f.iFrame = number;
        f.nRigidBodies = bodies;
        for (int i = 0; i < bodies; ++i) {
            f.RigidBodies[i].ID = 10 + i;
            f.RigidBodies[i].x = static_cast<float>(number) + 0.25f * static_cast<float>(i);
            f.RigidBodies[i].qw = 1.0f;
            f.RigidBodies[i].MeanError = 0.001f * static_cast<float>(i);
        }
        for (int i = 0; i < segmentCount; ++i) {
            segments[i].ID = 100 + i;
            segments[i].y = -static_cast<float>(number) - static_cast<float>(i);
            segments[i].qz = 0.5f;
        }
        f.nSkeletons = segmentCount > 0 ? 1 : 0;
        f.Skeletons[0].ID = 7;
        f.Skeletons[0].nRigidBodies = segmentCount;
        f.Skeletons[0].RigidBodies = segments.data();
        f.nMarkers = markers;
        for (int i = 0; i < markers; ++i) f.LabeledMarkers[i] = {50000 + i, 1.0f * i, 2.0f, 3.0f, 0.014f};
        f.fLatency = 2.5f;
        f.PackedTimecode = 0x01020304u;
        f.Subframe = 3;
    }
};

constexpr kinlume_frame_arrival kArrival{1'700'000'000'123'456'789, 42'000'000'001, KINLUME_ARRIVAL_KERNEL, 0};

TEST(FrameRing, ASlotKeepsEveryFieldOfTheFrame) {
    FrameRing ring(4, SlotCapacity{3, 2, 4});
    TestFrame t(17, 3, 2, 4);
    ring.Push(*t.frame, kArrival);
    ring.Push(*t.frame, kinlume_frame_arrival{5, 6, KINLUME_ARRIVAL_NONE, 0});
    const FrameRing::Claim claim = ring.ClaimAll();
    ASSERT_EQ(claim.count, 2u);
    EXPECT_EQ(claim.dropped, 0u);
    EXPECT_EQ(claim.truncated, 0u);
    const auto v = ring.Claimed(0);
    EXPECT_EQ(v.header->frameNumber, 17);
    EXPECT_EQ(v.header->utcNs, kArrival.utcNs);
    EXPECT_EQ(v.header->monotonicNs, kArrival.monotonicNs);
    EXPECT_EQ(v.header->latencyMs, 2.5f);
    EXPECT_EQ(v.header->timecode, 0x01020304u);
    EXPECT_EQ(v.header->subframe, 3u);
    ASSERT_EQ(v.header->bodies, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v.bodies[i].id, 10 + i);
        EXPECT_EQ(v.bodies[i].skeletonId, 0);
        EXPECT_EQ(v.bodies[i].x, t.frame->RigidBodies[i].x);
        EXPECT_EQ(v.bodies[i].qw, 1.0f);
        EXPECT_EQ(v.bodies[i].meanError, t.frame->RigidBodies[i].MeanError);
    }
    ASSERT_EQ(v.header->segments, 2);
    EXPECT_EQ(v.segments[1].skeletonId, 7);
    EXPECT_EQ(v.segments[1].id, 101);
    EXPECT_EQ(v.segments[1].y, -18.0f);
    EXPECT_EQ(v.segments[1].qz, 0.5f);
    ASSERT_EQ(v.header->markers, 4);
    EXPECT_EQ(v.markers[3].ID, 50003);
    EXPECT_EQ(v.markers[3].x, 3.0f);
    EXPECT_EQ(v.markers[3].size, 0.014f);
    // Without an arrival time the slot says 0, not whatever the record held.
    EXPECT_EQ(ring.Claimed(1).header->utcNs, 0);
    EXPECT_EQ(ring.Claimed(1).header->monotonicNs, 0);
    ring.Release();
    EXPECT_EQ(ring.ClaimAll().count, 0u);
}

TEST(FrameRing, AFrameLargerThanASlotIsCutAndCounted) {
    struct Case {
        SlotCapacity capacity;
        int bodies, segments, markers;
        bool truncated;
    };
    const Case cases[] = {
        {{2, 2, 2}, 2, 2, 2, false}, {{1, 2, 2}, 2, 2, 2, true}, {{2, 1, 2}, 2, 2, 2, true},
        {{2, 2, 1}, 2, 2, 2, true},  {{0, 0, 0}, 0, 0, 0, false}, {{0, 0, 0}, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        FrameRing ring(2, c.capacity);
        TestFrame t(1, c.bodies, c.segments, c.markers);
        ring.Push(*t.frame, kArrival);
        const FrameRing::Claim claim = ring.ClaimAll();
        ASSERT_EQ(claim.count, 1u);
        const auto v = ring.Claimed(0);
        EXPECT_EQ(v.header->truncated != 0, c.truncated);
        EXPECT_EQ(claim.truncated, c.truncated ? 1u : 0u);
        EXPECT_EQ(v.header->bodies, std::min(c.bodies, c.capacity.bodies));
        EXPECT_EQ(v.header->segments, std::min(c.segments, c.capacity.segments));
        EXPECT_EQ(v.header->markers, std::min(c.markers, c.capacity.markers));
        ring.Release();
    }
}

TEST(FrameRing, CountsBeyondTheRecordOrBelowZeroStayInBounds) {
    FrameRing ring(1, SlotCapacity{2000, 10, 2000});
    TestFrame t(1, 0, 0, 0);
    t.frame->nRigidBodies = 5000;
    t.frame->nMarkers = -3;
    t.frame->nSkeletons = 1000;
    ring.Push(*t.frame, kArrival);  // the skeletons' RigidBodies are all null
    ASSERT_EQ(ring.ClaimAll().count, 1u);
    EXPECT_EQ(ring.Claimed(0).header->bodies, KINLUME_MAX_RIGIDBODIES);
    EXPECT_EQ(ring.Claimed(0).header->segments, 0);
    EXPECT_EQ(ring.Claimed(0).header->markers, 0);
    EXPECT_EQ(ring.Claimed(0).header->truncated, 0);
    ring.Release();
}

TEST(FrameRing, AFullRingDropsTheOldestAndCountsThem) {
    FrameRing ring(4, SlotCapacity{1, 0, 0});
    for (int32_t n = 1; n <= 10; ++n) ring.Push(*TestFrame(n, 1, 0, 0).frame, kArrival);
    FrameRing::Claim claim = ring.ClaimAll();
    ASSERT_EQ(claim.count, 4u);
    EXPECT_EQ(claim.dropped, 6u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ring.Claimed(i).header->frameNumber, static_cast<int32_t>(7 + i));
    ring.Release();
    // The count is since the last claim; the total stays.
    ring.Push(*TestFrame(11, 1, 0, 0).frame, kArrival);
    claim = ring.ClaimAll();
    EXPECT_EQ(claim.count, 1u);
    EXPECT_EQ(claim.dropped, 0u);
    EXPECT_EQ(ring.Dropped(), 6u);
    EXPECT_EQ(ring.Received(), 11u);
    ring.Release();
}

TEST(FrameRing, ClaimedSlotsAreNeverOverwritten) {
    FrameRing ring(3, SlotCapacity{1, 0, 0});
    for (int32_t n = 1; n <= 2; ++n) ring.Push(*TestFrame(n, 1, 0, 0).frame, kArrival);
    FrameRing::Claim claim = ring.ClaimAll();
    ASSERT_EQ(claim.count, 2u);
    // One slot is free; then the ring is full of claimed and unread frames.
    for (int32_t n = 3; n <= 6; ++n) ring.Push(*TestFrame(n, 1, 0, 0).frame, kArrival);
    EXPECT_EQ(ring.Claimed(0).header->frameNumber, 1);
    EXPECT_EQ(ring.Claimed(1).header->frameNumber, 2);
    EXPECT_EQ(ring.Claimed(0).bodies[0].x, 1.0f);
    ring.Release();
    claim = ring.ClaimAll();
    ASSERT_EQ(claim.count, 1u);
    EXPECT_EQ(claim.dropped, 3u);  // 4, 5 and 6 found every slot taken
    EXPECT_EQ(ring.Claimed(0).header->frameNumber, 3);
    ring.Release();
}

TEST(FrameRing, EveryPushedFrameIsReadOnceOrCountedAsDropped) {
    FrameRing ring(64, SlotCapacity{2, 1, 2});
    constexpr int32_t kFrames = 200000;
    std::atomic<bool> done{false};
    std::thread listener([&] {
        TestFrame t(0, 2, 1, 2);
        for (int32_t n = 1; n <= kFrames; ++n) {
            t.frame->iFrame = n;
            t.frame->RigidBodies[1].x = static_cast<float>(n);
            ring.Push(*t.frame, kArrival);
        }
        done = true;
    });
    uint64_t read = 0, dropped = 0;
    int32_t last = 0;
    bool ordered = true, intact = true;
    for (bool finished = false; !finished;) {
        finished = done.load();  // a claim after the listener's end takes the rest
        const FrameRing::Claim claim = ring.ClaimAll();
        for (size_t i = 0; i < claim.count; ++i) {
            const auto v = ring.Claimed(i);
            ordered &= v.header->frameNumber > last;
            intact &= v.bodies[1].x == static_cast<float>(v.header->frameNumber);
            last = v.header->frameNumber;
        }
        read += claim.count;
        dropped += claim.dropped;
        ring.Release();
    }
    listener.join();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(intact);
    EXPECT_EQ(read + dropped, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(ring.Received(), static_cast<uint64_t>(kFrames));
}

}  // namespace
}  // namespace kinlume::test
