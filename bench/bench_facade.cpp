// Object-model facade: the cost of building the frame object, its memory,
// and converting a full frame into it, against decoding that frame's payload.
//
// The frame object is built once per client and every frame is written into
// it in place, so the conversion should cost a fraction of the decode that
// precedes it and allocate nothing. The program counts allocations; after the
// run it prints the ratios measured in this same run.
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeObjects.h>
#include <kinlume/KinlumeTypes.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchFrames.h"
#include "bench/RunTimeReporter.h"
#include "facade/RecordConversion.h"
#include "protocol/FrameDecoder.h"
#include "tools/wire/FrameEncoder.h"

namespace {

// The full frame is encoded and decoded with this same version; the two must agree for the payload
// to be read back correctly. The studio benchmark uses kBenchVersion instead.
constexpr kinlume::ProtocolVersion kVersion{2, 5};

template <class T>
T* NewArray(int count) {
    // The trailing parentheses zero the elements, so the coordinates that the fill code never
    // writes have a defined value when they are encoded.
    return new T[static_cast<std::size_t>(count)]();
}

// Allocates three parallel arrays of nMarkers entries each. The body owns them until
// ReleaseFrameArrays is called on its frame.
void FillRigidBody(kinlume::sRigidBodyData& body, int id) {
    body.ID = id;
    body.x = 1.0f;
    body.y = 2.0f;
    body.z = 3.0f;
    body.qw = 1.0f;
    body.MeanError = 0.001f;
    body.nMarkers = kinlume::MAX_RIGIDBODY_MARKERS;
    body.Markers = NewArray<kinlume::MarkerPosition>(body.nMarkers);
    body.MarkerIdArray = NewArray<int32_t>(body.nMarkers);
    body.MarkerSizeArray = NewArray<float>(body.nMarkers);
    for (int j = 0; j < body.nMarkers; ++j) {
        body.Markers[j][0] = static_cast<float>(j);
        // Body 3, marker 4 gets id 34. Skeleton bodies are numbered from 0 again in each skeleton,
        // so these ids repeat across the frame.
        body.MarkerIdArray[j] = id * 10 + j;
        body.MarkerSizeArray[j] = 0.01f;
    }
}

// A frame with every capacity of the object model used.
std::unique_ptr<kinlume::sFrameOfMocapData> MakeFullFrame() {
    auto frame = std::make_unique<kinlume::sFrameOfMocapData>();
    frame->iFrame = 1;
    // The counts come from the object model, not from the native record, whose fixed arrays must
    // be at least this long because the loops below index up to these counts.
    frame->nMarkerSets = KinlumeML::Capacity::MarkerSets;
    for (int i = 0; i < frame->nMarkerSets; ++i) {
        auto& set = frame->MarkerSets[i];
        std::snprintf(set.MarkerSetName, sizeof set.MarkerSetName, "markerset-%03d", i);
        set.nMarkers = KinlumeML::Capacity::MarkerSetMarkers;
        set.Markers = NewArray<kinlume::MarkerPosition>(set.nMarkers);
    }
    frame->nOtherMarkers = KinlumeML::Capacity::OtherMarkers;
    frame->OtherMarkers = NewArray<kinlume::MarkerPosition>(frame->nOtherMarkers);
    frame->nRigidBodies = KinlumeML::Capacity::RigidBodies;
    for (int i = 0; i < frame->nRigidBodies; ++i) FillRigidBody(frame->RigidBodies[i], i);
    frame->nSkeletons = KinlumeML::Capacity::Skeletons;
    for (int i = 0; i < frame->nSkeletons; ++i) {
        auto& skeleton = frame->Skeletons[i];
        skeleton.ID = i;
        skeleton.nRigidBodies = KinlumeML::Capacity::SkeletonRigidBodies;
        skeleton.RigidBodies = NewArray<kinlume::sRigidBodyData>(skeleton.nRigidBodies);
        for (int j = 0; j < skeleton.nRigidBodies; ++j) FillRigidBody(skeleton.RigidBodies[j], j);
    }
    frame->nMarkers = KinlumeML::Capacity::LabeledMarkers;
    for (int i = 0; i < frame->nMarkers; ++i) frame->LabeledMarkers[i] = {i, 1.0f, 2.0f, 3.0f, 0.01f};
    return frame;
}

// Holds the input of both full-frame benchmarks. Members are initialized in declaration order, and
// each step depends on that: source is built, payload encodes it, decoded is created, and then the
// constructor body fills decoded from payload. Moving payload above source would encode a record
// that does not exist yet.
struct FullFrame {
    std::unique_ptr<kinlume::sFrameOfMocapData> source = MakeFullFrame();
    std::vector<uint8_t> payload = kinlume::wire::EncodeFrame(*source, kVersion);
    std::unique_ptr<kinlume::sFrameOfMocapData> decoded = std::make_unique<kinlume::sFrameOfMocapData>();

