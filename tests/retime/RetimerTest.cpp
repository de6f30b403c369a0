// The retimer's poses against motion known here in closed form: frames fed
// at exact periods (so that the time base is exact and only the pose
// arithmetic is judged), with frames untracked, lost, paused and restarted.
#include <kinlume/KinlumeObjects.h>
#include <kinlume/Retimer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "retime/RetimeFrames.h"

namespace kinlume::test {
namespace {

constexpr int64_t kStart = 1'000'000'000'000;  // an arbitrary monotonic time
constexpr int64_t kPeriod = 8'333'333;         // 120 Hz

int64_t Arrival(int32_t frame, int32_t first = 1) { return kStart + (frame - first) * kPeriod; }

// Feeds frames first..last of `pose` at exact periods.
void FeedRange(Retimer& retimer, FrameFiller& filler, int32_t first, int32_t last,
               const std::function<Pose(int, int32_t)>& pose, int32_t origin = 1) {
    for (int32_t f = first; f <= last; ++f) retimer.Feed(filler.Fill(f, pose), Arrival(f, origin));
}

// Time of a fractional frame number on the exact time base.
int64_t At(double frame, int32_t origin = 1) {
    return kStart + static_cast<int64_t>(std::llround((frame - origin) * static_cast<double>(kPeriod)));
}

std::vector<RetimedPose> PosesAt(const Retimer& retimer, int64_t t) {
    std::vector<RetimedPose> poses(static_cast<size_t>(retimer.Clock().bodies));
    EXPECT_EQ(retimer.PoseAt(t, poses), static_cast<int>(poses.size()));
    return poses;
}

// Quadratic in the frame number, turning about a tilted axis at a constant rate.
Pose Smooth(int body, double f) {
    const double n = std::sqrt(1 + 4 + 9.0);
    return Turned(1 / n, 2 / n, 3 / n, 0.05 * f + body, 0.1 + 0.002 * f + 1e-4 * f * f, 1.0 - 0.003 * f,
                  -0.5 + 2e-4 * f * f);
}

TEST(Retimer, InterpolatesQuadraticMotionExactlyAndSlerpsAtTheConstantRate) {
    struct Case {
        Interpolation interpolation;
        bool exact;  // cubic is exact for a quadratic path; linear gives the chord
    };
    for (const Case c : {Case{Interpolation::Cubic, true}, Case{Interpolation::Linear, false}}) {
        SCOPED_TRACE(static_cast<int>(c.interpolation));
        RetimerOptions options;
        options.interpolation = c.interpolation;
        Retimer retimer(options);
        FrameFiller filler(2, 3);
        FeedRange(retimer, filler, 1, 40, [](int b, int32_t f) { return Smooth(b, f); });
        ASSERT_EQ(retimer.Clock().bodies, 5);
        EXPECT_NEAR(retimer.Clock().periodNs, kPeriod, 1e-3);
        // Inside the history, the newest interval (no frame after it) included.
        for (double frame = 30.0; frame <= 40.0; frame += 0.125) {
            SCOPED_TRACE(frame);
            const std::vector<RetimedPose> poses = PosesAt(retimer, At(frame));
            for (int b = 0; b < 5; ++b) {
                EXPECT_EQ(poses[b].state, PoseState_Interpolated);
                const Pose truth = Smooth(b, frame);
                EXPECT_LT(AngleBetween(poses[b], truth), 2e-6);
                if (c.exact) {
                    EXPECT_LT(Distance(poses[b], truth), 2e-6);
                } else {
                    const double a = std::floor(frame);
                    const double u = frame - a;
                    const Pose pa = Smooth(b, a);
                    const Pose pb = Smooth(b, a + 1);
                    EXPECT_NEAR(poses[b].x, (1 - u) * pa.x + u * pb.x, 2e-6);
                    EXPECT_NEAR(poses[b].z, (1 - u) * pa.z + u * pb.z, 2e-6);
                }
            }
        }
    }
}

TEST(Retimer, SlerpTakesTheShorterArcWhateverTheSignOfTheQuaternions) {
    Retimer retimer;
    FrameFiller filler(1, 0);
    // 20 degrees a frame about +Y through the half turn, every other frame
    // with the quaternion's sign flipped: the same rotations.
    auto pose = [](int, int32_t f) {
        Pose p = Turned(0, 1, 0, (150.0 + 20.0 * f) * std::numbers::pi / 180);
        if (f % 2 == 0) p.qx = -p.qx, p.qy = -p.qy, p.qz = -p.qz, p.qw = -p.qw;
        return p;
    };
    FeedRange(retimer, filler, 1, 8, pose);
    for (double frame = 2.0; frame <= 8.0; frame += 0.25) {
        const RetimedPose got = PosesAt(retimer, At(frame))[0];
        const Pose truth = Turned(0, 1, 0, (150.0 + 20.0 * frame) * std::numbers::pi / 180);
        EXPECT_LT(AngleBetween(got, truth), 1e-6) << frame;
        EXPECT_NEAR(got.qx * got.qx + got.qy * got.qy + got.qz * got.qz + got.qw * got.qw, 1.0, 1e-6);
    }
}

TEST(Retimer, ABodyUntrackedInEitherFrameIsNotInterpolatedAcross) {
    Retimer retimer;
    FrameFiller filler(3, 0);
    auto pose = [](int b, int32_t f) { return Turned(0, 0, 1, 0.01 * f, b + 0.01 * f, 0, 0); };
    for (int32_t f = 1; f <= 12; ++f) {
        filler.Frame().nRigidBodies = f == 9 ? 1 : 3;  // bodies 2 and 3 absent from frame 9
        sFrameOfMocapData& frame = filler.Fill(f, pose);
        if (f == 6) FrameFiller::Untrack(filler.Body(0));       // lost for one frame
        FrameFiller::Untrack(filler.Body(2));                   // never tracked
        retimer.Feed(frame, Arrival(f));
    }
    struct Case {
        double frame;
        int body;
        int32_t state;
        int32_t poseOf;  // the frame whose pose it has (0: all zero)
    };
    const Case cases[] = {
        {5.5, 0, PoseState_Untracked, 5},    // toward the untracked frame
        {6.5, 0, PoseState_Untracked, 5},    // away from it: still the last tracked pose before t
        {7.5, 0, PoseState_Interpolated, 0},
        {5.5, 1, PoseState_Interpolated, 0}, // the others are not disturbed
        {8.5, 1, PoseState_Untracked, 8},    // absent from frame 9
        {9.0, 1, PoseState_Untracked, 8},
        {10.5, 1, PoseState_Interpolated, 0},
        {7.5, 2, PoseState_Untracked, 0},    // nothing tracked ever: zeros
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " body " << c.body);
        const RetimedPose got = PosesAt(retimer, At(c.frame))[c.body];
        EXPECT_EQ(got.state, c.state);
        if (c.state == PoseState_Interpolated) {
            EXPECT_NEAR(got.x, c.body + 0.01 * c.frame, 1e-6);
        } else if (c.poseOf > 0) {
            const Pose want = pose(c.body, c.poseOf);
            EXPECT_EQ(got.x, static_cast<float>(want.x));
            EXPECT_EQ(got.qz, static_cast<float>(want.qz));
        } else {
            EXPECT_EQ(got.x, 0);
            EXPECT_EQ(got.qw, 0);
        }
    }
}

TEST(Retimer, PredictsWithConstantVelocityUpToTheBoundAndHoldsBeyond) {
    // Constant linear and angular velocity: prediction is exact.
    auto pose = [](int, double f) { return Turned(0, 1, 0, 0.03 * f, 0.01 * f, 2.0 - 0.002 * f, 0.5); };
    struct Case {
        double bound;
        double ahead;  // frames past the newest
        int32_t state;
    };
    const Case cases[] = {
        {1.5, 0.0, PoseState_Interpolated}, {1.5, 0.4, PoseState_Predicted}, {1.5, 1.49, PoseState_Predicted},
        {1.5, 1.6, PoseState_Held},         {1.5, 50, PoseState_Held},       {0.0, 0.2, PoseState_Held},
        {4.0, 3.9, PoseState_Predicted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bound " << c.bound << " ahead " << c.ahead);
        RetimerOptions options;
        options.predictionPeriods = c.bound;
        Retimer retimer(options);
        FrameFiller filler(1, 0);
        FeedRange(retimer, filler, 1, 20, [&](int b, int32_t f) { return pose(b, f); });
        const RetimedPose got = PosesAt(retimer, At(20 + c.ahead))[0];
        EXPECT_EQ(got.state, c.state);
        const Pose want = pose(0, c.state == PoseState_Held ? 20 : 20 + c.ahead);
        EXPECT_LT(Distance(got, want), 2e-6);
        EXPECT_LT(AngleBetween(got, want), 2e-6);
    }
}

TEST(Retimer, AGapIsNotInterpolatedAcrossButALostFrameIs) {
    Retimer retimer;
    FrameFiller filler(1, 0);
    auto pose = [](int, double f) { return Turned(1, 0, 0, 0.02 * f, 0.01 * f, 0, 0); };
    auto feed = [&](int32_t f) { retimer.Feed(filler.Fill(f, [&](int b, int32_t n) { return pose(b, n); }), Arrival(f)); };
    for (int32_t f = 1; f <= 10; ++f) feed(f);
    for (int32_t f = 12; f <= 14; ++f) feed(f);  // frame 11 lost: joined across
    for (int32_t f = 20; f <= 24; ++f) feed(f);  // 15..19 lost: a gap
    EXPECT_EQ(retimer.Clock().reanchors, 0);     // the numbers still fit the line
    struct Case {
        double frame;
        int32_t state;
        double poseAt;
    };
    const Case cases[] = {
        {11.0, PoseState_Interpolated, 11.0}, {14.5, PoseState_Predicted, 14.5}, {15.4, PoseState_Predicted, 15.4},
        {17.0, PoseState_Held, 14.0},         {19.9, PoseState_Held, 14.0},      {21.5, PoseState_Interpolated, 21.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const RetimedPose got = PosesAt(retimer, At(c.frame))[0];
        EXPECT_EQ(got.state, c.state);
        EXPECT_LT(Distance(got, pose(0, c.poseAt)), 2e-6);
        EXPECT_LT(AngleBetween(got, pose(0, c.poseAt)), 2e-6);
    }
}

TEST(Retimer, AServerRestartStartsTheHistoryAndTheLineAnew) {
    Retimer retimer;
    FrameFiller filler(1, 0);
    FeedRange(retimer, filler, 5000, 5100, [](int, int32_t) { return Turned(0, 0, 1, 0, 9, 9, 9); }, 5000);
    ASSERT_EQ(retimer.Clock().restarts, 0);
    // Restarted: numbering from 1 again, half a second after the last frame.
    const int64_t restart = Arrival(5100, 5000) + 500'000'000;
    auto pose = [](int, int32_t f) { return Turned(0, 0, 1, 0.1 * f, 1.0 * f, 0, 0); };
    for (int32_t f = 1; f <= 6; ++f) retimer.Feed(filler.Fill(f, pose), restart + (f - 1) * kPeriod);
    const RetimerClock clock = retimer.Clock();
    EXPECT_EQ(clock.restarts, 1);
    EXPECT_EQ(clock.newestFrame, 6);
    EXPECT_NEAR(clock.periodNs, kPeriod, 1);
    EXPECT_NEAR(static_cast<double>(retimer.FrameTime(1)), static_cast<double>(restart), 10);
    // Before the restart's first frame: that frame's pose, never the old stream's.
    const RetimedPose before = PosesAt(retimer, restart - 100'000'000)[0];
    EXPECT_EQ(before.state, PoseState_Held);
    EXPECT_EQ(before.x, 1.0f);
    const RetimedPose between = PosesAt(retimer, restart + kPeriod * 5 / 2)[0];
    EXPECT_EQ(between.state, PoseState_Interpolated);
    EXPECT_NEAR(between.x, 3.5, 1e-5);
}

TEST(Retimer, APausedServerMovesTheLineAndThePauseIsNotInterpolatedAcross) {
    Retimer retimer;
    FrameFiller filler(1, 0);
    auto pose = [](int, int32_t f) { return Turned(0, 0, 1, 0, 0.01 * f, 0, 0); };
    FeedRange(retimer, filler, 1, 200, pose);
    // The numbers go on, but the frames come 1.5 s later than the line says.
    const int64_t pause = 1'500'000'000;
    for (int32_t f = 201; f <= 203; ++f) retimer.Feed(filler.Fill(f, pose), Arrival(f) + pause);
    EXPECT_EQ(retimer.Clock().reanchors, 0);  // three frames might be a stall
    retimer.Feed(filler.Fill(204, pose), Arrival(204) + pause);
    EXPECT_EQ(retimer.Clock().reanchors, 1);
    for (int32_t f = 205; f <= 212; ++f) retimer.Feed(filler.Fill(f, pose), Arrival(f) + pause);
    EXPECT_EQ(retimer.Clock().reanchors, 1);
    EXPECT_NEAR(static_cast<double>(retimer.FrameTime(210)), static_cast<double>(Arrival(210) + pause), 1e3);
    // Just after frame 200 on the new line: before the oldest frame now
    // kept, 201, although 200 is still in the history's reach.
    const RetimedPose got = PosesAt(retimer, Arrival(200) + pause + kPeriod / 2)[0];
    EXPECT_EQ(got.state, PoseState_Held);
    EXPECT_NEAR(got.x, 2.01, 1e-6);
    EXPECT_EQ(PosesAt(retimer, Arrival(210) + pause + kPeriod / 2)[0].state, PoseState_Interpolated);
}

TEST(Retimer, BodiesKeepTheOrderTheyCameInAndSegmentsNameTheirSkeleton) {
    RetimerOptions options;
    options.maxBodies = 4;
    Retimer retimer(options);
    FrameFiller small(2, 0);
    FeedRange(retimer, small, 1, 3, [](int b, int32_t) { return Turned(0, 0, 1, 0, b, 0, 0); });
    FrameFiller large(3, 2);
    FeedRange(retimer, large, 4, 6, [](int b, int32_t) { return Turned(0, 0, 1, 0, b, 0, 0); });
    const RetimerClock clock = retimer.Clock();
    EXPECT_EQ(clock.bodies, 4);
    EXPECT_EQ(clock.bodiesIgnored, 1);  // the skeleton's second segment
    RetimedPose poses[8] = {};
    EXPECT_EQ(retimer.PoseAt(At(5.5), poses, 8), 4);
    const int32_t ids[] = {1, 2, 3, 1};
    const int32_t skeletons[] = {-1, -1, -1, 7};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(poses[i].id, ids[i]);
        EXPECT_EQ(poses[i].skeletonId, skeletons[i]);
        EXPECT_FLOAT_EQ(poses[i].x, static_cast<float>(i));
    }
    EXPECT_EQ(poses[4].id, 0);  // nothing written beyond the bodies known
    // A shorter array gets the first bodies; the answer still counts them all.
    RetimedPose two[2] = {};
    EXPECT_EQ(retimer.PoseAt(At(5.5), two, 2), 4);
    EXPECT_EQ(two[1].id, 2);
    EXPECT_EQ(retimer.PoseAt(At(5.5), nullptr, 0), 4);
}

TEST(Retimer, BeforeTheSecondFrameTheOnlyPoseIsHeld) {
    Retimer retimer;
    EXPECT_EQ(retimer.PoseAt(kStart, nullptr, 0), 0);
    EXPECT_EQ(retimer.FrameTime(1), 0);
    FrameFiller filler(1, 0);
    retimer.Feed(filler.Fill(1, [](int, int32_t) { return Turned(0, 0, 1, 1, 3, 2, 1); }), kStart);
    EXPECT_EQ(retimer.Clock().periodNs, 0);
    const RetimedPose got = PosesAt(retimer, kStart + 123)[0];
    EXPECT_EQ(got.state, PoseState_Held);
    EXPECT_EQ(got.x, 3.0f);
}

TEST(Retimer, FacadeFramesGiveThePosesOfTheirNativeRecords) {
    Retimer native;
    Retimer facade;
    FrameFiller filler(2, 2);
    auto frame = std::make_unique<KinlumeML::FrameOfMocapData>();
    for (int32_t f = 1; f <= 10; ++f) {
        const sFrameOfMocapData& record = filler.Fill(f, [](int b, int32_t n) { return Smooth(b, n); });
        native.Feed(record, Arrival(f));
        frame->iFrame = record.iFrame;
        frame->nRigidBodies = record.nRigidBodies;
        for (int b = 0; b < record.nRigidBodies; ++b) {
            KinlumeML::RigidBodyData& body = frame->RigidBodies[b];
            const sRigidBodyData& r = record.RigidBodies[b];
            body.ID = r.ID, body.x = r.x, body.y = r.y, body.z = r.z;
            body.qx = r.qx, body.qy = r.qy, body.qz = r.qz, body.qw = r.qw;
        }
        frame->nSkeletons = 1;
        frame->Skeletons[0].ID = record.Skeletons[0].ID;
        frame->Skeletons[0].nRigidBodies = record.Skeletons[0].nRigidBodies;
        for (int s = 0; s < record.Skeletons[0].nRigidBodies; ++s) {
            KinlumeML::RigidBodyData& body = frame->Skeletons[0].RigidBodies[s];
            const sRigidBodyData& r = record.Skeletons[0].RigidBodies[s];
            body.ID = r.ID, body.x = r.x, body.y = r.y, body.z = r.z;
            body.qx = r.qx, body.qy = r.qy, body.qz = r.qz, body.qw = r.qw;
        }
        frame->ArrivalMonotonicNs = Arrival(f);
        facade.Feed(*frame);
    }
    const std::vector<RetimedPose> a = PosesAt(native, At(8.3));
    const std::vector<RetimedPose> b = PosesAt(facade, At(8.3));
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0) << i;
}

TEST(Retimer, OptionsOutOfRangeAreBroughtIntoIt) {
    RetimerOptions options;
    options.maxBodies = -5;
    options.historyFrames = 1;
    options.predictionPeriods = std::nan("");
    options.gapPeriods = 0;
    options.fitSeconds = 1e9;
    Retimer retimer(options);
    FrameFiller filler(3, 0);
    FeedRange(retimer, filler, 1, 10, [](int b, int32_t f) { return Turned(0, 0, 1, 0, b + 0.1 * f, 0, 0); });
    EXPECT_EQ(retimer.Clock().bodies, 1);  // at least one body
    // Four frames kept at the least: interpolation with a slope from both sides still works.
    EXPECT_EQ(PosesAt(retimer, At(8.5))[0].state, PoseState_Interpolated);
    // The default bound of 1.5 periods, not NaN.
    EXPECT_EQ(PosesAt(retimer, At(11.0))[0].state, PoseState_Predicted);
    EXPECT_EQ(PosesAt(retimer, At(11.6))[0].state, PoseState_Held);
}

}  // namespace
}  // namespace kinlume::test
