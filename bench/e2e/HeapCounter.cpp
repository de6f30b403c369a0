// Counts the heap allocations of the process it is loaded into: linked into
// e2e_bench, and preloaded (LD_PRELOAD) into the Python and Mono receivers,
// so that every receiver's allocations are counted the same way. Every call
// of the C heap (malloc and its kin, which operator new also uses) is
// counted and forwarded to the C library's own allocator; in a Python
// process, kinlume_count_python_allocations adds the interpreter's own
// small-object allocations, which never reach malloc.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "bench/e2e/HeapCounter.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<long long> g_Allocations{0};

void Count() { g_Allocations.fetch_add(1, std::memory_order_relaxed); }

// The layout of CPython's PyMemAllocatorEx (stable since 3.5).
struct PythonAllocator {
    void* context;
    void* (*malloc)(void* context, size_t size);
    void* (*calloc)(void* context, size_t count, size_t size);
    void* (*realloc)(void* context, void* pointer, size_t size);
    void (*free)(void* context, void* pointer);
};
constexpr int kPythonDomains[] = {1, 2};  // PYMEM_DOMAIN_MEM, PYMEM_DOMAIN_OBJ
PythonAllocator g_PythonOriginal[3];

// The interpreter serves requests up to 512 bytes itself; larger ones go to
// malloc, which counts them already.
constexpr size_t kPythonSmall = 512;

PythonAllocator& Original(void* context) { return *static_cast<PythonAllocator*>(context); }
void* PythonMalloc(void* context, size_t size) {
    if (size != 0 && size <= kPythonSmall) Count();
    return Original(context).malloc(Original(context).context, size);
}
void* PythonCalloc(void* context, size_t count, size_t size) {
    if (count != 0 && size != 0 && count * size <= kPythonSmall) Count();
    return Original(context).calloc(Original(context).context, count, size);
}
void* PythonRealloc(void* context, void* pointer, size_t size) {
    if (size != 0 && size <= kPythonSmall) Count();
    return Original(context).realloc(Original(context).context, pointer, size);
}
void PythonFree(void* context, void* pointer) { Original(context).free(Original(context).context, pointer); }

}  // namespace

extern "C" {

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    Count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}

long long kinlume_heap_allocations(void) { return g_Allocations.load(std::memory_order_relaxed); }

int kinlume_count_python_allocations(void) {
    using Access = void (*)(int domain, PythonAllocator* allocator);
    const auto get = reinterpret_cast<Access>(dlsym(RTLD_DEFAULT, "PyMem_GetAllocator"));
    const auto set = reinterpret_cast<Access>(dlsym(RTLD_DEFAULT, "PyMem_SetAllocator"));
    if (get == nullptr || set == nullptr) return -1;
    for (int domain : kPythonDomains) {
        get(domain, &g_PythonOriginal[domain]);
        PythonAllocator counting{&g_PythonOriginal[domain], PythonMalloc, PythonCalloc, PythonRealloc, PythonFree};
        set(domain, &counting);
    }
    return 0;
}

}  // extern "C"
