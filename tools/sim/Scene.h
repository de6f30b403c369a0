// Synthesis of a plausible motion-capture scene: rigid bodies moving on
// smooth trajectories with unit quaternions, their markers placed on the
// bodies, skeletons of linked segments, marker sets, labeled and
// unidentified markers, a latency figure and a timecode that advances with
// the frame rate.
//
// Every frame is a pure function of the configuration and the frame index,
// so a second Scene built from the same configuration reproduces exactly
// what a server sent (the end-to-end tests rely on that).
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/FrameDecoder.h"
#include "tools/wire/ModelEncoder.h"

namespace kinlume::sim {

// Largest payload whose datagram fits one IPv4 UDP datagram (65,507 bytes,
// the 4-byte packet header included). The 16-bit payload length field would
// allow 65,535, but no such datagram can be sent over IPv4.
inline constexpr int MAX_FRAME_PAYLOAD = 65507 - PACKET_HEADER_SIZE;

// SceneConfig::markerSets of a scene in which every rigid body has its marker
// set, and no other set (at most 200).
inline constexpr int kSetPerRigidBody = -1;

struct SceneConfig {
    int rigidBodies = 3;
    int markersPerBody = 4;     // 0 to 10
    int skeletons = 1;
    int skeletonBodies = 5;     // segments per skeleton, 1 to 200
    int markerSets = kSetPerRigidBody;  // 0 to 200; the first ones are the rigid bodies' own
    int labeledMarkers = 16;
    int otherMarkers = 4;
    int rate = 120;             // frames per second; drives motion and timecode
    std::vector<std::string> bodyNames;   // of the first rigid bodies (and their marker sets); the rest are RigidBodyN
    int32_t firstFrame = 1;     // frame number of index 0
};

// The marker sets of a scene: the number asked for, or one per rigid body.
int MarkerSetCount(const SceneConfig& config);

class Scene {
public:
    explicit Scene(const SceneConfig& config);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Fills the scene's own frame record for frame index `index` (frame
    // number firstFrame + index) and returns it. The record's arrays belong
    // to the scene: never release them. Not thread-safe.
    const sFrameOfMocapData& Build(uint64_t index);
    // The same motion at any time, `seconds` after frame index 0, between
    // frames too: what a retimer is measured against. Frame number and
    // timecode are those of the frame at or before that time.
    const sFrameOfMocapData& BuildAt(double seconds);

    // The model definitions that describe the scene.
    std::vector<wire::ModelDef> Models() const;

    // One line such as "3 rigid bodies x 4 markers, 1 skeleton x 5 segments, ...".
    std::string Summary() const;

    const SceneConfig& Config() const { return m_Config; }

    // Timecode of a frame index at the configured rate: the timecode runs at
    // the largest divisor of the rate that is at most 30 frames per second
    // (a timecode's frame field counts at most 30 frames a second), and the
    // subframe counts the frames within one timecode frame.
    static void Timecode(uint64_t index, int rate, uint32_t& packed, uint32_t& subframe);

private:
    const sFrameOfMocapData& Fill(uint64_t index, double t);

    SceneConfig m_Config;
    std::unique_ptr<sFrameOfMocapData> m_Frame;
    std::vector<float> m_BodyMarkers;       // rigid-body marker positions
    std::vector<int32_t> m_BodyMarkerIds;
    std::vector<float> m_BodyMarkerSizes;
    std::vector<sRigidBodyData> m_SkeletonBodies;
    std::vector<float> m_SkeletonMarkers;
    std::vector<int32_t> m_SkeletonMarkerIds;
    std::vector<float> m_SkeletonMarkerSizes;
    std::vector<float> m_SetMarkers;        // marker-set marker positions
    std::vector<int> m_SetMarkerOffset;     // first float of each marker set
    std::vector<float> m_OtherMarkers;
};

// Checks a configuration; returns an empty text or what is wrong with it.
std::string ValidateScene(const SceneConfig& config, ProtocolVersion version);

// Encoded payload size of a scene's frames (constant over the frames).
int FramePayloadSize(const SceneConfig& config, ProtocolVersion version);

// The largest scene whose frames still fit one datagram: as many rigid
// bodies of 10 markers as fit (at most 1000) beside the other parts of
// `config`, then unidentified markers into the bytes that remain.
SceneConfig FullScene(SceneConfig config, ProtocolVersion version);

}  // namespace kinlume::sim
