// The retimer against the truth, and what a sample costs.
//
// 1. Accuracy: the tests' loopback fake server streams the simulator's
//    studio-sized scene (30 rigid bodies, 4 skeletons of 21 segments: 114
//    bodies) at 120 Hz, every send delayed by a uniform 0 to 1 ms, to a
//    unicast client with a retimer attached, for 10 s. Samplers at 90 Hz and
//    at 1 kHz compare every body of every sample with the simulator's
//    analytic pose at the time base's time of the sample: interpolation one
//    frame period behind, prediction at zero delay, and sample-and-hold of
//    the latest frame (the baseline). The time base's times of the frames
//    are compared with the true (unjittered) send times. The targets of the
//    retimer are checked: interpolation's median position error at most a
//    tenth of sample-and-hold's, prediction's below it, the time base's
//    residual under 100 us.
// 2. Cost: PoseAt for 30 and for 114 bodies against the baseline of the same
//    run, a sample-and-hold read (the newest frame's poses copied under a
//    lock), and the allocations per sample (must be 0).
// The table is printed after the run.
#include <benchmark/benchmark.h>
#include <kinlume/KinlumeClient.h>
#include <kinlume/Retimer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/RunTimeReporter.h"
#include "support/FakeServer.h"
#include "tools/sim/Scene.h"
#include "tools/wire/Wire.h"

