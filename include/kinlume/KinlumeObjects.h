// Kinlume object model: the data classes through which KinlumeClientML hands
// frames, model definitions and the server description to applications.
//
// Every class is plain data with public fields and a constructor that builds
// the default state. Arrays are created at their full length by the
// constructor, every element a separate default object, and never change
// length afterwards: the client overwrites fields in place, so a filled
// object never grows, shrinks or replaces its elements. The arrays inside a
// frame's entries are fixed-length arrays held in the entry itself, so that
// a whole frame object takes a handful of allocations.
#pragma once

#include <kinlume/KinlumeExport.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KinlumeML {

// Fixed array lengths of the object model.
namespace Capacity {
inline constexpr int NameLength = 256;             // default texts are this many spaces
inline constexpr int MarkerSets = 200;             // FrameOfMocapData::MarkerSets
inline constexpr int MarkerSetMarkers = 200;       // MarkerSetData::Markers
inline constexpr int OtherMarkers = 200;           // FrameOfMocapData::OtherMarkers
inline constexpr int RigidBodies = 1000;           // FrameOfMocapData::RigidBodies
inline constexpr int RigidBodyMarkers = 10;        // RigidBodyData::Markers
inline constexpr int Skeletons = 100;              // FrameOfMocapData::Skeletons
inline constexpr int SkeletonRigidBodies = 200;    // SkeletonData::RigidBodies, Skeleton::RigidBodies
inline constexpr int LabeledMarkers = 1000;        // FrameOfMocapData::LabeledMarkers
inline constexpr int MarkerNames = 200;            // MarkerSet::MarkerNames
inline constexpr int Descriptions = 200;           // entries converted from one description list
}  // namespace Capacity

// The kinds of model definition; compare DataDescriptor::type with these.
enum DataDescriptorType : int32_t {
    eMarkerSetData = 0,
    eRigidbodyData = 1,
    eSkeletonData = 2,
};

// Euler-angle orders for KinlumeClientML::QuatToEuler. The three letters give
// the axis sequence; s means static (fixed) axes, r rotating axes.
enum KINEulerOrder : int32_t {
    KIN_XYZs = 0,
    KIN_XYXs = 1,
    KIN_XZYs = 2,
    KIN_XZXs = 3,
    KIN_YZXs = 4,
    KIN_YZYs = 5,
    KIN_YXZs = 6,
    KIN_YXYs = 7,
    KIN_ZXYs = 8,
    KIN_ZXZs = 9,
    KIN_ZYXs = 10,
    KIN_ZYZs = 11,
    KIN_ZYXr = 12,
    KIN_XYXr = 13,
    KIN_YZXr = 14,
    KIN_XZXr = 15,
    KIN_XZYr = 16,
    KIN_YZYr = 17,
    KIN_ZXYr = 18,
    KIN_YXYr = 19,
    KIN_YXZr = 20,
    KIN_ZXZr = 21,
    KIN_XYZr = 22,
    KIN_ZYZr = 23,
};

// One marker (a point).
class Marker {
public:
    Marker() = default;

    int32_t ID = -1;   // -1: no ID known
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float size = 0.0f; // -1.0 for a frame rigid-body marker whose size the server did not send
};

// Base class of the model definitions. Consumers tell the kinds apart by
// `type`: a DataDescriptorType value, or -1 for a kind the library does not know.
class KINLUME_EXPORT DataDescriptor {
public:
    DataDescriptor();
    virtual ~DataDescriptor();
    DataDescriptor(const DataDescriptor&) = default;
    DataDescriptor& operator=(const DataDescriptor&) = default;

    int32_t type = 0;  // set by the client when it fills the object
};

// The definition of a marker set.
class KINLUME_EXPORT MarkerSet : public DataDescriptor {
public:
    MarkerSet();

    std::string Name;      // 256 spaces after construction
    int32_t nMarkers = 0;
    // 200 elements; element j is the name of marker j. Elements the client has
    // not set are absent (no text at all, unlike an empty text).
    std::vector<std::optional<std::string>> MarkerNames;
};

// The definition of a rigid body, on its own or as part of a skeleton.
class KINLUME_EXPORT RigidBody : public DataDescriptor {
public:
    RigidBody();

    std::string Name;      // 256 spaces after construction
    int32_t ID = 0;        // the same ID that its frames carry
    int32_t parentID = 0;
    float offsetx = 0.0f;  // offset from the parent
    float offsety = 0.0f;
    float offsetz = 0.0f;
};

