// The C records of <kinlume/kinlume.h> are the native records seen from C:
// the data callback and kinlume_client_poll_frame hand C a pointer to the
// native record itself. Every size, alignment and field offset must agree,
// or C would read the wrong bytes; the build stops here when one does not.
#include <kinlume/Axes.h>
#include <kinlume/KinlumeTypes.h>
#include <kinlume/Retimer.h>
#include <kinlume/kinlume.h>

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace kinlume {
namespace {

#define KINLUME_SAME_RECORD(C, N)                                                      \
    static_assert(std::is_standard_layout_v<C> && std::is_standard_layout_v<N>, #C);   \
    static_assert(sizeof(C) == sizeof(N), "size of " #C " differs from " #N);           \
    static_assert(alignof(C) == alignof(N), "alignment of " #C " differs from " #N)

#define KINLUME_SAME_FIELD(C, N, field)                                                  \
    static_assert(offsetof(C, field) == offsetof(N, field), "offset of " #C "." #field); \
    static_assert(sizeof(C::field) == sizeof(N::field), "size of " #C "." #field)

static_assert(sizeof(kinlume_marker_position) == sizeof(MarkerPosition));

KINLUME_SAME_RECORD(kinlume_marker_set_data, sMarkerSetData);
KINLUME_SAME_FIELD(kinlume_marker_set_data, sMarkerSetData, MarkerSetName);
KINLUME_SAME_FIELD(kinlume_marker_set_data, sMarkerSetData, nMarkers);
KINLUME_SAME_FIELD(kinlume_marker_set_data, sMarkerSetData, Markers);

KINLUME_SAME_RECORD(kinlume_rigid_body_data, sRigidBodyData);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, ID);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, x);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, y);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, z);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, qx);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, qy);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, qz);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, qw);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, nMarkers);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, Markers);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, MarkerIdArray);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, MarkerSizeArray);
KINLUME_SAME_FIELD(kinlume_rigid_body_data, sRigidBodyData, MeanError);

KINLUME_SAME_RECORD(kinlume_skeleton_sample, sSkeletonSample);
KINLUME_SAME_FIELD(kinlume_skeleton_sample, sSkeletonSample, ID);
KINLUME_SAME_FIELD(kinlume_skeleton_sample, sSkeletonSample, nRigidBodies);
KINLUME_SAME_FIELD(kinlume_skeleton_sample, sSkeletonSample, RigidBodies);

KINLUME_SAME_RECORD(kinlume_labeled_marker, sLabeledMarker);
KINLUME_SAME_FIELD(kinlume_labeled_marker, sLabeledMarker, ID);
KINLUME_SAME_FIELD(kinlume_labeled_marker, sLabeledMarker, x);
KINLUME_SAME_FIELD(kinlume_labeled_marker, sLabeledMarker, y);
KINLUME_SAME_FIELD(kinlume_labeled_marker, sLabeledMarker, z);
KINLUME_SAME_FIELD(kinlume_labeled_marker, sLabeledMarker, size);

KINLUME_SAME_RECORD(kinlume_frame, sFrameOfMocapData);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, iFrame);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, nMarkerSets);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, MarkerSets);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, nOtherMarkers);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, OtherMarkers);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, nRigidBodies);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, RigidBodies);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, nSkeletons);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, Skeletons);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, nMarkers);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, LabeledMarkers);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, fLatency);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, PackedTimecode);
KINLUME_SAME_FIELD(kinlume_frame, sFrameOfMocapData, Subframe);

KINLUME_SAME_RECORD(kinlume_server_description, sServerDescription);
KINLUME_SAME_FIELD(kinlume_server_description, sServerDescription, HostPresent);
KINLUME_SAME_FIELD(kinlume_server_description, sServerDescription, HostComputerName);
KINLUME_SAME_FIELD(kinlume_server_description, sServerDescription, HostComputerAddress);
KINLUME_SAME_FIELD(kinlume_server_description, sServerDescription, HostApp);
KINLUME_SAME_FIELD(kinlume_server_description, sServerDescription, HostAppVersion);
KINLUME_SAME_FIELD(kinlume_server_description, sServerDescription, KinlumeVersion);