namespace {

using kinlume::RetimedPose;
using kinlume::Retimer;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 120;
constexpr double kPeriodNs = 1e9 / kRate;
constexpr int kSeconds = 10;
constexpr int kFrames = kRate * kSeconds;
constexpr double kJitterNs = 1e6;
constexpr int kWarmUpSeconds = 2;  // the time base fits its window meanwhile; not judged

kinlume::sim::SceneConfig StudioScene(int skeletons = 4) {
    kinlume::sim::SceneConfig c;
    c.rigidBodies = 30;
    c.markersPerBody = 6;
    c.skeletons = skeletons;
    c.skeletonBodies = 21;
    c.markerSets = 4;
    c.labeledMarkers = 300;
    c.otherMarkers = 100;
    c.rate = kRate;
    return c;
}

int64_t NowNs() { return Retimer::Now(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    const size_t rank = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}

// The bodies of a frame in the retimer's order: rigid bodies, then segments.
template <class Visit>
void ForEachBody(const kinlume::sFrameOfMocapData& f, Visit visit) {
    for (int i = 0; i < f.nRigidBodies; ++i) visit(f.RigidBodies[i]);
    for (int s = 0; s < f.nSkeletons; ++s)
        for (int i = 0; i < f.Skeletons[s].nRigidBodies; ++i) visit(f.Skeletons[s].RigidBodies[i]);
}

struct Errors {
    std::vector<double> position;  // metres
    std::vector<double> angle;     // radians
    int64_t samples = 0;
    int64_t inState = 0;  // bodies in the state the mode is for

    void Add(const RetimedPose& got, const kinlume::sRigidBodyData& truth) {
        const double dx = double{got.x} - truth.x, dy = double{got.y} - truth.y, dz = double{got.z} - truth.z;
        position.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
        // The turn from the truth to the pose, conj(truth) * got: its angle
        // from the vector part's length (acos of a dot product near 1 would
        // lose small angles).
        const double ax = truth.qx, ay = truth.qy, az = truth.qz, aw = truth.qw;
        const double bx = got.qx, by = got.qy, bz = got.qz, bw = got.qw;
        const double w = aw * bw + ax * bx + ay * by + az * bz;
        const double x = aw * bx - ax * bw - ay * bz + az * by;
        const double y = aw * by + ax * bz - ay * bw - az * bx;
        const double z = aw * bz - ax * by + ay * bx - az * bw;
        angle.push_back(2 * std::atan2(std::sqrt(x * x + y * y + z * z), std::abs(w)));
    }
};

struct Result {
    Errors interpolated, predicted, held;
};

struct Accuracy {
    bool ran = false;
    std::string error;
    Result at90, at1000;
    double residualMedianUs = 0, residualP99Us = 0;  // time base vs true sends
    double arrivalP99Us = 0;                         // arrivals vs true sends (the jitter that went in)
    double fitResidualUs = 0;                        // Clock().residualNs at the end
    int64_t framesFed = 0;
    int reanchors = 0;
};
Accuracy g_Accuracy;

// What the client's callback keeps after feeding the retimer: the newest
// frame's poses (for sample-and-hold) and the time base's time of each frame.
struct Receiver {
    kinlume::KinlumeClient* client = nullptr;
    Retimer* retimer = nullptr;
    std::mutex mutex;
    std::vector<RetimedPose> latest;
    std::vector<int64_t> lineTime = std::vector<int64_t>(kFrames + 1, 0);
    std::vector<int64_t> arrival = std::vector<int64_t>(kFrames + 1, 0);

    static void AfterFeed(kinlume::sFrameOfMocapData* frame, void* self) {
        auto* r = static_cast<Receiver*>(self);
        kinlume::sFrameArrival a{};
        r->client->GetFrameArrival(&a);
        std::lock_guard lock(r->mutex);
        r->latest.clear();
        ForEachBody(*frame, [&](const kinlume::sRigidBodyData& b) {
            r->latest.push_back({b.ID, 0, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, kinlume::PoseState_Held});
        });
        const int index = frame->iFrame - 1;
        if (index >= 0 && index <= kFrames) {
            r->lineTime[static_cast<size_t>(index)] = r->retimer->FrameTime(frame->iFrame);
            r->arrival[static_cast<size_t>(index)] = a.monotonicNs;
        }
    }
};

// Samples at `rate` from `from` until `until`, judging every body.
void Sample(int rate, int64_t from, int64_t until, const Retimer& retimer, Receiver& receiver, Result& result) {
    kinlume::sim::Scene truthScene(StudioScene());
    std::vector<RetimedPose> poses(256);
    std::vector<RetimedPose> held;
    const double step = 1e9 / rate;
    for (int64_t i = 0;; ++i) {
        const int64_t due = from + static_cast<int64_t>(static_cast<double>(i) * step);
        if (due > until) break;
        std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(due)));
        const int64_t now = NowNs();
        {
            std::lock_guard lock(receiver.mutex);
            held = receiver.latest;
        }
        struct Mode {
            int64_t t;
            Errors& errors;
            int32_t state;
            bool hold;
        };
        const Mode modes[] = {{now - static_cast<int64_t>(kPeriodNs), result.interpolated, kinlume::PoseState_Interpolated, false},
                              {now, result.predicted, kinlume::PoseState_Predicted, false},
                              {now, result.held, kinlume::PoseState_Held, true}};
        for (const Mode& mode : modes) {
            const int n = mode.hold ? static_cast<int>(held.size())
                                    : std::min<int>(retimer.PoseAt(mode.t, poses.data(), static_cast<int>(poses.size())),
                                                    static_cast<int>(poses.size()));
            const RetimedPose* got = mode.hold ? held.data() : poses.data();
            // The truth at the time base's time of the sample: frame number 1 is index 0.
            const double index = retimer.FrameAt(mode.t) - 1;
            const kinlume::sFrameOfMocapData& truth = truthScene.BuildAt(index / kRate);
            int body = 0;
            ++mode.errors.samples;
            ForEachBody(truth, [&](const kinlume::sRigidBodyData& b) {
                if (body >= n) return;
                mode.errors.Add(got[body], b);
                mode.errors.inState += got[body].state == mode.state ? 1 : 0;
                ++body;
            });
        }
    }
}

