#include "tools/wire/FrameEncoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tools/wire/ByteWriter.h"

namespace kinlume::wire {
namespace {

// Limits the loop, not the count sent: a count of -1 gives no entries and one above capacity stops
// at the end of the record's array.
int Bounded(int32_t count, int capacity) { return std::clamp<int32_t>(count, 0, capacity); }

// A name that fills its field without a terminator is cut one character short instead of being
// read past the end.
std::string FieldText(const char (&field)[MAX_NAMELENGTH]) {
    return std::string(field, strnlen(field, MAX_NAMELENGTH - 1));
}

// There is no upper limit here, so a non-null array must hold at least count entries.
void Positions(ByteWriter& out, const MarkerPosition* markers, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) out.F32(markers != nullptr ? markers[i][axis] : 0.0f);
    }
}

void RigidBody(ByteWriter& out, const sRigidBodyData& body, ProtocolVersion version) {
    out.I32(body.ID).F32(body.x).F32(body.y).F32(body.z);
    out.F32(body.qx).F32(body.qy).F32(body.qz).F32(body.qw);
    out.I32(body.nMarkers);
    const int32_t n = std::max<int32_t>(body.nMarkers, 0);
    Positions(out, body.Markers, n);
    if (!CarriesMarkerDetails(version)) return;
    for (int32_t i = 0; i < n; ++i) out.I32(body.MarkerIdArray != nullptr ? body.MarkerIdArray[i] : 0);
    for (int32_t i = 0; i < n; ++i) out.F32(body.MarkerSizeArray != nullptr ? body.MarkerSizeArray[i] : 0.0f);
    out.F32(body.MeanError);
}

}  // namespace

std::vector<uint8_t> EncodeFrame(const sFrameOfMocapData& frame, ProtocolVersion version) {
    ByteWriter out;
    out.I32(frame.iFrame);

    out.I32(frame.nMarkerSets);
    for (int i = 0; i < Bounded(frame.nMarkerSets, MAX_MARKERSETS); ++i) {
        const sMarkerSetData& set = frame.MarkerSets[i];
        out.Str(FieldText(set.MarkerSetName));
        out.I32(set.nMarkers);
        Positions(out, set.Markers, std::max<int32_t>(set.nMarkers, 0));
    }

    out.I32(frame.nOtherMarkers);
    Positions(out, frame.OtherMarkers, std::max<int32_t>(frame.nOtherMarkers, 0));

    out.I32(frame.nRigidBodies);
    for (int i = 0; i < Bounded(frame.nRigidBodies, MAX_RIGIDBODIES); ++i) {
        RigidBody(out, frame.RigidBodies[i], version);
    }

    if (CarriesSkeletons(version)) {
        out.I32(frame.nSkeletons);
        for (int i = 0; i < Bounded(frame.nSkeletons, MAX_SKELETONS); ++i) {
            const sSkeletonSample& skeleton = frame.Skeletons[i];
            out.I32(skeleton.ID).I32(skeleton.nRigidBodies);
            const sRigidBodyData absent{};
            for (int32_t j = 0; j < skeleton.nRigidBodies; ++j) {
                RigidBody(out, skeleton.RigidBodies != nullptr ? skeleton.RigidBodies[j] : absent, version);
            }
        }
    }

    if (CarriesLabeledMarkers(version)) {
        out.I32(frame.nMarkers);
        for (int i = 0; i < Bounded(frame.nMarkers, MAX_LABELED_MARKERS); ++i) {
            const sLabeledMarker& marker = frame.LabeledMarkers[i];
            out.I32(marker.ID).F32(marker.x).F32(marker.y).F32(marker.z).F32(marker.size);
        }
    }

    out.F32(frame.fLatency).U32(frame.PackedTimecode).U32(frame.Subframe);
    out.U32(0);  // end of frame
    return out.bytes();
}

}  // namespace kinlume::wire
