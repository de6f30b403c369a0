// kinlume-stream --json: the frames' JSON lines written on a thread of their
// own, so that a reader that is slow, or never reads, holds up neither the
// listener thread nor the run's end.
//
// Frames are queued as they arrive (a full queue drops them, counted). At
// the end the writer gets a short, fixed time to write what is still
// queued; whatever it has not written by then is counted as not written.
// Writes wait for the output with poll() in pieces a pipe takes whole, so
// the writer never blocks beyond that time in a write of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tools/output/BoundedQueue.h"
#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/ModelNames.h"

namespace kinlume::stream {

class JsonOutput {
public:
    // Every frame to `out`, or with `intervalSeconds` > 0 only the newest
    // frame once per interval.
    JsonOutput(std::FILE* out, double intervalSeconds);
    ~JsonOutput();
    JsonOutput(const JsonOutput&) = delete;
    JsonOutput& operator=(const JsonOutput&) = delete;

    // From the listener thread: never waits.
    void Push(const FrameSnapshot& frame);
    void SetNames(const ModelNames& names);

    // Takes no more frames and gives the writer `grace` to write what is
    // queued (every frame mode only), then stops it. Returns at the latest
    // `grace` plus one poll period after it is called.
    void Finish(std::chrono::milliseconds grace);

    uint64_t Written() const { return m_Written; }
    uint64_t Dropped() const { return m_Dropped; }  // the queue was full
    uint64_t Left() const { return m_Left; }        // still queued, or half written, when the time ran out

private:
    void Run();
    void WriteLine(const FrameSnapshot& frame);
    // The output's side of the system (JsonOutputPosix.cpp, JsonOutputWindows.cpp).
    static int OutputDescriptor(std::FILE* out, size_t& piece);
    bool WriteAll(std::string_view text);

    std::FILE* m_Out;
    const int m_Fd;
    const double m_Interval;
    size_t m_Piece;  // bytes per write: what the output takes without blocking once poll() says it is writable
    tools::BoundedQueue<FrameSnapshot> m_Queue{4096};
    std::mutex m_NamesMutex;
    std::shared_ptr<const ModelNames> m_Names = std::make_shared<ModelNames>();
    std::atomic<bool> m_Abandon{false};
    bool m_Failed = false;  // writer thread only: the output refused a write
    std::string m_Line;     // writer thread only
    std::atomic<uint64_t> m_Written{0};
    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<uint64_t> m_Left{0};
    std::mutex m_DoneMutex;
    std::condition_variable m_DoneCv;
    bool m_Done = false;  // the writer has stopped
    std::thread m_Thread;
};

}  // namespace kinlume::stream
