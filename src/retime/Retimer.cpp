// The retimer: a history of frames placed on the time base, and the poses
// between and after them.
//
// The feeding thread fills a spare history slot without the lock, then
// takes the writer lock only to put that slot into the history (and to drop
// the slots that a new line leaves behind) and to publish the line; the
// evicted slot becomes the next spare. Samplers read under the reader lock.
#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/Retimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/ThreadAnnotations.h"
#include "retime/BodyTable.h"
#include "retime/PoseMath.h"
#include "retime/TimeBase.h"

namespace kinlume {

namespace {

using retime::Quat;
using retime::Vec3;

struct Sample {
    float p[3];
    float q[4];
    int32_t tracked;
};

struct Slot {
    int64_t frame = 0;   // unwrapped frame number
    int32_t bodies = 0;  // samples valid below this index
    std::vector<Sample> samples;
};

template <class T>
T Clamped(T value, T low, T high, T fallback) {
    if (!(value >= low && value <= high)) return value < low ? low : value > high ? high : fallback;
    return value;
}

RetimerOptions Checked(RetimerOptions o) {
    const RetimerOptions defaults;
    o.maxBodies = Clamped(o.maxBodies, 1, 100000, defaults.maxBodies);
    o.historyFrames = Clamped(o.historyFrames, 4, 1024, defaults.historyFrames);
    if (o.interpolation != Interpolation::Linear) o.interpolation = Interpolation::Cubic;
    // NaN compares false everywhere: it takes the default.
    o.predictionPeriods = Clamped(o.predictionPeriods, 0.0, 100.0, defaults.predictionPeriods);
    o.gapPeriods = Clamped(o.gapPeriods, 1.0, 1000.0, defaults.gapPeriods);
    o.fitSeconds = Clamped(o.fitSeconds, 0.1, 60.0, defaults.fitSeconds);
    return o;
}

// An orientation that is all zero is the wire's "untracked"; a NaN is no pose at all.
bool Tracked(float x, float y, float z, float qx, float qy, float qz, float qw) {
    const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(qx) &&
                        std::isfinite(qy) && std::isfinite(qz) && std::isfinite(qw);
    return finite && (qx != 0 || qy != 0 || qz != 0 || qw != 0);
}

Vec3 Position(const Sample& s) { return {s.p[0], s.p[1], s.p[2]}; }
Quat Orientation(const Sample& s) { return {s.q[0], s.q[1], s.q[2], s.q[3]}; }

void SetPose(RetimedPose& out, const Vec3& p, const Quat& q) {
    out.x = static_cast<float>(p.x);
    out.y = static_cast<float>(p.y);
    out.z = static_cast<float>(p.z);
    out.qx = static_cast<float>(q.x);
    out.qy = static_cast<float>(q.y);
    out.qz = static_cast<float>(q.z);
    out.qw = static_cast<float>(q.w);
}

void SetPose(RetimedPose& out, const Sample& s) {
    out.x = s.p[0];
    out.y = s.p[1];
    out.z = s.p[2];
    out.qx = s.q[0];
    out.qy = s.q[1];
    out.qz = s.q[2];
    out.qw = s.q[3];
}

}  // namespace

struct Retimer::State {
    explicit State(const RetimerOptions& o)
        : options(o),
          timeBase(o.fitSeconds * 1e9, 1024),
          table(o.maxBodies),
          slots(static_cast<size_t>(o.historyFrames) + 1),
          freeSlots(slots.size()),
          history(static_cast<size_t>(o.historyFrames)) {
        for (Slot& slot : slots) slot.samples.resize(static_cast<size_t>(o.maxBodies));
        // Slot 0 is the first spare; the others wait in the free list.
        for (size_t i = 1; i < slots.size(); ++i) freeSlots[freeCount++] = static_cast<int>(i);
    }

    // Feeding thread: fills the spare slot, then commits it.
    template <class ForEachBody>
    void Feed(int32_t iFrame, int64_t arrivalNs, ForEachBody&& forEachBody);

