#include "protocol/DescriptionRegistry.h"

#include <cstring>
#include <mutex>
#include <new>

namespace kinlume {
namespace {

class Registry {
public:
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (void* block : m_Blocks) ::operator delete(block);
        m_Blocks.clear();
    }

    bool Adopt(std::vector<void*>& blocks) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        try {
            m_Blocks.insert(m_Blocks.end(), blocks.begin(), blocks.end());
        } catch (const std::bad_alloc&) {
            return false;
        }
        blocks.clear();
        return true;
    }

private:
    std::mutex m_Mutex;
    std::vector<void*> m_Blocks;
};

// Never destroyed: a list stays valid for the whole life of the process,
// also for a listener thread or a static destructor that still uses one
// while the process exits. The blocks stay reachable from here, so leak
// checkers do not report them.
Registry& TheRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

}  // namespace

void DiscardAllDescriptionLists() { TheRegistry().Clear(); }

DescriptionBatch::~DescriptionBatch() { Rewind(0); }

void* DescriptionBatch::Allocate(size_t bytes) {
    void* block = ::operator new(bytes != 0 ? bytes : 1, std::nothrow);
    if (block == nullptr) return nullptr;
    std::memset(block, 0, bytes);
    try {
        m_Blocks.push_back(block);
        m_Sizes.push_back(bytes);
    } catch (const std::bad_alloc&) {
        if (m_Blocks.size() > m_Sizes.size()) m_Blocks.pop_back();
        ::operator delete(block);
        return nullptr;
    }
    m_Bytes += bytes;
    return block;
}

void DescriptionBatch::Rewind(size_t mark) {
    while (m_Blocks.size() > mark) {
        ::operator delete(m_Blocks.back());
        m_Blocks.pop_back();
        m_Bytes -= m_Sizes.back();
        m_Sizes.pop_back();
    }
}

bool DescriptionBatch::Keep() {
    if (!TheRegistry().Adopt(m_Blocks)) return false;
    m_Sizes.clear();
    m_Bytes = 0;
    return true;
}

}  // namespace kinlume
