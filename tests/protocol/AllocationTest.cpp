// Heap behaviour of the decoders, seen through this program's own global
// allocation functions: every array a frame holds is accounted for (nothing
// leaks when entries shrink or change), and a failed allocation anywhere
// leaves the record consistent and leaks nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FrameSamples.h"
#include "protocol/FrameDecoder.h"
#include "protocol/ModelDecoder.h"
#include "tools/wire/Wire.h"

namespace {

std::atomic<long> g_Live{0};
// Non-throwing allocations still allowed to succeed; negative means no limit.
std::atomic<long> g_NothrowBudget{-1};

void* Allocate(size_t bytes) {
    void* block = std::malloc(bytes != 0 ? bytes : 1);
    if (block != nullptr) g_Live.fetch_add(1);
    return block;
}

// Not inlined into the delete expressions: there g++ would pair this free
// with the new expression's allocation and report a mismatch.
[[gnu::noinline]] void Release(void* block) {
    if (block == nullptr) return;
    g_Live.fetch_sub(1);
    std::free(block);
}

bool TakeFromBudget() {
    long budget = g_NothrowBudget.load();
    while (budget >= 0) {
        if (budget == 0) return false;
        if (g_NothrowBudget.compare_exchange_weak(budget, budget - 1)) return true;
    }
    return true;
}

}  // namespace

void* operator new(size_t bytes) {
    void* block = Allocate(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return TakeFromBudget() ? Allocate(bytes) : nullptr;
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return TakeFromBudget() ? Allocate(bytes) : nullptr;
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace kinlume::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Every heap array reachable from the record.
long CountArrays(const sFrameOfMocapData& frame) {
    long arrays = frame.OtherMarkers != nullptr;
    for (const sMarkerSetData& set : frame.MarkerSets) arrays += set.Markers != nullptr;
    auto body = [](const sRigidBodyData& b) {
        return long{b.Markers != nullptr} + (b.MarkerIdArray != nullptr) + (b.MarkerSizeArray != nullptr);
    };
    for (const sRigidBodyData& b : frame.RigidBodies) arrays += body(b);
    for (const sSkeletonSample& skeleton : frame.Skeletons) {
        if (skeleton.RigidBodies == nullptr) continue;
        arrays += 1;
        for (int32_t j = 0; j < skeleton.nRigidBodies; ++j) arrays += body(skeleton.RigidBodies[j]);
    }
    return arrays;
}

// A frame whose counts all differ from SampleFrame's, so decoding one after
// the other reallocates every array.
FramePtr OtherShape() {
    FramePtr frame = NewFrame();
    frame->iFrame = 5;
    frame->nMarkerSets = 2;
    for (int i = 0; i < 2; ++i) {
        frame->MarkerSets[i].nMarkers = 5 - 4 * i;
        frame->MarkerSets[i].Markers = new MarkerPosition[5 - 4 * i]();
    }
    frame->nOtherMarkers = 4;
    frame->OtherMarkers = new MarkerPosition[4]();
    frame->nRigidBodies = 4;
    const int markers[4] = {3, 10, 1, 7};
    for (int i = 0; i < 4; ++i) FillRigidBody(frame->RigidBodies[i], i, markers[i], i);
    frame->nSkeletons = 2;
    for (int s = 0; s < 2; ++s) {
        frame->Skeletons[s].nRigidBodies = 2 + 2 * s;
        frame->Skeletons[s].RigidBodies = new sRigidBodyData[2 + 2 * s];
        for (int j = 0; j < 2 + 2 * s; ++j) FillRigidBody(frame->Skeletons[s].RigidBodies[j], j, 4 - j, s);
    }
    return frame;
}

int Decode(const Bytes& payload, sFrameOfMocapData& frame, ProtocolVersion version) {
    return UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), &frame, version);
}

