// The server's protocol version and what it puts on the wire: one predicate
// per field that a later version added. The decoders, the server-side
// encoder, the simulator and the bindings all ask these, so that a rule is
// written once.
#pragma once

#include <cstdint>

namespace kinlume {

// The protocol version that selects the payload variant: bytes 0 and 1 of
// the server description's KinlumeVersion.
struct ProtocolVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
};

// A rigid-body block of a frame ends with its marker IDs, marker sizes and
// mean error (from major 2 on).
constexpr bool CarriesMarkerDetails(ProtocolVersion v) { return v.major >= 2; }
// A frame carries its skeletons (from 2.1 on).
constexpr bool CarriesSkeletons(ProtocolVersion v) { return v.major > 2 || (v.major == 2 && v.minor > 0); }
// A frame carries its labeled markers (from 2.3 on).
constexpr bool CarriesLabeledMarkers(ProtocolVersion v) { return v.major > 2 || (v.major == 2 && v.minor > 2); }
// A rigid-body model definition starts with its name (from major 2 on).
constexpr bool CarriesRigidBodyNames(ProtocolVersion v) { return v.major >= 2; }

}  // namespace kinlume
