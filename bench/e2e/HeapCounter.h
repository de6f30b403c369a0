// The heap allocations counted by HeapCounter.cpp (see there).
#pragma once

extern "C" {
// Allocations so far, by every thread of the process.
__attribute__((visibility("default"))) long long kinlume_heap_allocations(void);
// In a Python process, with the interpreter lock held: counts the
// interpreter's small-object allocations from now on too. -1 outside Python.
__attribute__((visibility("default"))) int kinlume_count_python_allocations(void);
}
