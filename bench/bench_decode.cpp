// Frame decoding against copying the same payload with memcpy (the baseline,
// measured in the same run), for the small, studio and near-64 KB frames and
// for the studio frame whose rigid bodies alternate 6 and 5 markers. Frames
// are decoded into one record with its capacity table, as the client does;
// allocations per frame are counted. The
// ratios to memcpy are printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchFrames.h"
#include "bench/RunTimeReporter.h"
#include "protocol/FrameDecoder.h"

namespace {

using kinlume::bench::Bytes;
using kinlume::bench::FrameShape;

void Memcpy(benchmark::State& state, FrameShape shape) {
    const std::vector<Bytes> payloads = kinlume::bench::ShapePayloads(shape);
    std::vector<uint8_t> target(payloads[0].size());
    size_t bytes = 0;
    size_t next = 0;
    for (auto _ : state) {
        const Bytes& payload = payloads[next];
        next = (next + 1) % payloads.size();
        std::memcpy(target.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        bytes += payload.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Decodes the payloads in turn into one reused record, as a listener does.
void Decode(benchmark::State& state, FrameShape shape) {
    const std::vector<Bytes> payloads = kinlume::bench::ShapePayloads(shape);
    auto frame = std::make_unique<kinlume::sFrameOfMocapData>();
    kinlume::FrameCapacity capacity;
    auto decode = [&](const Bytes& payload) {
        return kinlume::UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), frame.get(),
                                          kinlume::bench::kBenchVersion, capacity);
    };
    for (const Bytes& payload : payloads) decode(payload);  // every entry sees its largest count
    const long long allocationsBefore = kinlume::bench::AllocationCount();
    size_t bytes = 0;
    size_t next = 0;
    for (auto _ : state) {
        const Bytes& payload = payloads[next];
        next = (next + 1) % payloads.size();
        const int result = decode(payload);
        if (result == 1) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(result);
        bytes += payload.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["allocations_per_frame"] = benchmark::Counter(
        static_cast<double>(kinlume::bench::AllocationCount() - allocationsBefore), benchmark::Counter::kAvgIterations);
    state.counters["payload_bytes"] = static_cast<double>(payloads[0].size());
    kinlume::ReleaseFrameArrays(*frame, capacity);
}

void PrintRatios(const kinlume::bench::RunTimeReporter& times) {
    for (FrameShape shape : {FrameShape::Small, FrameShape::Studio, FrameShape::Full, FrameShape::Changing}) {
        const std::string name = kinlume::bench::ShapeName(shape);
        const double decode = times.Nanoseconds("Decode/" + name);
        const double copy = times.Nanoseconds("Memcpy/" + name);
        if (decode <= 0 || copy <= 0) continue;
        std::printf("ratio decode/memcpy (%s): %.2f\n", name.c_str(), decode / copy);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (FrameShape shape : {FrameShape::Small, FrameShape::Studio, FrameShape::Full, FrameShape::Changing}) {
        const std::string name = kinlume::bench::ShapeName(shape);
        benchmark::RegisterBenchmark(("Memcpy/" + name).c_str(), Memcpy, shape);
        benchmark::RegisterBenchmark(("Decode/" + name).c_str(), Decode, shape);
    }
    return kinlume::bench::RunAndPrintRatios(argc, argv, &PrintRatios);
}
