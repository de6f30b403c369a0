#include "RecordingReaders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "ToolFixtures.h"
#include "protocol/PacketHeader.h"
#include "tools/formats/RawRecording.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {

namespace {

const std::string kCheckDir = std::string(KINLUME_TESTS_DIR) + "/tools/formats/mcap";

struct Expected {
    std::array<double, 3> p;
    bool valid = true;
};

// kinlume-stream stores C3D and MCAP in Z-up axes (X forward, Y left, Z
// up); the simulator's are Y-up (X left, Y up, Z forward). Row i: the
// simulator's axis that the stored axis i is.
constexpr double kToZUp[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};

std::array<double, 3> ZUp(double x, double y, double z) {
    const double v[3] = {x, y, z};
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = kToZUp[i][0] * v[0] + kToZUp[i][1] * v[1] + kToZUp[i][2] * v[2];
    return out;
}

// The value of a labelled point in a scene frame as the C3D file stores it,
// computed from the frame record the simulator sends: positions in Z-up
// axes, the axis tips from the rotation matrix seen in those axes (M R M^T),
// whose columns are where the body's axes point.
std::map<std::string, Expected> ScenePoints(const sFrameOfMocapData& f, const std::vector<wire::ModelDef>& models, double scale) {
    std::map<std::string, Expected> out;
    std::map<int32_t, std::string> names;
    for (const auto& m : models) {
        if (auto* b = std::get_if<wire::RigidBodyDef>(&m)) names[b->id] = b->name;
        if (auto* s = std::get_if<wire::SkeletonDef>(&m))
            for (const auto& seg : s->bodies) names[seg.id] = seg.name;
    }
    auto point = [scale](double x, double y, double z) {
        std::array<double, 3> p = ZUp(x, y, z);
        for (double& v : p) v *= scale;
        return Expected{p};
    };
    for (int k = 0; k < f.nMarkerSets; ++k) {
        const sMarkerSetData& set = f.MarkerSets[k];
        for (int j = 0; j < set.nMarkers; ++j)
            out[std::string(set.MarkerSetName) + ":" + set.MarkerSetName + "_" + std::to_string(j + 1)] =
                point(set.Markers[j][0], set.Markers[j][1], set.Markers[j][2]);
    }
    for (int k = 0; k < f.nMarkers; ++k) {
        const sLabeledMarker& m = f.LabeledMarkers[k];
        out["Labeled:" + std::to_string(m.ID)] = point(m.x, m.y, m.z);
    }
    auto body = [&](const sRigidBodyData& b) {
        const double x = b.qx, y = b.qy, z = b.qz, w = b.qw;
        const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                                {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                                {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
        // M R M^T
        double turned[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) turned[i][j] += kToZUp[i][k] * r[k][l] * kToZUp[j][l];
        const std::string name = names[b.ID];
        const std::array<double, 3> origin = ZUp(b.x, b.y, b.z);
        out[name + ":origin"] = {{origin[0] * scale, origin[1] * scale, origin[2] * scale}};
        const char* tips[3] = {":x_tip", ":y_tip", ":z_tip"};
        for (int a = 0; a < 3; ++a)
            out[name + tips[a]] = {{(origin[0] + 0.1 * turned[0][a]) * scale, (origin[1] + 0.1 * turned[1][a]) * scale,
                                    (origin[2] + 0.1 * turned[2][a]) * scale}};
    };
    for (int i = 0; i < f.nRigidBodies; ++i) body(f.RigidBodies[i]);
    for (int s = 0; s < f.nSkeletons; ++s)
        for (int j = 0; j < f.Skeletons[s].nRigidBodies; ++j) body(f.Skeletons[s].RigidBodies[j]);
    return out;
}

// The lines of a file, and whether its last one is whole.
std::vector<std::string> FileLines(const std::string& path, bool& lastWhole) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    lastWhole = !text.empty() && text.back() == '\n';
    return lines;
}

size_t Columns(const std::string& line) { return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1; }

}  // namespace

int64_t FirstFrameNumber(const C3dFile& c) {
    const C3dParameter* start = c.Find("TRIAL:ACTUAL_START_FIELD");
    return start ? static_cast<uint16_t>(start->Int(0)) | static_cast<int64_t>(static_cast<uint16_t>(start->Int(1))) << 16 : -1;
}

std::string CompareC3dFrame(const C3dFile& c, size_t f, sim::Scene& scene, double scale) {
    const std::vector<std::string> labels = c.Labels();
    const auto& values = c.frames.at(f);
    if (std::all_of(values.begin(), values.end(), [](const auto& v) { return v[3] == -1.0f; })) return "";
    const int64_t index = FirstFrameNumber(c) + static_cast<int64_t>(f) - scene.Config().firstFrame;
    std::map<std::string, Expected> want = ScenePoints(scene.Build(static_cast<uint64_t>(index)), scene.Models(), scale);
    if (want.size() != labels.size()) return "the scene has " + std::to_string(want.size()) + " points, the file " + std::to_string(labels.size());
    for (size_t p = 0; p < labels.size(); ++p) {
        auto it = want.find(labels[p]);
        if (it == want.end()) return "no scene point " + labels[p];
        if (values[p][3] != 0.0f) return labels[p] + " invalid in frame " + std::to_string(f);
        for (size_t k = 0; k < 3; ++k) {
            // Markers are copied floats; the axis tips are computed, in millimetres too.
            const double tolerance = 2e-6 * std::max(1.0, std::abs(it->second.p[k]));
            if (std::abs(values[p][k] - it->second.p[k]) > tolerance)
                return labels[p] + "[" + std::to_string(k) + "] frame " + std::to_string(f) + ": " + std::to_string(values[p][k]) +
                       " != " + std::to_string(it->second.p[k]);
        }
    }
    return "";
}


Reading ReadCsvFile(const std::string& path, bool cut) {
    Reading r;
    if (path.size() < 4 || path.substr(path.size() - 4) != ".csv") return {path + ": expected a name ending in .csv", {}};
    // A line cut by the kill may end a file; in a file closed as it should be, none.
    auto rows = [&](const std::string& file) {
        bool lastWhole = false;
        std::vector<std::string> lines = FileLines(file, lastWhole);
        if (!lastWhole && !lines.empty()) {
            if (!cut) r.error = file + " ends inside a row";
            lines.pop_back();
        }
        if (lines.empty() && r.error.empty()) r.error = file + " has no header";
        for (size_t i = 1; i < lines.size() && r.error.empty(); ++i)
            if (Columns(lines[i]) != Columns(lines[0]))
                r.error = file + " row " + std::to_string(i) + " has " + std::to_string(Columns(lines[i])) + " columns, the header " +
                          std::to_string(Columns(lines[0]));
        return lines;
    };
    const std::vector<std::string> lines = rows(path);
    // "run.csv" -> "run-markers.csv"
    rows(path.substr(0, path.size() - 4) + "-markers.csv");
    for (size_t i = 1; i < lines.size() && r.error.empty(); ++i) {
        const int64_t frame = std::stoll(lines[i].substr(0, lines[i].find(',')));
        if (r.frames.empty() || r.frames.back() != frame) r.frames.push_back(frame);
    }
    return r;
}

Reading ReadRawFile(const std::string& path, bool cut) {
    Reading r;
    std::vector<tools::RawDatagram> datagrams;
    std::string warning;
    if (!tools::ReadRawRecording(path, datagrams, r.error, warning)) return r;
    if (!warning.empty() && !cut) r.error = warning;
    for (const tools::RawDatagram& d : datagrams) {
        if (d.bytes.size() < 8 || PacketCommand(d.bytes.data(), d.bytes.size()) != KIN_FRAME) continue;
        r.frames.push_back(static_cast<int32_t>(d.bytes[4] | d.bytes[5] << 8 | d.bytes[6] << 16 | static_cast<uint32_t>(d.bytes[7]) << 24));
    }
    return r;
}

Reading ReadMcapFile(const std::string& path, bool cut, const std::string& compression) {
    Reading r;
    r.error = McapReaderMissing();
    if (!r.error.empty()) return r;
    ProcessResult check = cut ? CheckMcap({"stream", path}) : CheckMcap({"indexed", path, compression});
    if (check.exitCode != 0) {
        r.error = check.err;
        return r;
    }
    std::istringstream lines(check.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("{", 0) == 0) r.frames.push_back(nlohmann::json::parse(line)["frame"].get<int64_t>());
    return r;
}

Reading ReadC3dFile(const std::string& path, bool) {
    Reading r;
    const C3dFile c = ReadC3d(path);
    r.error = c.error;
    const int64_t first = FirstFrameNumber(c);
    for (size_t f = 0; f < c.frames.size() && r.error.empty(); ++f) r.frames.push_back(first + static_cast<int64_t>(f));
    return r;
}

namespace {

// The node program, or "" when node or the check's packages are missing.
std::string Node() {
    if (!std::filesystem::exists(kCheckDir + "/node_modules/@mcap/core") ||
        !std::filesystem::exists(kCheckDir + "/node_modules/@foxglove/wasm-zstd"))
        return "";
    for (const char* path : {"/usr/bin/node", "/usr/local/bin/node"})
        if (std::filesystem::exists(path)) return path;
    return "";
}

}  // namespace

std::string McapReaderMissing() {
    return Node().empty() ? "node or the MCAP check's packages are missing: run npm ci in " + kCheckDir : "";
}

ProcessResult CheckMcap(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Node(), kCheckDir + "/check_mcap.js"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, kTimeout);
}

