#include "FrameCompare.h"

#include <cstring>
#include <sstream>
#include <string_view>
#include <variant>

namespace kinlume::test {

namespace {

// Where a field sits, e.g. RigidBodies[2].Markers[1]; formatted only when
// a difference is reported, so that comparing a frame builds no strings.
struct Path {
    const Path* parent = nullptr;
    const char* name = "";
    int index = -1;

    // Appends ".name" (no dot at the start); built by appending, never by
    // "literal" + string, whose inlined insert g++ 12 misreads as an overlap.
    static void Append(std::string& text, const char* part) {
        if (*part == '\0') return;
        if (!text.empty()) text += '.';
        text += part;
    }

    std::string Str() const {
        std::string text = parent ? parent->Str() : "";
        Append(text, name);
        if (index >= 0) {
            text += '[';
            text += std::to_string(index);
            text += ']';
        }
        return text;
    }
};

Path At(const Path& parent, const char* name, int index = -1) { return Path{&parent, name, index}; }

const Path kRoot{};

// Collects the first difference.
class Diff {
public:
    template <class A, class B>
    void Eq(const Path& where, const char* field, const A& got, const B& want) {
        if (!m_Text.empty() || got == want) return;
        std::ostringstream s;
        std::string place = where.Str();
        Path::Append(place, field);
        s << place << ": got " << got << ", sent " << want;
        m_Text = s.str();
    }
    bool Failed() const { return !m_Text.empty(); }
    std::string Text() const { return m_Text; }

private:
    std::string m_Text;
};

void Positions(Diff& d, const Path& where, const MarkerPosition* got, const MarkerPosition* want, int n) {
    for (int j = 0; j < n && !d.Failed(); ++j) {
        Path p = At(where, "", j);
        d.Eq(p, "x", got[j][0], want[j][0]);
        d.Eq(p, "y", got[j][1], want[j][1]);
        d.Eq(p, "z", got[j][2], want[j][2]);
    }
}

template <class Got>
void Pose(Diff& d, const Path& p, const Got& g, const sRigidBodyData& w) {
    d.Eq(p, "ID", g.ID, w.ID);
    d.Eq(p, "x", g.x, w.x);
    d.Eq(p, "y", g.y, w.y);
    d.Eq(p, "z", g.z, w.z);
    d.Eq(p, "qx", g.qx, w.qx);
    d.Eq(p, "qy", g.qy, w.qy);
    d.Eq(p, "qz", g.qz, w.qz);
    d.Eq(p, "qw", g.qw, w.qw);
    d.Eq(p, "nMarkers", g.nMarkers, w.nMarkers);
}

void NativeBody(Diff& d, const Path& p, const sRigidBodyData& g, const sRigidBodyData& w, ProtocolVersion v) {
    Pose(d, p, g, w);
    if (d.Failed()) return;
    Positions(d, At(p, "Markers"), g.Markers, w.Markers, w.nMarkers);
    if (CarriesMarkerDetails(v)) {
        d.Eq(p, "MeanError", g.MeanError, w.MeanError);
        d.Eq(p, "MarkerIdArray present", g.MarkerIdArray != nullptr || w.nMarkers == 0, true);
        d.Eq(p, "MarkerSizeArray present", g.MarkerSizeArray != nullptr || w.nMarkers == 0, true);
        for (int j = 0; j < w.nMarkers && !d.Failed(); ++j) {
            d.Eq(At(p, "MarkerIdArray", j), "", g.MarkerIdArray[j], w.MarkerIdArray[j]);
            d.Eq(At(p, "MarkerSizeArray", j), "", g.MarkerSizeArray[j], w.MarkerSizeArray[j]);
        }
    } else {
        // Not on the wire below major version 2.
        d.Eq(p, "MeanError", g.MeanError, 0.0f);
        d.Eq(p, "MarkerIdArray absent", g.MarkerIdArray == nullptr, true);
        d.Eq(p, "MarkerSizeArray absent", g.MarkerSizeArray == nullptr, true);
    }
}

void ObjectMarker(Diff& d, const Path& p, const KinlumeML::Marker& g, const float* xyz, int32_t id, float size) {
    d.Eq(p, "x", g.x, xyz[0]);
    d.Eq(p, "y", g.y, xyz[1]);
    d.Eq(p, "z", g.z, xyz[2]);
    d.Eq(p, "ID", g.ID, id);
    d.Eq(p, "size", g.size, size);
}

}  // namespace

std::string CompareNative(const sFrameOfMocapData& g, const sFrameOfMocapData& w, ProtocolVersion v) {
    Diff d;
    d.Eq(kRoot, "iFrame", g.iFrame, w.iFrame);
    d.Eq(kRoot, "nMarkerSets", g.nMarkerSets, w.nMarkerSets);
    for (int i = 0; i < w.nMarkerSets && !d.Failed(); ++i) {
        Path p = At(kRoot, "MarkerSets", i);
        const sMarkerSetData& gs = g.MarkerSets[i];
        const sMarkerSetData& ws = w.MarkerSets[i];
        d.Eq(p, "MarkerSetName", std::string_view(gs.MarkerSetName), std::string_view(ws.MarkerSetName));
        d.Eq(p, "nMarkers", gs.nMarkers, ws.nMarkers);
        if (!d.Failed()) Positions(d, At(p, "Markers"), gs.Markers, ws.Markers, ws.nMarkers);
    }
    d.Eq(kRoot, "nOtherMarkers", g.nOtherMarkers, w.nOtherMarkers);
    if (!d.Failed() && w.nOtherMarkers > 0) Positions(d, At(kRoot, "OtherMarkers"), g.OtherMarkers, w.OtherMarkers, w.nOtherMarkers);
    d.Eq(kRoot, "nRigidBodies", g.nRigidBodies, w.nRigidBodies);
    for (int i = 0; i < w.nRigidBodies && !d.Failed(); ++i)
        NativeBody(d, At(kRoot, "RigidBodies", i), g.RigidBodies[i], w.RigidBodies[i], v);
    if (CarriesSkeletons(v)) {
        d.Eq(kRoot, "nSkeletons", g.nSkeletons, w.nSkeletons);
        for (int i = 0; i < w.nSkeletons && !d.Failed(); ++i) {
            Path p = At(kRoot, "Skeletons", i);
            const sSkeletonSample& gs = g.Skeletons[i];
            const sSkeletonSample& ws = w.Skeletons[i];
            d.Eq(p, "ID", gs.ID, ws.ID);
            d.Eq(p, "nRigidBodies", gs.nRigidBodies, ws.nRigidBodies);
            for (int j = 0; j < ws.nRigidBodies && !d.Failed(); ++j)
                NativeBody(d, At(p, "RigidBodies", j), gs.RigidBodies[j], ws.RigidBodies[j], v);
        }
    } else {
        d.Eq(kRoot, "nSkeletons (not sent)", g.nSkeletons, 0);
    }
    if (CarriesLabeledMarkers(v)) {
        d.Eq(kRoot, "nMarkers", g.nMarkers, w.nMarkers);
        for (int i = 0; i < w.nMarkers && !d.Failed(); ++i) {
            Path p = At(kRoot, "LabeledMarkers", i);
            const sLabeledMarker& gm = g.LabeledMarkers[i];
            const sLabeledMarker& wm = w.LabeledMarkers[i];
            d.Eq(p, "ID", gm.ID, wm.ID);
            d.Eq(p, "x", gm.x, wm.x);
            d.Eq(p, "y", gm.y, wm.y);
            d.Eq(p, "z", gm.z, wm.z);
            d.Eq(p, "size", gm.size, wm.size);
        }
    } else {
        d.Eq(kRoot, "nMarkers (not sent)", g.nMarkers, 0);
    }
    d.Eq(kRoot, "fLatency", g.fLatency, w.fLatency);
    d.Eq(kRoot, "PackedTimecode", g.PackedTimecode, w.PackedTimecode);
    d.Eq(kRoot, "Subframe", g.Subframe, w.Subframe);
    return d.Text();
}

std::string CompareObjects(const KinlumeML::FrameOfMocapData& g, const sFrameOfMocapData& w, ProtocolVersion v) {
    Diff d;
    d.Eq(kRoot, "iFrame", g.iFrame, w.iFrame);
    d.Eq(kRoot, "fLatency", g.fLatency, w.fLatency);
    d.Eq(kRoot, "nMarkerSets", g.nMarkerSets, w.nMarkerSets);
    for (int i = 0; i < w.nMarkerSets && !d.Failed(); ++i) {
        Path p = At(kRoot, "MarkerSets", i);
        const auto& gs = g.MarkerSets[i];
        const auto& ws = w.MarkerSets[i];
        d.Eq(p, "MarkerSetName", std::string_view(gs.MarkerSetName), std::string_view(ws.MarkerSetName));
        d.Eq(p, "nMarkers", gs.nMarkers, ws.nMarkers);
        for (int j = 0; j < ws.nMarkers && j < 200 && !d.Failed(); ++j)
            ObjectMarker(d, At(p, "Markers", j), gs.Markers[j], ws.Markers[j], -1, 0.0f);
    }
    d.Eq(kRoot, "nOtherMarkers", g.nOtherMarkers, w.nOtherMarkers);
    for (int i = 0; i < w.nOtherMarkers && i < 200 && !d.Failed(); ++i)
        ObjectMarker(d, At(kRoot, "OtherMarkers", i), g.OtherMarkers[i], w.OtherMarkers[i], -1, 0.0f);
    d.Eq(kRoot, "nRigidBodies", g.nRigidBodies, w.nRigidBodies);
    for (int i = 0; i < w.nRigidBodies && !d.Failed(); ++i) {
        const auto& gb = g.RigidBodies[i];
        const auto& wb = w.RigidBodies[i];
        Path p = At(kRoot, "RigidBodies", i);
        Pose(d, p, gb, wb);
        d.Eq(p, "MeanError", gb.MeanError, CarriesMarkerDetails(v) ? wb.MeanError : 0.0f);
        for (int j = 0; j < wb.nMarkers && !d.Failed(); ++j) {
            // Below major version 2 marker IDs and sizes are not sent: -1 and -1.0.
            ObjectMarker(d, At(p, "Markers", j), gb.Markers[j], wb.Markers[j], CarriesMarkerDetails(v) ? wb.MarkerIdArray[j] : -1,
                         CarriesMarkerDetails(v) ? wb.MarkerSizeArray[j] : -1.0f);
        }
    }
    d.Eq(kRoot, "nSkeletons", g.nSkeletons, CarriesSkeletons(v) ? w.nSkeletons : 0);
    for (int i = 0; CarriesSkeletons(v) && i < w.nSkeletons && !d.Failed(); ++i) {
        Path p = At(kRoot, "Skeletons", i);
        const auto& gs = g.Skeletons[i];
        const auto& ws = w.Skeletons[i];
        d.Eq(p, "ID", gs.ID, ws.ID);
        d.Eq(p, "nRigidBodies", gs.nRigidBodies, ws.nRigidBodies);
        for (int j = 0; j < ws.nRigidBodies && j < 200 && !d.Failed(); ++j) {
            Path b = At(p, "RigidBodies", j);
            Pose(d, b, gs.RigidBodies[j], ws.RigidBodies[j]);
            d.Eq(b, "MeanError", gs.RigidBodies[j].MeanError, CarriesMarkerDetails(v) ? ws.RigidBodies[j].MeanError : 0.0f);
            for (int k = 0; k < ws.RigidBodies[j].nMarkers && !d.Failed(); ++k)
                ObjectMarker(d, At(b, "Markers", k), gs.RigidBodies[j].Markers[k], ws.RigidBodies[j].Markers[k], -1, 0.0f);
        }
    }
    d.Eq(kRoot, "nMarkers", g.nMarkers, CarriesLabeledMarkers(v) ? w.nMarkers : 0);
    for (int i = 0; CarriesLabeledMarkers(v) && i < w.nMarkers && !d.Failed(); ++i) {
        const auto& wm = w.LabeledMarkers[i];
        const float xyz[3] = {wm.x, wm.y, wm.z};
        ObjectMarker(d, At(kRoot, "LabeledMarkers", i), g.LabeledMarkers[i], xyz, wm.ID, wm.size);
    }
    return d.Text();
}

std::string CompareModels(const sDataDescriptions& got, const std::vector<wire::ModelDef>& sent, ProtocolVersion v) {
    Diff d;
    auto name = [&](const std::string& n) { return CarriesRigidBodyNames(v) ? n : std::string(); };
    auto body = [&](const Path& p, const sRigidBodyDescription& g, const wire::RigidBodyDef& w) {
        d.Eq(p, "Name", std::string(g.Name), name(w.name));
        d.Eq(p, "ID", g.ID, w.id);
        d.Eq(p, "parentID", g.parentID, w.parentId);
        d.Eq(p, "offsetx", g.offsetx, w.ox);
        d.Eq(p, "offsety", g.offsety, w.oy);
        d.Eq(p, "offsetz", g.offsetz, w.oz);
    };
    d.Eq(kRoot, "nDescriptions", got.nDescriptions, static_cast<int>(sent.size()));
    for (size_t i = 0; i < sent.size() && !d.Failed(); ++i) {
        const sDescriptionEntry& e = got.Descriptions[i];
        Path p = At(kRoot, "Descriptions", static_cast<int>(i));
        d.Eq(p, "type", e.type, static_cast<int>(sent[i].index()));
        d.Eq(p, "Description present", e.Description != nullptr, true);
        if (d.Failed()) break;
        if (const auto* set = std::get_if<wire::MarkerSetDef>(&sent[i])) {
            const auto* g = static_cast<const sMarkerSetDescription*>(e.Description);
            d.Eq(p, "Name", std::string(g->Name), set->name);
            d.Eq(p, "nMarkers", g->nMarkers, static_cast<int>(set->markers.size()));
            for (size_t j = 0; j < set->markers.size() && !d.Failed(); ++j)
                d.Eq(At(p, "MarkerNames", static_cast<int>(j)), "", std::string(g->MarkerNames[j]), set->markers[j]);
        } else if (const auto* rb = std::get_if<wire::RigidBodyDef>(&sent[i])) {
            body(p, *static_cast<const sRigidBodyDescription*>(e.Description), *rb);
        } else if (const auto* sk = std::get_if<wire::SkeletonDef>(&sent[i])) {
            const auto* g = static_cast<const sSkeletonDescription*>(e.Description);
            d.Eq(p, "Name", std::string(g->Name), sk->name);
            d.Eq(p, "ID", g->ID, sk->id);
            d.Eq(p, "nRigidBodies", g->nRigidBodies, static_cast<int>(sk->bodies.size()));
            for (size_t j = 0; j < sk->bodies.size() && !d.Failed(); ++j)
                body(At(p, "RigidBodies", static_cast<int>(j)), g->RigidBodies[j], sk->bodies[j]);
        }
    }
    return d.Text();
}

}  // namespace kinlume::test
