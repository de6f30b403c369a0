// Compile-time checks that the records keep the layout every consumer of the
// library relies on (64-bit platform, natural alignment).
#include <kinlume/KinlumeTypes.h>

#include <cstddef>
#include <type_traits>

namespace kinlume {
namespace {

static_assert(sizeof(void*) == 8, "the record layout assumes 64-bit pointers");

static_assert(sizeof(MarkerPosition) == 12);
static_assert(sizeof(sMarkerSetData) == 272);
static_assert(sizeof(sRigidBodyData) == 72);
static_assert(sizeof(sSkeletonSample) == 16);
static_assert(sizeof(sLabeledMarker) == 20);
static_assert(sizeof(sFrameOfMocapData) == 148056);
static_assert(sizeof(sServerDescription) == 525);
static_assert(sizeof(sDescriptionEntry) == 16);
static_assert(sizeof(sDataDescriptions) == 3208);
static_assert(sizeof(sMarkerSetDescription) == 272);
static_assert(sizeof(sRigidBodyDescription) == 276);
static_assert(sizeof(sSkeletonDescription) == 55464);
static_assert(sizeof(sSenderInfo) == 264);
static_assert(sizeof(sFrameArrival) == 24);
static_assert(sizeof(sMessagePacket) == 100004);

// The decoders fill records with memcpy and zero them with memset.
static_assert(std::is_trivially_copyable_v<sFrameOfMocapData>);
static_assert(std::is_trivially_copyable_v<sDataDescriptions>);
static_assert(std::is_standard_layout_v<sFrameOfMocapData>);

static_assert(offsetof(sMessagePacket, nDataBytes) == 2);
static_assert(offsetof(sMessagePacket, Payload) == PACKET_HEADER_SIZE);
static_assert(offsetof(sSenderInfo, AppVersion) == 256);
static_assert(offsetof(sSenderInfo, ProtocolVersion) == 260);

static_assert(offsetof(sMarkerSetData, nMarkers) == 256);
static_assert(offsetof(sMarkerSetData, Markers) == 264);

static_assert(offsetof(sRigidBodyData, nMarkers) == 32);
static_assert(offsetof(sRigidBodyData, Markers) == 40);
static_assert(offsetof(sRigidBodyData, MarkerIdArray) == 48);
static_assert(offsetof(sRigidBodyData, MarkerSizeArray) == 56);
static_assert(offsetof(sRigidBodyData, MeanError) == 64);

static_assert(offsetof(sSkeletonSample, RigidBodies) == 8);

static_assert(offsetof(sFrameOfMocapData, MarkerSets) == 8);
static_assert(offsetof(sFrameOfMocapData, nOtherMarkers) == 8 + 200 * 272);
static_assert(offsetof(sFrameOfMocapData, OtherMarkers) == 54416);
static_assert(offsetof(sFrameOfMocapData, nRigidBodies) == 54424);
static_assert(offsetof(sFrameOfMocapData, RigidBodies) == 54432);
static_assert(offsetof(sFrameOfMocapData, nSkeletons) == 54432 + 1000 * 72);
static_assert(offsetof(sFrameOfMocapData, Skeletons) == 126440);
static_assert(offsetof(sFrameOfMocapData, nMarkers) == 126440 + 100 * 16);
static_assert(offsetof(sFrameOfMocapData, LabeledMarkers) == 128044);
static_assert(offsetof(sFrameOfMocapData, fLatency) == 128044 + 1000 * 20);
static_assert(offsetof(sFrameOfMocapData, Subframe) == 148052);

static_assert(offsetof(sServerDescription, HostComputerAddress) == 257);
static_assert(offsetof(sServerDescription, HostApp) == 261);
static_assert(offsetof(sServerDescription, KinlumeVersion) == 521);

static_assert(offsetof(sDescriptionEntry, Description) == 8);
static_assert(offsetof(sDataDescriptions, Descriptions) == 8);
static_assert(offsetof(sMarkerSetDescription, MarkerNames) == 264);
static_assert(offsetof(sRigidBodyDescription, ID) == 256);
static_assert(offsetof(sRigidBodyDescription, offsetz) == 272);
static_assert(offsetof(sSkeletonDescription, nRigidBodies) == 260);
static_assert(offsetof(sSkeletonDescription, RigidBodies) == 264);

}  // namespace
}  // namespace kinlume