TEST(DecoderHeap, EveryLiveArrayHangsFromTheRecord) {
    // Skeleton 0 of the sample has 3 bodies, of OtherShape 2; skeleton 1 goes 1 -> 4.
    const std::vector<std::pair<Bytes, ProtocolVersion>> sequence = {
        {wire::EncodeFrame(*SampleFrame(1), {3, 0}), {3, 0}},
        {wire::EncodeFrame(*SampleFrame(2), {3, 0}), {3, 0}},
        {wire::EncodeFrame(*OtherShape(), {3, 0}), {3, 0}},
        {wire::EncodeFrame(*SampleFrame(3), {1, 0}), {1, 0}},
        {wire::EncodeFrame(*OtherShape(), {2, 1}), {2, 1}},
        {wire::EncodeFrame(*SampleFrame(4), {2, 2}), {2, 2}},
        {wire::EncodeFrame(*NewFrame(), {3, 0}), {3, 0}},
    };
    const long before = g_Live.load();
    {
        FramePtr frame = NewFrame();
        for (size_t i = 0; i < sequence.size(); ++i) {
            // No SCOPED_TRACE here: it would allocate inside the measurement.
            ASSERT_GT(Decode(sequence[i].first, *frame, sequence[i].second), 1) << "frame " << i;
            ASSERT_EQ(g_Live.load() - before, 1 + CountArrays(*frame)) << "frame " << i;
        }
    }
    EXPECT_EQ(g_Live.load(), before);
}

TEST(DecoderHeap, FailedFrameAllocationsLeaveAConsistentRecord) {
    for (ProtocolVersion version : {ProtocolVersion{1, 0}, ProtocolVersion{2, 0}, ProtocolVersion{3, 0}}) {
        FramePtr expected = SampleFrame(1);
        const Bytes sample = wire::EncodeFrame(*expected, version);
        const Bytes other = wire::EncodeFrame(*OtherShape(), version);
        bool succeeded = false;
        for (long budget = 0; !succeeded && budget < 400; ++budget) {
            SCOPED_TRACE("major " + std::to_string(version.major) + " budget " + std::to_string(budget));
            const long before = g_Live.load();
            {
                FramePtr frame = NewFrame();
                ASSERT_GT(Decode(sample, *frame, version), 1);
                g_NothrowBudget = budget;
                const int result = Decode(other, *frame, version);
                g_NothrowBudget = -1;
                succeeded = result != 1;
                ASSERT_EQ(g_Live.load() - before, 1 + CountArrays(*frame));
                // Counts and arrays still agree: a full decode reuses them safely.
                ASSERT_EQ(Decode(sample, *frame, version), static_cast<int>(sample.size()));
                ExpectFrameMatches(*expected, *frame, version);
            }
            ASSERT_EQ(g_Live.load(), before);
        }
        EXPECT_TRUE(succeeded);
    }
}

// With a capacity table: once every entry has seen its largest count, frames
// whose counts go down and up again allocate nothing, and releasing with the
// table frees every array the record ever kept.
TEST(KeptArraysHeap, NoAllocationOnceEveryEntryHasSeenItsLargestCount) {
    const ProtocolVersion version{3, 0};
    // The studio frame; one whose rigid bodies have 5 markers, skeletons 20
    // segments of one marker, marker sets 49 markers and one labeled marker
    // fewer; and a frame with none of them.
    StudioCounts smaller;
    smaller.setMarkers = 49;
    smaller.otherMarkers = 99;
    smaller.bodyMarkers = 5;
    smaller.segments = 20;
    smaller.segmentMarkers = 1;
    smaller.labeledMarkers = 299;
    const std::vector<Bytes> payloads = {
        StudioPayload(1, version),
        StudioPayload(2, version, smaller),
        wire::EncodeFrame(*ShapedFrame({0, 0, 0, 0, 0, 0}, 3), version),
    };
    const long before = g_Live.load();
    {
        FramePtr frame = NewFrame();
        FrameCapacity capacity;
        auto decode = [&](const Bytes& payload) {
            return UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), frame.get(), version,
                                     capacity);
        };
        ASSERT_EQ(decode(payloads[0]), static_cast<int>(payloads[0].size()));
        const long settled = g_Live.load();
        long allocations = 0;
        for (int i = 0; i < 30; ++i) {
            const Bytes& payload = payloads[static_cast<size_t>(i) % payloads.size()];
            ASSERT_EQ(decode(payload), static_cast<int>(payload.size()));
            allocations += g_Live.load() != settled;
        }
        EXPECT_EQ(allocations, 0);
        ReleaseFrameArrays(*frame, capacity);
        EXPECT_EQ(g_Live.load() - before, 1);  // the record itself
    }
    EXPECT_EQ(g_Live.load(), before);
}

