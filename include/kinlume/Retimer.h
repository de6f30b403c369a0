// Kinlume retimer (Kinlume's own, beside the client): the pose of every rigid
// body and skeleton segment at any time of the caller's clock.
//
// A tracking server streams at its own rate, and a program that uses the
// poses runs at another (a headset at 90 Hz, a controller at 1 kHz). The
// retimer keeps the last frames of each body and answers PoseAt(t) for a
// time t of the host's monotonic clock (std::chrono::steady_clock
// nanoseconds, the clock of sFrameArrival::monotonicNs; Retimer::Now()):
//
//   kinlume::Retimer retimer;
//   retimer.Attach(client);                   // fed by every frame the client receives
//   kinlume::RetimedPose poses[64];
//   int n = retimer.PoseAt(kinlume::Retimer::Now() - period, poses, 64);
//
// The time base. Arrival times carry the host's and the network's jitter; the
// server's frames do not. The retimer fits a line through the recent (frame
// number, arrival) pairs, robust to late datagrams, and places every frame at
// its time on that line, so the jitter of arrivals does not enter the poses.
// The line follows a drift of the server's clock against the host's; it
// starts over (re-anchors) when the arrivals leave it for good (the server
// paused, or a gap broke it) and when the frame numbers go back (the server
// was restarted). Clock() gives the line: a lab uses it to place frames on
// its own clock.
//
// Between the two frames around t a body's position is interpolated with a
// cubic Hermite curve (or linearly) and its orientation with a slerp along
// the shorter arc; a body untracked in either frame is not interpolated
// across, nor are frames further apart than the gap bound. Past the newest
// frame, up to the prediction bound, the pose is extrapolated with constant
// linear and angular velocity; beyond it the newest pose is held.
//
// Threads: one thread feeds (the client's listener, when attached) while any
// number of threads call PoseAt, Clock and the time functions. Nothing is
// allocated after construction.
#pragma once

#include <kinlume/KinlumeExport.h>
#include <kinlume/KinlumeTypes.h>

#include <cstdint>
#include <memory>
#include <span>

namespace KinlumeML {
class FrameOfMocapData;
class KinlumeClientML;
}  // namespace KinlumeML

namespace kinlume {

class KinlumeClient;

// What a pose of PoseAt is.
enum PoseState : int32_t {
    // Not tracked at t (untracked or absent in a frame around t): the pose is
    // the last tracked one before t, or all zeros when none is kept.
    PoseState_Untracked = 0,
    // Interpolated between the two frames around t (or exactly a frame's).
    PoseState_Interpolated = 1,
    // Extrapolated past the newest frame (or past the last frame before a
    // gap), within the prediction bound.
    PoseState_Predicted = 2,
    // t lies beyond the prediction bound, or before the oldest frame kept:
    // the nearest frame's pose as it was.
    PoseState_Held = 3,
};

enum class Interpolation : int32_t {
    Cubic = 0,   // cubic Hermite, tangents from the neighbouring frames
    Linear = 1,
};

// Values out of range are brought into it.
struct RetimerOptions {
    int32_t maxBodies = 512;       // rigid bodies and skeleton segments kept (1 to 100,000); more are ignored
    int32_t historyFrames = 16;    // frames kept (4 to 1,024)
    Interpolation interpolation = Interpolation::Cubic;
    double predictionPeriods = 1.5;  // prediction bound past the newest frame, in frame periods (0 to 100)
    double gapPeriods = 3.0;         // frames further apart than this are not interpolated across (1 to 1,000)
    double fitSeconds = 4.0;         // the time base fits the arrivals of this long, at most 1,024 of them (0.1 to 60)
};

// One body at the time asked for. 40 bytes, the layout of kinlume_pose.
struct RetimedPose {
    int32_t id;          // the rigid body's or the segment's ID, as in frames
    int32_t skeletonId;  // the skeleton's ID for a segment; -1 for a rigid body of its own
    float x, y, z;       // position
    float qx, qy, qz, qw;  // orientation, a unit quaternion (all zero when untracked and none is kept)
    int32_t state;       // a PoseState value
};

// The time base and what the retimer has seen.
struct RetimerClock {
    double periodNs;         // one frame period on the host's monotonic clock; 0 before the second frame
    double residualNs;       // RMS distance of the fitted arrivals from the line
    int64_t newestFrameNs;   // the time base's time of the newest frame (monotonic ns)
    int64_t frames;          // frames fed, duplicates and late ones included
    int32_t newestFrame;     // the newest frame's number, as received
    int32_t fittedFrames;    // arrivals the line goes through (after outliers are set aside)
    int32_t reanchors;       // times the line started over because arrivals left it
    int32_t restarts;        // times the frame numbers went back (a server restart)
    int32_t bodies;          // bodies known: the length of every PoseAt answer
    int32_t bodiesIgnored;   // bodies of the newest frame beyond maxBodies
};

class KINLUME_EXPORT Retimer {
public:
    explicit Retimer(const RetimerOptions& options = RetimerOptions{});
    ~Retimer();
    Retimer(const Retimer&) = delete;
    Retimer& operator=(const Retimer&) = delete;

    // The host's monotonic clock in nanoseconds: the clock of arrivals and of PoseAt.
    static int64_t Now();

    // One frame and the monotonic time its datagram arrived. Call it from
    // one thread at a time (the data callback's).
    void Feed(const sFrameOfMocapData& frame, int64_t arrivalMonotonicNs);
    // The same with the arrival that GetFrameArrival gave (the time of the
    // call when its source is ArrivalSource_None).
    void Feed(const sFrameOfMocapData& frame, const sFrameArrival& arrival);
    // A facade frame, with its ArrivalMonotonicNs (the time of the call when 0).
    void Feed(const KinlumeML::FrameOfMocapData& frame);

    // Becomes the client's data callback, and passes every frame on to
    // `next` (when not null) after feeding it. The retimer must outlive the
    // client's connection: Uninitialize or destroy the client first.
    void Attach(KinlumeClient& client, DataCallback next = nullptr, void* nextUser = nullptr);
    // Subscribes to the facade client's OnFrameReady; Detach unsubscribes.
    // The retimer must outlive the subscription.
    void Attach(KinlumeML::KinlumeClientML& client);
    void Detach(KinlumeML::KinlumeClientML& client);

    // Writes the pose at t of every body known, in the order in which they
    // first appeared, into poses (at most `capacity` of them); returns the
    // number of bodies known, which may exceed capacity.
    int PoseAt(int64_t tNs, RetimedPose* poses, int capacity) const;
    int PoseAt(int64_t tNs, std::span<RetimedPose> poses) const {
        return PoseAt(tNs, poses.data(), static_cast<int>(poses.size()));
    }

    RetimerClock Clock() const;
    // The time base's time of frame number iFrame (which may be ahead of the
    // newest frame or behind it); 0 before the second frame.
    int64_t FrameTime(int32_t iFrame) const;
    // The frame number at time t, with its fraction; 0 before the second frame.
    double FrameAt(int64_t tNs) const;

private:
    struct State;
    static void OnClientFrame(sFrameOfMocapData* frame, void* self);
    void OnFacadeFrame(KinlumeML::FrameOfMocapData& frame, KinlumeML::KinlumeClientML& client);

    std::unique_ptr<State> m_State;
    // Attach(KinlumeClient&): the client whose arrival times feed the retimer.
    KinlumeClient* m_Client = nullptr;
    DataCallback m_Next = nullptr;
    void* m_NextUser = nullptr;
};

}  // namespace kinlume
