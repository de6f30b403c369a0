// End-to-end benchmark: a server process streams frames over loopback
// (unicast, and multicast with --multicast inside a private network
// namespace), paced or flat out (faster than any receiver takes them), to a
// bare blocking recvfrom loop, native clients with a C++ and with a C
// callback, facade clients and, where their receiver programs are given
// (Helpers.h), the Python package's callback and iterator and the C#
// package's event with and without ReuseFrame, in turn; the table gives
// every client figure as a ratio to the bare loop of the same repetition.
// The Python and C# receivers run in the studio scenarios.
//
//   e2e_bench [--multicast] [--repetitions N] [--brief] [--loss-free-only]
//             [--shape small|studio|near-64KB|changing] [--rate N]
//             [--kind bare|native|c|facade|python-callback|python-iterator|csharp|csharp-reuse]
//
// --brief runs a few short scenarios once, to show that everything runs; it
// fails only when a run could not be set up or received nothing. --shape,
// --rate (0 for flat out) and --kind keep only the runs they name, for
// profiling one receiver on one stream. --loss-free-only runs only the search
// for the highest loss-free rate.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/Helpers.h"
#include "bench/e2e/Receivers.h"
#include "bench/e2e/Report.h"
#include "bench/e2e/StreamServer.h"

namespace kinlume::bench {
namespace {

constexpr ReceiverKind kKinds[] = {ReceiverKind::Bare,           ReceiverKind::Native,
                                   ReceiverKind::C,              ReceiverKind::Facade,
                                   ReceiverKind::PythonCallback, ReceiverKind::PythonIterator,
                                   ReceiverKind::CSharp,         ReceiverKind::CSharpReuse};

class Bench {
public:
    Bench(StreamServer& server, const std::atomic<uint64_t>* sendTimes, Helpers& helpers)
        : m_Server(server), m_SendTimes(sendTimes), m_Helpers(helpers) {}

    RunResult Run(ReceiverKind kind, const Scenario& scenario) {
        RunResult result;
        result.clients = scenario.clients;
        if (!m_Server.ForgetClients()) return result;
        std::unique_ptr<ReceiverGroup> receivers =
            MakeReceivers(kind, scenario, m_Server.CommandPort(), m_SendTimes, &m_Helpers);
        if (!receivers || !receivers->Ready()) return result;

        // A few frames first, so that the threads run and every entry of the
        // clients' records has seen its largest count before anything counts.
        Scenario warmUp = scenario;
        warmUp.rate = 1000;
        warmUp.frames = 4;
        int warmUpSent = 0;
        double warmUpSeconds = 0;
        receivers->Begin(static_cast<long>(warmUp.frames) * scenario.clients);
        if (!m_Server.Stream(warmUp, receivers->BarePort(), warmUpSent, warmUpSeconds)) return result;
        receivers->End();
        receivers->Reset();

        receivers->Begin(static_cast<long>(scenario.frames) * scenario.clients);
        if (!m_Server.Stream(scenario, receivers->BarePort(), result.sent, result.sendSeconds)) return result;
        const Spent spent = receivers->End();
        result.received = receivers->Received();
        const double frames = static_cast<double>(std::max(result.received, 1L));
        result.cpuNsPerFrame = spent.cpuNs / frames;
        result.allocationsPerFrame = static_cast<double>(spent.allocations) / frames;
        result.managedBytesPerFrame = static_cast<double>(spent.managedBytes) / frames;
        receivers->Stop();
        receivers->AppendLatencies(result.latencies);
        result.completed = true;
        return result;
    }

