// A frame as the bridge's outputs see it: the shared frame copy (the one the
// recorders use) taken from the object model's frame on the listener thread,
// with what it does not carry itself (the message time, the timecode text).
// Taken once and shared, read-only, by every output.
#pragma once

#include "tools/formats/FrameJson.h"
#include "tools/formats/FrameSnapshot.h"

namespace kinlume::bridge {

struct BridgeFrame {
    stream::FrameSnapshot snapshot;
    tools::FrameContext context;
};

}  // namespace kinlume::bridge
