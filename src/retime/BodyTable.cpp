#include "retime/BodyTable.h"

#include <bit>
#include <cstddef>

namespace kinlume::retime {

BodyTable::BodyTable(int capacity)
    : m_Keys(static_cast<std::size_t>(capacity)),
      // At most half full: probes stay short.
      m_Slots(std::bit_ceil(2 * static_cast<std::size_t>(capacity)), -1) {}

int BodyTable::Find(const BodyKey& key) {
    uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(key.skeletonId)) << 33) ^
                 (static_cast<uint64_t>(key.segment) << 32) ^ static_cast<uint32_t>(key.id);
    h *= 0x9E3779B97F4A7C15ull;  // Fibonacci hashing: the high bits mix every bit of the key
    const std::size_t mask = m_Slots.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(h >> 32) & mask;; slot = (slot + 1) & mask) {
        const int32_t index = m_Slots[slot];
        if (index < 0) {
            if (m_Count == static_cast<int>(m_Keys.size())) return -1;
            m_Keys[m_Count] = key;
            m_Slots[slot] = m_Count;
            return m_Count++;
        }
        if (m_Keys[index] == key) return index;
    }
}

}  // namespace kinlume::retime
