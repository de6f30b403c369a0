// Frame decoding throughput against copying the same payload with memcpy
// (the baseline, measured in the same run): a typical frame, the same frame
// with changing marker counts (arrays reallocated every frame), and a frame
// near the 16-bit payload limit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "protocol/FrameDecoder.h"
#include "tools/wire/Wire.h"

namespace {

using kinlume::sFrameOfMocapData;
using kinlume::sRigidBodyData;
using Bytes = std::vector<uint8_t>;

constexpr kinlume::ProtocolVersion kVersion{3, 0};

struct FrameDeleter {
    void operator()(sFrameOfMocapData* frame) const {
        kinlume::ReleaseFrameArrays(*frame);
        delete frame;
    }
};
using FramePtr = std::unique_ptr<sFrameOfMocapData, FrameDeleter>;

void FillBody(sRigidBodyData& body, int id, int markers) {
    body.ID = id;
    body.x = static_cast<float>(id);
    body.qw = 1.0f;
    body.nMarkers = markers;
    if (markers == 0) return;
    body.Markers = new kinlume::MarkerPosition[markers]();
    body.MarkerIdArray = new int32_t[markers]();
    body.MarkerSizeArray = new float[markers]();
    for (int m = 0; m < markers; ++m) {
        body.Markers[m][0] = static_cast<float>(m);
        body.MarkerIdArray[m] = id * 16 + m;
        body.MarkerSizeArray[m] = 0.01f;
    }
}

// 20 rigid bodies of `markers` markers, one skeleton of 20 bodies, 50 labeled markers.
Bytes TypicalPayload(int markers) {
    FramePtr frame(new sFrameOfMocapData());
    frame->iFrame = 1;
    frame->nRigidBodies = 20;
    for (int i = 0; i < 20; ++i) FillBody(frame->RigidBodies[i], i, markers);
    frame->nSkeletons = 1;
    frame->Skeletons[0].ID = 1;
    frame->Skeletons[0].nRigidBodies = 20;
    frame->Skeletons[0].RigidBodies = new sRigidBodyData[20];
    for (int j = 0; j < 20; ++j) FillBody(frame->Skeletons[0].RigidBodies[j], 100 + j, 0);
    frame->nMarkers = 50;
    for (int i = 0; i < 50; ++i) frame->LabeledMarkers[i] = kinlume::sLabeledMarker{i, 1, 2, 3, 0.01f};
    return kinlume::wire::EncodeFrame(*frame, kVersion);
}

// As many entries of every kind as fit in a 65535-byte payload.
Bytes FullPayload() {
    FramePtr frame(new sFrameOfMocapData());
    frame->nMarkerSets = 1;
    frame->MarkerSets[0].nMarkers = 400;
    frame->MarkerSets[0].Markers = new kinlume::MarkerPosition[400]();
    frame->nOtherMarkers = 100;
    frame->OtherMarkers = new kinlume::MarkerPosition[100]();
    frame->nSkeletons = 10;
    for (int s = 0; s < 10; ++s) {
        frame->Skeletons[s].nRigidBodies = 10;
        frame->Skeletons[s].RigidBodies = new sRigidBodyData[10];
        for (int j = 0; j < 10; ++j) FillBody(frame->Skeletons[s].RigidBodies[j], j, 2);
    }
    frame->nMarkers = kinlume::MAX_LABELED_MARKERS;
    Bytes payload = kinlume::wire::EncodeFrame(*frame, kVersion);
    while (frame->nRigidBodies < kinlume::MAX_RIGIDBODIES) {
        FillBody(frame->RigidBodies[frame->nRigidBodies], frame->nRigidBodies, kinlume::MAX_RIGIDBODY_MARKERS);
        ++frame->nRigidBodies;
        Bytes larger = kinlume::wire::EncodeFrame(*frame, kVersion);
        if (larger.size() > 65535) break;
        payload.swap(larger);
    }
    return payload;
}

void Memcpy(benchmark::State& state, const Bytes& payload) {
    std::vector<uint8_t> target(payload.size());
    for (auto _ : state) {
        std::memcpy(target.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}

// Decodes the payloads in turn into one reused record, as a listener does.
void Decode(benchmark::State& state, const std::vector<Bytes>& payloads) {
    FramePtr frame(new sFrameOfMocapData());
    size_t bytes = 0;
    size_t next = 0;
    for (auto _ : state) {
        const Bytes& payload = payloads[next];
        next = (next + 1) % payloads.size();
        const int result = kinlume::UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), frame.get(),
                                                      kVersion);
        if (result == 1) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(result);
        bytes += payload.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

const Bytes& Typical() {
    static const Bytes payload = TypicalPayload(5);
    return payload;
}
const Bytes& Full() {
    static const Bytes payload = FullPayload();
    return payload;
}

void BM_Memcpy_Typical(benchmark::State& state) { Memcpy(state, Typical()); }
void BM_Decode_Typical(benchmark::State& state) { Decode(state, {Typical()}); }
void BM_Decode_TypicalChangingCounts(benchmark::State& state) {
    static const std::vector<Bytes> payloads = {TypicalPayload(5), TypicalPayload(4)};
    Decode(state, payloads);
}
void BM_Memcpy_Full(benchmark::State& state) { Memcpy(state, Full()); }
void BM_Decode_Full(benchmark::State& state) { Decode(state, {Full()}); }

BENCHMARK(BM_Memcpy_Typical);
BENCHMARK(BM_Decode_Typical);
BENCHMARK(BM_Decode_TypicalChangingCounts);
BENCHMARK(BM_Memcpy_Full);
BENCHMARK(BM_Decode_Full);

}  // namespace

BENCHMARK_MAIN();
