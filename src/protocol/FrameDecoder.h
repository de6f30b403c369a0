// Frame-of-data decoding: a pure function of the payload bytes and the
// server's protocol version.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>

#include "protocol/ProtocolVersion.h"

namespace kinlume {

class PayloadReader;

// How many elements each array of one frame record really holds, for a
// record that the decoder alone fills over and over. With it, arrays are
// kept when a count shrinks and reused when it grows back, so that a record
// allocates nothing once each entry has seen its largest count. The record
// still shows exactly `count` valid elements of every array.
//
// Rules for a record decoded with a capacity table: every non-null array in
// it was allocated by that decoding; release it with the table. A rigid
// body's arrays always hold MAX_RIGIDBODY_MARKERS elements.
struct FrameCapacity {
    int32_t markerSets[MAX_MARKERSETS] = {};
    int32_t otherMarkers = 0;
    int32_t skeletonBodies[MAX_SKELETONS] = {};  // elements of each skeleton's RigidBodies
};

// Decodes a KIN_FRAME payload into frame, in place. Returns 1 on failure,
// otherwise the bytes the frame occupies (at least 32). Never reads past
// payloadBytes. Without a capacity table, arrays are reused only while their
// entry's count stays the same, and every array holds exactly its count.
int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame,
                      ProtocolVersion version);
int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame,
                      ProtocolVersion version, FrameCapacity& capacity);

// One marker set; returns the bytes consumed, or -1 when the payload is malformed.
int UnpackMarkerSet(PayloadReader& reader, sMarkerSetData& entry);
// One rigid-body block; returns the bytes consumed, or -1 on failure.
int UnpackRigidBody(PayloadReader& reader, sRigidBodyData& entry, ProtocolVersion version);

// Releases every heap array hanging from the record and nulls the pointers
// (counts are left alone). A record decoded with a capacity table is released
// with that table, which is reset.
void ReleaseFrameArrays(sFrameOfMocapData& frame);
void ReleaseFrameArrays(sFrameOfMocapData& frame, FrameCapacity& capacity);
// Releases the arrays, then zero-fills every byte of the record.
void ClearFrame(sFrameOfMocapData& frame);
void ClearFrame(sFrameOfMocapData& frame, FrameCapacity& capacity);

}  // namespace kinlume
