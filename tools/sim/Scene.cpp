#include "tools/sim/Scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/wire/FrameEncoder.h"

namespace kinlume::sim {

namespace {

constexpr int kSetOwnMarkers = 4;      // markers of a marker set without a rigid body
constexpr int kSkeletonMarkers = 2;    // markers on each skeleton segment
constexpr double kSegmentLength = 0.25;

struct Vec3 {
    double x, y, z;
};
struct Quat {
    double x, y, z, w;
};

// The product applies b first, then a, so Multiply(parent, local) turns a rotation given in the
// parent's frame into one in the world's.
Quat Multiply(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The axis need not have unit length, as dividing by n normalizes it; a zero axis has no direction
// and gives the identity rotation.
Quat AxisAngle(Vec3 axis, double angle) {
    double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (n == 0) return {0, 0, 0, 1};
    double s = std::sin(angle / 2) / n;
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

// Needs a unit quaternion, as AxisAngle gives. A quarter turn about y, (0, 0.707, 0, 0.707), takes
// (0, 0, 1) to (1, 0, 0).
Vec3 Rotate(const Quat& q, const Vec3& v) {
    // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
    Vec3 u{q.x, q.y, q.z};
    Vec3 t{2 * (u.y * v.z - u.z * v.y), 2 * (u.z * v.x - u.x * v.z), 2 * (u.x * v.y - u.y * v.x)};
    return {v.x + q.w * t.x + (u.y * t.z - u.z * t.y), v.y + q.w * t.y + (u.z * t.x - u.x * t.z),
            v.z + q.w * t.z + (u.x * t.y - u.y * t.x)};
}

void Put(float* out, const Vec3& v) {
    out[0] = static_cast<float>(v.x);
    out[1] = static_cast<float>(v.y);
    out[2] = static_cast<float>(v.z);
}

void SetPose(sRigidBodyData& body, const Vec3& p, const Quat& q) {
    body.x = static_cast<float>(p.x);
    body.y = static_cast<float>(p.y);
    body.z = static_cast<float>(p.z);
    body.qx = static_cast<float>(q.x);
    body.qy = static_cast<float>(q.y);
    body.qz = static_cast<float>(q.z);
    body.qw = static_cast<float>(q.w);
}

// Offset of marker j of m on a rigid body, in the body's frame.
Vec3 BodyMarkerOffset(int j, int m) {
    // Spreads the markers evenly around a circle of radius 0.06, at three alternating heights.
    // Marker 1 of 4 has the angle pi/2 and lands at (0, 0.015, 0.06).
    double angle = 2 * std::numbers::pi * j / std::max(m, 1);
    return {0.06 * std::cos(angle), 0.015 * (j % 3), 0.06 * std::sin(angle)};
}

// The first marker of the first body is 101 and the fourth of the second is 204; steps of 100 keep
// bodies apart as long as a body has fewer than 100 markers.
int32_t BodyMarkerId(int body, int marker) { return (body + 1) * 100 + marker + 1; }
// The skeleton's number sits above the low 16 bits and the segment's within them: skeleton 1,
// segment 2 (both from 0) gives 2 * 65536 + 3 = 131075.
int32_t SkeletonBodyId(int skeleton, int segment) { return ((skeleton + 1) << 16) | (segment + 1); }

std::string BodyName(const SceneConfig& c, int i) {
    return i < static_cast<int>(c.bodyNames.size()) ? c.bodyNames[i] : "RigidBody" + std::to_string(i + 1);
}

}  // namespace

int MarkerSetCount(const SceneConfig& c) {
    return c.markerSets == kSetPerRigidBody ? std::clamp(c.rigidBodies, 0, static_cast<int>(MAX_MARKERSETS)) : c.markerSets;
}

Scene::Scene(const SceneConfig& config) : m_Config(config), m_Frame(std::make_unique<sFrameOfMocapData>()) {
    m_Config.markerSets = MarkerSetCount(config);
    const SceneConfig& c = m_Config;
    sFrameOfMocapData& f = *m_Frame;
    size_t bodyMarkers = static_cast<size_t>(c.rigidBodies) * c.markersPerBody;
    m_BodyMarkers.resize(bodyMarkers * 3);
    m_BodyMarkerIds.resize(bodyMarkers);
    m_BodyMarkerSizes.resize(bodyMarkers);
    f.nRigidBodies = c.rigidBodies;
    for (int i = 0; i < c.rigidBodies; ++i) {
        sRigidBodyData& b = f.RigidBodies[i];
        b.ID = i + 1;
        b.nMarkers = c.markersPerBody;
        size_t first = static_cast<size_t>(i) * c.markersPerBody;
        b.Markers = reinterpret_cast<MarkerPosition*>(m_BodyMarkers.data() + first * 3);
        b.MarkerIdArray = m_BodyMarkerIds.data() + first;
        b.MarkerSizeArray = m_BodyMarkerSizes.data() + first;
        for (int j = 0; j < c.markersPerBody; ++j) {
            m_BodyMarkerIds[first + j] = BodyMarkerId(i, j);
            m_BodyMarkerSizes[first + j] = 0.014f + 0.001f * static_cast<float>(j % 3);
        }
    }

    size_t segments = static_cast<size_t>(c.skeletons) * c.skeletonBodies;
    m_SkeletonBodies.resize(segments);
    m_SkeletonMarkers.resize(segments * kSkeletonMarkers * 3);
    m_SkeletonMarkerIds.resize(segments * kSkeletonMarkers);
    m_SkeletonMarkerSizes.resize(segments * kSkeletonMarkers, 0.016f);
    f.nSkeletons = c.skeletons;
    for (int s = 0; s < c.skeletons; ++s) {
        sSkeletonSample& sample = f.Skeletons[s];
        sample.ID = s + 1;
        sample.nRigidBodies = c.skeletonBodies;
        sample.RigidBodies = m_SkeletonBodies.data() + static_cast<size_t>(s) * c.skeletonBodies;
        for (int j = 0; j < c.skeletonBodies; ++j) {
            size_t seg = static_cast<size_t>(s) * c.skeletonBodies + j;
            sRigidBodyData& b = m_SkeletonBodies[seg];
            b.ID = SkeletonBodyId(s, j);
            b.nMarkers = kSkeletonMarkers;
            b.Markers = reinterpret_cast<MarkerPosition*>(m_SkeletonMarkers.data() + seg * kSkeletonMarkers * 3);
            b.MarkerIdArray = m_SkeletonMarkerIds.data() + seg * kSkeletonMarkers;
            b.MarkerSizeArray = m_SkeletonMarkerSizes.data() + seg * kSkeletonMarkers;
            for (int k = 0; k < kSkeletonMarkers; ++k)
                b.MarkerIdArray[k] = static_cast<int32_t>(0x1000000 * (s + 1) + 16 * (j + 1) + k);
        }
    }

    f.nMarkerSets = c.markerSets;
    m_SetMarkerOffset.resize(c.markerSets);
    size_t setFloats = 0;
    for (int k = 0; k < c.markerSets; ++k) {
        m_SetMarkerOffset[k] = static_cast<int>(setFloats);
        setFloats += 3 * static_cast<size_t>(k < c.rigidBodies ? c.markersPerBody : kSetOwnMarkers);
    }
    m_SetMarkers.resize(setFloats);
    for (int k = 0; k < c.markerSets; ++k) {
        sMarkerSetData& set = f.MarkerSets[k];
        std::string name = k < c.rigidBodies ? BodyName(c, k) : "Wand" + std::to_string(k + 1);
        std::snprintf(set.MarkerSetName, sizeof set.MarkerSetName, "%s", name.c_str());
        set.nMarkers = k < c.rigidBodies ? c.markersPerBody : kSetOwnMarkers;
        set.Markers = reinterpret_cast<MarkerPosition*>(m_SetMarkers.data() + m_SetMarkerOffset[k]);
    }

    f.nOtherMarkers = c.otherMarkers;
    m_OtherMarkers.resize(static_cast<size_t>(c.otherMarkers) * 3);
    f.OtherMarkers = c.otherMarkers > 0 ? reinterpret_cast<MarkerPosition*>(m_OtherMarkers.data()) : nullptr;
    f.nMarkers = c.labeledMarkers;
}

Scene::~Scene() = default;

// Splits a frame index into a timecode, packed one byte each as hours, minutes, seconds and
// frames, and a subframe. At 240 Hz the timecode runs at 30 with 8 subframes, so index 29003 is
// timecode frame 3625, subframe 3: 120 seconds and 25 frames, packed as 0x00020019. The rate must
// be at least 1, and hours wrap at 24.
void Scene::Timecode(uint64_t index, int rate, uint32_t& packed, uint32_t& subframe) {
    int tcRate = 1;
    // Finds the largest divisor of the rate up to 30, so that a timecode frame holds a whole
    // number of scene frames: 100 Hz gives 25. The search ends at 1 at the latest, as for 31 Hz.
    for (int d = std::min(rate, 30); d >= 1; --d) {
        if (rate % d == 0) {
            tcRate = d;
            break;
        }
    }
    uint64_t perTc = static_cast<uint64_t>(rate / tcRate);
    uint64_t tcFrames = index / perTc;
    subframe = static_cast<uint32_t>(index % perTc);
    uint64_t frames = tcFrames % tcRate;
    uint64_t seconds = tcFrames / tcRate;
    packed = static_cast<uint32_t>(((seconds / 3600) % 24) << 24 | ((seconds / 60) % 60) << 16 |
                                   (seconds % 60) << 8 | frames);
}

const sFrameOfMocapData& Scene::Build(uint64_t index) { return Fill(index, static_cast<double>(index) / m_Config.rate); }

const sFrameOfMocapData& Scene::BuildAt(double seconds) {
    const double index = std::floor(std::max(seconds, 0.0) * m_Config.rate);
    return Fill(static_cast<uint64_t>(index), seconds);
}

const sFrameOfMocapData& Scene::Fill(uint64_t index, double t) {
    const SceneConfig& c = m_Config;
    sFrameOfMocapData& f = *m_Frame;
    f.iFrame = static_cast<int32_t>(static_cast<uint32_t>(c.firstFrame) + static_cast<uint32_t>(index));

    std::vector<Vec3> bodyPositions(c.rigidBodies);
    std::vector<Quat> bodyRotations(c.rigidBodies);
    for (int i = 0; i < c.rigidBodies; ++i) {
        sRigidBodyData& b = f.RigidBodies[i];
        double phase = 0.7 * i;
        double cx = 1.5 * std::cos(2 * std::numbers::pi * i / std::max(c.rigidBodies, 1));
        double cz = 1.5 * std::sin(2 * std::numbers::pi * i / std::max(c.rigidBodies, 1));
        Vec3 p{cx + 0.4 * std::sin(0.9 * t + phase), 1.0 + 0.2 * std::sin(1.3 * t + phase),
               cz + 0.4 * std::cos(0.7 * t + phase)};
        Quat q = AxisAngle({std::sin(0.3 * t + phase), std::cos(0.2 * t), 0.5},
                           1.2 * std::sin(0.5 * t + phase) + phase);
        bodyPositions[i] = p;
        bodyRotations[i] = q;
        SetPose(b, p, q);
        b.MeanError = static_cast<float>(0.0003 + 0.0001 * std::sin(2.1 * t + phase));
        for (int j = 0; j < c.markersPerBody; ++j) {
            Vec3 o = Rotate(q, BodyMarkerOffset(j, c.markersPerBody));
            Put(b.Markers[j], {p.x + o.x, p.y + o.y, p.z + o.z});
        }
    }

    for (int s = 0; s < c.skeletons; ++s) {
        sSkeletonSample& sample = f.Skeletons[s];
        Vec3 p{0.8 * s - 0.4 * (c.skeletons - 1) + 0.5 * std::sin(0.4 * t + s), 0.9 + 0.05 * std::sin(2.0 * t),
               -2.0 + 0.3 * std::cos(0.4 * t + s)};
        Quat q = AxisAngle({0, 1, 0}, 0.6 * std::sin(0.25 * t + s));
        for (int j = 0; j < c.skeletonBodies; ++j) {
            sRigidBodyData& b = sample.RigidBodies[j];
            if (j > 0) {
                Vec3 step = Rotate(q, {0, kSegmentLength, 0});
                p = {p.x + step.x, p.y + step.y, p.z + step.z};
                q = Multiply(q, AxisAngle({0, 0, 1}, 0.3 * std::sin(1.1 * t + 0.5 * j)));
            }
            SetPose(b, p, q);
            b.MeanError = static_cast<float>(0.0004 + 0.0001 * std::cos(1.7 * t + j));
            for (int k = 0; k < kSkeletonMarkers; ++k) {
                Vec3 o = Rotate(q, {k == 0 ? 0.04 : -0.04, 0.1, 0});
                Put(b.Markers[k], {p.x + o.x, p.y + o.y, p.z + o.z});
            }
        }
    }

    for (int k = 0; k < c.markerSets; ++k) {
        sMarkerSetData& set = f.MarkerSets[k];
        for (int j = 0; j < set.nMarkers; ++j) {
            if (k < c.rigidBodies) {
                std::copy(f.RigidBodies[k].Markers[j], f.RigidBodies[k].Markers[j] + 3, set.Markers[j]);
            } else {
                double a = 0.6 * t + 1.3 * j + k;
                Put(set.Markers[j], {0.3 * std::cos(a) + 0.1 * k, 1.4 + 0.05 * j, 0.3 * std::sin(a)});
            }
        }
    }

    // Labeled markers: first the rigid bodies' markers with their IDs, then
    // free markers circling the volume.
    int labeled = 0;
    for (int i = 0; i < c.rigidBodies && labeled < c.labeledMarkers; ++i) {
        for (int j = 0; j < c.markersPerBody && labeled < c.labeledMarkers; ++j, ++labeled) {
            sLabeledMarker& m = f.LabeledMarkers[labeled];
            m.ID = f.RigidBodies[i].MarkerIdArray[j];
            m.x = f.RigidBodies[i].Markers[j][0];
            m.y = f.RigidBodies[i].Markers[j][1];
            m.z = f.RigidBodies[i].Markers[j][2];
            m.size = f.RigidBodies[i].MarkerSizeArray[j];
        }
    }
    for (int n = 0; labeled < c.labeledMarkers; ++labeled, ++n) {
        sLabeledMarker& m = f.LabeledMarkers[labeled];
        double a = 0.5 * t + 0.4 * n;
        m.ID = 50000 + n;
        m.x = static_cast<float>(2.5 * std::cos(a));
        m.y = static_cast<float>(0.2 + 0.01 * (n % 50));
        m.z = static_cast<float>(2.5 * std::sin(a));
        m.size = 0.012f;
    }

    for (int n = 0; n < c.otherMarkers; ++n) {
        double a = 0.8 * t + 0.9 * n;
        Put(f.OtherMarkers[n], {3.0 * std::sin(a), 0.05 + 0.001 * (n % 100), 3.0 * std::cos(1.1 * a)});
    }

    f.fLatency = static_cast<float>(4.0 + 0.5 * std::sin(0.7 * t));
    Timecode(index, c.rate, f.PackedTimecode, f.Subframe);
    return f;
}

std::vector<wire::ModelDef> Scene::Models() const {
    const SceneConfig& c = m_Config;
    const sFrameOfMocapData& f = *m_Frame;
    std::vector<wire::ModelDef> models;
    for (int k = 0; k < c.markerSets; ++k) {
        wire::MarkerSetDef set;
        set.name = f.MarkerSets[k].MarkerSetName;
        for (int j = 0; j < f.MarkerSets[k].nMarkers; ++j) set.markers.push_back(set.name + "_" + std::to_string(j + 1));
        models.emplace_back(std::move(set));
    }
    for (int i = 0; i < c.rigidBodies; ++i) {
        wire::RigidBodyDef body;
        body.name = BodyName(c, i);
        body.id = i + 1;
        body.parentId = -1;
        models.emplace_back(std::move(body));
    }
    for (int s = 0; s < c.skeletons; ++s) {
        wire::SkeletonDef skeleton;
        skeleton.name = "Skeleton" + std::to_string(s + 1);
        skeleton.id = s + 1;
        for (int j = 0; j < c.skeletonBodies; ++j) {
            wire::RigidBodyDef segment;
            segment.name = skeleton.name + "_Segment" + std::to_string(j + 1);
            segment.id = SkeletonBodyId(s, j);
            segment.parentId = j == 0 ? 0 : SkeletonBodyId(s, j - 1);
            segment.oy = j == 0 ? 0.0f : static_cast<float>(kSegmentLength);
            skeleton.bodies.push_back(std::move(segment));
        }
        models.emplace_back(std::move(skeleton));
    }
    return models;
}

std::string Scene::Summary() const {
    const SceneConfig& c = m_Config;
    auto count = [](int n, const std::string& one, const std::string& many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(c.rigidBodies, "rigid body", "rigid bodies") + " x " + count(c.markersPerBody, "marker", "markers") + ", " +
           count(c.skeletons, "skeleton", "skeletons") + " x " + count(c.skeletonBodies, "segment", "segments") + ", " +
           count(c.markerSets, "marker set", "marker sets") + ", " + count(c.labeledMarkers, "labeled marker", "labeled markers") + ", " +
           count(c.otherMarkers, "other marker", "other markers") + " at " + std::to_string(c.rate) + " Hz";
}

std::string ValidateScene(const SceneConfig& c, ProtocolVersion version) {
    if (c.rigidBodies < 0 || c.rigidBodies > MAX_RIGIDBODIES) return "--rigid-bodies must be 0 to 1000";
    if (c.markersPerBody < 0 || c.markersPerBody > MAX_RIGIDBODY_MARKERS) return "--markers-per-body must be 0 to 10";
    if (c.skeletons < 0 || c.skeletons > MAX_SKELETONS) return "--skeletons must be 0 to 100";
    if (c.skeletonBodies < 1 || c.skeletonBodies > MAX_SKELETON_RIGIDBODIES)
        return "--skeleton-bodies must be 1 to 200";
    if ((c.markerSets < 0 && c.markerSets != kSetPerRigidBody) || c.markerSets > MAX_MARKERSETS)
        return "--marker-sets must be 0 to 200";
    if (c.labeledMarkers < 0 || c.labeledMarkers > MAX_LABELED_MARKERS) return "--labeled-markers must be 0 to 1000";
    if (c.otherMarkers < 0 || c.otherMarkers > MAX_FRAME_PAYLOAD / 12) return "--other-markers is too large";
    if (c.rate < 1 || c.rate > 10000) return "--rate must be 1 to 10000";
    if (c.bodyNames.size() > static_cast<size_t>(c.rigidBodies)) return "--rigid-body-names names more bodies than --rigid-bodies";
    for (const std::string& name : c.bodyNames)
        if (name.size() > 255) return "--rigid-body-names: a name may have at most 255 characters";
    int size = FramePayloadSize(c, version);
    if (size > MAX_FRAME_PAYLOAD) {
        return "the scene's frames take " + std::to_string(size) + " bytes, but at most " +
               std::to_string(MAX_FRAME_PAYLOAD) + " fit one datagram (use a smaller scene, or --full)";
    }
    return {};
}

// Measures by encoding frame 0 instead of adding up field sizes, so the result follows the encoder
// for the given version.
int FramePayloadSize(const SceneConfig& config, ProtocolVersion version) {
    Scene scene(config);
    return static_cast<int>(wire::EncodeFrame(scene.Build(0), version).size());
}

SceneConfig FullScene(SceneConfig config, ProtocolVersion version) {
    // As many bodies as fit: three keep their marker sets, as ever, so that
    // the sets do not take the bodies' room.
    if (config.markerSets == kSetPerRigidBody) config.markerSets = 3;
    config.markersPerBody = MAX_RIGIDBODY_MARKERS;
    config.otherMarkers = 0;
    int low = 0;
    int high = MAX_RIGIDBODIES;
    while (low < high) {
        int mid = (low + high + 1) / 2;
        config.rigidBodies = mid;
        if (FramePayloadSize(config, version) <= MAX_FRAME_PAYLOAD) low = mid;
        else high = mid - 1;
    }
    config.rigidBodies = low;
    int remaining = MAX_FRAME_PAYLOAD - FramePayloadSize(config, version);
    config.otherMarkers = std::max(0, remaining / 12);
    return config;
}

}  // namespace kinlume::sim
