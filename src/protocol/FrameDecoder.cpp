#include "protocol/FrameDecoder.h"

#include <algorithm>
#include <cstddef>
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
constexpr size_t kRigidBodyPoseBytes = 32;  // ID, 7 floats
constexpr size_t kLabeledMarkerBytes = 20;  // ID, x, y, z, size
// A kept rigid-body array's whole capacity, and the payload bytes from the
// start of a block's marker data that copying all three in full reads.
constexpr size_t kKeptPositionBytes = MAX_RIGIDBODY_MARKERS * sizeof(MarkerPosition);
constexpr size_t kKeptValueBytes = MAX_RIGIDBODY_MARKERS * 4;
constexpr size_t kWidestBodyCopy = MAX_RIGIDBODY_MARKERS * 16 + kKeptValueBytes;

// Blocks of the payload are copied straight into the records where both
// share one layout.
static_assert(offsetof(sRigidBodyData, ID) == 0 && offsetof(sRigidBodyData, x) == 4 &&
              offsetof(sRigidBodyData, qw) == 28 && offsetof(sRigidBodyData, nMarkers) == kRigidBodyPoseBytes);
static_assert(sizeof(sLabeledMarker) == kLabeledMarkerBytes && offsetof(sLabeledMarker, size) == 16);
static_assert(sizeof(MarkerPosition) == 12);

void LogError(const char* text) { LogMessage(Verbosity_Error, text); }

// How an entry's arrays are sized. Exact: every array holds its count, and is
// reused only while the count stays. Kept (with a capacity table): arrays
// only grow, so an entry going back to an earlier count allocates nothing.
enum class Sizing { Exact, Kept };

// The length of a grown array: some headroom, so that a count creeping up
// does not allocate on every frame.
int32_t Grown(int32_t count, int32_t held) { return std::max(count, held + held / 2); }

