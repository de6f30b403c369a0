/*
 * Both counters only go up: freeing memory subtracts nothing, so callers measure a stretch of code
 * by reading a total before and after it and taking the difference.
 */
#include "bench/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair operator new with malloc and operator delete with
// free; GCC cannot see that pairing once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long long> g_allocations{0};
std::atomic<long long> g_bytes{0};

void* Allocate(std::size_t size) noexcept {
    // Counted before malloc runs, so a request that fails is included. Relaxed order is enough
    // because the totals guard no other data.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
    // malloc(0) may return null, which operator new would turn into bad_alloc; one byte avoids
    // that, while g_bytes still adds 0.
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kinlume::bench {

long long AllocationCount() { return g_allocations.load(); }
long long AllocatedBytes() { return g_bytes.load(); }

}  // namespace kinlume::bench
