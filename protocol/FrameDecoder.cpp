#include "protocol/FrameDecoder.h"

#include <cstring>
#include <new>

#include "net/LogChannel.h"
#include "protocol/PayloadReader.h"

namespace kinlume {
namespace {

constexpr const char* kMarkerSetCountError = "[Client] model count out of range error.";
constexpr const char* kRigidBodyCountError = "[Client] rigid body count out of range error.";
constexpr const char* kBytesExceeded = "[Client] Packet data bytes exceeded.";
constexpr const char* kSkeletonCountError = "[Client] skeleton count out of range error.";
constexpr const char* kLabeledMarkerCountError = "[Client] labeled marker count out of range error.";
// Faults that only a malformed payload shows.
constexpr const char* kMarkerSetNameError = "[Client] marker set name length out of range error.";
constexpr const char* kMarkerCountError = "[Client] marker count out of range error.";
constexpr const char* kSkeletonRigidBodyCountError = "[Client] skeleton rigid body count out of range error.";

constexpr size_t kRigidBodyHeadBytes = 36;  // ID, 7 floats, marker count

void LogError(const char* text) { LogMessage(Verbosity_Error, text); }

// Marker IDs, sizes and the mean error are on the wire from major 2 on.
bool HasMarkerDetails(ProtocolVersion v) { return v.major >= 2; }
bool HasSkeletons(ProtocolVersion v) { return v.major > 2 || (v.major == 2 && v.minor > 0); }
bool HasLabeledMarkers(ProtocolVersion v) { return v.major > 2 || (v.major == 2 && v.minor > 2); }

// An entry's arrays are replaced in two steps so that a failed allocation
// leaves the entry exactly as it was: Prepare picks the array to fill (the
// current one when it already holds `count` elements, else a new one), and
// Commit installs it, releasing the old one, once every allocation of the
// entry has succeeded.
template <class T>
bool Prepare(T* current, bool sameCount, int32_t count, T*& next) {
    if (count == 0) {
        next = nullptr;
    } else if (sameCount && current != nullptr) {
        next = current;
    } else {
        next = new (std::nothrow) T[static_cast<size_t>(count)];
    }
    return count == 0 || next != nullptr;
}

template <class T>
void Discard(const T* current, T* next) {
    if (next != current) delete[] next;
}

template <class T>
void Commit(T*& slot, T* next) {
    if (slot != next) {
        delete[] slot;
        slot = next;
    }
}

void ReleaseRigidBodyArrays(sRigidBodyData& body) {
    delete[] body.Markers;
    delete[] body.MarkerIdArray;
    delete[] body.MarkerSizeArray;
    body.Markers = nullptr;
    body.MarkerIdArray = nullptr;
    body.MarkerSizeArray = nullptr;
}

void ReleaseSkeletonArrays(sSkeletonSample& skeleton) {
    if (skeleton.RigidBodies == nullptr) return;
    for (int32_t j = 0; j < skeleton.nRigidBodies; ++j) ReleaseRigidBodyArrays(skeleton.RigidBodies[j]);
    delete[] skeleton.RigidBodies;
    skeleton.RigidBodies = nullptr;
}

// One skeleton sample: ID, rigid-body count, then that many rigid-body blocks.
bool UnpackSkeleton(PayloadReader& reader, sSkeletonSample& skeleton, ProtocolVersion version) {
    int32_t id = 0;
    int32_t count = 0;
    if (!reader.I32(id)) {
        LogError(kBytesExceeded);
        return false;
    }
    skeleton.ID = id;
    if (!reader.I32(count)) {
        LogError(kBytesExceeded);
        return false;
    }
    if (count < 0) {
        LogError(kSkeletonRigidBodyCountError);
        return false;
    }
    // Every block takes at least its fixed part: a count the payload cannot
    // hold is refused before anything is allocated for it.
    const size_t smallestBlock = kRigidBodyHeadBytes + (HasMarkerDetails(version) ? 4 : 0);
    if (!reader.CanRead(static_cast<size_t>(count) * smallestBlock)) {
        LogError(kBytesExceeded);
        return false;
    }
    if (count != skeleton.nRigidBodies || skeleton.RigidBodies == nullptr) {
        sRigidBodyData* bodies = nullptr;
        if (count > 0) {
            // Constructed elements: every array pointer starts null.
            bodies = new (std::nothrow) sRigidBodyData[static_cast<size_t>(count)];
            if (bodies == nullptr) return false;
        }
        ReleaseSkeletonArrays(skeleton);
        skeleton.RigidBodies = bodies;
        skeleton.nRigidBodies = count;
    }
    for (int32_t j = 0; j < count; ++j) {
        if (UnpackRigidBody(reader, skeleton.RigidBodies[j], version) < 0) return false;
    }
    return true;
}

bool UnpackLabeledMarkers(PayloadReader& reader, sFrameOfMocapData& frame) {
    int32_t count = 0;
    if (!reader.I32(count)) {
        LogError(kBytesExceeded);
        return false;
    }
    if (count < 0 || count > MAX_LABELED_MARKERS) {
        LogError(kLabeledMarkerCountError);
        return false;
    }
    if (!reader.CanRead(static_cast<size_t>(count) * 20)) {
        LogError(kBytesExceeded);
        return false;
    }
    frame.nMarkers = count;
    for (int32_t i = 0; i < count; ++i) {
        sLabeledMarker& marker = frame.LabeledMarkers[i];
        // The bytes were checked above; these reads cannot fail.
        reader.I32(marker.ID);
        reader.F32(marker.x);
        reader.F32(marker.y);
        reader.F32(marker.z);
        reader.F32(marker.size);
    }
    return true;
}

}  // namespace

int UnpackMarkerSet(PayloadReader& reader, sMarkerSetData& entry) {
    const size_t start = reader.consumed();
    switch (reader.Text(entry.MarkerSetName, sizeof entry.MarkerSetName)) {
        case PayloadReader::TextStatus::Ok:
            break;
        case PayloadReader::TextStatus::Unterminated:
            LogError(kBytesExceeded);
            return -1;
        case PayloadReader::TextStatus::TooLong:
            LogError(kMarkerSetNameError);
            return -1;
    }
    int32_t count = 0;
    if (!reader.I32(count)) {
        LogError(kBytesExceeded);
        return -1;
    }
    if (count < 0) {
        LogError(kMarkerCountError);
        return -1;
    }
    const size_t bytes = static_cast<size_t>(count) * sizeof(MarkerPosition);
    if (!reader.CanRead(bytes)) {
        LogError(kBytesExceeded);
        return -1;
    }
    MarkerPosition* markers = nullptr;
    if (!Prepare(entry.Markers, count == entry.nMarkers, count, markers)) return -1;
    Commit(entry.Markers, markers);
    entry.nMarkers = count;
    reader.Bytes(entry.Markers, bytes);
    return static_cast<int>(reader.consumed() - start);
}

int UnpackRigidBody(PayloadReader& reader, sRigidBodyData& entry, ProtocolVersion version) {
    const size_t start = reader.consumed();
    int32_t count = 0;
    // Fields read before a fault stay in the entry.
    if (!reader.I32(entry.ID) || !reader.F32(entry.x) || !reader.F32(entry.y) || !reader.F32(entry.z) ||
        !reader.F32(entry.qx) || !reader.F32(entry.qy) || !reader.F32(entry.qz) || !reader.F32(entry.qw) ||
        !reader.I32(count)) {
        LogError(kBytesExceeded);
        return -1;
    }
    if (count < 0 || count > MAX_RIGIDBODY_MARKERS) return -1;  // refused without a message

    const bool details = HasMarkerDetails(version);
    const size_t n = static_cast<size_t>(count);
    const size_t bytes = n * sizeof(MarkerPosition) + (details ? n * 8 + 4 : 0);
    if (!reader.CanRead(bytes)) {
        LogError(kBytesExceeded);
        return -1;
    }

    const bool sameCount = count == entry.nMarkers;
    MarkerPosition* markers = nullptr;
    int32_t* ids = nullptr;
    float* sizes = nullptr;
    bool allocated = Prepare(entry.Markers, sameCount, count, markers);
    if (details) {
        allocated = allocated && Prepare(entry.MarkerIdArray, sameCount, count, ids) &&
                    Prepare(entry.MarkerSizeArray, sameCount, count, sizes);
    } else if (sameCount) {
        // Arrays from an earlier, newer server still hold `count` elements.
        ids = entry.MarkerIdArray;
        sizes = entry.MarkerSizeArray;
    }
    // Otherwise an older server's frame drops them: arrays of another length
    // would be read past their end by anyone trusting nMarkers.
    if (!allocated) {
        Discard(entry.Markers, markers);
        Discard(entry.MarkerIdArray, ids);
        Discard(entry.MarkerSizeArray, sizes);
        return -1;
    }
    Commit(entry.Markers, markers);
    Commit(entry.MarkerIdArray, ids);
    Commit(entry.MarkerSizeArray, sizes);
    entry.nMarkers = count;

    // The bytes were checked above; these reads cannot fail.
    reader.Bytes(entry.Markers, n * sizeof(MarkerPosition));
    if (details) {
        reader.Bytes(entry.MarkerIdArray, n * sizeof(int32_t));
        reader.Bytes(entry.MarkerSizeArray, n * sizeof(float));
        reader.F32(entry.MeanError);
    }
    return static_cast<int>(reader.consumed() - start);
}

int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame,
                      ProtocolVersion version) {
    if (payload == nullptr || frame == nullptr) return 1;
    PayloadReader reader(payload, payloadBytes > 0 ? static_cast<size_t>(payloadBytes) : 0);

    if (!reader.I32(frame->iFrame)) {
        LogError(kBytesExceeded);
        return 1;
    }
    int32_t markerSets = 0;
    if (!reader.I32(markerSets)) {
        LogError(kBytesExceeded);
        return 1;
    }
    // Taken as unsigned, so that a negative count is refused by the same test.
    if (static_cast<uint32_t>(markerSets) > static_cast<uint32_t>(MAX_MARKERSETS)) {
        LogError(kMarkerSetCountError);
        return 1;
    }
    frame->nMarkerSets = markerSets;
    for (int32_t i = 0; i < markerSets; ++i) {
        if (UnpackMarkerSet(reader, frame->MarkerSets[i]) < 0) return 1;
    }

    int32_t otherMarkers = 0;
    if (!reader.I32(otherMarkers)) {
        LogError(kBytesExceeded);
        return 1;
    }
    if (otherMarkers > 0) {
        const size_t bytes = static_cast<size_t>(otherMarkers) * sizeof(MarkerPosition);
        if (!reader.CanRead(bytes)) {
            LogError(kBytesExceeded);
            return 1;
        }
        MarkerPosition* markers = nullptr;
        if (!Prepare(frame->OtherMarkers, otherMarkers == frame->nOtherMarkers, otherMarkers, markers)) return 1;
        Commit(frame->OtherMarkers, markers);
        reader.Bytes(frame->OtherMarkers, bytes);
    }
    // Zero or less is kept as received and means "none"; the array is left alone.
    frame->nOtherMarkers = otherMarkers;

    int32_t rigidBodies = 0;
    if (!reader.I32(rigidBodies)) {
        LogError(kBytesExceeded);
        return 1;
    }
    if (rigidBodies < 0 || rigidBodies > MAX_RIGIDBODIES) {
        LogError(kRigidBodyCountError);
        return 1;
    }
    frame->nRigidBodies = rigidBodies;
    for (int32_t i = 0; i < rigidBodies; ++i) {
        if (reader.consumed() > static_cast<size_t>(payloadBytes > 0 ? payloadBytes : 0)) {
            LogError(kBytesExceeded);
            return 1;
        }
        if (UnpackRigidBody(reader, frame->RigidBodies[i], version) < 0) return 1;
    }

    if (HasSkeletons(version)) {
        int32_t skeletons = 0;
        if (!reader.I32(skeletons)) {
            LogError(kBytesExceeded);
            return 1;
        }
        if (skeletons < 0 || skeletons > MAX_SKELETONS) {
            LogError(kSkeletonCountError);
            return 1;
        }
        frame->nSkeletons = skeletons;
        for (int32_t i = 0; i < skeletons; ++i) {
            if (!UnpackSkeleton(reader, frame->Skeletons[i], version)) return 1;
        }
    }

    if (HasLabeledMarkers(version) && !UnpackLabeledMarkers(reader, *frame)) return 1;

    if (!reader.F32(frame->fLatency) || !reader.U32(frame->PackedTimecode) || !reader.U32(frame->Subframe)) {
        LogError(kBytesExceeded);
        return 1;
    }
    // The 4 end-of-frame bytes are not read, but they belong to the frame.
    return static_cast<int>(reader.consumed()) + 4;
}

void ReleaseFrameArrays(sFrameOfMocapData& frame) {
    for (sMarkerSetData& set : frame.MarkerSets) {
        delete[] set.Markers;
        set.Markers = nullptr;
    }
    delete[] frame.OtherMarkers;
    frame.OtherMarkers = nullptr;
    for (sRigidBodyData& body : frame.RigidBodies) ReleaseRigidBodyArrays(body);
    for (sSkeletonSample& skeleton : frame.Skeletons) ReleaseSkeletonArrays(skeleton);
}

void ClearFrame(sFrameOfMocapData& frame) {
    ReleaseFrameArrays(frame);
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
}

}  // namespace kinlume
