// kinlume-stream --json: the frames' JSON lines written on a thread of their
// own, so that a reader that is slow, or never reads, holds up neither the
// listener thread nor the run's end.
//
// Frames are queued as they arrive (a full queue drops them, counted). At
// the end the writer gets a short, fixed time to write what is still
// queued; whatever it has not written by then is counted as left. Writes
// wait for the output with poll() in pieces a pipe takes whole, so the
// writer never blocks beyond that time in a write of its own. A reader that
// goes away is no failure of the run: the frames from then on count as left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tools/formats/FrameAxes.h"
#include "tools/formats/FrameNames.h"
#include "tools/formats/FrameSnapshot.h"
#include "tools/output/Output.h"

namespace kinlume::stream {

class JsonOutput : public tools::Output<tools::SharedFrame> {
public:
    static constexpr size_t QUEUE_FRAMES = 4096;

    // Every frame to `out`, or with `intervalSeconds` > 0 only the newest
    // frame once per interval, converted by `axes`.
    JsonOutput(std::FILE* out, double intervalSeconds, const AxisConversion& axes);
    ~JsonOutput() override;

    // Takes no more frames and gives the writer `grace` to write what is
    // queued (every frame mode only), then stops it. Returns at the latest
    // `grace` plus one poll period after it is called.
    void FinishWithin(std::chrono::milliseconds grace);

private:
    void Described(const tools::ServerInfo& info) override { m_Names = info.names; }
    Outcome Write(tools::SharedFrame& frame) override;
    void Tick(Clock::time_point now) override;

    Outcome WriteLine(const tools::FrameSnapshot& frame);
    // The output's side of the system (JsonOutputPosix.cpp, JsonOutputWindows.cpp).
    static int OutputDescriptor(std::FILE* out, size_t& piece);
    bool WriteAll(std::string_view text);

    std::FILE* m_Out;
    const int m_Fd;
    const double m_Interval;
    size_t m_Piece;  // bytes per write: what the output takes without blocking once poll() says it is writable
    // The writer thread's own.
    tools::FrameInAxes m_Axes;
    tools::FrameNames m_Names;
    bool m_ReaderGone = false;          // the output refused a write
    std::string m_Line;                 // kept between frames: a studio line is tens of kilobytes
    tools::SharedFrame m_Newest;        // with an interval: the frame due next
    Clock::time_point m_Last = Clock::now() - std::chrono::hours(1);
};

}  // namespace kinlume::stream