KINLUME_SAME_RECORD(kinlume_marker_set_description, sMarkerSetDescription);
KINLUME_SAME_FIELD(kinlume_marker_set_description, sMarkerSetDescription, Name);
KINLUME_SAME_FIELD(kinlume_marker_set_description, sMarkerSetDescription, nMarkers);
KINLUME_SAME_FIELD(kinlume_marker_set_description, sMarkerSetDescription, MarkerNames);

KINLUME_SAME_RECORD(kinlume_rigid_body_description, sRigidBodyDescription);
KINLUME_SAME_FIELD(kinlume_rigid_body_description, sRigidBodyDescription, Name);
KINLUME_SAME_FIELD(kinlume_rigid_body_description, sRigidBodyDescription, ID);
KINLUME_SAME_FIELD(kinlume_rigid_body_description, sRigidBodyDescription, parentID);
KINLUME_SAME_FIELD(kinlume_rigid_body_description, sRigidBodyDescription, offsetx);
KINLUME_SAME_FIELD(kinlume_rigid_body_description, sRigidBodyDescription, offsety);
KINLUME_SAME_FIELD(kinlume_rigid_body_description, sRigidBodyDescription, offsetz);

KINLUME_SAME_RECORD(kinlume_skeleton_description, sSkeletonDescription);
KINLUME_SAME_FIELD(kinlume_skeleton_description, sSkeletonDescription, Name);
KINLUME_SAME_FIELD(kinlume_skeleton_description, sSkeletonDescription, ID);
KINLUME_SAME_FIELD(kinlume_skeleton_description, sSkeletonDescription, nRigidBodies);
KINLUME_SAME_FIELD(kinlume_skeleton_description, sSkeletonDescription, RigidBodies);

KINLUME_SAME_RECORD(kinlume_description_entry, sDescriptionEntry);
KINLUME_SAME_FIELD(kinlume_description_entry, sDescriptionEntry, type);
KINLUME_SAME_FIELD(kinlume_description_entry, sDescriptionEntry, Description);

KINLUME_SAME_RECORD(kinlume_data_descriptions, sDataDescriptions);
KINLUME_SAME_FIELD(kinlume_data_descriptions, sDataDescriptions, nDescriptions);
KINLUME_SAME_FIELD(kinlume_data_descriptions, sDataDescriptions, Descriptions);

KINLUME_SAME_RECORD(kinlume_frame_arrival, sFrameArrival);
KINLUME_SAME_FIELD(kinlume_frame_arrival, sFrameArrival, utcNs);
KINLUME_SAME_FIELD(kinlume_frame_arrival, sFrameArrival, monotonicNs);
KINLUME_SAME_FIELD(kinlume_frame_arrival, sFrameArrival, source);
KINLUME_SAME_FIELD(kinlume_frame_arrival, sFrameArrival, reserved);
static_assert(KINLUME_ARRIVAL_NONE == ArrivalSource_None && KINLUME_ARRIVAL_KERNEL == ArrivalSource_Kernel &&
              KINLUME_ARRIVAL_HOST == ArrivalSource_Host);

// kinlume_retimer_pose_at writes the native poses into C's array.
KINLUME_SAME_RECORD(kinlume_pose, RetimedPose);
KINLUME_SAME_FIELD(kinlume_pose, RetimedPose, id);
KINLUME_SAME_FIELD(kinlume_pose, RetimedPose, skeletonId);
KINLUME_SAME_FIELD(kinlume_pose, RetimedPose, x);
KINLUME_SAME_FIELD(kinlume_pose, RetimedPose, qx);
KINLUME_SAME_FIELD(kinlume_pose, RetimedPose, qw);
KINLUME_SAME_FIELD(kinlume_pose, RetimedPose, state);
static_assert(sizeof(kinlume_pose) == 40);

