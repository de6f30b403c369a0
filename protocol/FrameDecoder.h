// Frame-of-data decoding: a pure function of the payload bytes and the
// server's protocol version.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>

namespace kinlume {

// The protocol version that selects the payload variant: bytes 0 and 1 of
// the server description's KinlumeVersion.
struct ProtocolVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
};

class PayloadReader;

// Decodes a KIN_FRAME payload into frame, in place. Returns 1 on failure,
// otherwise the bytes the frame occupies (at least 32). Never reads past
// payloadBytes.
int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame,
                      ProtocolVersion version);

// One marker set; returns the bytes consumed, or -1 when the payload is malformed.
int UnpackMarkerSet(PayloadReader& reader, sMarkerSetData& entry);
// One rigid-body block; returns the bytes consumed, or -1 on failure.
int UnpackRigidBody(PayloadReader& reader, sRigidBodyData& entry, ProtocolVersion version);

// Releases every heap array hanging from the record and nulls the pointers
// (counts are left alone).
void ReleaseFrameArrays(sFrameOfMocapData& frame);
// Releases the arrays, then zero-fills every byte of the record.
void ClearFrame(sFrameOfMocapData& frame);

}  // namespace kinlume
