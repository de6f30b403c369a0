// C3D recording of the stream for biomechanics software: every marker-set
// marker of the model definitions, every labeled marker of the first frame
// and, for each rigid body and skeleton segment, its origin and the tips of
// its three axes (0.1 m long) become named points. C3D needs the point list
// before the first frame, so frames wait (queued) for the model definitions,
// and when the definitions change mid-recording the recording goes on in a
// new file, FILE-2.c3d, FILE-3.c3d and so on.
//
// Frames are written on a thread of their own behind a bounded queue: a slow
// disk drops frames at the queue (counted), never holds up the listener. The
// file is flushed, and its header brought up to date, at least once a second.
#pragma once

#include <kinlume/KinlumeObjects.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/output/BoundedQueue.h"
#include "tools/formats/c3d/C3dWriter.h"
#include "tools/formats/FrameSnapshot.h"

namespace kinlume::stream {

// "run.c3d", 2 -> "run-2.c3d"; "run", 3 -> "run-3".
std::string NumberedPath(const std::string& path, int number);

// Where each point's value comes from.
struct C3dPointSource {
    enum Kind { SetMarker, Labeled, Origin, AxisX, AxisY, AxisZ } kind = SetMarker;
    std::string set;       // SetMarker: the marker set's name
    int index = 0;         // SetMarker: the marker's index in its set
    int32_t id = 0;        // Labeled: the marker ID; the axes: the body ID
    int32_t skeleton = 0;  // the axes: 0 for a rigid body, else the skeleton's ID
};

struct C3dPoints {
    std::vector<std::string> labels;
    std::vector<std::string> descriptions;
    std::vector<C3dPointSource> sources;
};

// The points of a recording from the model definitions (null: none were
// received, then the first frame's marker sets and bodies stand in) and the
// labeled markers of the first frame.
C3dPoints C3dPointsFor(const KinlumeML::DataDescriptorList* models, const FrameSnapshot& first);

// One frame's values; `scale` 1000 gives millimetres.
void C3dFrameValues(const C3dPoints& points, const FrameSnapshot& frame, float scale, std::vector<tools::C3dWriter::Point>& out);

class C3dRecorder {
public:
    static constexpr size_t QUEUE_FRAMES = 4096;
    // The longest run of missing frame numbers filled with invalid frames to
    // keep the file's time axis; a longer gap is closed up (and reported).
    static constexpr int32_t MAX_FILLED_GAP = 1000;

    C3dRecorder() = default;
    ~C3dRecorder();
    C3dRecorder(const C3dRecorder&) = delete;
    C3dRecorder& operator=(const C3dRecorder&) = delete;

    // Checks that FILE can be created and starts the thread; the file's
    // contents follow once the model definitions are known.
    bool Open(const std::string& path, bool millimetres, std::string& error);
    // The tracking server, for the MANUFACTURER group ("kinlume-sim 2.5.0.0").
    void SetServer(std::string server);
    // The model definitions; null when the server did not give them. A
    // later call with other definitions starts the next file.
    void SetModels(const KinlumeML::DataDescriptorList* models);
    // Queues one frame; never waits. False when the queue was full (counted in Dropped()).
    bool Push(FrameSnapshot frame);
    // Writes what is queued, completes the file's header, ends the thread.
    // False when a write failed (Error() says why).
    bool Close();

    // Messages for the user that arose on the recording thread (a new file,
    // a write failure), each returned once.
    std::vector<std::string> TakeNotes();

    uint64_t Written() const { return m_Written.load(); }
    uint64_t Dropped() const { return m_Dropped.load(); }
    bool Failed() const { return m_Failed.load(); }
    std::string Error() const;
    // Every file written, in order.
    std::vector<std::string> Files() const;

private:
    void Run();
    bool StartFile(const FrameSnapshot& first);
    void WriteFrame(const FrameSnapshot& frame);
    void FinishFile();
    void Fail(const std::string& error);
    void Say(std::string note);
    double Rate() const;

    std::string m_Path;
    float m_Scale = 1;
    std::string m_Units = "m";
    tools::BoundedQueue<FrameSnapshot> m_Queue{QUEUE_FRAMES};
    std::thread m_Thread;

    mutable std::mutex m_Mutex;
    std::condition_variable m_ModelsArrived;
    bool m_ModelsKnown = false;
    bool m_Closing = false;
    bool m_HaveModels = false;                 // false: the server gave none
    KinlumeML::DataDescriptorList m_Models;
    uint64_t m_ModelsGeneration = 0;           // raised by every SetModels
    std::string m_Server;
    std::vector<std::string> m_Notes;
    std::vector<std::string> m_Files;
    std::string m_Error;

    // The recording thread's own.
    tools::C3dWriter m_Writer;
    C3dPoints m_Points;
    uint64_t m_FileGeneration = 0;
    int m_FileNumber = 0;
    std::vector<tools::C3dWriter::Point> m_Values;
    std::vector<tools::C3dWriter::Point> m_Invalid;
    int32_t m_FirstFrame = 0, m_LastFrame = 0;
    double m_FirstTime = 0, m_LastTime = 0;
    uint64_t m_LongGaps = 0;

    std::atomic<uint64_t> m_Written{0};
    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<bool> m_Failed{false};
};

}  // namespace kinlume::stream