uintmax_t FileSize(const std::string& path) {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(path, ignored);
    return size == static_cast<uintmax_t>(-1) ? 0 : size;
}

sim::SceneConfig SceneAt(int rate) {
    sim::SceneConfig config;
    config.rate = rate;
    return config;
}

void ExpectConsecutive(const std::vector<int64_t>& frames) {
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], frames[i - 1] + 1) << "a frame is missing or out of order after " << frames[i - 1];
}

std::vector<int64_t> ExpectScene(const std::string& out, sim::SceneConfig config) {
    sim::Scene scene(config);
    std::vector<int64_t> frames;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("{", 0) != 0) continue;
        nlohmann::json f = nlohmann::json::parse(line);
        const int64_t number = f["frame"].get<int64_t>();
        frames.push_back(number);
        const sFrameOfMocapData& want = scene.Build(static_cast<uint64_t>(number - config.firstFrame));
        std::vector<std::pair<std::string, const sRigidBodyData*>> bodies;
        for (int i = 0; i < want.nRigidBodies; ++i) bodies.emplace_back("RigidBody" + std::to_string(i + 1), &want.RigidBodies[i]);
        for (int s = 0; s < want.nSkeletons; ++s)
            for (int j = 0; j < want.Skeletons[s].nRigidBodies; ++j)
                bodies.emplace_back("Skeleton" + std::to_string(s + 1) + "_Segment" + std::to_string(j + 1), &want.Skeletons[s].RigidBodies[j]);
        const nlohmann::json& got = f["transforms"];
        if (got.size() != bodies.size()) {
            ADD_FAILURE() << "frame " << number << ": " << got.size() << " transforms, the scene has " << bodies.size() << " bodies";
            return frames;
        }
        for (size_t i = 0; i < bodies.size(); ++i) {
            const sRigidBodyData& b = *bodies[i].second;
            // In Z-up axes: the position and the quaternion's vector part turn alike (no mirror), qw stays.
            const std::array<double, 3> p = ZUp(b.x, b.y, b.z);
            const std::array<double, 3> v = ZUp(b.qx, b.qy, b.qz);
            const float expected[7] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(v[0]),
                                       static_cast<float>(v[1]), static_cast<float>(v[2]), b.qw};
            if (got[i][0] != bodies[i].first) {
                ADD_FAILURE() << "frame " << number << " transform " << i << " is " << got[i][0] << ", not " << bodies[i].first;
                return frames;
            }
            for (int k = 0; k < 7; ++k) {
                if (got[i][k + 1].get<float>() != expected[k]) {
                    ADD_FAILURE() << "frame " << number << " " << bodies[i].first << " value " << k << ": " << got[i][k + 1]
                                  << " != " << expected[k];
                    return frames;
                }
            }
        }
    }
    return frames;
}

}  // namespace kinlume::test