    // The highest sending rate at which fewer than 0.1 % of the frames are
    // lost: doubling from 5,000/s until a rate fails (halving instead when
    // that one fails already), then bisecting between the last rate that
    // passed and the first that failed, down to steps of about 5 % (finer than
    // the 0.9 a target may set for a ratio of two such rates).
    double HighestLossFreeRate(ReceiverKind kind, Scenario scenario, double seconds) {
        double best = 0;
        int passed = 0;
        int failed = 0;
        for (int rate = 5000; rate <= 640000; rate *= 2) {
            const Trial trial = TryRate(kind, scenario, rate, seconds);
            if (!trial.lossFree) {
                failed = rate;
                break;
            }
            best = std::max(best, trial.achieved);
            passed = rate;
            if (trial.achieved < 0.9 * rate) return best;  // the sender is the limit from here on
        }
        for (int rate = failed / 2; passed == 0 && rate >= 625; rate /= 2) {
            const Trial trial = TryRate(kind, scenario, rate, seconds);
            if (trial.lossFree) {
                best = trial.achieved;
                passed = rate;
            } else {
                failed = rate;
            }
        }
        if (passed == 0 || failed == 0) return best;
        while (failed > passed + passed / 20) {
            const int rate = static_cast<int>(std::lround(std::sqrt(static_cast<double>(passed) * failed)));
            const Trial trial = TryRate(kind, scenario, rate, seconds);
            if (!trial.lossFree) {
                failed = rate;
                continue;
            }
            best = std::max(best, trial.achieved);
            passed = rate;
            if (trial.achieved < 0.9 * rate) break;
        }
        return best;
    }

private:
    struct Trial {
        bool lossFree = false;
        double achieved = 0;  // frames per second the sender managed
    };

    // A stall of a busy machine is not the receiver's limit: a rate fails
    // only when three tries in a row lose frames.
    Trial TryRate(ReceiverKind kind, Scenario scenario, int rate, double seconds) {
        scenario.rate = rate;
        scenario.frames = std::min(kMaxFramesPerRun, std::max(500, static_cast<int>(rate * seconds)));
        for (int attempt = 0; attempt < 3; ++attempt) {
            const RunResult result = Run(kind, scenario);
            if (result.completed && result.Loss() < 0.001) return {true, result.AchievedRate()};
        }
        return {};
    }

    StreamServer& m_Server;
    const std::atomic<uint64_t>* m_SendTimes;
    Helpers& m_Helpers;
};

const char* KindArgument(ReceiverKind kind) {
    switch (kind) {
        case ReceiverKind::Bare: return "bare";
        case ReceiverKind::Native: return "native";
        case ReceiverKind::C: return "c";
        case ReceiverKind::Facade: return "facade";
        case ReceiverKind::PythonCallback: return "python-callback";
        case ReceiverKind::PythonIterator: return "python-iterator";
        case ReceiverKind::CSharp: return "csharp";
        case ReceiverKind::CSharpReuse: return "csharp-reuse";
    }
    return "";
}

std::string Label(const Scenario& s) {
    std::string rate = s.rate > 0 ? std::to_string(s.rate) + "/s" : "flat out";
    std::string label = std::string(s.multicast ? "multicast " : "unicast ") + ShapeName(s.shape) + ", " + rate;
    if (s.clients > 1) label += ", " + std::to_string(s.clients) + " clients";
    return label;
}

// Flat out, enough frames that the receivers run behind for most of the run.
int FramesFor(FrameShape shape, int rate, bool brief) {
    if (brief) return rate > 0 ? 200 : 2000;
    if (rate == 1000) return 1000;
    if (rate == 10000) return 5000;
    return shape == FrameShape::Small ? 100000 : shape == FrameShape::Full ? 10000 : 30000;
}

void PrintMachine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown CPU";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    std::printf("machine: %s, %u hardware threads, load average %s %s %s at the start\n", model.c_str(),
                std::thread::hardware_concurrency(), one.c_str(), five.c_str(), fifteen.c_str());
}

