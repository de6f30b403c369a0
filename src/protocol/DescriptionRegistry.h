// Keeps every allocation that a description list is made of for the life of
// the process: a list handed to a caller stays valid until the process
// ends, and is freed only by static destruction at exit.
#pragma once

#include <cstddef>
#include <vector>

namespace kinlume {

// The allocations of one list under construction. Whatever is still held
// when the batch is destroyed (a list that was abandoned) is freed then.
class DescriptionBatch {
public:
    DescriptionBatch() = default;
    DescriptionBatch(const DescriptionBatch&) = delete;
    DescriptionBatch& operator=(const DescriptionBatch&) = delete;
    ~DescriptionBatch();

    // A zero-filled block of `bytes` bytes owned by the batch, or null when
    // it cannot be allocated.
    void* Allocate(size_t bytes);
    // Frees the most recent allocations back to `mark` (a previous size()).
    void Rewind(size_t mark);
    size_t size() const { return m_Blocks.size(); }
    // The bytes allocated so far and still held.
    size_t bytes() const { return m_Bytes; }

    // Hands every allocation to the process-wide registry; false (and the
    // batch unchanged) when the registry cannot grow.
    bool Keep();

private:
    std::vector<void*> m_Blocks;
    std::vector<size_t> m_Sizes;
    size_t m_Bytes = 0;
};

// Frees every list kept so far. Only for harnesses that decode a great many
// replies in one process (the fuzzers) and know that no list is in use: it
// breaks the promise that a list stays valid for the life of the process.
void DiscardAllDescriptionLists();

}  // namespace kinlume
