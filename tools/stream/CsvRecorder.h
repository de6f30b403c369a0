// CSV recording of frames that a spreadsheet or pandas reads as it is: one
// file with a row per rigid body per frame (skeleton segments included), and
// a second file (the name with "-markers" before the extension) with a row
// per marker. Rows are written on a thread of their own behind a bounded
// queue, so a slow disk drops frames at the queue (counted) and never holds
// up the listener; the files are flushed at least once a second. The axes
// of the rows are named in the sidecar (Sidecar.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/formats/FileSink.h"
#include "tools/formats/FrameAxes.h"
#include "tools/formats/FrameNames.h"
#include "tools/formats/FrameSnapshot.h"
#include "tools/output/Output.h"

namespace kinlume::stream {

// "run.csv" -> "run-markers.csv"; "run" -> "run-markers".
std::string MarkersPath(const std::string& path);

class CsvRecorder : public tools::Output<tools::SharedFrame> {
public:
    static constexpr size_t QUEUE_FRAMES = 4096;

    // Every coordinate converted by `axes`.
    explicit CsvRecorder(const AxisConversion& axes);
    ~CsvRecorder() override;

    // Creates both files, writes their header rows and starts the writer.
    // `wide`: one row per frame in FILE, with a group of columns per rigid
    // body and skeleton segment ("RigidBody1:x_m"), named after the model
    // definitions; the markers file keeps a row per marker. Rows wait for
    // the first description (at most a few seconds), so that the first
    // frames get their names too.
    bool Open(const std::string& path, int eulerOrder, std::string& error, bool wide = false);

private:
    void Described(const tools::ServerInfo& info) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Tick(Clock::time_point now) override;
    void Finish() override;

    void WriteFrame(const tools::FrameSnapshot& frame);
    void WriteWideHeader(const tools::FrameSnapshot& first);
    void WriteWideRow(const tools::FrameSnapshot& frame, const std::string& lead);
    // Writes what is pending; a failed write stops the recording.
    void Flush();

    tools::FrameInAxes m_Axes;  // writer thread only
    tools::FileSink m_Bodies;
    tools::FileSink m_Markers;
    int m_EulerOrder = 0;
    bool m_Wide = false;
    bool m_WideHeader = false;
    std::vector<std::pair<int32_t, int32_t>> m_WideBodies;  // (skeleton ID, body ID) of each column group
    tools::FrameNames m_Names;
    Clock::time_point m_LastFlush = Clock::now();
};

}  // namespace kinlume::stream