// A failed allocation while arrays grow: the record keeps what it held, the
// next frame decodes in full, and nothing leaks.
TEST(KeptArraysHeap, FailedAllocationsLeaveTheRecordUsable) {
    for (ProtocolVersion version : {ProtocolVersion{1, 0}, ProtocolVersion{2, 0}, ProtocolVersion{3, 0}}) {
        FramePtr expected = SampleFrame(1);
        const Bytes sample = wire::EncodeFrame(*expected, version);
        const Bytes grown = wire::EncodeFrame(*ShapedFrame({3, 9, 5, 10, 6, 20}, 2), version);
        bool succeeded = false;
        for (long budget = 0; !succeeded && budget < 400; ++budget) {
            SCOPED_TRACE("major " + std::to_string(version.major) + " budget " + std::to_string(budget));
            const long before = g_Live.load();
            {
                FramePtr frame = NewFrame();
                FrameCapacity capacity;
                auto decode = [&](const Bytes& payload) {
                    return UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), frame.get(),
                                             version, capacity);
                };
                ASSERT_GT(decode(sample), 1);
                const MarkerPosition* firstSet = frame->MarkerSets[0].Markers;
                const int32_t firstSetCapacity = capacity.markerSets[0];
                g_NothrowBudget = budget;
                const int result = decode(grown);
                g_NothrowBudget = -1;
                succeeded = result != 1;
                if (budget == 0) {
                    // The first marker set grows from 3 to 9 first: it fails, untouched.
                    ASSERT_EQ(result, 1);
                    EXPECT_EQ(frame->MarkerSets[0].Markers, firstSet);
                    EXPECT_EQ(frame->MarkerSets[0].nMarkers, 3);
                    EXPECT_EQ(capacity.markerSets[0], firstSetCapacity);
                }
                ASSERT_EQ(decode(sample), static_cast<int>(sample.size()));
                ExpectFrameMatches(*expected, *frame, version);
                ReleaseFrameArrays(*frame, capacity);
            }
            ASSERT_EQ(g_Live.load(), before);
        }
        EXPECT_TRUE(succeeded);
    }
}

TEST(DecoderHeap, FailedModelAllocationsLeakNothingAndKeepCompleteEntries) {
    const std::vector<wire::ModelDef> models = {
        wire::MarkerSetDef{"Body", {"AA", "BB"}},
        wire::RigidBodyDef{"Wand", 7, -1, 0, 0, 0},
        wire::SkeletonDef{"Skel", 3, {wire::RigidBodyDef{"Hip", 1, 0, 0, 0, 0}}},
    };
    const Bytes payload = wire::EncodeModelDefinitions(models, {2, 0});
    int previous = -1;
    for (long budget = 0; budget < 10; ++budget) {
        SCOPED_TRACE(budget);
        bool truncated = false;
        const long before = g_Live.load();
        g_NothrowBudget = budget;
        sDataDescriptions* list =
            UnpackModelDefinitions(payload.data(), static_cast<int>(payload.size()), {2, 0}, &truncated);
        g_NothrowBudget = -1;
        if (budget < 2) {  // the payload copy and the list
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(g_Live.load(), before);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_GE(list->nDescriptions, previous);
        EXPECT_EQ(truncated, list->nDescriptions < 3);
        for (int i = 0; i < list->nDescriptions; ++i) ASSERT_NE(list->Descriptions[i].Description, nullptr);
        previous = list->nDescriptions;
    }
    EXPECT_EQ(previous, 3);
}

}  // namespace
}  // namespace kinlume::test