// The definition of a skeleton.
class KINLUME_EXPORT Skeleton : public DataDescriptor {
public:
    Skeleton();

    std::string Name;          // 256 spaces after construction
    int32_t ID = 0;
    int32_t nRigidBodies = 0;
    std::vector<RigidBody> RigidBodies;  // 200 elements
};

// One marker set of a frame.
class KINLUME_EXPORT MarkerSetData {
public:
    MarkerSetData();

    std::string MarkerSetName;     // 256 spaces after construction
    std::array<Marker, Capacity::MarkerSetMarkers> Markers;
    int32_t nMarkers = 0;
};

// One rigid body of a frame, also used for the rigid bodies of a skeleton.
class KINLUME_EXPORT RigidBodyData {
public:
    RigidBodyData();

    int32_t ID = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float qx = 0.0f;   // orientation quaternion; (0, 0, 0, 0) after construction
    float qy = 0.0f;
    float qz = 0.0f;
    float qw = 0.0f;
    int32_t nMarkers = 0;
    std::array<Marker, Capacity::RigidBodyMarkers> Markers;
    float MeanError = 0.0f;
};

// One skeleton of a frame.
class KINLUME_EXPORT SkeletonData {
public:
    SkeletonData();

    int32_t ID = 0;
    int32_t nRigidBodies = 0;
    std::array<RigidBodyData, Capacity::SkeletonRigidBodies> RigidBodies;
};

// One frame. Large (251,200 markers in all): build it once and reuse it.
class KINLUME_EXPORT FrameOfMocapData {
public:
    FrameOfMocapData();

    int32_t iFrame = 0;
    float fLatency = 0.0f;
    int32_t nMarkerSets = 0;
    int32_t nOtherMarkers = 0;
    int32_t nRigidBodies = 0;
    int32_t nSkeletons = 0;
    int32_t nMarkers = 0;                     // labeled markers
    std::vector<MarkerSetData> MarkerSets;    // 200 elements
    std::vector<Marker> OtherMarkers;         // 200 elements
    std::vector<RigidBodyData> RigidBodies;   // 1000 elements
    std::vector<SkeletonData> Skeletons;      // 100 elements
    std::vector<Marker> LabeledMarkers;       // 1000 elements

    // Kinlume's own: the frame's timecode as the server packs it (hours,
    // minutes, seconds and frames, high to low byte; see
    // kinlume::KinlumeClient::SplitTimecode and FormatTimecode) and its subframe.
    uint32_t Timecode = 0;
    uint32_t Subframe = 0;

    // Kinlume's own, beyond the frame's data: when its datagram reached this
    // host (see kinlume::sFrameArrival). UTC nanoseconds since the Unix
    // epoch, std::chrono::steady_clock nanoseconds, and a
    // kinlume::ArrivalSource value (0 when unknown, both times then 0).
    int64_t ArrivalUtcNs = 0;
    int64_t ArrivalMonotonicNs = 0;
    int ArrivalSource = 0;
};

// What is known about the server.
class KINLUME_EXPORT ServerDescription {
public:
    ServerDescription();

    bool HostPresent = false;                 // true once a description was copied in
    std::string HostComputerName;             // 256 spaces after construction
    std::vector<uint8_t> HostComputerAddress; // 4 octets, first octet first
    std::string HostApp;                      // 256 spaces after construction
    std::vector<int32_t> HostAppVersion;      // 4 parts, most significant first
    std::vector<int32_t> KinlumeVersion;      // 4 parts, most significant first
};

class KinlumeClientML;

// Empty base of event arguments.
class KINLUME_EXPORT EventArgs {
public:
    EventArgs() = default;
    virtual ~EventArgs() = default;
    EventArgs(const EventArgs&) = default;
    EventArgs& operator=(const EventArgs&) = default;
};

// The argument of KinlumeClientML's OnFrameReady2 event.
class KINLUME_EXPORT KinlumeEventArgs : public EventArgs {
public:
    KinlumeEventArgs(KinlumeClientML* inClient, FrameOfMocapData* inData);

    KinlumeClientML* client;  // the client that raised the event
    FrameOfMocapData* data;   // the client's frame object, just filled
};

// A list of model definitions: MarkerSet, RigidBody, Skeleton or, for an
// unknown kind, plain DataDescriptor objects.
using DataDescriptorList = std::vector<std::shared_ptr<DataDescriptor>>;

}  // namespace KinlumeML
