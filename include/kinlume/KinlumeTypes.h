// Kinlume: wire packets, message types, result codes and the native records
// that decoded frames and model definitions arrive in.
//
// Every record here is plain data, laid out with natural alignment so that
// its size is the same for every consumer of the library (checked at compile
// time in the library). Fixed-capacity collections carry a count; always bound
// a loop by the capacity as well as by the count.
#pragma once

#include <kinlume/KinlumeExport.h>

#include <cstdint>

namespace kinlume {

// ---------------------------------------------------------------------------
// Capacities
// ---------------------------------------------------------------------------
inline constexpr int MAX_NAMELENGTH = 256;          // any name, terminator included
inline constexpr int MAX_MARKERSETS = 200;          // marker sets in a frame
inline constexpr int MAX_RIGIDBODIES = 1000;        // rigid bodies in a frame
inline constexpr int MAX_SKELETONS = 100;           // skeletons in a frame
inline constexpr int MAX_LABELED_MARKERS = 1000;    // labeled markers in a frame
inline constexpr int MAX_RIGIDBODY_MARKERS = 10;    // markers of one rigid body in a frame
inline constexpr int MAX_DESCRIPTIONS = 200;        // entries of a description list
inline constexpr int MAX_SKELETON_RIGIDBODIES = 200;  // rigid bodies of a skeleton description
inline constexpr int MAX_PACKETSIZE = 100000;       // payload area of a packet buffer

// Default ports and multicast group of a tracking server, and the tries and
// wait of a text request where the caller names none.
inline constexpr int DEFAULT_COMMAND_PORT = 1510;
inline constexpr int DEFAULT_DATA_PORT = 1511;
inline constexpr const char* DEFAULT_MULTICAST_GROUP = "239.255.42.99";
inline constexpr int DEFAULT_REQUEST_TRIES = 10;
inline constexpr int DEFAULT_REQUEST_TIMEOUT_MS = 20;

// The longest text (without its terminator) that a request or a one-way
// message carries: its datagram is then the largest that UDP over IPv4
// sends, 65,507 bytes.
inline constexpr int MAX_MESSAGE_LENGTH = 65502;

// ---------------------------------------------------------------------------
// Result codes, connection types, description kinds, log levels
// ---------------------------------------------------------------------------
enum ErrorCode : int {
    ErrorCode_OK = 0,               // success
    ErrorCode_Internal = 1,         // already initialized, or a reply of an unexpected type
    ErrorCode_Network = 3,          // network or server failure, no reply, no server known
    ErrorCode_NotRecognized = 4,    // the server answered KIN_UNRECOGNIZED_REQUEST
    ErrorCode_NoCore = -1,          // no core object, or Uninitialize while not initialized
    ErrorCode_InvalidArgument = -2, // a port above 65535, or a text longer than MAX_MESSAGE_LENGTH
};

// The words for a result code, the same in every interface of the library
// ("unknown result" for a value that is none); never null.
KINLUME_EXPORT const char* ResultText(int result);

// 0 selects multicast; every other value selects unicast.
enum ConnectionType : int {
    ConnectionType_Multicast = 0,
    ConnectionType_Unicast = 1,
};

// The kind of a model definition (sDescriptionEntry::type).
enum DataDescriptors : int {
    Descriptor_MarkerSet = 0,
    Descriptor_RigidBody = 1,
    Descriptor_Skeleton = 2,
};

// Log levels. The verbosity is the highest level that is delivered.
using Verbosity = int32_t;
inline constexpr Verbosity Verbosity_Info = 1;     // progress, the connected message
inline constexpr Verbosity Verbosity_Warning = 2;  // warnings
inline constexpr Verbosity Verbosity_Error = 3;    // errors
inline constexpr Verbosity Verbosity_Debug = 4;    // per-packet trace

// ---------------------------------------------------------------------------
// Wire packets
// ---------------------------------------------------------------------------
// Message types: the value of sMessagePacket::Command.
enum MessageType : uint16_t {
    KIN_PING = 0,
    KIN_PING_REPLY = 1,
    KIN_TEXT_REQUEST = 2,
    KIN_TEXT_REPLY = 3,
    KIN_MODELS_REQUEST = 4,
    KIN_MODELS_REPLY = 5,
    KIN_FRAME_REQUEST = 6,
    KIN_FRAME = 7,
    KIN_MESSAGE_TEXT = 8,
    KIN_UNRECOGNIZED_REQUEST = 100,
};

// Payload of KIN_PING and KIN_PING_REPLY (264 bytes).
struct sSenderInfo {
    char SenderName[MAX_NAMELENGTH];  // zero-terminated application name
    uint8_t AppVersion[4];            // major, minor, build, revision
    uint8_t ProtocolVersion[4];       // protocol version spoken by the sender
};

// One datagram: a 4-byte header and the payload. All multi-byte numbers on
// the wire are little-endian; a datagram carries 4 + nDataBytes bytes.
struct sMessagePacket {
    uint16_t Command;                   // a MessageType value
    uint16_t nDataBytes;                // payload length in bytes
    unsigned char Payload[MAX_PACKETSIZE];
};

inline constexpr int PACKET_HEADER_SIZE = 4;

// ---------------------------------------------------------------------------
// Frame records
// ---------------------------------------------------------------------------
// x, y, z of one marker.
typedef float MarkerPosition[3];

// One marker set of a frame.
struct sMarkerSetData {
    char MarkerSetName[MAX_NAMELENGTH]{};
    int32_t nMarkers = 0;
    MarkerPosition* Markers = nullptr;  // nMarkers positions, owned by the entry
};

// One rigid body of a frame (also the rigid bodies of a skeleton sample).
struct sRigidBodyData {
    int32_t ID = 0;
    float x = 0, y = 0, z = 0;
    float qx = 0, qy = 0, qz = 0, qw = 0;
    int32_t nMarkers = 0;                 // 0 to 10 after a successful decode
    MarkerPosition* Markers = nullptr;    // nMarkers positions
    int32_t* MarkerIdArray = nullptr;     // nMarkers IDs; null when the server sent none
    float* MarkerSizeArray = nullptr;     // nMarkers sizes; null when the server sent none
    float MeanError = 0;
};

// One skeleton of a frame.
struct sSkeletonSample {
    int32_t ID = 0;
    int32_t nRigidBodies = 0;
    sRigidBodyData* RigidBodies = nullptr;  // nRigidBodies entries, owned by the sample
};

// One labeled marker of a frame.
struct sLabeledMarker {
    int32_t ID = 0;
    float x = 0, y = 0, z = 0;
    float size = 0;
};

// One decoded frame. Large (about 145 KiB): keep it on the heap. A record
// received in the data callback is valid only until the callback returns.
struct sFrameOfMocapData {
    int32_t iFrame = 0;
    int32_t nMarkerSets = 0;                          // 0 to 200
    sMarkerSetData MarkerSets[MAX_MARKERSETS];
    int32_t nOtherMarkers = 0;                        // as received; zero or less means none
    MarkerPosition* OtherMarkers = nullptr;
    int32_t nRigidBodies = 0;                         // 0 to 1000
    sRigidBodyData RigidBodies[MAX_RIGIDBODIES];
    int32_t nSkeletons = 0;                           // 0 to 100
    sSkeletonSample Skeletons[MAX_SKELETONS];
    int32_t nMarkers = 0;                             // labeled markers, 0 to 1000
    sLabeledMarker LabeledMarkers[MAX_LABELED_MARKERS];
    float fLatency = 0;
    uint32_t PackedTimecode = 0;                      // hours, minutes, seconds, frames (high to low byte)
    uint32_t Subframe = 0;
};

// ---------------------------------------------------------------------------
// Server description
// ---------------------------------------------------------------------------
struct sServerDescription {
    uint8_t HostPresent;                       // nonzero once the server has been met
    char HostComputerName[MAX_NAMELENGTH];     // from a reverse lookup of the address
    uint8_t HostComputerAddress[4];            // IPv4 address, first octet first
    char HostApp[MAX_NAMELENGTH];              // server application's name
    uint8_t HostAppVersion[4];                 // most significant part first
    uint8_t KinlumeVersion[4];                 // protocol version of the server
};

// ---------------------------------------------------------------------------
// Model definitions
// ---------------------------------------------------------------------------
struct sMarkerSetDescription {
    char Name[MAX_NAMELENGTH];
    int32_t nMarkers;
    char** MarkerNames;  // nMarkers names, pointing into the list's copy of the reply
};

struct sRigidBodyDescription {
    char Name[MAX_NAMELENGTH];  // empty from servers of protocol major version below 2
    int32_t ID;
    int32_t parentID;
    float offsetx, offsety, offsetz;
};

struct sSkeletonDescription {
    char Name[MAX_NAMELENGTH];
    int32_t ID;
    int32_t nRigidBodies;  // 0 to 200
    sRigidBodyDescription RigidBodies[MAX_SKELETON_RIGIDBODIES];
};

struct sDescriptionEntry {
    int32_t type;       // a DataDescriptors value, or whatever the server sent
    void* Description;  // the record that type names; null for any other type
};

// The model definitions of one reply. A list handed out by the library stays
// valid and unchanged for the life of the process. In a list decoded by the
// library, Descriptions and a skeleton's RigidBodies hold only the entries
// their counts name: read no entry beyond the count.
struct sDataDescriptions {
    int32_t nDescriptions;  // at most 200
    sDescriptionEntry Descriptions[MAX_DESCRIPTIONS];
};

// ---------------------------------------------------------------------------
// Arrival times (Kinlume's own; not part of the wire format)
// ---------------------------------------------------------------------------
// Where the arrival times of a frame came from.
enum ArrivalSource { ArrivalSource_None = 0, ArrivalSource_Kernel = 1, ArrivalSource_Host = 2 };

// When the datagram of a frame reached this host, on two clocks. With
// ArrivalSource_Kernel the operating system stamped the datagram as it reached
// the socket (before the listener woke); with ArrivalSource_Host the listener
// read its clocks right after the receive returned, before decoding.
// ArrivalSource_None: no frame has arrived yet, both times are 0.
struct sFrameArrival {
    int64_t utcNs;        // real-time clock: UTC nanoseconds since the Unix epoch
    int64_t monotonicNs;  // monotonic clock: std::chrono::steady_clock nanoseconds
    int32_t source;       // an ArrivalSource value
    int32_t reserved;     // 0
};

// Callbacks.
typedef void (*DataCallback)(sFrameOfMocapData* frame, void* userData);
typedef void (*LogCallback)(int level, const char* message);
// Kinlume's own: one datagram from the server exactly as it arrived (packet
// header and payload, `size` bytes), with its arrival times; see
// KinlumeClient::SetDatagramCallback.
typedef void (*DatagramCallback)(const unsigned char* datagram, int size, const sFrameArrival* arrival, void* userData);

}  // namespace kinlume