    // The oldest history slot goes back to the free list.
    void DropOldest() KINLUME_REQUIRES(mutex) {
        freeSlots[static_cast<size_t>(freeCount++)] = history[static_cast<size_t>(historyStart)];
        historyStart = (historyStart + 1) % options.historyFrames;
        --historyCount;
    }

    // Readers, under the lock.
    int Count() const KINLUME_REQUIRES_SHARED(mutex) { return historyCount; }
    const Slot& At(int k) const KINLUME_REQUIRES_SHARED(mutex) {
        return slots[static_cast<size_t>(history[static_cast<size_t>((historyStart + k) % options.historyFrames)])];
    }
    bool TrackedAt(int k, int body) const KINLUME_REQUIRES_SHARED(mutex) {
        if (k < 0 || k >= historyCount) return false;
        const Slot& slot = At(k);
        return body < slot.bodies && slot.samples[static_cast<size_t>(body)].tracked != 0;
    }
    // Whether frames k and k + 1 are close enough to join.
    bool Joined(int k) const KINLUME_REQUIRES_SHARED(mutex) {
        return static_cast<double>(At(k + 1).frame - At(k).frame) <= options.gapPeriods;
    }
    void Evaluate(int body, int k, double position, RetimedPose& out) const KINLUME_REQUIRES_SHARED(mutex);
    void Untracked(int body, int k, RetimedPose& out) const KINLUME_REQUIRES_SHARED(mutex);
    void Extrapolate(int body, int k, double position, RetimedPose& out) const KINLUME_REQUIRES_SHARED(mutex);
    void Interpolate(int body, int k, double position, RetimedPose& out) const KINLUME_REQUIRES_SHARED(mutex);
    Vec3 SlopeAt(int body, int k, int from, int to) const KINLUME_REQUIRES_SHARED(mutex);

    const RetimerOptions options;

    // Feeding thread only.
    retime::TimeBase timeBase;
    // New keys are written by the feeding thread beyond `bodies`; readers
    // read the keys below `bodies`, published under the lock.
    retime::BodyTable table;
    std::vector<Slot> slots;
    std::vector<int> freeSlots;
    int freeCount = 0;
    int spare = 0;

