// Conversion of native records into the object model. Pure functions: no
// client, no sockets, no logging.
#pragma once

#include <kinlume/KinlumeObjects.h>
#include <kinlume/KinlumeTypes.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace KinlumeML {

// Sets target to the bytes of field up to its first zero byte, reading at
// most fieldSize bytes. Keeps target's storage when it is large enough.
void AssignText(std::string& target, const char* field, std::size_t fieldSize);

// Copies a native frame into frame, in place. Counts are copied as they are
// (also above the capacities, also negative); every copy stops at the
// capacity of frame's arrays. Whatever the record does not reach keeps its
// earlier value. Allocates nothing once frame's texts hold 256 characters.
void ConvertFrame(const kinlume::sFrameOfMocapData& record, FrameOfMocapData& frame);

// Copies a native server description into desc and sets HostPresent.
void ConvertServerDescription(const kinlume::sServerDescription& record, ServerDescription& desc);

// One new object for one native description entry: a MarkerSet, RigidBody or
// Skeleton by the entry's type, or a plain DataDescriptor of type -1.
std::shared_ptr<DataDescriptor> ConvertDescription(const kinlume::sDescriptionEntry& entry);

// Appends one new object per entry of list (at most 200) to out.
void AppendDescriptions(const kinlume::sDataDescriptions& list,
                        std::vector<std::shared_ptr<DataDescriptor>>& out);

}  // namespace KinlumeML
