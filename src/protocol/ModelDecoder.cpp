#include "protocol/ModelDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "protocol/DescriptionRegistry.h"
#include "protocol/PayloadReader.h"

namespace kinlume {
namespace {

enum class Outcome {
    Complete,      // the entry was read whole
    CompleteLast,  // read whole, and the list ends with it
    Fault,         // the payload is malformed or an allocation failed
};

template <class T>
T* NewRecord(DescriptionBatch& batch) {
    return static_cast<T*>(batch.Allocate(sizeof(T)));
}

bool IsName(PayloadReader::TextStatus status) { return status == PayloadReader::TextStatus::Ok; }

// Marker names are not copied: each pointer points at the name where it
// stands in the list's own copy of the payload, which `base` is.
Outcome UnpackMarkerSetDescription(PayloadReader& reader, unsigned char* base, DescriptionBatch& batch,
                                   void*& record) {
    auto* description = NewRecord<sMarkerSetDescription>(batch);
    if (description == nullptr) return Outcome::Fault;
    int32_t count = 0;
    if (!IsName(reader.Text(description->Name, sizeof description->Name)) || !reader.I32(count) || count < 0) {
        return Outcome::Fault;
    }
    // Every name takes at least its terminator: a count the payload cannot
    // hold is refused before its array is allocated.
    if (!reader.CanRead(static_cast<size_t>(count))) return Outcome::Fault;
    char** names = nullptr;
    if (count > 0) {
        names = static_cast<char**>(batch.Allocate(sizeof(char*) * static_cast<size_t>(count)));
        if (names == nullptr) return Outcome::Fault;
    }
    for (int32_t j = 0; j < count; ++j) {
        size_t length = 0;
        if (!reader.MeasureText(length) || length + 1 > MAX_NAMELENGTH) return Outcome::Fault;
        names[j] = reinterpret_cast<char*>(base + reader.consumed());
        reader.Skip(length + 1);
    }
    description->nMarkers = count;
    description->MarkerNames = names;
    record = description;
    return Outcome::Complete;
}

Outcome UnpackRigidBodyEntry(PayloadReader& reader, ProtocolVersion version, DescriptionBatch& batch,
                             void*& record) {
    auto* description = NewRecord<sRigidBodyDescription>(batch);
    if (description == nullptr || UnpackRigidBodyDescription(reader, *description, version) < 0) {
        return Outcome::Fault;
    }
    record = description;
    return Outcome::Complete;
}

// The smallest rigid-body description: five numbers (no name, or a name
// taken for the low byte of the ID).
constexpr size_t kMinBodyBytes = 5 * 4;

Outcome UnpackSkeletonDescription(PayloadReader& reader, ProtocolVersion version, DescriptionBatch& batch,
                                  void*& record) {
    char name[MAX_NAMELENGTH];
    int32_t id = 0;
    int32_t count = 0;
    if (!IsName(reader.Text(name, sizeof name)) || !reader.I32(id) || !reader.I32(count)) return Outcome::Fault;
    const int32_t kept = std::clamp<int32_t>(count, 0, MAX_SKELETON_RIGIDBODIES);
    // The body array ends after the bodies the payload can hold at all.
    if (!reader.CanRead(static_cast<size_t>(kept) * kMinBodyBytes)) return Outcome::Fault;
    auto* description = static_cast<sSkeletonDescription*>(batch.Allocate(
        offsetof(sSkeletonDescription, RigidBodies) + static_cast<size_t>(kept) * sizeof(sRigidBodyDescription)));
    if (description == nullptr) return Outcome::Fault;
    std::memcpy(description->Name, name, sizeof name);
    description->ID = id;
    // Stored as received; only a positive count has bodies behind it.
    description->nRigidBodies = count;
    for (int32_t j = 0; j < kept; ++j) {
        if (UnpackRigidBodyDescription(reader, description->RigidBodies[j], version) < 0) return Outcome::Fault;
    }
    record = description;
    if (count > MAX_SKELETON_RIGIDBODIES) {
        // The bodies beyond the capacity are not read, so nothing after them
        // can be found: the list ends here.
        description->nRigidBodies = MAX_SKELETON_RIGIDBODIES;
        return Outcome::CompleteLast;
    }
    return Outcome::Complete;
}

}  // namespace

int UnpackRigidBodyDescription(PayloadReader& reader, sRigidBodyDescription& description,
                               ProtocolVersion version) {
    const size_t start = reader.consumed();
    if (CarriesRigidBodyNames(version)) {
        size_t length = 0;
        if (!reader.MeasureText(length)) return -1;
        // A one-character text is taken for the low byte of an ID that
        // follows without a name (an ID below 256 reads as such a text): no
        // name, and the ID is read from this same position.
        if (length != 1 && !IsName(reader.Text(description.Name, sizeof description.Name))) return -1;
    }
    if (!reader.I32(description.ID) || !reader.I32(description.parentID) || !reader.F32(description.offsetx) ||
        !reader.F32(description.offsety) || !reader.F32(description.offsetz)) {
        return -1;
    }
    return static_cast<int>(reader.consumed() - start);
}

std::unique_ptr<DecodedDescriptions> DecodeModelDefinitions(const unsigned char* payload, int payloadBytes,
                                                            ProtocolVersion version, bool* truncated) {
    if (truncated != nullptr) *truncated = false;
    const size_t size = (payload != nullptr && payloadBytes > 0) ? static_cast<size_t>(payloadBytes) : 0;

    std::unique_ptr<DecodedDescriptions> decoded;
    try {
        decoded = std::make_unique<DecodedDescriptions>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    DescriptionBatch& batch = decoded->m_Batch;
    // Everything is read from this copy, which lives as long as the list:
    // the marker names point into it.
    auto* copy = static_cast<unsigned char*>(batch.Allocate(size));
    if (copy == nullptr) return nullptr;
    if (size != 0) std::memcpy(copy, payload, size);

    PayloadReader reader(copy, size);
    uint32_t count = 0;
    bool fault = !reader.U32(count);
    const int32_t entries = fault ? 0 : static_cast<int32_t>(std::min<uint32_t>(count, MAX_DESCRIPTIONS));
    auto* list = static_cast<sDataDescriptions*>(batch.Allocate(
        offsetof(sDataDescriptions, Descriptions) + static_cast<size_t>(entries) * sizeof(sDescriptionEntry)));
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < entries; ++i) {
        int32_t type = 0;
        if (!reader.I32(type)) {
            fault = true;
            break;
        }
        const size_t mark = batch.size();
        void* record = nullptr;
        Outcome outcome;
        if (type == Descriptor_MarkerSet) {
            outcome = UnpackMarkerSetDescription(reader, copy, batch, record);
        } else if (type == Descriptor_RigidBody) {
            outcome = UnpackRigidBodyEntry(reader, version, batch, record);
        } else if (type == Descriptor_Skeleton) {
            outcome = UnpackSkeletonDescription(reader, version, batch, record);
        } else {
            // No known body, so the read position stays on this type word:
            // every remaining entry reads it again and ends up the same.
            for (int32_t j = i; j < entries; ++j) list->Descriptions[j] = sDescriptionEntry{type, nullptr};
            list->nDescriptions = entries;
            break;
        }
        if (outcome == Outcome::Fault) {
            // The partly decoded entry is dropped with its allocations.
            batch.Rewind(mark);
            fault = true;
            break;
        }
        list->Descriptions[i] = sDescriptionEntry{type, record};
        list->nDescriptions = i + 1;
        if (outcome == Outcome::CompleteLast) break;
    }
    if (fault && truncated != nullptr) *truncated = true;
    decoded->m_List = list;
    return decoded;
}

sDataDescriptions* UnpackModelDefinitions(const unsigned char* payload, int payloadBytes, ProtocolVersion version,
                                          bool* truncated) {
    std::unique_ptr<DecodedDescriptions> decoded = DecodeModelDefinitions(payload, payloadBytes, version, truncated);
    if (!decoded || !decoded->Keep()) return nullptr;
    return decoded->list();
}

}  // namespace kinlume
