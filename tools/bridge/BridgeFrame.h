// A frame as the bridge's outputs see it: the shared frame copy (the one the
// recorders use) taken from the native record on the listener thread, with
// what the record itself does not carry (arrival time, timecode text). Taken
// once and shared, read-only, by every output.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <memory>

#include "tools/formats/FrameJson.h"
#include "tools/formats/FrameSnapshot.h"

namespace kinlume::bridge {

struct BridgeFrame {
    stream::FrameSnapshot snapshot;
    tools::FrameContext context;
};

// Every valid entry of `frame`, counts clamped to the capacities: rigid
// bodies, then each skeleton's segments, as stream::TakeSnapshot orders them.
stream::FrameSnapshot SnapshotOf(const sFrameOfMocapData& frame);

}  // namespace kinlume::bridge