    mutable SharedMutex mutex;
    std::vector<int> history KINLUME_GUARDED_BY(mutex);  // slot indices, a ring in frame order
    int historyStart KINLUME_GUARDED_BY(mutex) = 0;
    int historyCount KINLUME_GUARDED_BY(mutex) = 0;
    retime::TimeLine line KINLUME_GUARDED_BY(mutex);
    RetimerClock clock KINLUME_GUARDED_BY(mutex) = {};
};

template <class ForEachBody>
void Retimer::State::Feed(int32_t iFrame, int64_t arrivalNs, ForEachBody&& forEachBody) {
    int64_t frame = 0;
    const retime::TimeBase::Verdict verdict = timeBase.Add(iFrame, arrivalNs, frame);
    if (verdict == retime::TimeBase::Verdict::Stale) {
        WriterLock lock(mutex);
        ++clock.frames;
        return;
    }
    Slot& slot = slots[static_cast<size_t>(spare)];
    slot.frame = frame;
    const int known = table.Count();
    for (int i = 0; i < known; ++i) slot.samples[static_cast<size_t>(i)].tracked = 0;
    int32_t ignored = 0;
    forEachBody([&](const retime::BodyKey& key, float x, float y, float z, float qx, float qy, float qz, float qw) {
        const int index = table.Find(key);
        if (index < 0) {
            ++ignored;
            return;
        }
        Sample& s = slot.samples[static_cast<size_t>(index)];
        s = Sample{{x, y, z}, {qx, qy, qz, qw}, Tracked(x, y, z, qx, qy, qz, qw) ? 1 : 0};
    });
    slot.bodies = table.Count();

    WriterLock lock(mutex);
    const int size = options.historyFrames;
    if (verdict == retime::TimeBase::Verdict::Restarted) {
        while (historyCount > 0) DropOldest();
    } else if (verdict == retime::TimeBase::Verdict::Reanchored) {
        // Frames before the new line's first are not on it.
        while (historyCount > 0 && At(0).frame < timeBase.FirstFrame()) DropOldest();
    }
    if (historyCount == size) DropOldest();
    history[static_cast<size_t>((historyStart + historyCount) % size)] = spare;
    ++historyCount;
    spare = freeSlots[static_cast<size_t>(--freeCount)];

    line = timeBase.Line();
    ++clock.frames;
    clock.periodNs = line.periodNs;
    clock.residualNs = line.residualNs;
    clock.newestFrameNs = line.timeNs;
    clock.newestFrame = timeBase.NewestRaw();
    clock.fittedFrames = line.fitted;
    clock.reanchors = timeBase.Reanchors();
    clock.restarts = timeBase.Restarts();
    clock.bodies = table.Count();
    clock.bodiesIgnored = ignored;
}

Vec3 Retimer::State::SlopeAt(int body, int k, int from, int to) const {
    // The parabola through frames from..to (three of them, k among them), or
    // the chord of two.
    const auto index = static_cast<size_t>(body);
    const Slot& first = At(from);
    const Slot& last = At(to);
    if (to - from == 2) {
        const Slot& middle = At(from + 1);
        return retime::ParabolaSlope(static_cast<double>(first.frame), Position(first.samples[index]),
                                     static_cast<double>(middle.frame), Position(middle.samples[index]),
                                     static_cast<double>(last.frame), Position(last.samples[index]),
                                     static_cast<double>(At(k).frame));
    }
    return (1.0 / static_cast<double>(last.frame - first.frame)) * (Position(last.samples[index]) - Position(first.samples[index]));
}

void Retimer::State::Untracked(int body, int k, RetimedPose& out) const {
    out.state = PoseState_Untracked;
    for (int j = std::min(k, historyCount - 1); j >= 0; --j) {
        if (TrackedAt(j, body)) {
            SetPose(out, At(j).samples[static_cast<size_t>(body)]);
            return;
        }
    }
    out.x = out.y = out.z = 0;
    out.qx = out.qy = out.qz = out.qw = 0;
}

void Retimer::State::Extrapolate(int body, int k, double position, RetimedPose& out) const {
    if (!TrackedAt(k, body)) {
        Untracked(body, k, out);
        return;
    }
    const Sample& newest = At(k).samples[static_cast<size_t>(body)];
    const double ahead = position - static_cast<double>(At(k).frame);
    const bool previous = k >= 1 && TrackedAt(k - 1, body) && Joined(k - 1);
    if (ahead <= 0 || !previous || ahead > options.predictionPeriods) {
        SetPose(out, newest);
        out.state = ahead <= 0 ? PoseState_Interpolated : PoseState_Held;
        return;
    }
    const bool third = k >= 2 && TrackedAt(k - 2, body) && Joined(k - 2);
    const Vec3 velocity = SlopeAt(body, k, third ? k - 2 : k - 1, k);
    const double step = static_cast<double>(At(k).frame - At(k - 1).frame);
    const Quat q = retime::Extrapolate(Orientation(At(k - 1).samples[static_cast<size_t>(body)]), Orientation(newest),
                                       ahead / step);
    SetPose(out, Position(newest) + ahead * velocity, q);
    out.state = PoseState_Predicted;
}

void Retimer::State::Interpolate(int body, int k, double position, RetimedPose& out) const {
    const Sample& a = At(k).samples[static_cast<size_t>(body)];
    const Sample& b = At(k + 1).samples[static_cast<size_t>(body)];
    const double fa = static_cast<double>(At(k).frame);
    const double h = static_cast<double>(At(k + 1).frame) - fa;
    const double u = (position - fa) / h;
    Vec3 p;
    if (options.interpolation == Interpolation::Linear) {
        p = Position(a) + u * (Position(b) - Position(a));
    } else {
        // Slopes per frame at both ends, from the frames beside them where
        // those are tracked and joined, else from the interval itself.
        const bool before = k >= 1 && TrackedAt(k - 1, body) && Joined(k - 1);
        const bool after = k + 2 < historyCount && TrackedAt(k + 2, body) && Joined(k + 1);
        const Vec3 ma = SlopeAt(body, k, before ? k - 1 : k, k + 1);
        const Vec3 mb = after ? SlopeAt(body, k + 1, k, k + 2) : SlopeAt(body, k + 1, before ? k - 1 : k, k + 1);
        p = retime::Hermite(Position(a), ma, Position(b), mb, h, u);
    }
    SetPose(out, p, retime::Slerp(Orientation(a), Orientation(b), u));
    out.state = PoseState_Interpolated;
}

void Retimer::State::Evaluate(int body, int k, double position, RetimedPose& out) const {
    if (k < 0) {
        // Before the oldest frame kept.
        if (TrackedAt(0, body)) {
            SetPose(out, At(0).samples[static_cast<size_t>(body)]);
            out.state = PoseState_Held;
        } else {
            Untracked(body, -1, out);
        }
        return;
    }
    if (k == historyCount - 1 || !Joined(k)) {
        Extrapolate(body, k, position, out);
        return;
    }
    if (TrackedAt(k, body) && TrackedAt(k + 1, body)) {
        Interpolate(body, k, position, out);
        return;
    }
    Untracked(body, k, out);
}

Retimer::Retimer(const RetimerOptions& options) : m_State(std::make_unique<State>(Checked(options))) {}

Retimer::~Retimer() = default;

int64_t Retimer::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Retimer::Feed(const sFrameOfMocapData& frame, int64_t arrivalMonotonicNs) {
    m_State->Feed(frame.iFrame, arrivalMonotonicNs, [&](auto&& put) {
        const int bodies = std::clamp(frame.nRigidBodies, 0, MAX_RIGIDBODIES);
        for (int i = 0; i < bodies; ++i) {
            const sRigidBodyData& b = frame.RigidBodies[i];
            put(retime::BodyKey{b.ID, -1, false}, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw);
        }
        const int skeletons = std::clamp(frame.nSkeletons, 0, MAX_SKELETONS);
        for (int s = 0; s < skeletons; ++s) {
            const sSkeletonSample& skeleton = frame.Skeletons[s];
            if (skeleton.RigidBodies == nullptr) continue;
            for (int i = 0; i < skeleton.nRigidBodies; ++i) {
                const sRigidBodyData& b = skeleton.RigidBodies[i];
                put(retime::BodyKey{b.ID, skeleton.ID, true}, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw);
            }
        }
    });
}

void Retimer::Feed(const sFrameOfMocapData& frame, const sFrameArrival& arrival) {
    Feed(frame, arrival.source != ArrivalSource_None ? arrival.monotonicNs : Now());
}

void Retimer::Feed(const KinlumeML::FrameOfMocapData& frame) {
    const int64_t arrival = frame.ArrivalMonotonicNs != 0 ? frame.ArrivalMonotonicNs : Now();
    m_State->Feed(frame.iFrame, arrival, [&](auto&& put) {
        const int bodies = std::clamp(frame.nRigidBodies, 0, static_cast<int>(frame.RigidBodies.size()));
        for (int i = 0; i < bodies; ++i) {
            const KinlumeML::RigidBodyData& b = frame.RigidBodies[static_cast<size_t>(i)];
            put(retime::BodyKey{b.ID, -1, false}, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw);
        }
        const int skeletons = std::clamp(frame.nSkeletons, 0, static_cast<int>(frame.Skeletons.size()));
        for (int s = 0; s < skeletons; ++s) {
            const KinlumeML::SkeletonData& skeleton = frame.Skeletons[static_cast<size_t>(s)];
            const int segments = std::clamp(skeleton.nRigidBodies, 0, static_cast<int>(skeleton.RigidBodies.size()));
            for (int i = 0; i < segments; ++i) {
                const KinlumeML::RigidBodyData& b = skeleton.RigidBodies[static_cast<size_t>(i)];
                put(retime::BodyKey{b.ID, skeleton.ID, true}, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw);
            }
        }
    });
}

void Retimer::OnClientFrame(sFrameOfMocapData* frame, void* self) {
    auto* retimer = static_cast<Retimer*>(self);
    if (frame == nullptr) return;
    sFrameArrival arrival{};
    retimer->m_Client->GetFrameArrival(&arrival);
    retimer->Feed(*frame, arrival);
    if (retimer->m_Next != nullptr) retimer->m_Next(frame, retimer->m_NextUser);
}

void Retimer::Attach(KinlumeClient& client, DataCallback next, void* nextUser) {
    m_Client = &client;
    m_Next = next;
    m_NextUser = nextUser;
    client.SetDataCallback(&Retimer::OnClientFrame, this);
}

void Retimer::OnFacadeFrame(KinlumeML::FrameOfMocapData& frame, KinlumeML::KinlumeClientML&) { Feed(frame); }

void Retimer::Attach(KinlumeML::KinlumeClientML& client) {
    client.add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Retimer::OnFacadeFrame));
}

