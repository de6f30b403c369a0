// CSV recording of frames that a spreadsheet or pandas reads as it is: one
// file with a row per rigid body per frame (skeleton segments included), and
// a second file (the name with "-markers" before the extension) with a row
// per marker. Rows are written on a thread of their own behind a bounded
// queue, so a slow disk drops frames at the queue (counted) and never holds
// up the listener; the files are flushed at least once a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/output/BoundedQueue.h"
#include "tools/formats/FileSink.h"
#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/ModelNames.h"

namespace kinlume::stream {

// "run.csv" -> "run-markers.csv"; "run" -> "run-markers".
std::string MarkersPath(const std::string& path);

class CsvRecorder {
public:
    static constexpr size_t QUEUE_FRAMES = 4096;

    CsvRecorder() = default;
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Creates both files, writes their header rows and starts the thread.
    // `wide`: one row per frame in FILE, with a group of columns per rigid
    // body and skeleton segment ("RigidBody1:x_m"), named after the model
    // definitions; the markers file keeps a row per marker.
    bool Open(const std::string& path, int eulerOrder, std::string& error, bool wide = false);
    // The names of the bodies. Rows wait for the first call (at most a few
    // seconds), so that the first frames get their names too.
    void SetNames(ModelNames names);
    // Queues one frame; never waits. False when the queue was full (counted in Dropped()).
    bool Push(FrameSnapshot frame);
    // Writes what is queued, ends the thread and closes the files; false
    // when a write failed (Error() says why).
    bool Close();

    uint64_t Written() const { return m_Written.load(); }
    uint64_t Dropped() const { return m_Dropped.load(); }
    bool Failed() const { return m_Failed.load(); }
    std::string Error() const;

private:
    void Run();
    void WriteFrame(const FrameSnapshot& frame);
    void WriteWideHeader(const FrameSnapshot* first);
    void WriteWideRow(const FrameSnapshot& frame, const std::string& lead);

    tools::FileSink m_Bodies;
    tools::FileSink m_Markers;
    int m_EulerOrder = 0;
    bool m_Wide = false;
    std::vector<std::pair<int32_t, int32_t>> m_WideBodies;  // (skeleton ID, body ID) of each column group
    tools::BoundedQueue<FrameSnapshot> m_Queue{QUEUE_FRAMES};
    std::thread m_Thread;
    mutable std::mutex m_NamesMutex;
    ModelNames m_Names;
    bool m_NamesKnown = false;
    bool m_Closing = false;
    std::condition_variable m_NamesArrived;
    std::atomic<uint64_t> m_Written{0};
    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<bool> m_Failed{false};
};

}  // namespace kinlume::stream
