#include "capi/DescriptionCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/LogChannel.h"

namespace kinlume::capi {
namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t Aligned(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

int MarkerCount(const sMarkerSetDescription& set) { return set.MarkerNames != nullptr ? std::max(set.nMarkers, 0) : 0; }

// What the copy of one entry takes, its record and what hangs from it.
size_t EntryBytes(const sDescriptionEntry& entry) {
    if (entry.Description == nullptr) return 0;
    switch (entry.type) {
    case Descriptor_MarkerSet: {
        const auto& set = *static_cast<const sMarkerSetDescription*>(entry.Description);
        size_t bytes = Aligned(sizeof set) + Aligned(sizeof(char*) * static_cast<size_t>(MarkerCount(set)));
        for (int m = 0; m < MarkerCount(set); ++m)
            bytes += set.MarkerNames[m] != nullptr ? std::strlen(set.MarkerNames[m]) + 1 : 1;
        return Aligned(bytes);
    }
    case Descriptor_RigidBody:
        return Aligned(sizeof(sRigidBodyDescription));
    case Descriptor_Skeleton:
        return Aligned(sizeof(sSkeletonDescription));
    default:
        return 0;
    }
}

// Hands out consecutive pieces of the block that EntryBytes sized.
class Bump {
public:
    explicit Bump(unsigned char* next) : m_Next(next) {}
    void* Take(size_t bytes) {
        void* piece = m_Next;
        m_Next += Aligned(bytes);
        return piece;
    }
    char* TakeText(const char* text) {
        const size_t length = text != nullptr ? std::strlen(text) : 0;
        char* piece = reinterpret_cast<char*>(m_Next);
        if (length > 0) std::memcpy(piece, text, length);
        piece[length] = '\0';
        m_Next += length + 1;
        return piece;
    }
    void AlignNext() {
        const auto address = reinterpret_cast<uintptr_t>(m_Next);
        m_Next += (kAlign - address % kAlign) % kAlign;
    }

private:
    unsigned char* m_Next;
};

void* CopyEntry(const sDescriptionEntry& entry, Bump& bump) {
    switch (entry.type) {
    case Descriptor_MarkerSet: {
        const auto& from = *static_cast<const sMarkerSetDescription*>(entry.Description);
        auto* to = static_cast<sMarkerSetDescription*>(bump.Take(sizeof from));
        std::memcpy(to->Name, from.Name, sizeof to->Name);
        to->Name[MAX_NAMELENGTH - 1] = '\0';
        const int count = MarkerCount(from);
        to->nMarkers = count;
        to->MarkerNames = static_cast<char**>(bump.Take(sizeof(char*) * static_cast<size_t>(count)));
        for (int m = 0; m < count; ++m) to->MarkerNames[m] = bump.TakeText(from.MarkerNames[m]);
        if (count == 0) to->MarkerNames = nullptr;
        bump.AlignNext();
        return to;
    }
    case Descriptor_RigidBody: {
        auto* to = bump.Take(sizeof(sRigidBodyDescription));
        std::memcpy(to, entry.Description, sizeof(sRigidBodyDescription));
        return to;
    }
    case Descriptor_Skeleton: {
        // A decoded skeleton's record ends after its counted bodies: copy no more.
        const auto& from = *static_cast<const sSkeletonDescription*>(entry.Description);
        auto* to = static_cast<sSkeletonDescription*>(bump.Take(sizeof from));
        const int bodies = std::clamp(from.nRigidBodies, 0, MAX_SKELETON_RIGIDBODIES);
        std::memcpy(to, &from, offsetof(sSkeletonDescription, RigidBodies) + sizeof(sRigidBodyDescription) * bodies);
        to->nRigidBodies = bodies;
        return to;
    }
    default:
        return nullptr;
    }
}

}  // namespace

kinlume_data_descriptions* CopyDescriptions(const sDataDescriptions& list) {
    // A decoded list's entry array also ends after its count.
    const int count = std::clamp(list.nDescriptions, 0, MAX_DESCRIPTIONS);
    size_t bytes = Aligned(sizeof(sDataDescriptions));
    for (int i = 0; i < count; ++i) bytes += EntryBytes(list.Descriptions[i]);
    // Zero-filled, so that whatever is not copied (entries beyond the count,
    // skeleton bodies beyond theirs) reads as empty.
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (block == nullptr) {
        LogMessage(Verbosity_Error, "[Client] Model definitions could not be copied: out of memory.");
        return nullptr;
    }
    Bump bump(block);
    auto* copy = static_cast<sDataDescriptions*>(bump.Take(sizeof(sDataDescriptions)));
    copy->nDescriptions = count;
    for (int i = 0; i < count; ++i) {
        const sDescriptionEntry& entry = list.Descriptions[i];
        copy->Descriptions[i].type = entry.type;
        copy->Descriptions[i].Description = entry.Description != nullptr ? CopyEntry(entry, bump) : nullptr;
    }
    return reinterpret_cast<kinlume_data_descriptions*>(copy);
}

}  // namespace kinlume::capi

extern "C" void kinlume_free_data_descriptions(kinlume_data_descriptions* descriptions) { std::free(descriptions); }
