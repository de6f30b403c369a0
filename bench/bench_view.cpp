// kinlume-view's cost to the client: a unicast client receives a simulated
// 1,000 frames/s stream, with the viewer's frame handler and its server
// with 0 (no viewer), 1, 4 and 20 pages open. The cost per received frame
// is the CPU time of the client's listener thread (which receives, decodes,
// copies into the frame object and runs the handlers) divided by the
// frames it received. Every round measures each configuration once, the
// client without a viewer first; a configuration's ratio is the median over
// the rounds of its cost over that round's baseline, which keeps the drift
// of a shared machine out of the ratio.
//
// A second figure isolates the viewer's own work: the time spent in its
// frame handler per frame, added to the baseline cost.
//
// Takes the benchmark library's --benchmark_min_time=S as a hint for a short
// run; any other argument is ignored.
#include <kinlume/KinlumeClientML.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/SimServer.h"
#include "tools/view/FramePublisher.h"
#include "tools/view/HttpServer.h"
#include "support/Wait.h"
#include "tools/view/ViewTestClient.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Result {
    double cpuPerFrameUs = 0;
    uint64_t frames = 0;
    uint64_t missed = 0;
    uint64_t pageFrames = 0;   // frame messages the pages read
    double handlerUs = 0;      // wall time per frame inside the viewer's frame handler
};

// One measurement: a fresh client on the running simulator, `pages` pages
// reading (or no viewer at all when pages < 0), for `seconds`.
Result Measure(uint16_t simPort, int pages, double seconds) {
    std::unique_ptr<kinlume::view::HttpServer> server;
    std::unique_ptr<kinlume::view::FramePublisher> publisher;
    if (pages >= 0) {
        server = std::make_unique<kinlume::view::HttpServer>(60);
        std::string error;
        if (!server->Start("127.0.0.1", 0, error)) {
            std::fprintf(stderr, "bench_view: %s\n", error.c_str());
            std::exit(1);
        }
        publisher = std::make_unique<kinlume::view::FramePublisher>(server->Hub());
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pageFrames{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < std::max(pages, 0); ++i)
        readers.emplace_back([&, port = server->Port()] {
            kinlume::test::PageClient page(port);
            std::string message;
            bool binary = false;
            while (!stop && page.Read(message, binary, 500))
                if (binary) pageFrames.fetch_add(1, std::memory_order_relaxed);
        });
    if (server) kinlume::test::WaitFor([&] { return server->Hub().SessionCount() >= static_cast<size_t>(pages); }, 10s);

    std::atomic<bool> haveClock{false};
    clockid_t listenerClock{};
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> missed{0};
    std::atomic<int64_t> handlerNs{0};
    int32_t last = 0;
    KinlumeML::KinlumeClientML client(kinlume::ConnectionType_Unicast);
    client.add_OnFrameReady(KinlumeML::FrameReadyEventHandler(
        [&](KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML&) {
            if (!haveClock.load(std::memory_order_relaxed)) {
                pthread_getcpuclockid(pthread_self(), &listenerClock);
                haveClock.store(true);
            }
            if (last != 0 && f.iFrame > last + 1) missed.fetch_add(f.iFrame - last - 1, std::memory_order_relaxed);
            last = f.iFrame;
            frames.fetch_add(1, std::memory_order_relaxed);
            const auto start = Clock::now();
            if (publisher) publisher->OnFrame(f);
            handlerNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(),
                                std::memory_order_relaxed);
        }));
    if (client.Initialize("127.0.0.1", "127.0.0.1", simPort) != 0) {
        std::fprintf(stderr, "bench_view: cannot connect to the simulator\n");
        std::exit(1);
    }
    // Let the stream and the pages settle before the window opens.
    kinlume::test::WaitFor([&] { return frames.load() >= 200; }, 10s);
    if (!haveClock) {
        std::fprintf(stderr, "bench_view: no frames from the simulator\n");
        std::exit(1);
    }
    const uint64_t frames0 = frames.load();
    const int64_t missed0 = missed.load();
    const uint64_t pages0 = pageFrames.load();
    const int64_t handler0 = handlerNs.load();
    const double cpu0 = ThreadCpuSeconds(listenerClock);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = ThreadCpuSeconds(listenerClock);
    Result r;
    r.frames = frames.load() - frames0;
    r.missed = static_cast<uint64_t>(missed.load() - missed0);
    r.pageFrames = pageFrames.load() - pages0;
    r.cpuPerFrameUs = r.frames > 0 ? 1e6 * (cpu1 - cpu0) / static_cast<double>(r.frames) : 0;
    r.handlerUs = r.frames > 0 ? 1e-3 * static_cast<double>(handlerNs.load() - handler0) / static_cast<double>(r.frames) : 0;
    client.Uninitialize();
    client.Dispose();
    stop = true;
    for (auto& t : readers) t.join();
    if (server) server->Stop();
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.5;
    int rounds = 7;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0) {
            seconds = 1.0;
            rounds = 1;
        }

    kinlume::sim::SimOptions options;
    options.local = "127.0.0.1";
    options.commandPort = 0;
    options.unicast = true;
    options.quiet = true;
    options.scene.rate = 1000;
    kinlume::sim::SimServer simulator(options);
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "bench_view: %s\n", error.c_str());
        return 1;
    }
    const std::vector<int> configurations = {-1, 1, 4, 20};
    std::vector<std::vector<double>> costs(configurations.size());
    std::vector<std::vector<double>> ratios(configurations.size());
    std::vector<std::vector<double>> handler(configurations.size());
    std::vector<Result> lastResults(configurations.size());
    for (int round = 0; round < rounds; ++round) {
        double baseline = 0;
        for (size_t c = 0; c < configurations.size(); ++c) {
            Result r = Measure(simulator.CommandPort(), configurations[c], seconds);
            if (c == 0) baseline = r.cpuPerFrameUs;
            costs[c].push_back(r.cpuPerFrameUs);
            handler[c].push_back(r.handlerUs);
            ratios[c].push_back(baseline > 0 ? r.cpuPerFrameUs / baseline : 0);
            lastResults[c] = r;
        }
    }
    simulator.Stop();

    std::printf("bench_view: %s, %d round(s) of %.1f s\n", simulator.SceneSummary().c_str(), rounds, seconds);
    for (size_t c = 0; c < configurations.size(); ++c) {
        const Result& r = lastResults[c];
        auto [low, high] = std::minmax_element(ratios[c].begin(), ratios[c].end());
        std::string name = configurations[c] < 0 ? "no viewer" : std::to_string(configurations[c]) + " page(s)";
        std::printf("  %-10s  median %6.2f us CPU per received frame  ratio %.3f (rounds %.3f to %.3f)  "
                    "last round: %llu frames, %llu missed, %llu frame messages to the pages\n",
                    name.c_str(), Median(costs[c]), Median(ratios[c]), *low, *high, static_cast<unsigned long long>(r.frames),
                    static_cast<unsigned long long>(r.missed), static_cast<unsigned long long>(r.pageFrames));
    }
    // The viewer's own work on the listener thread, which the whole-thread
    // figures above bury in the machine's noise when it is busy.
    const double base = Median(costs[0]);
    const double emptyHandler = Median(handler[0]);
    for (size_t c = 1; c < configurations.size(); ++c) {
        const double added = std::max(0.0, Median(handler[c]) - emptyHandler);
        std::printf("  %2d page(s): the viewer's frame handler adds %.3f us per frame, ratio %.3f to the client without a viewer\n",
                    configurations[c], added, base > 0 ? (base + added) / base : 0.0);
    }
    return 0;
}
