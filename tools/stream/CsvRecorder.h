// CSV recording of frames that a spreadsheet or pandas reads as it is: one
// file with a row per rigid body per frame, and a second file (the name with
// "-markers" before the extension) with a row per marker.
#pragma once

#include <kinlume/KinlumeClientML.h>

#include <cstdio>
#include <string>

namespace kinlume::stream {

// "run.csv" -> "run-markers.csv"; "run" -> "run-markers".
std::string MarkersPath(const std::string& path);

class CsvRecorder {
public:
    CsvRecorder() = default;
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Creates both files and writes their header rows; eulerOrder names the
    // three angle columns.
    bool Open(const std::string& path, int eulerOrder, std::string& error);
    // Appends the rows of one frame. timecode is "hh:mm:ss:ff.s" or empty
    // when it is not known. euler holds three angles in degrees per rigid
    // body, in the frame's order.
    void Write(const KinlumeML::FrameOfMocapData& frame, const std::string& timecode, const float* euler);
    // False when a write failed.
    bool Close();

private:
    std::FILE* m_Bodies = nullptr;
    std::FILE* m_Markers = nullptr;
    bool m_Failed = false;
};

}  // namespace kinlume::stream
