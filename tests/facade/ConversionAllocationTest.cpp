// A frame conversion allocates nothing: this program replaces the global
// operator new to count every allocation made while converting.
#include "facade/RecordConversion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "facade/NativeFrameBuilder.h"

// The replacements below pair operator new with malloc and operator delete
// with free; GCC cannot see that pairing once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kinlume::test {
namespace {

using namespace KinlumeML;

// Every capacity used, every name at its longest.
void FillFullFrame(NativeFrameBuilder& native) {
    auto& r = native.frame();
    r.iFrame = 77;
    r.nMarkerSets = 200;
    for (int i = 0; i < 200; ++i) {
        native.MarkerSet(i, "", 200, 200, static_cast<float>(i));
        std::memset(r.MarkerSets[i].MarkerSetName, 'a' + i % 26, sizeof r.MarkerSets[i].MarkerSetName);
    }
    r.nRigidBodies = 1000;
    for (int i = 0; i < 1000; ++i) native.FrameRigidBody(i, i, 10, i % 2 == 0, i % 3 == 0);
    r.nSkeletons = 100;
    for (int i = 0; i < 100; ++i) native.Skeleton(i, i, 200, 200, 10);
    r.nMarkers = 1000;
    for (int i = 0; i < 1000; ++i) r.LabeledMarkers[i] = {i, 1.0f, 2.0f, 3.0f, 0.5f};
    native.OtherMarkers(200, 200, 9.0f);
}

TEST(ConversionAllocation, FullFrameAllocatesNothing) {
    NativeFrameBuilder native;
    FillFullFrame(native);
    auto frame = std::make_unique<FrameOfMocapData>();

    const long before = g_allocations.load();
    ConvertFrame(native.frame(), *frame);
    ConvertFrame(native.frame(), *frame);
    const long during = g_allocations.load() - before;

    EXPECT_EQ(during, 0);
    // The conversion did run: the frame holds the data.
    EXPECT_EQ(frame->MarkerSets[199].MarkerSetName, std::string(256, 'a' + 199 % 26));
    EXPECT_EQ(frame->Skeletons[99].RigidBodies[199].ID, 99 * 1000 + 199);
    EXPECT_EQ(frame->LabeledMarkers[999].ID, 999);

    // The counter works: a text that outgrows its string does allocate.
    const long probe = g_allocations.load();
    std::string grown(frame->MarkerSets[0].MarkerSetName);
    grown.append(1000, 'x');
    EXPECT_GT(g_allocations.load(), probe);
}

}  // namespace
}  // namespace kinlume::test
