#include "tools/stream/CsvRecorder.h"

#include <map>
#include <string_view>

#include "tools/cli/EulerOrders.h"
#include "tools/formats/NumberText.h"
#include "tools/formats/Sanitize.h"
#include "tools/stream/StreamOptions.h"

namespace kinlume::stream {

namespace {

// The frame's columns, first in every row of both files.
constexpr const char* kLeadColumns = "frame_number,time_s,arrival_utc_ns,arrival_monotonic_ns,timecode,latency_ms";

// A text field, quoted when it holds a separator, a quote or a line break.
// A spreadsheet runs a cell that begins with =, +, - or @ (or a tab or a
// carriage return before them) as a formula: such a text gets a leading
// single quote, which shows it as text. Numbers never pass through here.
std::string Field(const std::string& cell) {
    const bool formula = !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
    const std::string text = formula ? "'" + cell : cell;
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The shortest text that reads back to the same float.
void Num(std::string& row, float v) {
    row += ',';
    tools::AppendFloat(row, v);
}

// A text cell after a separator. Appended piece by piece: g++ 12 warns
// (-Wrestrict) on "literal" + string at -O2.
void Text(std::string& row, const std::string& cell) {
    row += ',';
    row += Field(cell);
}

void Int(std::string& row, long long v) {
    row += ',';
    row += std::to_string(v);
}

// An unknown id gives an empty name, which leaves the cell blank and keeps the row.
std::string Lookup(const std::map<int32_t, std::string>& names, int32_t id) {
    auto found = names.find(id);
    return found == names.end() ? "" : found->second;
}

}  // namespace

std::string MarkersPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // The dot starts an extension only within the last path part and not at its beginning:
    // "a.b/run" and "out/.csv" get the suffix at their end, while "out/run.csv" becomes
    // "out/run-markers.csv".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return path + "-markers";
    return path.substr(0, dot) + "-markers" + path.substr(dot);
}

CsvRecorder::CsvRecorder(const AxisConversion& axes) : Output("CSV", QUEUE_FRAMES, std::chrono::milliseconds(200), true), m_Axes(axes) {}

CsvRecorder::~CsvRecorder() { Close(); }

bool CsvRecorder::Open(const std::string& path, int eulerOrder, std::string& error, bool wide) {
    if (!m_Bodies.Open(path, error)) return false;
    if (!m_Markers.Open(MarkersPath(path), error)) {
        m_Bodies.Close();
        return false;
    }
    m_EulerOrder = eulerOrder;
    m_Wide = wide;
    std::string order = EulerOrderName(eulerOrder);
    std::string header = std::string(kLeadColumns) + ",skeleton_id,id,name,tracked,x_m,y_m,z_m,qx,qy,qz,qw,mean_error_m";
    for (int k = 0; k < 3; ++k) header += ",euler" + std::to_string(k + 1) + "_" + order[k] + "_deg";
    if (!wide) m_Bodies.Append(header + "\n");
    m_Markers.Append(std::string(kLeadColumns) + ",kind,skeleton_id,body_id,owner_name,index,id,x_m,y_m,z_m,size_m\n");
    if (!m_Bodies.Flush() || !m_Markers.Flush()) {
        error = m_Bodies.Failed() ? m_Bodies.Error() : m_Markers.Error();
        m_Bodies.Close();
        m_Markers.Close();
        return false;
    }
    StartWriter();
    return true;
}

void CsvRecorder::Described(const tools::ServerInfo& info) { m_Names = info.names; }

CsvRecorder::Outcome CsvRecorder::Write(tools::SharedFrame& shared) {
    const tools::FrameSnapshot& frame = m_Axes(*shared);
    if (m_Wide && !m_WideHeader) {
        WriteWideHeader(frame);
        m_WideHeader = true;
    }
    WriteFrame(frame);
    return Outcome::Written;
}

void CsvRecorder::Tick(Clock::time_point now) {
    constexpr size_t kFlushBytes = 1 << 20;
    if (now - m_LastFlush < std::chrono::seconds(1) && m_Bodies.Pending() + m_Markers.Pending() <= kFlushBytes) return;
    m_LastFlush = now;
    Flush();
}

void CsvRecorder::Flush() {
    if (!m_Bodies.Flush() || !m_Markers.Flush()) Fail(m_Bodies.Failed() ? m_Bodies.Error() : m_Markers.Error());
}

void CsvRecorder::Finish() {
    const bool bodies = m_Bodies.Close();
    const bool markers = m_Markers.Close();
    if (!bodies || !markers) Fail(!bodies ? m_Bodies.Error() : m_Markers.Error());
}

void CsvRecorder::WriteFrame(const tools::FrameSnapshot& f) {
    std::string lead = std::to_string(f.frame);
    lead += ',';
    tools::AppendSeconds(lead, f.time);
    Int(lead, f.arrivalUtcNs);
    Int(lead, f.arrivalMonotonicNs);
    lead += ',';
    lead += tools::TimecodeText(f);
    Num(lead, f.latency);
    std::string rows;
    std::string markerRows;
    auto marker = [&](const char* kind, int32_t skeleton, int32_t body, const std::string& name, size_t index,
                      const tools::SnapshotMarker& m) {
        markerRows += lead;
        markerRows += ',';
        markerRows += kind;
        Int(markerRows, skeleton);
        Int(markerRows, body);
        Text(markerRows, name);
        Int(markerRows, static_cast<long long>(index));
        Int(markerRows, m.id);
        for (float v : {m.x, m.y, m.z, m.size}) Num(markerRows, v);
        markerRows += '\n';
    };
    if (m_Wide) WriteWideRow(f, lead);
    for (const tools::SnapshotBody& b : f.bodies) {
        std::string name;
        if (b.skeleton == 0) {
            name = Lookup(m_Names.bodies, b.id);
        } else {
            auto found = m_Names.segments.find({b.skeleton, b.id});
            if (found != m_Names.segments.end()) name = found->second;
        }
        const char* kind = b.skeleton == 0 ? "rigid_body" : "skeleton";
        for (size_t j = 0; j < b.markers.size(); ++j) marker(kind, b.skeleton, b.id, name, j, b.markers[j]);
        if (m_Wide) continue;
        const bool tracked = b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0;
        rows += lead;
        Int(rows, b.skeleton);
        Int(rows, b.id);
        Text(rows, name);
        rows += tracked ? ",1" : ",0";
        for (float v : {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.meanError}) Num(rows, v);
        for (float a : tools::EulerDegrees(b.qx, b.qy, b.qz, b.qw, m_EulerOrder)) Num(rows, a);
        rows += '\n';
    }
    for (const tools::SnapshotSet& s : f.sets) {
        std::string name = tools::Sanitize(s.name);
        for (size_t j = 0; j < s.markers.size(); ++j) marker("marker_set", 0, 0, name, j, s.markers[j]);
    }
    for (size_t j = 0; j < f.labeled.size(); ++j) marker("labeled", 0, 0, "", j, f.labeled[j]);
    for (size_t j = 0; j < f.others.size(); ++j) marker("other", 0, 0, "", j, f.others[j]);
    m_Bodies.Append(rows);
    m_Markers.Append(markerRows);
}

// The column groups: the model definitions' rigid bodies, then their
// skeletons' segments; without definitions, the bodies of the first frame.
void CsvRecorder::WriteWideHeader(const tools::FrameSnapshot& first) {
    std::vector<std::string> names;
    for (const auto& [id, name] : m_Names.bodies) {
        m_WideBodies.push_back({0, id});
        names.push_back(name);
    }
    for (const auto& [key, name] : m_Names.segments) {
        m_WideBodies.push_back(key);
        names.push_back(name);
    }
    if (m_WideBodies.empty()) {
        for (const tools::SnapshotBody& b : first.bodies) {
            m_WideBodies.push_back({b.skeleton, b.id});
            names.emplace_back();
        }
    }
    std::string header = kLeadColumns;
    std::string order = EulerOrderName(m_EulerOrder);
    for (size_t i = 0; i < m_WideBodies.size(); ++i) {
        const auto& [skeleton, id] = m_WideBodies[i];
        std::string name = !names[i].empty() ? names[i]
                           : skeleton == 0   ? "body" + std::to_string(id)
                                             : "skeleton" + std::to_string(skeleton) + "_segment" + std::to_string(id);
        std::vector<std::string> columns = {"x_m", "y_m", "z_m", "qx", "qy", "qz", "qw", "mean_error_m", "tracked"};
        for (int k = 0; k < 3; ++k) columns.push_back("euler" + std::to_string(k + 1) + "_" + order[k] + "_deg");
        for (const std::string& column : columns) Text(header, name + ":" + column);
    }
    m_Bodies.Append(header + "\n");
}

void CsvRecorder::WriteWideRow(const tools::FrameSnapshot& f, const std::string& lead) {
    std::map<std::pair<int32_t, int32_t>, const tools::SnapshotBody*> present;
    for (const tools::SnapshotBody& b : f.bodies) present[{b.skeleton, b.id}] = &b;
    std::string row = lead;
    for (const auto& key : m_WideBodies) {
        auto found = present.find(key);
        if (found == present.end()) {
            row += ",,,,,,,,,,,,";
            continue;
        }
        const tools::SnapshotBody& b = *found->second;
        for (float v : {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.meanError}) Num(row, v);
        row += (b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0) ? ",1" : ",0";
        for (float a : tools::EulerDegrees(b.qx, b.qy, b.qz, b.qw, m_EulerOrder)) Num(row, a);
    }
    m_Bodies.Append(row + "\n");
}

}  // namespace kinlume::stream