void MeasureAccuracy(benchmark::State& state) {
    using kinlume::test::FakeServer;
    for (auto _ : state) {
        FakeServer server;
        Retimer retimer;
        Receiver receiver;
        kinlume::KinlumeClient client(kinlume::ConnectionType_Unicast);
        receiver.client = &client;
        receiver.retimer = &retimer;
        retimer.Attach(client, &Receiver::AfterFeed, &receiver);
        char local[16] = "127.0.0.1";
        char remote[16] = "127.0.0.1";
        if (client.Initialize(local, remote, server.CommandPort(), 0) != 0 || !server.WaitForCount(kinlume::KIN_PING, 1)) {
            state.SkipWithError("the client did not start");
            return;
        }
        const sockaddr_in to = server.ClientAddress();
        const int64_t start = NowNs() + 200'000'000;
        std::vector<int64_t> sends(kFrames);
        std::thread sender([&] {
            kinlume::sim::Scene scene(StudioScene());
            std::mt19937 random(2027);
            std::uniform_real_distribution<double> jitter(0, kJitterNs);
            for (int k = 0; k < kFrames; ++k) {
                const kinlume::test::Bytes packet =
                    kinlume::wire::MakePacket(kinlume::KIN_FRAME, kinlume::wire::EncodeFrame(scene.Build(static_cast<uint64_t>(k)), server.Version()));
                sends[static_cast<size_t>(k)] = start + static_cast<int64_t>(k * kPeriodNs);
                const auto due = static_cast<int64_t>(static_cast<double>(sends[static_cast<size_t>(k)]) + jitter(random));
                std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(due)));
                server.Send(to, packet, FakeServer::Via::OtherPort);
            }
        });
        const int64_t from = start + kWarmUpSeconds * 1'000'000'000LL;
        const int64_t until = start + static_cast<int64_t>((kFrames - 1) * kPeriodNs);
        Result at90, at1000;
        std::thread slow([&] { Sample(90, from, until, retimer, receiver, at90); });
        std::thread fast([&] { Sample(1000, from, until, retimer, receiver, at1000); });
        sender.join();
        slow.join();
        fast.join();
        client.Uninitialize();

        Accuracy& a = g_Accuracy;
        a.ran = true;
        a.at90 = std::move(at90);
        a.at1000 = std::move(at1000);
        std::vector<double> residuals, arrivals;
        for (int k = kRate * kWarmUpSeconds; k < kFrames; ++k) {
            const auto i = static_cast<size_t>(k);
            if (receiver.lineTime[i] == 0) continue;
            residuals.push_back(static_cast<double>(receiver.lineTime[i] - sends[i]));
            arrivals.push_back(static_cast<double>(receiver.arrival[i] - sends[i]));
        }
        auto spread = [](std::vector<double>& v) {
            const double offset = Percentile(v, 0.5);
            for (double& x : v) x = std::abs(x - offset);
        };
        spread(residuals);
        spread(arrivals);
        a.residualMedianUs = Percentile(residuals, 0.5) / 1e3;
        a.residualP99Us = Percentile(residuals, 0.99) / 1e3;
        a.arrivalP99Us = Percentile(arrivals, 0.99) / 1e3;
        a.fitResidualUs = retimer.Clock().residualNs / 1e3;
        a.framesFed = retimer.Clock().frames;
        a.reanchors = retimer.Clock().reanchors + retimer.Clock().restarts;

        const double interpolation = Percentile(a.at90.interpolated.position, 0.5);
        const double hold = Percentile(a.at90.held.position, 0.5);
        const double prediction = Percentile(a.at90.predicted.position, 0.5);
        if (residuals.size() < static_cast<size_t>(kRate * (kSeconds - kWarmUpSeconds)) * 9 / 10) a.error = "frames were lost";
        else if (!(interpolation <= hold / 10)) a.error = "interpolation's median error is above a tenth of sample-and-hold's";
        else if (!(prediction < hold)) a.error = "prediction's median error is not below sample-and-hold's";
        else if (!(a.residualP99Us < 100)) a.error = "the time base's residual is 100 us or more";
        if (!a.error.empty()) state.SkipWithError(a.error.c_str());
        state.counters["residual_p99_us"] = a.residualP99Us;
        state.counters["interpolation_median_um"] = interpolation * 1e6;
        state.counters["hold_median_um"] = hold * 1e6;
    }
}

// A retimer fed 40 frames of a scene at exact periods; t cycles through the
// interpolation interval one period behind the newest frame.
struct FedRetimer {
    Retimer retimer;
    int64_t newest = 0;
    int bodies = 0;
    explicit FedRetimer(int skeletons) {
        kinlume::sim::Scene scene(StudioScene(skeletons));
        for (int k = 0; k < 40; ++k) retimer.Feed(scene.Build(static_cast<uint64_t>(k)), 1'000'000'000 + static_cast<int64_t>(k * kPeriodNs));
        newest = retimer.Clock().newestFrameNs;
        bodies = retimer.Clock().bodies;
    }
};

void PoseAt(benchmark::State& state, int skeletons) {
    FedRetimer fed(skeletons);
    std::vector<RetimedPose> poses(static_cast<size_t>(fed.bodies));
    int64_t i = 0;
    const long long before = kinlume::bench::AllocationCount();
    for (auto _ : state) {
        const int64_t t = fed.newest - static_cast<int64_t>(kPeriodNs) + static_cast<int64_t>((i++ % 64) * kPeriodNs / 64);
        benchmark::DoNotOptimize(fed.retimer.PoseAt(t, poses.data(), fed.bodies));
    }
    const long long allocations = kinlume::bench::AllocationCount() - before;
    state.counters["bodies"] = fed.bodies;
    state.counters["allocations_per_sample"] = static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(i, 1));
    if (allocations > 0) state.SkipWithError("PoseAt allocated");
}

