// The bodies a retimer knows: rigid bodies by ID and skeleton segments by
// skeleton and segment ID, each given the next index when first seen. An
// open-addressing table of fixed size, allocated once.
#pragma once

#include <cstdint>
#include <vector>

namespace kinlume::retime {

struct BodyKey {
    int32_t id = 0;
    int32_t skeletonId = -1;  // -1 for a rigid body of its own
    bool segment = false;     // a segment of skeleton skeletonId

    friend bool operator==(const BodyKey&, const BodyKey&) = default;
};

class BodyTable {
public:
    explicit BodyTable(int capacity);

    // The body's index, given the next free one when it is new; -1 when the
    // table is full.
    int Find(const BodyKey& key);
    int Count() const { return m_Count; }
    const BodyKey& Key(int index) const { return m_Keys[index]; }

private:
    std::vector<BodyKey> m_Keys;   // by index
    std::vector<int32_t> m_Slots;  // hash slot -> index, -1 when empty
    int m_Count = 0;
};

}  // namespace kinlume::retime
