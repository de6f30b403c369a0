#include "tools/stream/CsvRecorder.h"

#include <kinlume/KinlumeHelper.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numbers>

#include "tools/stream/StreamOptions.h"

namespace kinlume::stream {

namespace {

// A text field, quoted when it holds a separator, a quote or a line break.
std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Enough digits that every float reads back to the same value.
void Num(std::FILE* f, float v) { std::fprintf(f, ",%.9g", static_cast<double>(v)); }

void MarkerRow(std::FILE* f, int32_t frame, const std::string& tc, const char* kind, const std::string& owner, int index,
               const KinlumeML::Marker& m) {
    std::fprintf(f, "%d,%s,%s,%s,%d,%d", frame, tc.c_str(), kind, Field(owner).c_str(), index, m.ID);
    Num(f, m.x);
    Num(f, m.y);
    Num(f, m.z);
    Num(f, m.size);
    std::fputc('\n', f);
}

// One rigid-body row; skeleton 0 marks a rigid body of its own.
void BodyRow(std::FILE* f, int32_t frame, const std::string& tc, const KinlumeML::RigidBodyData& b, int order,
             int32_t skeleton) {
    std::fprintf(f, "%d,%s,%d", frame, tc.c_str(), b.ID);
    for (float v : {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.MeanError}) Num(f, v);
    const float q[4] = {b.qx, b.qy, b.qz, b.qw};
    float angles[3];
    KinlumeHelper::QuatToEuler(q, order, angles[0], angles[1], angles[2]);
    for (float a : angles) Num(f, static_cast<float>(a * 180.0 / std::numbers::pi));
    std::fprintf(f, ",%d\n", skeleton);
}

}  // namespace

std::string MarkersPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return path + "-markers";
    return path.substr(0, dot) + "-markers" + path.substr(dot);
}

CsvRecorder::~CsvRecorder() { Close(); }

bool CsvRecorder::Open(const std::string& path, int eulerOrder, std::string& error) {
    std::string markers = MarkersPath(path);
    m_Bodies = std::fopen(path.c_str(), "w");
    if (m_Bodies) m_Markers = std::fopen(markers.c_str(), "w");
    if (!m_Bodies || !m_Markers) {
        error = "cannot create " + (m_Bodies ? markers : path) + ": " + std::strerror(errno);
        Close();
        return false;
    }
    m_EulerOrder = eulerOrder;
    std::string order = EulerOrderName(eulerOrder);
    std::fprintf(m_Bodies, "frame,timecode,rigid_body_id,x,y,z,qx,qy,qz,qw,mean_error");
    for (int k = 0; k < 3; ++k) std::fprintf(m_Bodies, ",euler%d_%c_deg", k + 1, order[k]);
    std::fprintf(m_Bodies, ",skeleton_id\n");
    std::fprintf(m_Markers, "frame,timecode,kind,owner,index,marker_id,x,y,z,size\n");
    return true;
}

void CsvRecorder::Write(const KinlumeML::FrameOfMocapData& f, const std::string& tc) {
    if (!m_Bodies) return;
    int bodies = std::clamp(f.nRigidBodies, 0, static_cast<int>(f.RigidBodies.size()));
    for (int i = 0; i < bodies; ++i) {
        const auto& b = f.RigidBodies[i];
        BodyRow(m_Bodies, f.iFrame, tc, b, m_EulerOrder, 0);
        int markers = std::clamp(b.nMarkers, 0, static_cast<int>(b.Markers.size()));
        for (int j = 0; j < markers; ++j) MarkerRow(m_Markers, f.iFrame, tc, "rigid_body", std::to_string(b.ID), j, b.Markers[j]);
    }
    int sets = std::clamp(f.nMarkerSets, 0, static_cast<int>(f.MarkerSets.size()));
    for (int i = 0; i < sets; ++i) {
        const auto& s = f.MarkerSets[i];
        int markers = std::clamp(s.nMarkers, 0, static_cast<int>(s.Markers.size()));
        for (int j = 0; j < markers; ++j) MarkerRow(m_Markers, f.iFrame, tc, "marker_set", s.MarkerSetName, j, s.Markers[j]);
    }
    int skeletons = std::clamp(f.nSkeletons, 0, static_cast<int>(f.Skeletons.size()));
    for (int i = 0; i < skeletons; ++i) {
        const auto& s = f.Skeletons[i];
        int segments = std::clamp(s.nRigidBodies, 0, static_cast<int>(s.RigidBodies.size()));
        for (int j = 0; j < segments; ++j) {
            const auto& b = s.RigidBodies[j];
            BodyRow(m_Bodies, f.iFrame, tc, b, m_EulerOrder, s.ID);
            int markers = std::clamp(b.nMarkers, 0, static_cast<int>(b.Markers.size()));
            std::string owner = std::to_string(s.ID) + ":" + std::to_string(b.ID);
            for (int k = 0; k < markers; ++k) MarkerRow(m_Markers, f.iFrame, tc, "skeleton", owner, k, b.Markers[k]);
        }
    }
    int labeled = std::clamp(f.nMarkers, 0, static_cast<int>(f.LabeledMarkers.size()));
    for (int i = 0; i < labeled; ++i) MarkerRow(m_Markers, f.iFrame, tc, "labeled", "", i, f.LabeledMarkers[i]);
    int others = std::clamp(f.nOtherMarkers, 0, static_cast<int>(f.OtherMarkers.size()));
    for (int i = 0; i < others; ++i) MarkerRow(m_Markers, f.iFrame, tc, "other", "", i, f.OtherMarkers[i]);
    if (std::ferror(m_Bodies) || std::ferror(m_Markers)) m_Failed = true;
}

bool CsvRecorder::Close() {
    for (std::FILE** f : {&m_Bodies, &m_Markers}) {
        if (*f && std::fclose(*f) != 0) m_Failed = true;
        *f = nullptr;
    }
    return !m_Failed;
}

}  // namespace kinlume::stream