int Main(int argc, char** argv) {
    bool multicast = false;
    bool brief = false;
    bool lossFreeOnly = false;
    int repetitions = 3;
    std::string onlyShape;
    std::string onlyKind;
    int onlyRate = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc) {
            onlyShape = argv[++i];
        } else if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
            onlyKind = argv[++i];
        } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            onlyRate = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--multicast") == 0) {
            multicast = true;
        } else if (std::strcmp(argv[i], "--brief") == 0) {
            brief = true;
        } else if (std::strcmp(argv[i], "--loss-free-only") == 0) {
            lossFreeOnly = true;
        } else if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--multicast] [--repetitions N] [--brief] [--loss-free-only] [--shape S] "
                         "[--rate N] [--kind K]\n",
                         argv[0]);
            return 2;
        }
    }
    if (brief) repetitions = 1;

    // The server process is forked before this process starts any thread.
    std::atomic<uint64_t>* sendTimes = NewSharedSendTimes();
    if (sendTimes == nullptr) return 1;
    StreamServer server = StreamServer::Start(sendTimes);
    if (server.CommandPort() == 0) {
        std::fprintf(stderr, "e2e_bench: the server process did not start\n");
        return 1;
    }
    PrintMachine();
    Helpers helpers;
    Bench bench(server, sendTimes, helpers);

    std::vector<Scenario> scenarios;
    const std::vector<FrameShape> shapes =
        brief ? std::vector<FrameShape>{FrameShape::Small, FrameShape::Studio, FrameShape::Changing}
              : std::vector<FrameShape>{FrameShape::Small, FrameShape::Studio, FrameShape::Full, FrameShape::Changing};
    std::vector<int> rates = brief ? std::vector<int>{1000, 0} : std::vector<int>{1000, 10000, 0};
    if (onlyRate >= 0) rates = {onlyRate};
    for (bool group : {false, true}) {
        if (group && !multicast) continue;
        for (FrameShape shape : onlyShape.empty() ? shapes : std::vector<FrameShape>{}) {
            for (int rate : rates) scenarios.push_back({group, shape, rate, FramesFor(shape, rate, brief), 1});
        }
        for (FrameShape shape : {FrameShape::Small, FrameShape::Studio, FrameShape::Full, FrameShape::Changing}) {
            if (onlyShape != ShapeName(shape)) continue;
            for (int rate : rates) scenarios.push_back({group, shape, rate, FramesFor(shape, rate, brief), 1});
        }
    }
    const bool filtered = !onlyShape.empty() || onlyRate >= 0 || !onlyKind.empty();
    if (multicast && !filtered) {
        for (int clients : brief ? std::vector<int>{4} : std::vector<int>{4, 16}) {
            scenarios.push_back({true, FrameShape::Studio, 1000, FramesFor(FrameShape::Studio, 1000, brief), clients});
        }
    }

    if (lossFreeOnly) scenarios.clear();

    std::vector<ScenarioRuns> table(scenarios.size());
    std::map<ReceiverKind, std::vector<double>> highest;
    bool allRan = true;
    for (int r = 0; r < repetitions; ++r) {
        std::fprintf(stderr, "repetition %d of %d\n", r + 1, repetitions);
        for (size_t i = 0; i < scenarios.size(); ++i) {
            table[i].label = Label(scenarios[i]);
            // The kinds take turns within a repetition, so that a change of
            // load on the machine hits all of them alike.
            for (ReceiverKind kind : kKinds) {
                if (!onlyKind.empty() && onlyKind != KindArgument(kind)) continue;
                if (External(kind) && (scenarios[i].shape != FrameShape::Studio || scenarios[i].clients != 1 ||
                                       helpers.For(kind) == nullptr)) {
                    continue;
                }
                RunResult result = bench.Run(kind, scenarios[i]);
                const Summary summary = Summarize(result);
                if (!summary.completed) {
                    std::fprintf(stderr, "e2e_bench: %s, %s: %s\n", table[i].label.c_str(), KindName(kind),
                                 result.completed ? "no frame arrived" : "could not run");
                    allRan = false;
                }
                table[i].runs[kind].push_back(summary);
            }
        }
        if (!brief && !filtered) {
            const Scenario studio{false, FrameShape::Studio, 0, 0, 1};
            for (ReceiverKind kind : kKinds) {
                if (!External(kind)) highest[kind].push_back(bench.HighestLossFreeRate(kind, studio, 0.25));
            }
        }
    }
    server.Stop();

    std::printf("\n%d repetition(s); bare loop in absolute figures, clients as ratios to the bare loop of the "
                "same repetition: median (min-max)\n",
                repetitions);
    if (!table.empty()) PrintTable(table);
    if (!highest.empty()) PrintRateTable("unicast studio", highest);
    return allRan ? 0 : 1;
}

}  // namespace
}  // namespace kinlume::bench

int main(int argc, char** argv) { return kinlume::bench::Main(argc, argv); }
