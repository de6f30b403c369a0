// CSV recording of frames that a spreadsheet or pandas reads as it is: one
// file with a row per rigid body per frame (skeleton segments included, with
// their skeleton's ID in the last column), and a second file (the name with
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
    // when it is not known.
    void Write(const KinlumeML::FrameOfMocapData& frame, const std::string& timecode);
    // False when a write failed.
    bool Close();

private:
    std::FILE* m_Bodies = nullptr;
    std::FILE* m_Markers = nullptr;
    bool m_Failed = false;
    int m_EulerOrder = 0;
};

}  // namespace kinlume::stream