    FullFrame() {
        // Results of 1 or less count as failure. The program stops there, since the full-frame
        // timings would otherwise describe work that was not done.
        if (kinlume::UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), decoded.get(),
                                       kVersion) <= 1) {
            std::fprintf(stderr, "bench_facade: the full frame does not decode\n");
            std::abort();
        }
    }
    // The unique_ptrs free only the records, so the arrays inside are released here, before the
    // members are destroyed.
    ~FullFrame() {
        kinlume::ReleaseFrameArrays(*source);
        kinlume::ReleaseFrameArrays(*decoded);
    }
};

// Built on the first call, so a run that selects neither full-frame benchmark does not pay for it.
// Later calls get the same object, and decoding into it again writes the same payload.
FullFrame& SharedFrame() {
    static FullFrame frame;
    return frame;
}

// Times construction alone. The counters are overwritten in each iteration, so they report the
// last object built, not an average.
void BM_ConstructFrameObject(benchmark::State& state) {
    long long bytes = 0;
    long long allocations = 0;
    for (auto _ : state) {
        const long long bytesBefore = kinlume::bench::AllocatedBytes();
        const long long allocationsBefore = kinlume::bench::AllocationCount();
        auto frame = std::make_unique<KinlumeML::FrameOfMocapData>();
        benchmark::DoNotOptimize(frame.get());
        // The difference is the sum of all sizes requested while constructing, including temporary
        // blocks already freed again, so it can exceed what the object keeps.
        bytes = kinlume::bench::AllocatedBytes() - bytesBefore;
        allocations = kinlume::bench::AllocationCount() - allocationsBefore;
        // Destroying the object is kept out of the measured time.
        state.PauseTiming();
        frame.reset();
        state.ResumeTiming();
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
    state.counters["frame_allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ConstructFrameObject)->Unit(benchmark::kMillisecond);

// A whole client: the native client with its core, the frame object and the
// callback registration.
void BM_ConstructClient(benchmark::State& state) {
    long long bytes = 0;
    for (auto _ : state) {
        const long long bytesBefore = kinlume::bench::AllocatedBytes();
        auto client = std::make_unique<KinlumeML::KinlumeClientML>();
        benchmark::DoNotOptimize(client.get());
        // Read before client.reset(), and counts everything requested through operator new
        // meanwhile, on whichever thread.
        bytes = kinlume::bench::AllocatedBytes() - bytesBefore;
        state.PauseTiming();
        client.reset();
        state.ResumeTiming();
    }
    state.counters["client_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConstructClient)->Unit(benchmark::kMillisecond);

// Decodes over the record that FullFrame already filled, using the overload without a capacity
// table. The result is not checked again because the constructor has already shown that this
// payload decodes.
void BM_DecodeFullFramePayload(benchmark::State& state) {
    FullFrame& full = SharedFrame();
    for (auto _ : state) {
        const int result = kinlume::UnpackFrameOfData(full.payload.data(), static_cast<int>(full.payload.size()),
                                                      full.decoded.get(), kVersion);
        benchmark::DoNotOptimize(result);
    }
    state.counters["payload_bytes"] = static_cast<double>(full.payload.size());
}
BENCHMARK(BM_DecodeFullFramePayload)->Unit(benchmark::kMicrosecond);

void BM_ConvertFullFrame(benchmark::State& state) {
    FullFrame& full = SharedFrame();
    auto frame = std::make_unique<KinlumeML::FrameOfMocapData>();
    // Taken after the frame object is built, so its own allocations stay out of the figure.
    // kAvgIterations divides the difference by the iterations: 500 allocations in 500 conversions
    // would show as 1.
    const long long allocationsBefore = kinlume::bench::AllocationCount();
    for (auto _ : state) {
        KinlumeML::ConvertFrame(*full.decoded, *frame);
        // These fixed indices need room for at least 100 skeletons, 200 bodies in each and 10
        // markers per body. With ClobberMemory, this keeps the optimizer from dropping the
        // conversion's writes.
        benchmark::DoNotOptimize(frame->Skeletons[99].RigidBodies[199].Markers[9].x);
        benchmark::ClobberMemory();
    }
    state.counters["allocations_per_conversion"] = benchmark::Counter(
        static_cast<double>(kinlume::bench::AllocationCount() - allocationsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConvertFullFrame)->Unit(benchmark::kMicrosecond);

// The studio frame that the end-to-end benchmark streams: the conversion the
// facade adds to every received frame of that shape.
void BM_ConvertStudioFrame(benchmark::State& state) {
    const std::vector<uint8_t> payload = kinlume::bench::ShapePayloads(kinlume::bench::FrameShape::Studio).front();
    auto decoded = std::make_unique<kinlume::sFrameOfMocapData>();
    // Has to be kBenchVersion, the version ShapePayloads encodes with, not the kVersion used for
    // the full frame.
    if (kinlume::UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), decoded.get(),
                                   kinlume::bench::kBenchVersion) <= 1) {
        state.SkipWithError("the studio frame does not decode");
        return;
    }
    auto frame = std::make_unique<KinlumeML::FrameOfMocapData>();
    const long long allocationsBefore = kinlume::bench::AllocationCount();
    for (auto _ : state) {
        KinlumeML::ConvertFrame(*decoded, *frame);
        // Index 299 is the last of the studio frame's 300 labeled markers.
        benchmark::DoNotOptimize(frame->LabeledMarkers[299].x);
        benchmark::ClobberMemory();
    }
    state.counters["allocations_per_conversion"] = benchmark::Counter(
        static_cast<double>(kinlume::bench::AllocationCount() - allocationsBefore), benchmark::Counter::kAvgIterations);
    // Deleting the record would not free its arrays, so they are released by hand once the last
    // conversion is done.
    kinlume::ReleaseFrameArrays(*decoded);
}
BENCHMARK(BM_ConvertStudioFrame)->Unit(benchmark::kMicrosecond);

// The names must match the registered functions exactly, because an unknown name yields 0. A
// benchmark left out on the command line also yields 0, and its ratios are then skipped, which
// avoids dividing by zero. Times arrive in nanoseconds whatever unit a benchmark displays, so 2 ms
// of construction against 500 us of decoding gives 2e6 / 5e5 = 4.
void PrintRatios(const kinlume::bench::RunTimeReporter& times) {
    const double decode = times.Nanoseconds("BM_DecodeFullFramePayload");
    const double convert = times.Nanoseconds("BM_ConvertFullFrame");
    const double construct = times.Nanoseconds("BM_ConstructFrameObject");
    const double client = times.Nanoseconds("BM_ConstructClient");
    if (decode > 0 && convert > 0) {
        std::printf("ratio convert/decode (full frame): %.3f\n", convert / decode);
    }
    if (decode > 0 && construct > 0) {
        std::printf("ratio construct-frame-object/decode: %.3f\n", construct / decode);
    }
    if (construct > 0 && client > 0) {
        std::printf("ratio construct-client/construct-frame-object: %.3f\n", client / construct);
    }
}

}  // namespace

// The BENCHMARK macros register their functions during static initialization, so nothing has to be
// registered here.
int main(int argc, char** argv) { return kinlume::bench::RunAndPrintRatios(argc, argv, &PrintRatios); }
