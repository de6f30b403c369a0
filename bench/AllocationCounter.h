// Counts every allocation of the program through replaced global operator
// new and delete (defined in AllocationCounter.cpp, which a program links
// by calling these functions).
#pragma once

namespace kinlume::bench {

long long AllocationCount();
long long AllocatedBytes();

}  // namespace kinlume::bench
