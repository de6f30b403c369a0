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

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/formats/FrameAxes.h"
#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/c3d/C3dWriter.h"
#include "tools/output/Output.h"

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
C3dPoints C3dPointsFor(const KinlumeML::DataDescriptorList* models, const tools::FrameSnapshot& first);

// One frame's values; `scale` 1000 gives millimetres.
void C3dFrameValues(const C3dPoints& points, const tools::FrameSnapshot& frame, float scale, std::vector<tools::C3dWriter::Point>& out);

class C3dRecorder : public tools::Output<tools::SharedFrame> {
public:
    static constexpr size_t QUEUE_FRAMES = 4096;
    // The longest run of missing frame numbers filled with invalid frames to
    // keep the file's time axis; a longer gap is closed up (and reported).
    static constexpr int32_t MAX_FILLED_GAP = 1000;

    // Every coordinate converted by `axes` (to the Z-up axes that most C3D
    // viewers take), which POINT:X_SCREEN and POINT:Y_SCREEN name.
    explicit C3dRecorder(const AxisConversion& axes);
    ~C3dRecorder() override;

    // Checks that FILE can be created and starts the writer; the file's
    // contents follow once the model definitions are known (and the server,
    // for the MANUFACTURER group: "kinlume-sim 2.5.0.0"). A description with
    // other definitions starts the next file; one without definitions (the
    // server gave none) takes the first frame's marker sets and bodies.
    bool Open(const std::string& path, bool millimetres, std::string& error);

    // Every file written, in order.
    std::vector<std::string> Files() const;

private:
    void Described(const tools::ServerInfo& info) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Tick(Clock::time_point now) override;
    void Finish() override;

    bool StartFile(const tools::FrameSnapshot& first);
    // False when the frame could not be written (the recording has stopped).
    bool WriteFrame(const tools::FrameSnapshot& frame);
    void FinishFile();
    tools::C3dRates Rates() const;

    std::string m_Path;
    float m_Scale = 1;
    std::string m_Units = "m";

    mutable std::mutex m_FilesMutex;
    std::vector<std::string> m_Files;

    // The writer thread's own.
    tools::FrameInAxes m_Axes;
    bool m_HaveModels = false;                 // false: the server gave none
    KinlumeML::DataDescriptorList m_Models;
    uint64_t m_ModelsGeneration = 0;           // raised by every description
    std::string m_Server;
    std::optional<double> m_ServerRate;        // the server's frame rate, when it gave one
    tools::C3dWriter m_Writer;
    C3dPoints m_Points;
    uint64_t m_FileGeneration = 0;
    int m_FileNumber = 0;
    std::vector<tools::C3dWriter::Point> m_Values;
    std::vector<tools::C3dWriter::Point> m_Invalid;
    int32_t m_FirstFrame = 0, m_LastFrame = 0;
    double m_FirstTime = 0, m_LastTime = 0;
    uint64_t m_LongGaps = 0;
    Clock::time_point m_LastFlush = Clock::now();
};

}  // namespace kinlume::stream
