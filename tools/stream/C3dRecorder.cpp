#include "tools/stream/C3dRecorder.h"

#include <kinlume/KinlumeVersion.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "tools/cli/VersionText.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::stream {

namespace {

using Point = tools::C3dWriter::Point;

constexpr double kAxisLength = 0.1;  // metres from a body's origin to each axis tip

// A server-supplied name as a C3D label: C3D readers split labels at
// spaces and take "Subject:Marker" apart at the colon, so anything but
// letters, digits, '_' and '-' becomes '_'.
std::string LabelText(std::string_view text) {
    // Trailing spaces go first, or they would turn into underscores: "Left Arm  " becomes
    // "Left_Arm".
    size_t end = text.find_last_not_of(' ');
    text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    std::string out;
    // The cut at 120 and the test work on bytes, so a two-byte UTF-8 letter becomes two
    // underscores.
    for (char c : text.substr(0, 120)) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        out += ok ? c : '_';
    }
    return out.empty() ? "_" : out;
}

// Names made unique by a numeric suffix, so that no two points share a label.
void MakeUnique(std::vector<std::string>& labels) {
    std::map<std::string, int> seen;
    for (const std::string& l : labels) ++seen[l];
    std::map<std::string, int> used;
    for (std::string& l : labels) {
        if (seen[l] < 2) continue;
        std::string base = l;
        // Counts on until the result equals no label of the input: "A", "A", "A_1" become "A_2",
        // "A_3", "A_1". Labels that were already unique stay as they are.
        do l = base + "_" + std::to_string(++used[base]);
        while (seen.count(l));
    }
}

// Appends four points, the origin and three axis tips, to the three parallel vectors, which must
// keep equal lengths because an index in one is used in the others. A skeleton of 0 means a rigid
// body.
void AddBody(C3dPoints& p, const std::string& name, int32_t id, int32_t skeleton) {
    static constexpr std::pair<C3dPointSource::Kind, const char*> kParts[] = {
        {C3dPointSource::Origin, "origin"}, {C3dPointSource::AxisX, "x_tip"}, {C3dPointSource::AxisY, "y_tip"}, {C3dPointSource::AxisZ, "z_tip"}};
    const std::string what = skeleton ? "skeleton segment " + name + " (ID " + std::to_string(id) + ")"
                                      : "rigid body " + name + " (ID " + std::to_string(id) + ")";
    for (const auto& [kind, part] : kParts) {
        C3dPointSource s;
        s.kind = kind;
        s.id = id;
        s.skeleton = skeleton;
        p.sources.push_back(s);
        p.labels.push_back(name + ":" + part);
        p.descriptions.push_back(kind == C3dPointSource::Origin ? "origin of " + what
                                                                : std::string(part).substr(0, 1) + " axis tip, 0.1 m from the origin of " + what);
    }
}

// Keeps two forms of the set's name: `set` is the key C3dFrameValues looks up in a frame,
// `setLabel` the cleaned text for the file. The index counts from 0, the description from 1.
void AddSetMarker(C3dPoints& p, const std::string& set, const std::string& setLabel, int index, const std::string& marker) {
    C3dPointSource s;
    s.kind = C3dPointSource::SetMarker;
    s.set = set;
    s.index = index;
    p.sources.push_back(s);
    p.labels.push_back(setLabel + ":" + marker);
    p.descriptions.push_back("marker " + std::to_string(index + 1) + " of marker set " + setLabel);
}

std::string Trimmed(const std::string& text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool Tracked(const tools::SnapshotBody& b) { return b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0; }

// v rotated by the unit quaternion (qx, qy, qz, qw).
void Rotate(const tools::SnapshotBody& b, double vx, double vy, double vz, double& ox, double& oy, double& oz) {
    const double x = b.qx, y = b.qy, z = b.qz, w = b.qw;
    // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
    const double tx = 2 * (y * vz - z * vy), ty = 2 * (z * vx - x * vz), tz = 2 * (x * vy - y * vx);
    ox = vx + w * tx + (y * tz - z * ty);
    oy = vy + w * ty + (z * tx - x * tz);
    oz = vz + w * tz + (x * ty - y * tx);
}

// One NaN or infinite coordinate makes the whole point the default Point, the same value that
// stands for a missing one. A usable point gets 0 in its fourth field.
Point Valid(double x, double y, double z, float scale) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return {};
    return {static_cast<float>(x * scale), static_cast<float>(y * scale), static_cast<float>(z * scale), 0.0f};
}

