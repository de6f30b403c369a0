// Frame records for the protocol tests: a populated sample frame, frames of
// given counts and a version-aware comparison.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/FrameDecoder.h"
#include "support/FrameRecords.h"

namespace kinlume::test {

// The versions whose payload layouts differ, plus a few more of the same layouts.
std::vector<ProtocolVersion> AllVersions();
std::string VersionName(ProtocolVersion version);

// A frame with a bit of everything: marker sets (one empty), other markers,
// rigid bodies with 0, 2 and 10 markers, skeletons of 3 and 1 bodies, and
// labeled markers. `seed` varies every value, so two samples differ.
FramePtr SampleFrame(int seed = 1);

// A frame of the given counts: `sets` marker sets of `setMarkers` markers,
// as many other markers, `bodies` rigid bodies of `bodyMarkers` markers, two
// skeletons of `skeletonBodies` bodies of one marker each, and `labeled`
// labeled markers. Values derive from `seed`.
struct Shape {
    int sets = 2, setMarkers = 5, bodies = 4, bodyMarkers = 6, skeletonBodies = 3, labeled = 7;
};
FramePtr ShapedFrame(const Shape& shape, int seed);

// Fills `entry` with `count` markers, IDs and sizes derived from `seed`.
void FillRigidBody(sRigidBodyData& entry, int id, int count, int seed);

// Adds a failure for every field that the payload of `version` carries and
// `actual` does not hold as `expected` does.
void ExpectFrameMatches(const sFrameOfMocapData& expected, const sFrameOfMocapData& actual,
                        ProtocolVersion version);

}  // namespace kinlume::test
