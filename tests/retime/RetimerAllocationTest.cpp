// Neither feeding nor sampling allocates once the retimer is built, seen
// through this program's own global allocation functions.
#include <kinlume/KinlumeObjects.h>
#include <kinlume/Retimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "retime/RetimeFrames.h"

namespace {
std::atomic<long> g_Allocations{0};
}  // namespace

namespace {
// Not inlined into the delete expressions: there g++ would pair this free
// with the new expression's allocation and report a mismatch.
[[gnu::noinline]] void Release(void* block) { std::free(block); }
}  // namespace

void* operator new(size_t bytes) {
    g_Allocations.fetch_add(1);
    if (void* block = std::malloc(bytes != 0 ? bytes : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }

namespace kinlume::test {
namespace {

TEST(RetimerAllocation, NoFrameAndNoSampleAllocates) {
    constexpr int64_t kPeriod = 8'333'333;
    Retimer retimer;
    Retimer fromFacade;
    FrameFiller filler(25, 5);
    auto facade = std::make_unique<KinlumeML::FrameOfMocapData>();
    facade->nRigidBodies = 25;
    RetimedPose poses[32];
    auto pose = [](int b, int32_t f) { return Turned(0, 0, 1, 0.01 * f, b + 0.001 * f, 0, 0); };
    // A restart, a pause and a gap on the way: the paths that start over.
    auto run = [&](int32_t first, int32_t count, int64_t start) {
        for (int32_t f = first; f < first + count; ++f) {
            const int64_t arrival = start + (f - first) * kPeriod;
            retimer.Feed(filler.Fill(f, pose), arrival);
            facade->iFrame = f;
            facade->ArrivalMonotonicNs = arrival;
            fromFacade.Feed(*facade);
            for (int s = 0; s < 3; ++s) retimer.PoseAt(arrival - kPeriod + s * kPeriod, poses, 32);
            retimer.Clock();
            retimer.FrameTime(f);
            retimer.FrameAt(arrival);
        }
    };
    run(1, 50, 1'000'000'000);
    const long before = g_Allocations.load();
    run(51, 500, 1'000'000'000 + 50 * kPeriod);
    run(1, 200, 20'000'000'000);            // restarted
    run(201, 100, 21'000'000'000);          // paused
    run(400, 100, 21'000'000'000 + 199 * kPeriod);  // a gap that fits the line
    EXPECT_EQ(g_Allocations.load() - before, 0);
    EXPECT_GE(retimer.Clock().restarts, 1);
    EXPECT_GE(retimer.Clock().reanchors, 1);
}

}  // namespace
}  // namespace kinlume::test