// The labels that come from the model definitions (not from the labeled
// markers of a first frame): what decides whether a new file is needed.
std::vector<std::string> ModelLabels(const C3dPoints& p) {
    std::vector<std::string> out;
    for (size_t i = 0; i < p.sources.size(); ++i)
        if (p.sources[i].kind != C3dPointSource::Labeled) out.push_back(p.labels[i]);
    return out;
}

}  // namespace

// A dot starts an extension only after the last slash and not as the first character of the file
// name: "run.d/take" with 2 gives "run.d/take-2", and ".c3d" gives ".c3d-2".
std::string NumberedPath(const std::string& path, int number) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    const std::string suffix = "-" + std::to_string(number);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

C3dPoints C3dPointsFor(const KinlumeML::DataDescriptorList* models, const tools::FrameSnapshot& first) {
    C3dPoints p;
    if (models) {
        for (const auto& model : *models) {
            if (!model || model->type != KinlumeML::eMarkerSetData) continue;
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            const std::string name = Trimmed(set.Name);
            const int n = std::clamp(set.nMarkers, 0, static_cast<int>(set.MarkerNames.size()));
            for (int j = 0; j < n; ++j) {
                const std::optional<std::string>& marker = set.MarkerNames[static_cast<size_t>(j)];
                AddSetMarker(p, name, LabelText(name), j, marker ? LabelText(*marker) : std::to_string(j + 1));
            }
        }
    } else {
        for (const tools::SnapshotSet& set : first.sets)
            for (size_t j = 0; j < set.markers.size(); ++j)
                AddSetMarker(p, set.name, LabelText(set.name), static_cast<int>(j), std::to_string(j + 1));
    }
    for (const tools::SnapshotMarker& m : first.labeled) {
        C3dPointSource s;
        s.kind = C3dPointSource::Labeled;
        s.id = m.id;
        p.sources.push_back(s);
        p.labels.push_back("Labeled:" + std::to_string(m.id));
        p.descriptions.push_back("labeled marker " + std::to_string(m.id));
    }
    if (models) {
        for (const auto& model : *models) {
            if (!model) continue;
            if (model->type == KinlumeML::eRigidbodyData) {
                const auto& b = static_cast<const KinlumeML::RigidBody&>(*model);
                AddBody(p, LabelText(b.Name), b.ID, 0);
            } else if (model->type == KinlumeML::eSkeletonData) {
                const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
                const int n = std::clamp(skeleton.nRigidBodies, 0, static_cast<int>(skeleton.RigidBodies.size()));
                for (int j = 0; j < n; ++j) {
                    const auto& segment = skeleton.RigidBodies[static_cast<size_t>(j)];
                    AddBody(p, LabelText(segment.Name), segment.ID, skeleton.ID);
                }
            }
        }
    } else {
        for (const tools::SnapshotBody& b : first.bodies)
            AddBody(p, (b.skeleton ? "Skeleton" + std::to_string(b.skeleton) + "_Body" : "Body") + std::to_string(b.id), b.id, b.skeleton);
    }
    MakeUnique(p.labels);
    return p;
}

