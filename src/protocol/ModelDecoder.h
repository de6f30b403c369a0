// Model-definition decoding: a pure function of the payload bytes and the
// server's protocol version.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstddef>
#include <memory>

#include "protocol/DescriptionRegistry.h"
#include "protocol/ProtocolVersion.h"

namespace kinlume {

// A description list decoded from a KIN_MODELS_REPLY payload, with the
// allocations it is made of: the list, its records and the payload copy that
// marker names point into. Each costs what it holds: the list's entry array
// and a skeleton's body array end after their counts. Until Keep() the list
// is owned here and freed with this object; Keep() hands it to the
// process-wide registry, and it stays valid for the life of the process.
class DecodedDescriptions {
public:
    sDataDescriptions* list() const { return m_List; }
    size_t bytes() const { return m_Batch.bytes(); }
    // False when the registry cannot grow; the list then stays owned here.
    bool Keep() { return m_Batch.Keep(); }

private:
    friend std::unique_ptr<DecodedDescriptions> DecodeModelDefinitions(const unsigned char*, int, ProtocolVersion,
                                                                       bool*);
    DescriptionBatch m_Batch;
    sDataDescriptions* m_List = nullptr;
};

// Decodes a KIN_MODELS_REPLY payload. Returns null when the list or the copy
// cannot be allocated. A malformed payload yields the entries decoded
// completely before the fault, and *truncated (when given) is set to true.
std::unique_ptr<DecodedDescriptions> DecodeModelDefinitions(const unsigned char* payload, int payloadBytes,
                                                            ProtocolVersion version, bool* truncated = nullptr);

// DecodeModelDefinitions and Keep: a list that is never released while the
// process runs, or null.
sDataDescriptions* UnpackModelDefinitions(const unsigned char* payload, int payloadBytes,
                                          ProtocolVersion version, bool* truncated = nullptr);

class PayloadReader;

// One rigid-body description block; returns the bytes consumed, or -1 when malformed.
int UnpackRigidBodyDescription(PayloadReader& reader, sRigidBodyDescription& description,
                               ProtocolVersion version);

}  // namespace kinlume
