/* Every record and field of <kinlume/kinlume.h>, with the native record of
 * the same layout, for the layout checks of the C suite: X(c_record,
 * native_record, field) and R(c_record, native_record). */
#ifndef KINLUME_TESTS_CAPI_LAYOUTFIELDS_H
#define KINLUME_TESTS_CAPI_LAYOUTFIELDS_H

/* Two X-macro lists drive the layout checks from one table, so the side that asks and the side
   that answers can't drift apart. The caller passes the name of its own macro, which is applied to
   each row. In SimFixture.cpp the rows become string comparisons that return native sizes and
   offsets, and in capi_test.c they become checks that compare those answers with what the C
   compiler sees. The C record's name, turned into a string, is the key between the two. Rows carry
   no separators, so the passed macro must supply its own semicolon or complete statement. */
#define TESTSIM_LAYOUT_RECORDS(R) \
    R(kinlume_marker_set_data, sMarkerSetData) \
    R(kinlume_rigid_body_data, sRigidBodyData) \
    R(kinlume_skeleton_sample, sSkeletonSample) \
    R(kinlume_labeled_marker, sLabeledMarker) \
    R(kinlume_frame, sFrameOfMocapData) \
    R(kinlume_server_description, sServerDescription) \
    R(kinlume_marker_set_description, sMarkerSetDescription) \
    R(kinlume_rigid_body_description, sRigidBodyDescription) \
    R(kinlume_skeleton_description, sSkeletonDescription) \
    R(kinlume_description_entry, sDescriptionEntry) \
    R(kinlume_data_descriptions, sDataDescriptions) \
    R(kinlume_frame_arrival, sFrameArrival)

/* A field name is used for both records of its row, as offsetof(c_record, field) and
   offsetof(native_record, field), so a field renamed in just one of them stops the build. A field
   added to both records needs a row here, because a field without one is not compared. Rows are
   looked up by record and field together, so names such as ID, x or nMarkers may recur under
   different records, and row order has no effect on the result. Offsets don't show padding after
   the last field, which is what the sizes from the record list add. */
#define TESTSIM_LAYOUT_FIELDS(X) \
    X(kinlume_marker_set_data, sMarkerSetData, MarkerSetName) \
    X(kinlume_marker_set_data, sMarkerSetData, nMarkers) \
    X(kinlume_marker_set_data, sMarkerSetData, Markers) \
    X(kinlume_rigid_body_data, sRigidBodyData, ID) \
    X(kinlume_rigid_body_data, sRigidBodyData, x) \
    X(kinlume_rigid_body_data, sRigidBodyData, y) \
    X(kinlume_rigid_body_data, sRigidBodyData, z) \
    X(kinlume_rigid_body_data, sRigidBodyData, qx) \
    X(kinlume_rigid_body_data, sRigidBodyData, qy) \
    X(kinlume_rigid_body_data, sRigidBodyData, qz) \
    X(kinlume_rigid_body_data, sRigidBodyData, qw) \
    X(kinlume_rigid_body_data, sRigidBodyData, nMarkers) \
    X(kinlume_rigid_body_data, sRigidBodyData, Markers) \
    X(kinlume_rigid_body_data, sRigidBodyData, MarkerIdArray) \
    X(kinlume_rigid_body_data, sRigidBodyData, MarkerSizeArray) \
    X(kinlume_rigid_body_data, sRigidBodyData, MeanError) \
    X(kinlume_skeleton_sample, sSkeletonSample, ID) \
    X(kinlume_skeleton_sample, sSkeletonSample, nRigidBodies) \
    X(kinlume_skeleton_sample, sSkeletonSample, RigidBodies) \
    X(kinlume_labeled_marker, sLabeledMarker, ID) \
    X(kinlume_labeled_marker, sLabeledMarker, x) \
    X(kinlume_labeled_marker, sLabeledMarker, y) \
    X(kinlume_labeled_marker, sLabeledMarker, z) \
    X(kinlume_labeled_marker, sLabeledMarker, size) \
    X(kinlume_frame, sFrameOfMocapData, iFrame) \
    X(kinlume_frame, sFrameOfMocapData, nMarkerSets) \
    X(kinlume_frame, sFrameOfMocapData, MarkerSets) \
    X(kinlume_frame, sFrameOfMocapData, nOtherMarkers) \
    X(kinlume_frame, sFrameOfMocapData, OtherMarkers) \
    X(kinlume_frame, sFrameOfMocapData, nRigidBodies) \
    X(kinlume_frame, sFrameOfMocapData, RigidBodies) \
    X(kinlume_frame, sFrameOfMocapData, nSkeletons) \
    X(kinlume_frame, sFrameOfMocapData, Skeletons) \
    X(kinlume_frame, sFrameOfMocapData, nMarkers) \
    X(kinlume_frame, sFrameOfMocapData, LabeledMarkers) \
    X(kinlume_frame, sFrameOfMocapData, fLatency) \
    X(kinlume_frame, sFrameOfMocapData, PackedTimecode) \
    X(kinlume_frame, sFrameOfMocapData, Subframe) \
    X(kinlume_server_description, sServerDescription, HostPresent) \
    X(kinlume_server_description, sServerDescription, HostComputerName) \
    X(kinlume_server_description, sServerDescription, HostComputerAddress) \
    X(kinlume_server_description, sServerDescription, HostApp) \
    X(kinlume_server_description, sServerDescription, HostAppVersion) \
    X(kinlume_server_description, sServerDescription, KinlumeVersion) \
    X(kinlume_marker_set_description, sMarkerSetDescription, Name) \
    X(kinlume_marker_set_description, sMarkerSetDescription, nMarkers) \
    X(kinlume_marker_set_description, sMarkerSetDescription, MarkerNames) \
    X(kinlume_rigid_body_description, sRigidBodyDescription, Name) \
    X(kinlume_rigid_body_description, sRigidBodyDescription, ID) \
    X(kinlume_rigid_body_description, sRigidBodyDescription, parentID) \
    X(kinlume_rigid_body_description, sRigidBodyDescription, offsetx) \
    X(kinlume_rigid_body_description, sRigidBodyDescription, offsety) \
    X(kinlume_rigid_body_description, sRigidBodyDescription, offsetz) \
    X(kinlume_skeleton_description, sSkeletonDescription, Name) \
    X(kinlume_skeleton_description, sSkeletonDescription, ID) \
    X(kinlume_skeleton_description, sSkeletonDescription, nRigidBodies) \
    X(kinlume_skeleton_description, sSkeletonDescription, RigidBodies) \
    X(kinlume_description_entry, sDescriptionEntry, type) \
    X(kinlume_description_entry, sDescriptionEntry, Description) \
    X(kinlume_data_descriptions, sDataDescriptions, nDescriptions) \
    X(kinlume_data_descriptions, sDataDescriptions, Descriptions) \
    X(kinlume_frame_arrival, sFrameArrival, utcNs) \
    X(kinlume_frame_arrival, sFrameArrival, monotonicNs) \
    X(kinlume_frame_arrival, sFrameArrival, source) \
    X(kinlume_frame_arrival, sFrameArrival, reserved)

#endif