void C3dFrameValues(const C3dPoints& points, const tools::FrameSnapshot& f, float scale, std::vector<Point>& out) {
    std::map<std::string, const tools::SnapshotSet*> sets;
    for (const tools::SnapshotSet& s : f.sets) sets.emplace(s.name, &s);
    std::map<int32_t, const tools::SnapshotMarker*> labeled;
    for (const tools::SnapshotMarker& m : f.labeled) labeled.emplace(m.id, &m);
    std::map<std::pair<int32_t, int32_t>, const tools::SnapshotBody*> bodies;
    for (const tools::SnapshotBody& b : f.bodies) bodies.emplace(std::make_pair(b.skeleton, b.id), &b);

    out.assign(points.sources.size(), Point{});
    for (size_t i = 0; i < points.sources.size(); ++i) {
        const C3dPointSource& s = points.sources[i];
        switch (s.kind) {
            case C3dPointSource::SetMarker: {
                auto found = sets.find(s.set);
                if (found == sets.end() || s.index >= static_cast<int>(found->second->markers.size())) break;
                const tools::SnapshotMarker& m = found->second->markers[static_cast<size_t>(s.index)];
                out[i] = Valid(m.x, m.y, m.z, scale);
                break;
            }
            case C3dPointSource::Labeled: {
                auto found = labeled.find(s.id);
                if (found != labeled.end()) out[i] = Valid(found->second->x, found->second->y, found->second->z, scale);
                break;
            }
            default: {
                auto found = bodies.find({s.skeleton, s.id});
                if (found == bodies.end() || !Tracked(*found->second)) break;
                const tools::SnapshotBody& b = *found->second;
                double dx = 0, dy = 0, dz = 0;
                if (s.kind != C3dPointSource::Origin)
                    Rotate(b, s.kind == C3dPointSource::AxisX ? kAxisLength : 0, s.kind == C3dPointSource::AxisY ? kAxisLength : 0,
                           s.kind == C3dPointSource::AxisZ ? kAxisLength : 0, dx, dy, dz);
                out[i] = Valid(b.x + dx, b.y + dy, b.z + dz, scale);
            }
        }
    }
}

C3dRecorder::C3dRecorder(const AxisConversion& axes) : Output("C3D", QUEUE_FRAMES, std::chrono::milliseconds(200), true), m_Axes(axes) {}

// Destroying a std::thread that is still joinable would end the program, so the thread is joined
// here at the latest.
C3dRecorder::~C3dRecorder() { Close(); }

bool C3dRecorder::Open(const std::string& path, bool millimetres, std::string& error) {
    m_Path = path;
    m_Scale = millimetres ? 1000.0f : 1.0f;
    m_Units = millimetres ? "mm" : "m";
    // Found out now rather than when the first frame is due.
    std::FILE* probe = std::fopen(path.c_str(), "wb");
    if (!probe) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(probe);
    StartWriter();
    return true;
}

void C3dRecorder::Described(const tools::ServerInfo& info) {
    m_HaveModels = info.models.has_value();
    m_Models = info.models ? *info.models : KinlumeML::DataDescriptorList{};
    if (info.server) m_Server = tools::SanitizeName(info.server->HostApp) + " " + tools::VersionText(info.server->HostAppVersion);
    if (info.frameRate) m_ServerRate = info.frameRate;
    ++m_ModelsGeneration;
}

std::vector<std::string> C3dRecorder::Files() const {
    std::lock_guard lock(m_FilesMutex);
    return m_Files;
}

// C3D readers build their time axis and filters from POINT:RATE: it is the
// server's nominal rate, or the measured one to a whole hertz (119.99893
// measured is a 120 Hz stream), and the measured rate has a parameter of
// its own.
tools::C3dRates C3dRecorder::Rates() const {
    tools::C3dRates rates;
    if (m_LastFrame > m_FirstFrame && m_LastTime > m_FirstTime)
        rates.measured = (static_cast<double>(m_LastFrame) - m_FirstFrame) / (m_LastTime - m_FirstTime);
    rates.fromServer = m_ServerRate.has_value();
    rates.nominal = m_ServerRate ? *m_ServerRate : std::round(rates.measured);
    return rates;
}

