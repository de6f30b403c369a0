// The JSON written per studio frame: kinlume-stream's --json line and the
// shared frame messages (the full frame, Foxglove's transforms and scene)
// that the MCAP recorder and kinlume-bridge send, each written as text
// directly against the nlohmann builders they replaced (the baseline, kept
// in tests/tools/formats/reference). Ratios are printed after the run: baseline time
// over the text writer's, from this same run; and what the conversion of a
// frame to Foxglove's Z-up axes (a copy turned by the axis conversion, as the
// MCAP recorder and the Foxglove output make before writing) adds to the
// three messages' text.
#include <kinlume/KinlumeClientML.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchFrames.h"
#include "bench/RunTimeReporter.h"
#include "facade/RecordConversion.h"
#include "protocol/FrameDecoder.h"
#include "tests/tools/formats/reference/NlohmannFrameJson.h"
#include "tests/tools/formats/reference/NlohmannJsonLine.h"
#include "tools/formats/FrameAxes.h"
#include "tools/formats/FrameJson.h"
#include "tools/formats/JsonLines.h"

namespace {

using kinlume::tools::FrameSnapshot;

struct Studio {
    FrameSnapshot frame;
    kinlume::tools::FrameNames names;
    kinlume::tools::FrameContext context{1'700'000'000'123'456'789, 1'700'000'000'123'456'789, 123'456'789'012, "01:02:03:04.0", {}};
    bool ok = false;

    Studio() {
        const auto payload = kinlume::bench::ShapePayloads(kinlume::bench::FrameShape::Studio).front();
        auto decoded = std::make_unique<kinlume::sFrameOfMocapData>();
        if (kinlume::UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), decoded.get(), kinlume::bench::kBenchVersion) <= 1)
            return;
        auto converted = std::make_unique<KinlumeML::FrameOfMocapData>();
        KinlumeML::ConvertFrame(*decoded, *converted);
        kinlume::ReleaseFrameArrays(*decoded);
        frame = kinlume::tools::TakeSnapshot(*converted, 12.5);
        // Every body and segment named, as a server's definitions name them.
        for (const auto& b : frame.bodies) {
            const std::string name = (b.skeleton == 0 ? "Body" : "Segment") + std::to_string(b.id);
            if (b.skeleton == 0) {
                names.bodies[b.id] = name;
            } else {
                names.segments[{b.skeleton, b.id}] = name;
                names.skeletons[b.skeleton] = "Skeleton" + std::to_string(b.skeleton);
                names.segmentParents[{b.skeleton, b.id}] = b.id - 1;
            }
        }
        for (const auto& s : frame.sets)
            for (size_t k = 0; k < s.markers.size(); ++k) names.setMarkers[s.name].push_back(s.name + "_" + std::to_string(k + 1));
        names.frames = kinlume::tools::FrameIds(names);
        ok = !frame.bodies.empty() && !frame.labeled.empty();
    }
};

// The static is built on the first call and then shared by all the benchmarks, so decoding and
// naming happen once.
const Studio& Frame() {
    static const Studio studio;
    return studio;
}

// Times one writer on the shared frame. Fetching the frame comes before the state loop, so even
// the first benchmark's decoding stays out of the measured time.
template <class Write>
void Measure(benchmark::State& state, Write write) {
    const Studio& s = Frame();
    if (!s.ok) {
        state.SkipWithError("the studio frame does not decode");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        // The string is created and destroyed inside the loop, so each iteration also pays for its
        // allocation and release, for the baseline and the text writer alike.
        std::string text = write(s);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The size of the last message, not a sum over the iterations, so the two writers' outputs can
    // be compared by length.
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_LineNlohmann(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::test::reference::NlohmannFrameLine(s.frame, s.names, s.context.axes); });
}
void BM_LineText(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::tools::FrameJson(s.frame, s.names, s.context.axes); });
}
void BM_FrameObjectNlohmann(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::test::reference::FrameObject(s.frame, s.names, s.context).dump(); });
}
void BM_FrameObjectText(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::tools::FrameObjectText(s.frame, s.names, s.context); });
}
void BM_TransformsNlohmann(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::test::reference::FrameTransforms(s.frame, s.names, s.context).dump(); });
}
void BM_TransformsText(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::tools::FrameTransformsText(s.frame, s.names, s.context); });
}
void BM_SceneNlohmann(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::test::reference::SceneUpdate(s.frame, s.names, s.context).dump(); });
}
void BM_SceneText(benchmark::State& state) {
    Measure(state, [](const Studio& s) { return kinlume::tools::SceneUpdateText(s.frame, s.names, s.context); });
}
// The output's copy is kept from frame to frame: after the first, assigning
// the next frame reuses its storage.
void BM_ConvertToZUp(benchmark::State& state) {
    const Studio& s = Frame();
    if (!s.ok) {
        state.SkipWithError("the studio frame does not decode");
        return;
    }
    kinlume::tools::FrameInAxes axes(kinlume::AxisConversion(kinlume::UpAxis::Y, kinlume::Axes::ZUpRightHanded));
    for (auto _ : state) {
        const FrameSnapshot& converted = axes(s.frame);
        benchmark::DoNotOptimize(converted.bodies.data());
    }
}
BENCHMARK(BM_ConvertToZUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineNlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameObjectNlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameObjectText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformsNlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformsText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneNlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneText)->Unit(benchmark::kMicrosecond);

void PrintRatios(const kinlume::bench::RunTimeReporter& times) {
    double before = 0;
    double after = 0;
    int messages = 0;
    for (const char* name : {"Line", "FrameObject", "Transforms", "Scene"}) {
        const double baseline = times.Nanoseconds(std::string("BM_") + name + "Nlohmann");
        const double text = times.Nanoseconds(std::string("BM_") + name + "Text");
        if (baseline <= 0 || text <= 0) continue;
        std::printf("ratio %s nlohmann/text (studio frame): %.2f\n", name, baseline / text);
        if (std::string(name) != "Line") before += baseline, after += text, ++messages;
    }
    if (messages == 3)
        std::printf("ratio all three frame messages nlohmann/text (studio frame): %.2f (%.3f ms -> %.3f ms)\n", before / after, before / 1e6,
                    after / 1e6);
    const double convert = times.Nanoseconds("BM_ConvertToZUp");
    if (messages == 3 && convert > 0)
        std::printf("ratio Z-up conversion / all three frame messages as text (studio frame): %.3f\n", convert / after);
}

}  // namespace

int main(int argc, char** argv) { return kinlume::bench::RunAndPrintRatios(argc, argv, &PrintRatios); }
