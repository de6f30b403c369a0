// The server description and model definitions of the native client in the
// object model's classes, which the shared frame JSON (tools/formats/FrameJson)
// reads: the bridge takes frames natively for their timecode and data port,
// and describes the server as the recorders do.
#pragma once

#include <kinlume/KinlumeObjects.h>
#include <kinlume/KinlumeTypes.h>

namespace kinlume::bridge {

KinlumeML::ServerDescription ToObjects(const sServerDescription& description);

// Null: an empty list. Entries of unknown type are skipped.
KinlumeML::DataDescriptorList ToObjects(const sDataDescriptions* models);

}  // namespace kinlume::bridge