bool C3dRecorder::StartFile(const tools::FrameSnapshot& first) {
    m_FileGeneration = m_ModelsGeneration;
    m_Points = C3dPointsFor(m_HaveModels ? &m_Models : nullptr, first);
    tools::C3dLayout layout;
    layout.labels = m_Points.labels;
    layout.descriptions = m_Points.descriptions;
    layout.units = m_Units;
    layout.software = "kinlume-stream";
    layout.version = KINLUME_VERSION_STRING;
    layout.server = m_Server;
    layout.firstFrame = first.frame;
    layout.firstArrivalUtcNs = first.arrivalUtcNs;
    layout.firstArrivalMonotonicNs = first.arrivalMonotonicNs;
    // The stored axes are right-handed: +X to the right and the up axis upwards.
    const Axes stored = m_Axes.Convention();
    layout.xScreen = "+X";
    layout.yScreen = stored == Axes::ZUpRightHanded || stored == Axes::ZUpLeftHanded ? "+Z" : "+Y";
    layout.axes = tools::AxesName(stored);
    layout.serverAxes = tools::AxesName(m_Axes.Conversion().From());
    const std::string path = m_FileNumber <= 1 ? m_Path : NumberedPath(m_Path, m_FileNumber);
    std::string error;
    if (!m_Writer.Open(path, layout, error)) {
        Fail(error);
        return false;
    }
    if (!m_Writer.Notice().empty()) Note(m_Writer.Notice());
    {
        std::lock_guard lock(m_FilesMutex);
        m_Files.push_back(path);
    }
    m_FirstFrame = m_LastFrame = first.frame;
    m_FirstTime = m_LastTime = first.time;
    m_Invalid.assign(m_Points.sources.size(), Point{});
    return true;
}

void C3dRecorder::FinishFile() {
    if (!m_Writer.IsOpen()) return;
    if (!m_Writer.Close(Rates())) Fail(m_Writer.Error());
}

bool C3dRecorder::WriteFrame(const tools::FrameSnapshot& f) {
    if (m_Writer.Frames() > 0) {
        const int64_t step = static_cast<int64_t>(f.frame) - m_LastFrame;
        if (step > 1 && step - 1 <= MAX_FILLED_GAP) {
            // Missed frames keep their place on the time axis, with every point invalid.
            for (int64_t k = 1; k < step; ++k) {
                if (!m_Writer.Append(m_Invalid)) {
                    Fail(m_Writer.Error());
                    return false;
                }
            }
        } else if (step > 1) {
            ++m_LongGaps;
        }
    }
    C3dFrameValues(m_Points, f, m_Scale, m_Values);
    if (!m_Writer.Append(m_Values)) {
        Fail(m_Writer.Error());
        return false;
    }
    if (f.frame > m_LastFrame) {
        m_LastFrame = f.frame;
        m_LastTime = f.time;
    }
    return true;
}

C3dRecorder::Outcome C3dRecorder::Write(tools::SharedFrame& shared) {
    // The axis tips are computed from the converted pose: they are the body's
    // axes in the file's axes.
    const tools::FrameSnapshot& frame = m_Axes(*shared);
    if (m_Writer.IsOpen() && m_ModelsGeneration != m_FileGeneration) {
        // New definitions: a new file only when they change the points.
        m_FileGeneration = m_ModelsGeneration;
        if (ModelLabels(C3dPointsFor(m_HaveModels ? &m_Models : nullptr, frame)) != ModelLabels(m_Points)) {
            const std::string done = m_Writer.Path();
            FinishFile();
            m_FileNumber = std::max(m_FileNumber, 1) + 1;
            if (Failed()) return Outcome::Later;
            Note("the model definitions changed: " + done + " is complete, the C3D recording goes on in " +
                 NumberedPath(m_Path, m_FileNumber));
        }
    }
    if (!m_Writer.IsOpen() && !StartFile(frame)) return Outcome::Later;
    return WriteFrame(frame) ? Outcome::Written : Outcome::Later;
}

void C3dRecorder::Tick(Clock::time_point now) {
    if (!m_Writer.IsOpen() || now - m_LastFlush < std::chrono::seconds(1)) return;
    m_LastFlush = now;
    if (!m_Writer.Flush(Rates())) Fail(m_Writer.Error());
}

void C3dRecorder::Finish() {
    FinishFile();
    if (m_LongGaps > 0)
        Note(std::to_string(m_LongGaps) + " gaps of more than " + std::to_string(MAX_FILLED_GAP) +
             " missed frames were closed up in the C3D recording");
}

}  // namespace kinlume::stream
