// kinlume-stream's recordings read back, a reader per format, so that the
// tests run every format alike: the frame numbers of each complete record,
// in file order. A recording cut short by a kill may end inside its last
// record, which is left out. MCAP files are read by the MCAP project's own
// reader (@mcap/core) through node; C3D files by the tests' own reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"
#include "tools/formats/C3dFile.h"
#include "tools/sim/Scene.h"

namespace kinlume::test {

struct Reading {
    std::string error;            // "" when the file was read
    std::vector<int64_t> frames;  // the frame number of every complete record
};

// Every row of NAME.csv and NAME-markers.csv has the header's columns; the
// frames are those of NAME.csv's rows (once per frame).
Reading ReadCsvFile(const std::string& path, bool cut);
// The frame datagrams of a raw recording.
Reading ReadRawFile(const std::string& path, bool cut);
// Through the indexed reader, or the streaming one for a recording cut short.
Reading ReadMcapFile(const std::string& path, bool cut, const std::string& compression);
// The frames of a C3D file (frames the client missed are there, invalid).
Reading ReadC3dFile(const std::string& path, bool cut);

// Why MCAP files cannot be read here (node or the check's packages are
// missing), or "" when they can.
std::string McapReaderMissing();
// tests/tools/formats/mcap/check_mcap.js with `args`.
ProcessResult CheckMcap(const std::vector<std::string>& args);
// Compares every frame line of the MCAP check with the scene the simulator
// built for that frame number, in the file's Z-up axes; returns the frame
// numbers in order.
std::vector<int64_t> ExpectScene(const std::string& checkOutput, sim::SceneConfig config);

// The size of a file, 0 when there is none.
uintmax_t FileSize(const std::string& path);

// The scene of the simulator at `rate`, as kinlume-stream --simulate -r plays it.
sim::SceneConfig SceneAt(int rate);
// Each frame number is the one before it plus one.
void ExpectConsecutive(const std::vector<int64_t>& frames);

// The first frame number of a C3D file (TRIAL:ACTUAL_START_FIELD).
int64_t FirstFrameNumber(const C3dFile& c);
// Frame f of the file against the scene's frame of the same number, in the
// file's Z-up axes; "" when they match. A frame the client missed has every point invalid and is skipped.
std::string CompareC3dFrame(const C3dFile& c, size_t f, sim::Scene& scene, double scale);

}  // namespace kinlume::test