// The constants C sees are the native ones.
static_assert(KINLUME_OK == ErrorCode_OK && KINLUME_ERROR_INTERNAL == ErrorCode_Internal &&
              KINLUME_ERROR_NETWORK == ErrorCode_Network && KINLUME_ERROR_NOT_RECOGNIZED == ErrorCode_NotRecognized &&
              KINLUME_ERROR_NO_CORE == ErrorCode_NoCore && KINLUME_ERROR_INVALID_ARGUMENT == ErrorCode_InvalidArgument);
static_assert(KINLUME_DEFAULT_COMMAND_PORT == DEFAULT_COMMAND_PORT && KINLUME_DEFAULT_DATA_PORT == DEFAULT_DATA_PORT &&
              std::string_view(KINLUME_DEFAULT_MULTICAST_GROUP) == DEFAULT_MULTICAST_GROUP &&
              KINLUME_DEFAULT_REQUEST_TRIES == DEFAULT_REQUEST_TRIES &&
              KINLUME_DEFAULT_REQUEST_TIMEOUT_MS == DEFAULT_REQUEST_TIMEOUT_MS &&
              KINLUME_MAX_MESSAGE_LENGTH == MAX_MESSAGE_LENGTH);
static_assert(KINLUME_MULTICAST == ConnectionType_Multicast && KINLUME_UNICAST == ConnectionType_Unicast);
static_assert(KINLUME_DESCRIPTOR_MARKER_SET == Descriptor_MarkerSet &&
              KINLUME_DESCRIPTOR_RIGID_BODY == Descriptor_RigidBody && KINLUME_DESCRIPTOR_SKELETON == Descriptor_Skeleton);
static_assert(KINLUME_MAX_NAMELENGTH == MAX_NAMELENGTH && KINLUME_MAX_MARKERSETS == MAX_MARKERSETS &&
              KINLUME_MAX_RIGIDBODIES == MAX_RIGIDBODIES && KINLUME_MAX_SKELETONS == MAX_SKELETONS &&
              KINLUME_MAX_LABELED_MARKERS == MAX_LABELED_MARKERS &&
              KINLUME_MAX_RIGIDBODY_MARKERS == MAX_RIGIDBODY_MARKERS && KINLUME_MAX_DESCRIPTIONS == MAX_DESCRIPTIONS &&
              KINLUME_MAX_SKELETON_RIGIDBODIES == MAX_SKELETON_RIGIDBODIES);
static_assert(KINLUME_LOG_INFO == Verbosity_Info && KINLUME_LOG_WARNING == Verbosity_Warning &&
              KINLUME_LOG_ERROR == Verbosity_Error && KINLUME_LOG_DEBUG == Verbosity_Debug);

static_assert(KINLUME_POSE_UNTRACKED == PoseState_Untracked && KINLUME_POSE_INTERPOLATED == PoseState_Interpolated &&
              KINLUME_POSE_PREDICTED == PoseState_Predicted && KINLUME_POSE_HELD == PoseState_Held);
static_assert(KINLUME_INTERPOLATION_CUBIC == static_cast<int>(Interpolation::Cubic) &&
              KINLUME_INTERPOLATION_LINEAR == static_cast<int>(Interpolation::Linear));
static_assert(KINLUME_AXES_Y_UP_RIGHT_HANDED == static_cast<int>(Axes::YUpRightHanded) &&
              KINLUME_AXES_Z_UP_RIGHT_HANDED == static_cast<int>(Axes::ZUpRightHanded) &&
              KINLUME_AXES_Y_UP_LEFT_HANDED == static_cast<int>(Axes::YUpLeftHanded) &&
              KINLUME_AXES_Z_UP_LEFT_HANDED == static_cast<int>(Axes::ZUpLeftHanded));

#undef KINLUME_SAME_RECORD
#undef KINLUME_SAME_FIELD

}  // namespace
}  // namespace kinlume
