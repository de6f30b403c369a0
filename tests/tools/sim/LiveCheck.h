// One end-to-end run: the simulator streams a scene at 1,000 frames per
// second to a client on loopback, and every frame the client delivers is
// compared, field by field, with the frame the simulator built for that
// frame number. The client also asks for the server description, the model
// definitions, a polled frame and text replies while the stream runs.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/FrameDecoder.h"
#include "tools/sim/SimOptions.h"

namespace kinlume::test {

struct LiveResult {
    std::string startError;         // the simulator or the client did not start
    uint64_t framesSent = 0;        // by the simulator
    uint64_t frames = 0;            // delivered to the client
    uint64_t gaps = 0;              // frame numbers skipped after the first delivered frame
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
    int32_t lastSentFrame = 0;
    uint64_t mismatches = 0;        // frames that differ from what was sent
    std::string firstMismatch;
    // The requests made during the stream, each empty when it was answered as expected.
    std::string description;
    std::string models;
    std::string polledFrame;
    std::string textReplies;
};

enum class Api { Native, Facade };

// The scene every run streams (rate 1,000 Hz, frame numbers from 1,000,000).
sim::SimOptions LiveSimOptions(bool unicast, const std::string& protocol);

LiveResult RunLive(Api api, bool unicast, const std::string& protocol, double seconds);

}  // namespace kinlume::test