// The baseline: the newest frame's poses copied under a lock.
void HoldCopy(benchmark::State& state, int skeletons) {
    FedRetimer fed(skeletons);
    std::vector<RetimedPose> latest(static_cast<size_t>(fed.bodies));
    fed.retimer.PoseAt(fed.newest, latest.data(), fed.bodies);
    std::vector<RetimedPose> poses(latest.size());
    std::mutex mutex;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        std::copy(latest.begin(), latest.end(), poses.begin());
        benchmark::DoNotOptimize(poses.data());
    }
}

void PrintErrors(const char* name, const Errors& e) {
    std::printf("  %-34s %9.1f %9.1f   %9.4f %9.4f   %5.1f%%\n", name, Percentile(e.position, 0.5) * 1e6,
                Percentile(e.position, 0.99) * 1e6, Percentile(e.angle, 0.5) * 180 / std::numbers::pi,
                Percentile(e.angle, 0.99) * 180 / std::numbers::pi,
                e.position.empty() ? 0.0 : 100.0 * static_cast<double>(e.inState) / static_cast<double>(e.position.size()));
}

void PrintRatios(const kinlume::bench::RunTimeReporter& times) {
    const Accuracy& a = g_Accuracy;
    if (a.ran) {
        std::printf("\nretimer against the simulator's analytic motion: 120 Hz studio scene (114 bodies), sends delayed\n"
                    "by 0 to 1 ms (uniform), %d s, judged after %d s; position in micrometres, angle in degrees:\n",
                    kSeconds, kWarmUpSeconds);
        std::printf("  %-34s %9s %9s   %9s %9s   %6s\n", "", "pos med", "pos p99", "ang med", "ang p99", "state");
        for (const auto& [rate, r] : {std::pair<const char*, const Result*>{"90 Hz", &a.at90}, {"1 kHz", &a.at1000}}) {
            std::printf(" sampled at %s (%lld samples):\n", rate, static_cast<long long>(r->interpolated.samples));
            PrintErrors("interpolation, one period behind", r->interpolated);
            PrintErrors("prediction, no delay", r->predicted);
            PrintErrors("sample-and-hold of the latest frame", r->held);
        }
        const double hold = Percentile(a.at90.held.position, 0.5);
        std::printf("  ratio of median position errors to sample-and-hold's (90 Hz): interpolation %.2g, prediction %.2g\n",
                    Percentile(a.at90.interpolated.position, 0.5) / hold, Percentile(a.at90.predicted.position, 0.5) / hold);
        std::printf("time base against the true sends: residual median %.1f us, p99 %.1f us (arrivals: p99 %.1f us);\n"
                    "  fit residual %.1f us; %lld frames fed, %d re-anchors\n",
                    a.residualMedianUs, a.residualP99Us, a.arrivalP99Us, a.fitResidualUs, static_cast<long long>(a.framesFed),
                    a.reanchors);
        std::printf("targets: %s\n", a.error.empty() ? "met" : a.error.c_str());
    }
    for (const auto& [bodies, pose, hold] : {std::tuple{30, times.Nanoseconds("PoseAt/30"), times.Nanoseconds("HoldCopy/30")},
                                             std::tuple{114, times.Nanoseconds("PoseAt/114"), times.Nanoseconds("HoldCopy/114")}}) {
        if (pose > 0 && hold > 0)
            std::printf("PoseAt for %d bodies: %.2f us; ratio to a sample-and-hold copy of the same bodies: %.1f\n", bodies,
                        pose / 1e3, pose / hold);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Accuracy", MeasureAccuracy)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    // The rigid bodies alone (30), and with the 4 skeletons (114 bodies).
    struct Size {
        const char* pose;
        const char* hold;
        int skeletons;
    };
    for (const Size& size : {Size{"PoseAt/30", "HoldCopy/30", 0}, Size{"PoseAt/114", "HoldCopy/114", 4}}) {
        const int skeletons = size.skeletons;
        benchmark::RegisterBenchmark(size.pose, [skeletons](benchmark::State& state) { PoseAt(state, skeletons); })
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(size.hold, [skeletons](benchmark::State& state) { HoldCopy(state, skeletons); })
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    return kinlume::bench::RunAndPrintRatios(argc, argv, PrintRatios);
}
