#include "bench/e2e/Report.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kinlume::bench {
namespace {

// Picks the element at rank q * (n - 1), rounded down, without interpolating: for 1000 values and
// q = 0.99 that is 989.01, so index 989. nth_element reorders the caller's vector, which does not
// disturb later calls on it. Turns nanoseconds into microseconds; an empty vector gives 0.
double Percentile(std::vector<uint32_t>& values, double q) {
    if (values.empty()) return 0;
    const size_t at = static_cast<size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return static_cast<double>(values[at]) * 1e-3;
}

// Takes the values by copy because it sorts them. With an even count the median is the upper of
// the two middle values. The format must consume exactly one double; the unit is appended as plain
// text. For 1.2, 1.05 and 1.1 with "%.2f" and "x" the result is "1.10x (1.05-1.20)".
std::string Spread(std::vector<double> values, const char* format, const char* unit) {
    if (values.empty()) return "n/a";
    std::sort(values.begin(), values.end());
    char text[96];
    const double median = values[values.size() / 2];
    if (values.size() == 1) {
        std::snprintf(text, sizeof text, format, median);
        return std::string(text) + unit;
    }
    char low[32];
    char high[32];
    std::snprintf(text, sizeof text, format, median);
    std::snprintf(low, sizeof low, format, values.front());
    std::snprintf(high, sizeof high, format, values.back());
    return std::string(text) + unit + " (" + low + "-" + high + ")";
}

}  // namespace

const char* KindName(ReceiverKind kind) {
    switch (kind) {
        case ReceiverKind::Bare: return "bare recvfrom";
        case ReceiverKind::Native: return "native";
        case ReceiverKind::C: return "C callback";
        case ReceiverKind::Facade: return "facade";
        case ReceiverKind::PythonCallback: return "Python on_frame";
        case ReceiverKind::PythonIterator: return "Python frames()";
        case ReceiverKind::CSharp: return "C# event";
        case ReceiverKind::CSharpReuse: return "C# event, ReuseFrame";
    }
    return "?";
}

// Every client should get every frame, so 100 frames sent to 4 clients with 396 received give 1 -
// 396/400 = 0.01. A run that sent nothing counts as total loss, so it cannot pass for a loss-free
// one.
double RunResult::Loss() const {
    return sent > 0 ? 1.0 - static_cast<double>(received) / (static_cast<double>(sent) * clients) : 1.0;
}

double RunResult::AchievedRate() const { return sendSeconds > 0 ? sent / sendSeconds : 0; }

Summary Summarize(RunResult& result) {
    Summary s;
    s.completed = result.completed && result.received > 0;
    s.p50 = Percentile(result.latencies, 0.5);
    s.p99 = Percentile(result.latencies, 0.99);
    s.p999 = Percentile(result.latencies, 0.999);
    s.cpu = result.cpuNsPerFrame * 1e-3;
    s.loss = result.Loss() * 100.0;
    s.allocations = result.allocationsPerFrame;
    s.managedBytes = result.managedBytesPerFrame;
    s.rate = result.AchievedRate();
    return s;
}

void PrintTable(const std::vector<ScenarioRuns>& scenarios) {
    std::printf("\n| scenario | receiver | latency p50 | p99 | p99.9 | CPU per frame | loss | allocations/frame |"
                " managed bytes/frame |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    using Field = std::function<double(const Summary&)>;
    const Field fields[4] = {
        [](const Summary& s) { return s.p50; }, [](const Summary& s) { return s.p99; },
        [](const Summary& s) { return s.p999; }, [](const Summary& s) { return s.cpu; }};
    for (const ScenarioRuns& scenario : scenarios) {
        const auto bare = scenario.runs.find(ReceiverKind::Bare);
        for (const auto& [kind, runs] : scenario.runs) {
            std::string cells[4];
            for (int f = 0; f < 4; ++f) {
                std::vector<double> values;
                for (size_t r = 0; r < runs.size(); ++r) {
                    if (!runs[r].completed) continue;
                    if (kind == ReceiverKind::Bare) {
                        values.push_back(fields[f](runs[r]));
                    } else if (bare != scenario.runs.end() && r < bare->second.size() &&
                               bare->second[r].completed && fields[f](bare->second[r]) > 0) {
                        values.push_back(fields[f](runs[r]) / fields[f](bare->second[r]));
                    }
                }
                const bool absolute = kind == ReceiverKind::Bare;
                cells[f] = Spread(values, absolute ? "%.1f" : "%.2f", absolute ? " us" : "x");
            }
            std::vector<double> loss;
            std::vector<double> allocations;
            std::vector<double> managed;
            for (const Summary& s : runs) {
                if (!s.completed) continue;
                loss.push_back(s.loss);
                allocations.push_back(s.allocations);
                managed.push_back(s.managedBytes);
            }
            const bool managedHeap = kind == ReceiverKind::CSharp || kind == ReceiverKind::CSharpReuse;
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", scenario.label.c_str(), KindName(kind),
                        cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(),
                        Spread(loss, "%.2f", " %").c_str(), Spread(allocations, "%.2f", "").c_str(),
                        managedHeap ? Spread(managed, "%.0f", "").c_str() : "-");
        }
    }
}

void PrintRateTable(const std::string& label, const std::map<ReceiverKind, std::vector<double>>& rates) {
    std::printf("\n| highest rate with < 0.1 %% loss, %s | frames/s | ratio to bare |\n|---|---|---|\n",
                label.c_str());
    const auto bare = rates.find(ReceiverKind::Bare);
    for (const auto& [kind, values] : rates) {
        std::vector<double> ratios;
        for (size_t r = 0; bare != rates.end() && r < values.size() && r < bare->second.size(); ++r) {
            // A bare rate of 0 means that no tried rate passed, so that repetition yields no
            // ratio, though the client's own rate still counts in the frames/s column.
            if (bare->second[r] > 0) ratios.push_back(values[r] / bare->second[r]);
        }
        std::printf("| %s | %s | %s |\n", KindName(kind), Spread(values, "%.0f", "").c_str(),
                    kind == ReceiverKind::Bare ? "1" : Spread(ratios, "%.2f", "x").c_str());
    }
}

}  // namespace kinlume::bench