void Retimer::Detach(KinlumeML::KinlumeClientML& client) {
    client.remove_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Retimer::OnFacadeFrame));
}

int Retimer::PoseAt(int64_t tNs, RetimedPose* poses, int capacity) const {
    const State& s = *m_State;
    ReaderLock lock(s.mutex);
    const int bodies = s.clock.bodies;
    const int n = poses != nullptr ? std::clamp(capacity, 0, bodies) : 0;
    if (n == 0) return bodies;
    const int count = s.Count();
    // Where t lies among the frames kept: after frame k (-1: before them all).
    int k = count - 1;
    double position = 0;
    if (count > 0 && s.line.periodNs > 0) {
        position = s.line.FrameAt(tNs);
        int low = 0;
        int high = count;  // the first frame after `position`
        while (low < high) {
            const int mid = (low + high) / 2;
            if (static_cast<double>(s.At(mid).frame) <= position) low = mid + 1;
            else high = mid;
        }
        k = low - 1;
    }
    // One frame and no period yet: its pose is all there is, held.
    const bool held = count > 0 && !(s.line.periodNs > 0);
    if (held) position = static_cast<double>(s.At(k).frame);
    for (int i = 0; i < n; ++i) {
        RetimedPose& out = poses[i];
        const retime::BodyKey& key = s.table.Key(i);
        out.id = key.id;
        out.skeletonId = key.segment ? key.skeletonId : -1;
        if (count == 0) {
            s.Untracked(i, -1, out);
        } else {
            s.Evaluate(i, k, position, out);
            if (held && out.state == PoseState_Interpolated) out.state = PoseState_Held;
        }
    }
    return bodies;
}

RetimerClock Retimer::Clock() const {
    ReaderLock lock(m_State->mutex);
    return m_State->clock;
}

int64_t Retimer::FrameTime(int32_t iFrame) const {
    const State& s = *m_State;
    ReaderLock lock(s.mutex);
    if (!(s.line.periodNs > 0)) return 0;
    const auto delta = static_cast<int32_t>(static_cast<uint32_t>(iFrame) - static_cast<uint32_t>(s.clock.newestFrame));
    return std::llround(s.line.TimeOf(s.line.frame + delta));
}

double Retimer::FrameAt(int64_t tNs) const {
    const State& s = *m_State;
    ReaderLock lock(s.mutex);
    if (!(s.line.periodNs > 0)) return 0;
    return static_cast<double>(s.clock.newestFrame) + (s.line.FrameAt(tNs) - static_cast<double>(s.line.frame));
}

}  // namespace kinlume
