// What a process holds, for tests that a run leaves nothing behind: its open
// descriptors (handles on Windows) and its threads; -1 when unknown.
#pragma once

namespace kinlume::test {

int OpenDescriptorCount();
int ThreadCount();

}  // namespace kinlume::test
