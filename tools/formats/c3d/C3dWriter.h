// A C3D file of 3D point data in floating-point form, written as frames
// arrive. The header and the parameter section come first and have a size
// fixed by the layout, so the figures that are known only later (the number
// of frames, the rates) are rewritten in place at every Flush: a process
// killed between two flushes leaves a file whose header describes the
// frames written up to the last one.
//
// Layout (Intel byte order, 512-byte blocks): block 1 the header, from
// block 2 the parameter section (groups TRIAL, POINT, ANALOG, MANUFACTURER,
// KINLUME), then per frame, per point, four floats: x, y, z and the residual
// word, -1 for a point that was not seen in that frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kinlume::tools {

struct C3dLayout {
    std::vector<std::string> labels;        // POINT:LABELS, one per point
    std::vector<std::string> descriptions;  // POINT:DESCRIPTIONS, as many as labels
    std::string units = "m";                // POINT:UNITS
    std::string software;                   // MANUFACTURER:SOFTWARE, e.g. "kinlume-stream"
    std::string version;                    // MANUFACTURER:VERSION_LABEL
    std::string server;                     // MANUFACTURER:SERVER: the tracking server and its version
    // The stream's number of the file's first frame, kept in
    // TRIAL:ACTUAL_START_FIELD (the header counts the frames from 1).
    int64_t firstFrame = 1;
    // POINT:X_SCREEN and POINT:Y_SCREEN: the stored axes that a viewer shows
    // to the right and upwards ("+X" and "+Z" for Z-up coordinates).
    std::string xScreen = "+X";
    std::string yScreen = "+Z";
    // KINLUME:AXES and KINLUME:SERVER_AXES: the stored coordinates' axes and
    // the server's ("z_up_right_handed" ...).
    std::string axes;
    std::string serverAxes;
    // The first frame's arrival on the host's two clocks (KINLUME group), ns.
    int64_t firstArrivalUtcNs = 0;
    int64_t firstArrivalMonotonicNs = 0;
};

// The rates of a recording, rewritten with the frame count.
struct C3dRates {
    // POINT:RATE, TRIAL:CAMERA_RATE and the header's rate: the server's own
    // frame rate where it gave one, else the measured one to a whole hertz.
    double nominal = 0;
    bool fromServer = false;  // KINLUME:RATE_SOURCE "server", else "measured"
    double measured = 0;      // KINLUME:MEASURED_RATE, from frame numbers and arrivals
};

class C3dWriter {
public:
    // One point's value in a frame; residual -1 marks it invalid.
    struct Point {
        float x = 0, y = 0, z = 0, residual = -1;
    };

    static constexpr int kBlock = 512;
    // POINT:USED and the header's point count are 16-bit words.
    static constexpr size_t kMaxPoints = 32767;
    // The parameter section's block count is one byte.
    static constexpr int kMaxParameterBlocks = 255;

    C3dWriter() = default;
    ~C3dWriter();
    C3dWriter(const C3dWriter&) = delete;
    C3dWriter& operator=(const C3dWriter&) = delete;

    // Creates (truncates) the file and writes the header and parameters for
    // a recording with no frames yet. False with `error` set on failure, or
    // when the labels need more than kMaxParameterBlocks of parameters;
    // when the descriptions do, they are left empty and Notice() says so.
    bool Open(const std::string& path, const C3dLayout& layout, std::string& error);
    // Appends one frame: exactly one value per label.
    bool Append(const std::vector<Point>& frame);
    // Hands the frames to the system and rewrites the header and the
    // parameters with the frame count and the rates (frames per second).
    bool Flush(const C3dRates& rates);
    // Flush, pad the file to whole blocks and close it.
    bool Close(const C3dRates& rates);

    bool IsOpen() const { return m_File != nullptr; }
    uint64_t Frames() const { return m_Frames; }
    const std::string& Path() const { return m_Path; }
    // The system's reason for the first failure ("No space left on device").
    const std::string& Error() const { return m_Error; }
    // What Open() left out to fit the file, for the user; empty when nothing.
    const std::string& Notice() const { return m_Notice; }

    // The header block and the parameter section for `frames` frames at
    // `rates`; their size depends on the layout only.
    static std::vector<uint8_t> Header(const C3dLayout& layout, uint64_t frames, const C3dRates& rates);
    // The parameter section's size in blocks.
    static int ParameterBlocks(const C3dLayout& layout);

private:
    bool Fail(const char* what);

    std::FILE* m_File = nullptr;
    std::string m_Path;
    C3dLayout m_Layout;
    uint64_t m_Frames = 0;
    uint64_t m_HeaderBytes = 0;
    bool m_Started = false;  // the header was written once
    std::string m_Error;
    std::string m_Notice;
    std::vector<uint8_t> m_Row;
};

}  // namespace kinlume::tools