// An entry's arrays are replaced in two steps so that a failed allocation
// leaves the entry exactly as it was: Prepare picks the array to fill (the
// current one when it holds `held` >= `count` elements, else a new one of
// `length` elements), and Commit installs it, releasing the old one, once
// every allocation of the entry has succeeded.
template <class T>
bool Prepare(T* current, int32_t held, int32_t count, int32_t length, Sizing sizing, T*& next) {
    if (count == 0) {
        next = sizing == Sizing::Kept ? current : nullptr;
    } else if (current != nullptr && count <= held) {
        next = current;
    } else {
        next = new (std::nothrow) T[static_cast<size_t>(length)];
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

// Fills one variable-length array of positions (a marker set's, the other
// markers) from the next 12 x count payload bytes, which the caller has
// checked are there. `capacity` is the array's table entry, null for exact
// sizing.
bool FillPositions(PayloadReader& reader, MarkerPosition*& slot, int32_t previousCount, int32_t count,
                   int32_t* capacity) {
    MarkerPosition* next = nullptr;
    if (capacity == nullptr) {
        if (!Prepare(slot, count == previousCount ? count : 0, count, count, Sizing::Exact, next)) return false;
    } else {
        const int32_t held = slot != nullptr ? *capacity : 0;
        const int32_t length = Grown(count, held);
        if (!Prepare(slot, held, count, length, Sizing::Kept, next)) return false;
        if (next != slot) *capacity = length;
    }
    Commit(slot, next);
    const size_t bytes = static_cast<size_t>(count) * sizeof(MarkerPosition);
    if (count > 0) std::memcpy(slot, reader.Take(bytes), bytes);
    return true;
}

void ReleaseRigidBodyArrays(sRigidBodyData& body) {
    delete[] body.Markers;
    delete[] body.MarkerIdArray;
    delete[] body.MarkerSizeArray;
    body.Markers = nullptr;
    body.MarkerIdArray = nullptr;
    body.MarkerSizeArray = nullptr;
}

void ReleaseSkeletonArrays(sSkeletonSample& skeleton, int32_t bodies) {
    if (skeleton.RigidBodies == nullptr) return;
    for (int32_t j = 0; j < bodies; ++j) ReleaseRigidBodyArrays(skeleton.RigidBodies[j]);
    delete[] skeleton.RigidBodies;
    skeleton.RigidBodies = nullptr;
}

// Makes the entry's arrays ready for `count` markers, allocating what is
// missing; a failed allocation leaves the entry as it was. Kept arrays always
// hold the most markers a body can have.
inline bool PrepareBodyArrays(sRigidBodyData& entry, int32_t count, bool details, Sizing sizing) {
    if (sizing == Sizing::Kept) {
        // The steady state: every array the frame needs is there already.
        const bool positions = count == 0 || entry.Markers != nullptr;
        const bool values = details ? count == 0 || (entry.MarkerIdArray != nullptr && entry.MarkerSizeArray != nullptr)
                                    : entry.MarkerIdArray == nullptr && entry.MarkerSizeArray == nullptr;
        if (positions && values) return true;
    }
    const int32_t held = sizing == Sizing::Kept ? MAX_RIGIDBODY_MARKERS : (count == entry.nMarkers ? count : 0);
    const int32_t length = sizing == Sizing::Kept ? MAX_RIGIDBODY_MARKERS : count;
    MarkerPosition* markers = nullptr;
    int32_t* ids = nullptr;
    float* sizes = nullptr;
    bool allocated = Prepare(entry.Markers, held, count, length, sizing, markers);
    if (details) {
        allocated = allocated && Prepare(entry.MarkerIdArray, held, count, length, sizing, ids) &&
                    Prepare(entry.MarkerSizeArray, held, count, length, sizing, sizes);
    }
    // Otherwise an older server's frame has no IDs or sizes: the arrays go,
    // rather than show those of an earlier, newer server's frame.
    if (!allocated) {
        Discard(entry.Markers, markers);
        Discard(entry.MarkerIdArray, ids);
        Discard(entry.MarkerSizeArray, sizes);
        return false;
    }
    Commit(entry.Markers, markers);
    Commit(entry.MarkerIdArray, ids);
    Commit(entry.MarkerSizeArray, sizes);
    return true;
}

// A block cut short inside its fixed part: the fields that are there stay
// in the entry, read one by one.
[[gnu::cold, gnu::noinline]] void ReadCutShortHead(PayloadReader& reader, sRigidBodyData& entry) {
    static_cast<void>(reader.I32(entry.ID) && reader.F32(entry.x) && reader.F32(entry.y) && reader.F32(entry.z) &&
                      reader.F32(entry.qx) && reader.F32(entry.qy) && reader.F32(entry.qz) && reader.F32(entry.qw));
    LogError(kBytesExceeded);
}

inline int UnpackRigidBodyBlock(PayloadReader& reader, sRigidBodyData& entry, ProtocolVersion version, Sizing sizing) {
    const size_t start = reader.consumed();
    int32_t count = 0;
    if (const unsigned char* head = reader.Take(kRigidBodyHeadBytes)) {
        std::memcpy(static_cast<void*>(&entry), head, kRigidBodyPoseBytes);
        std::memcpy(&count, head + kRigidBodyPoseBytes, sizeof count);
    } else {
        ReadCutShortHead(reader, entry);
        return -1;
    }
    if (count < 0 || count > MAX_RIGIDBODY_MARKERS) return -1;  // refused without a message

    const bool details = CarriesMarkerDetails(version);
    const size_t n = static_cast<size_t>(count);
    const size_t bytes = n * sizeof(MarkerPosition) + (details ? n * 8 + 4 : 0);
    if (!reader.CanRead(bytes)) {
        LogError(kBytesExceeded);
        return -1;
    }

    if (!PrepareBodyArrays(entry, count, details, sizing)) return -1;
    entry.nMarkers = count;

    if (bytes > 0) {
        // Checked above: one block, copied in up to four parts.
        const bool wide = sizing == Sizing::Kept && reader.remaining() >= kWidestBodyCopy;
        const unsigned char* block = reader.Take(bytes);
        if (count > 0 && wide) {
            // Whole-capacity copies of a fixed size, which compile to a few
            // moves; what lands beyond the count is not part of the entry.
            std::memcpy(entry.Markers, block, kKeptPositionBytes);
            if (details) {
                std::memcpy(entry.MarkerIdArray, block + n * 12, kKeptValueBytes);
                std::memcpy(entry.MarkerSizeArray, block + n * 16, kKeptValueBytes);
            }
        } else if (count > 0) {
            std::memcpy(entry.Markers, block, n * sizeof(MarkerPosition));
            if (details) {
                std::memcpy(entry.MarkerIdArray, block + n * 12, n * sizeof(int32_t));
                std::memcpy(entry.MarkerSizeArray, block + n * 16, n * sizeof(float));
            }
        }
        if (details) std::memcpy(&entry.MeanError, block + n * 20, sizeof entry.MeanError);
    }
    return static_cast<int>(reader.consumed() - start);
}

int UnpackMarkerSetEntry(PayloadReader& reader, sMarkerSetData& entry, int32_t* capacity) {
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
    if (!reader.CanRead(static_cast<size_t>(count) * sizeof(MarkerPosition))) {
        LogError(kBytesExceeded);
        return -1;
    }
    if (!FillPositions(reader, entry.Markers, entry.nMarkers, count, capacity)) return -1;
    entry.nMarkers = count;
    return static_cast<int>(reader.consumed() - start);
}

// One skeleton sample: ID, rigid-body count, then that many rigid-body
// blocks. `capacity` is the sample's table entry, null for exact sizing.
bool UnpackSkeleton(PayloadReader& reader, sSkeletonSample& skeleton, ProtocolVersion version,
                    int32_t* capacity) {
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
    const size_t smallestBlock = kRigidBodyHeadBytes + (CarriesMarkerDetails(version) ? 4 : 0);
    if (!reader.CanRead(static_cast<size_t>(count) * smallestBlock)) {
        LogError(kBytesExceeded);
        return false;
    }
    if (capacity == nullptr) {
        if (count != skeleton.nRigidBodies || skeleton.RigidBodies == nullptr) {
            sRigidBodyData* bodies = nullptr;
            if (count > 0) {
                // Constructed elements: every array pointer starts null.
                bodies = new (std::nothrow) sRigidBodyData[static_cast<size_t>(count)];
                if (bodies == nullptr) return false;
            }
            ReleaseSkeletonArrays(skeleton, skeleton.nRigidBodies);
            skeleton.RigidBodies = bodies;
        }
    } else {
        const int32_t held = skeleton.RigidBodies != nullptr ? *capacity : 0;
        if (count > held) {
            const int32_t length = Grown(count, held);
            auto* bodies = new (std::nothrow) sRigidBodyData[static_cast<size_t>(length)];
            if (bodies == nullptr) return false;
            // The bodies move over with their arrays; the new ones start empty.
            if (held > 0) {
                std::memcpy(static_cast<void*>(bodies), skeleton.RigidBodies,
                            static_cast<size_t>(held) * sizeof(sRigidBodyData));
            }
            delete[] skeleton.RigidBodies;
            skeleton.RigidBodies = bodies;
            *capacity = length;
        }
    }
    skeleton.nRigidBodies = count;
    const Sizing sizing = capacity == nullptr ? Sizing::Exact : Sizing::Kept;
    for (int32_t j = 0; j < count; ++j) {
        if (UnpackRigidBodyBlock(reader, skeleton.RigidBodies[j], version, sizing) < 0) return false;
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
    const size_t bytes = static_cast<size_t>(count) * kLabeledMarkerBytes;
    if (!reader.CanRead(bytes)) {
        LogError(kBytesExceeded);
        return false;
    }
    frame.nMarkers = count;
    if (count > 0) std::memcpy(static_cast<void*>(frame.LabeledMarkers), reader.Take(bytes), bytes);
    return true;
}

int UnpackFrame(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame, ProtocolVersion version,
                FrameCapacity* capacity) {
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
        int32_t* held = capacity != nullptr ? &capacity->markerSets[i] : nullptr;
        if (UnpackMarkerSetEntry(reader, frame->MarkerSets[i], held) < 0) return 1;
    }

    int32_t otherMarkers = 0;
    if (!reader.I32(otherMarkers)) {
        LogError(kBytesExceeded);
        return 1;
    }
    if (otherMarkers > 0) {
        if (!reader.CanRead(static_cast<size_t>(otherMarkers) * sizeof(MarkerPosition))) {
            LogError(kBytesExceeded);
            return 1;
        }
        int32_t* held = capacity != nullptr ? &capacity->otherMarkers : nullptr;
        if (!FillPositions(reader, frame->OtherMarkers, frame->nOtherMarkers, otherMarkers, held)) return 1;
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
    const Sizing sizing = capacity != nullptr ? Sizing::Kept : Sizing::Exact;
    for (int32_t i = 0; i < rigidBodies; ++i) {
        if (reader.consumed() > static_cast<size_t>(payloadBytes > 0 ? payloadBytes : 0)) {
            LogError(kBytesExceeded);
            return 1;
        }
        if (UnpackRigidBodyBlock(reader, frame->RigidBodies[i], version, sizing) < 0) return 1;
    }

    // A section that the server's version does not send is empty, whatever
    // an earlier server of a newer version left in the record.
    if (CarriesSkeletons(version)) {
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
            int32_t* held = capacity != nullptr ? &capacity->skeletonBodies[i] : nullptr;
            if (!UnpackSkeleton(reader, frame->Skeletons[i], version, held)) return 1;
        }
    } else {
        frame->nSkeletons = 0;
    }

    if (CarriesLabeledMarkers(version)) {
        if (!UnpackLabeledMarkers(reader, *frame)) return 1;
    } else {
        frame->nMarkers = 0;
    }

    if (!reader.F32(frame->fLatency) || !reader.U32(frame->PackedTimecode) || !reader.U32(frame->Subframe)) {
        LogError(kBytesExceeded);
        return 1;
    }
    // The 4 end-of-frame bytes are not read, but they belong to the frame.
    return static_cast<int>(reader.consumed()) + 4;
}

void ReleaseArrays(sFrameOfMocapData& frame, const FrameCapacity* capacity) {
    for (sMarkerSetData& set : frame.MarkerSets) {
        delete[] set.Markers;
        set.Markers = nullptr;
    }
    delete[] frame.OtherMarkers;
    frame.OtherMarkers = nullptr;
    for (sRigidBodyData& body : frame.RigidBodies) ReleaseRigidBodyArrays(body);
    for (int i = 0; i < MAX_SKELETONS; ++i) {
        sSkeletonSample& skeleton = frame.Skeletons[i];
        ReleaseSkeletonArrays(skeleton, capacity != nullptr ? capacity->skeletonBodies[i] : skeleton.nRigidBodies);
    }
}

}  // namespace

int UnpackMarkerSet(PayloadReader& reader, sMarkerSetData& entry) {
    return UnpackMarkerSetEntry(reader, entry, nullptr);
}

int UnpackRigidBody(PayloadReader& reader, sRigidBodyData& entry, ProtocolVersion version) {
    return UnpackRigidBodyBlock(reader, entry, version, Sizing::Exact);
}

int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame,
                      ProtocolVersion version) {
    return UnpackFrame(payload, payloadBytes, frame, version, nullptr);
}

int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame,
                      ProtocolVersion version, FrameCapacity& capacity) {
    return UnpackFrame(payload, payloadBytes, frame, version, &capacity);
}

void ReleaseFrameArrays(sFrameOfMocapData& frame) { ReleaseArrays(frame, nullptr); }

void ReleaseFrameArrays(sFrameOfMocapData& frame, FrameCapacity& capacity) {
    ReleaseArrays(frame, &capacity);
    capacity = FrameCapacity{};
}

void ClearFrame(sFrameOfMocapData& frame) {
    ReleaseFrameArrays(frame);
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
}

void ClearFrame(sFrameOfMocapData& frame, FrameCapacity& capacity) {
    ReleaseFrameArrays(frame, capacity);
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
}

}  // namespace kinlume
