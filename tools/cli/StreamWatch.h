// The frame handler's part of watching a connection, on the listener thread
// and without a lock: how many frames came and when the last one did,
// whether a silence began and ended between two looks of the supervisor,
// and whether the frames' rigid bodies and skeletons still match the model
// definitions (a server that changed its scene without a restart).
#pragma once

#include <kinlume/KinlumeObjects.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kinlume::tools {

class StreamWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct Seen {
        uint64_t frames = 0;
        std::optional<Clock::time_point> last;  // when the newest frame came
        bool gapEnded = false;                  // a silence ended since the last Take
        bool structureChanged = false;          // the frames no longer match the definitions
    };

    // Listener thread: a frame, handled at `now`.
    void OnFrame(const KinlumeML::FrameOfMocapData& frame, Clock::time_point now);
    // Any thread: the definitions that frames are compared with.
    void SetModels(const KinlumeML::DataDescriptorList& models);
    // What was seen; the ended silence is reported once.
    Seen Take();

private:
    std::atomic<uint64_t> m_Frames{0};
    std::atomic<int64_t> m_LastNs{0};  // steady clock, plus one; 0: no frame yet
    std::atomic<bool> m_GapEnded{false};
    std::atomic<uint64_t> m_ModelStructure{0};
    std::atomic<bool> m_StructureChanged{false};
};

}  // namespace kinlume::tools
