#include "FrameCompare.h"

#include <cstring>
#include <sstream>
#include <variant>

namespace kinlume::e2e {

namespace {

// True from 2.1 on: 2.0 fails on the minor number, while 3.0 passes on the major number alone.
bool Has21(ProtocolVersion v) { return v.major > 2 || (v.major == 2 && v.minor > 0); }
bool Has23(ProtocolVersion v) { return v.major > 2 || (v.major == 2 && v.minor > 2); }

// Collects the first difference.
class Diff {
public:
    template <class A, class B>
    void Eq(const std::string& what, const A& got, const B& want) {
        if (!m_Text.empty() || got == want) return;
        std::ostringstream s;
        s << what << ": got " << got << ", sent " << want;
        m_Text = s.str();
    }
    bool Failed() const { return !m_Text.empty(); }
    std::string Text() const { return m_Text; }

private:
    std::string m_Text;
};

std::string At(const std::string& base, int i) { return base + "[" + std::to_string(i) + "]"; }

void Positions(Diff& d, const std::string& what, const MarkerPosition* got, const MarkerPosition* want, int n) {
    for (int j = 0; j < n && !d.Failed(); ++j) {
        for (int k = 0; k < 3; ++k) d.Eq(At(what, j) + "xyz"[k], got[j][k], want[j][k]);
    }
}

void NativeBody(Diff& d, const std::string& what, const sRigidBodyData& g, const sRigidBodyData& w, ProtocolVersion v) {
    d.Eq(what + ".ID", g.ID, w.ID);
    d.Eq(what + ".x", g.x, w.x);
    d.Eq(what + ".y", g.y, w.y);
    d.Eq(what + ".z", g.z, w.z);
    d.Eq(what + ".qx", g.qx, w.qx);
    d.Eq(what + ".qy", g.qy, w.qy);
    d.Eq(what + ".qz", g.qz, w.qz);
    d.Eq(what + ".qw", g.qw, w.qw);
    d.Eq(what + ".nMarkers", g.nMarkers, w.nMarkers);
    if (d.Failed()) return;
    Positions(d, what + ".Markers", g.Markers, w.Markers, w.nMarkers);
    if (v.major >= 2) {
        d.Eq(what + ".MeanError", g.MeanError, w.MeanError);
        d.Eq(what + ".MarkerIdArray present", g.MarkerIdArray != nullptr || w.nMarkers == 0, true);
        d.Eq(what + ".MarkerSizeArray present", g.MarkerSizeArray != nullptr || w.nMarkers == 0, true);
        for (int j = 0; j < w.nMarkers && !d.Failed(); ++j) {
            d.Eq(At(what + ".MarkerIdArray", j), g.MarkerIdArray[j], w.MarkerIdArray[j]);
            d.Eq(At(what + ".MarkerSizeArray", j), g.MarkerSizeArray[j], w.MarkerSizeArray[j]);
        }
    } else {
        // Not on the wire below major version 2.
        d.Eq(what + ".MeanError", g.MeanError, 0.0f);
        d.Eq(what + ".MarkerIdArray absent", g.MarkerIdArray == nullptr, true);
        d.Eq(what + ".MarkerSizeArray absent", g.MarkerSizeArray == nullptr, true);
    }
}

void ObjectMarker(Diff& d, const std::string& what, const KinlumeML::Marker& g, const float* xyz, int32_t id, float size) {
    d.Eq(what + ".x", g.x, xyz[0]);
    d.Eq(what + ".y", g.y, xyz[1]);
    d.Eq(what + ".z", g.z, xyz[2]);
    d.Eq(what + ".ID", g.ID, id);
    d.Eq(what + ".size", g.size, size);
}

template <class Got>
void ObjectBodyPose(Diff& d, const std::string& what, const Got& g, const sRigidBodyData& w) {
    d.Eq(what + ".ID", g.ID, w.ID);
    d.Eq(what + ".x", g.x, w.x);
    d.Eq(what + ".y", g.y, w.y);
    d.Eq(what + ".z", g.z, w.z);
    d.Eq(what + ".qx", g.qx, w.qx);
    d.Eq(what + ".qy", g.qy, w.qy);
    d.Eq(what + ".qz", g.qz, w.qz);
    d.Eq(what + ".qw", g.qw, w.qw);
    d.Eq(what + ".nMarkers", g.nMarkers, w.nMarkers);
}

}  // namespace

std::string CompareNative(const sFrameOfMocapData& g, const sFrameOfMocapData& w, ProtocolVersion v) {
    Diff d;
    d.Eq("iFrame", g.iFrame, w.iFrame);
    d.Eq("nMarkerSets", g.nMarkerSets, w.nMarkerSets);
    for (int i = 0; i < w.nMarkerSets && !d.Failed(); ++i) {
        std::string what = At("MarkerSets", i);
        d.Eq(what + ".MarkerSetName", std::string(g.MarkerSets[i].MarkerSetName), std::string(w.MarkerSets[i].MarkerSetName));
        d.Eq(what + ".nMarkers", g.MarkerSets[i].nMarkers, w.MarkerSets[i].nMarkers);
        if (!d.Failed()) Positions(d, what + ".Markers", g.MarkerSets[i].Markers, w.MarkerSets[i].Markers, w.MarkerSets[i].nMarkers);
    }
    d.Eq("nOtherMarkers", g.nOtherMarkers, w.nOtherMarkers);
    if (!d.Failed() && w.nOtherMarkers > 0) Positions(d, "OtherMarkers", g.OtherMarkers, w.OtherMarkers, w.nOtherMarkers);
    d.Eq("nRigidBodies", g.nRigidBodies, w.nRigidBodies);
    for (int i = 0; i < w.nRigidBodies && !d.Failed(); ++i) NativeBody(d, At("RigidBodies", i), g.RigidBodies[i], w.RigidBodies[i], v);
    if (Has21(v)) {
        d.Eq("nSkeletons", g.nSkeletons, w.nSkeletons);
        for (int i = 0; i < w.nSkeletons && !d.Failed(); ++i) {
            const sSkeletonSample& gs = g.Skeletons[i];
            const sSkeletonSample& ws = w.Skeletons[i];
            d.Eq(At("Skeletons", i) + ".ID", gs.ID, ws.ID);
            d.Eq(At("Skeletons", i) + ".nRigidBodies", gs.nRigidBodies, ws.nRigidBodies);
            for (int j = 0; j < ws.nRigidBodies && !d.Failed(); ++j)
                NativeBody(d, At(At("Skeletons", i) + ".RigidBodies", j), gs.RigidBodies[j], ws.RigidBodies[j], v);
        }
    } else {
        d.Eq("nSkeletons (not sent)", g.nSkeletons, 0);
    }
    if (Has23(v)) {
        d.Eq("nMarkers", g.nMarkers, w.nMarkers);
        for (int i = 0; i < w.nMarkers && !d.Failed(); ++i) {
            std::string what = At("LabeledMarkers", i);
            d.Eq(what + ".ID", g.LabeledMarkers[i].ID, w.LabeledMarkers[i].ID);
            d.Eq(what + ".x", g.LabeledMarkers[i].x, w.LabeledMarkers[i].x);
            d.Eq(what + ".y", g.LabeledMarkers[i].y, w.LabeledMarkers[i].y);
            d.Eq(what + ".z", g.LabeledMarkers[i].z, w.LabeledMarkers[i].z);
            d.Eq(what + ".size", g.LabeledMarkers[i].size, w.LabeledMarkers[i].size);
        }
    } else {
        d.Eq("nMarkers (not sent)", g.nMarkers, 0);
    }
    d.Eq("fLatency", g.fLatency, w.fLatency);
    d.Eq("PackedTimecode", g.PackedTimecode, w.PackedTimecode);
    d.Eq("Subframe", g.Subframe, w.Subframe);
    return d.Text();
}

std::string CompareObjects(const KinlumeML::FrameOfMocapData& g, const sFrameOfMocapData& w, ProtocolVersion v) {
    Diff d;
    d.Eq("iFrame", g.iFrame, w.iFrame);
    d.Eq("fLatency", g.fLatency, w.fLatency);
    d.Eq("nMarkerSets", g.nMarkerSets, w.nMarkerSets);
    for (int i = 0; i < w.nMarkerSets && !d.Failed(); ++i) {
        const auto& gs = g.MarkerSets[i];
        const auto& ws = w.MarkerSets[i];
        d.Eq(At("MarkerSets", i) + ".MarkerSetName", gs.MarkerSetName, std::string(ws.MarkerSetName));
        d.Eq(At("MarkerSets", i) + ".nMarkers", gs.nMarkers, ws.nMarkers);
        for (int j = 0; j < ws.nMarkers && j < 200 && !d.Failed(); ++j)
            ObjectMarker(d, At(At("MarkerSets", i) + ".Markers", j), gs.Markers[j], ws.Markers[j], -1, 0.0f);
    }
    d.Eq("nOtherMarkers", g.nOtherMarkers, w.nOtherMarkers);
    for (int i = 0; i < w.nOtherMarkers && i < 200 && !d.Failed(); ++i)
        ObjectMarker(d, At("OtherMarkers", i), g.OtherMarkers[i], w.OtherMarkers[i], -1, 0.0f);
    d.Eq("nRigidBodies", g.nRigidBodies, w.nRigidBodies);
    for (int i = 0; i < w.nRigidBodies && !d.Failed(); ++i) {
        const auto& gb = g.RigidBodies[i];
        const auto& wb = w.RigidBodies[i];
        std::string what = At("RigidBodies", i);
        ObjectBodyPose(d, what, gb, wb);
        d.Eq(what + ".MeanError", gb.MeanError, v.major >= 2 ? wb.MeanError : 0.0f);
        for (int j = 0; j < wb.nMarkers && !d.Failed(); ++j) {
            // Below major version 2 marker IDs and sizes are not sent: -1 and -1.0.
            ObjectMarker(d, At(what + ".Markers", j), gb.Markers[j], wb.Markers[j], v.major >= 2 ? wb.MarkerIdArray[j] : -1,
                         v.major >= 2 ? wb.MarkerSizeArray[j] : -1.0f);
        }
    }
    d.Eq("nSkeletons", g.nSkeletons, Has21(v) ? w.nSkeletons : 0);
    for (int i = 0; Has21(v) && i < w.nSkeletons && !d.Failed(); ++i) {
        const auto& gs = g.Skeletons[i];
        const auto& ws = w.Skeletons[i];
        d.Eq(At("Skeletons", i) + ".ID", gs.ID, ws.ID);
        d.Eq(At("Skeletons", i) + ".nRigidBodies", gs.nRigidBodies, ws.nRigidBodies);
        for (int j = 0; j < ws.nRigidBodies && j < 200 && !d.Failed(); ++j) {
            std::string what = At(At("Skeletons", i) + ".RigidBodies", j);
            ObjectBodyPose(d, what, gs.RigidBodies[j], ws.RigidBodies[j]);
            d.Eq(what + ".MeanError", gs.RigidBodies[j].MeanError, v.major >= 2 ? ws.RigidBodies[j].MeanError : 0.0f);
            for (int k = 0; k < ws.RigidBodies[j].nMarkers && !d.Failed(); ++k)
                ObjectMarker(d, At(what + ".Markers", k), gs.RigidBodies[j].Markers[k], ws.RigidBodies[j].Markers[k], -1, 0.0f);
        }
    }
    d.Eq("nMarkers", g.nMarkers, Has23(v) ? w.nMarkers : 0);
    for (int i = 0; Has23(v) && i < w.nMarkers && !d.Failed(); ++i) {
        const auto& wm = w.LabeledMarkers[i];
        const float xyz[3] = {wm.x, wm.y, wm.z};
        ObjectMarker(d, At("LabeledMarkers", i), g.LabeledMarkers[i], xyz, wm.ID, wm.size);
    }
    return d.Text();
}

std::string CompareModels(const sDataDescriptions& got, const std::vector<wire::ModelDef>& sent, ProtocolVersion v) {
    Diff d;
    auto name = [&](const std::string& n) { return v.major >= 2 ? n : std::string(); };
    auto body = [&](const std::string& what, const sRigidBodyDescription& g, const wire::RigidBodyDef& w) {
        d.Eq(what + ".Name", std::string(g.Name), name(w.name));
        d.Eq(what + ".ID", g.ID, w.id);
        d.Eq(what + ".parentID", g.parentID, w.parentId);
        d.Eq(what + ".offsetx", g.offsetx, w.ox);
        d.Eq(what + ".offsety", g.offsety, w.oy);
        d.Eq(what + ".offsetz", g.offsetz, w.oz);
    };
    d.Eq("nDescriptions", got.nDescriptions, static_cast<int>(sent.size()));
    for (size_t i = 0; i < sent.size() && !d.Failed(); ++i) {
        const sDescriptionEntry& e = got.Descriptions[i];
        std::string what = At("Descriptions", static_cast<int>(i));
        d.Eq(what + ".type", e.type, static_cast<int>(sent[i].index()));
        d.Eq(what + ".Description present", e.Description != nullptr, true);
        if (d.Failed()) break;
        if (const auto* set = std::get_if<wire::MarkerSetDef>(&sent[i])) {
            const auto* g = static_cast<const sMarkerSetDescription*>(e.Description);
            d.Eq(what + ".Name", std::string(g->Name), set->name);
            d.Eq(what + ".nMarkers", g->nMarkers, static_cast<int>(set->markers.size()));
            for (size_t j = 0; j < set->markers.size() && !d.Failed(); ++j)
                d.Eq(At(what + ".MarkerNames", static_cast<int>(j)), std::string(g->MarkerNames[j]), set->markers[j]);
        } else if (const auto* rb = std::get_if<wire::RigidBodyDef>(&sent[i])) {
            body(what, *static_cast<const sRigidBodyDescription*>(e.Description), *rb);
        } else if (const auto* sk = std::get_if<wire::SkeletonDef>(&sent[i])) {
            const auto* g = static_cast<const sSkeletonDescription*>(e.Description);
            d.Eq(what + ".Name", std::string(g->Name), sk->name);
            d.Eq(what + ".ID", g->ID, sk->id);
            d.Eq(what + ".nRigidBodies", g->nRigidBodies, static_cast<int>(sk->bodies.size()));
            for (size_t j = 0; j < sk->bodies.size() && !d.Failed(); ++j)
                body(At(what + ".RigidBodies", static_cast<int>(j)), g->RigidBodies[j], sk->bodies[j]);
        }
    }
    return d.Text();
}

}  // namespace kinlume::e2e
