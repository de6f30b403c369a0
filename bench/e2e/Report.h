// Figures of the end-to-end runs: per-run summaries, ratios to the bare loop
// of the same repetition, and the table printed at the end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/e2e/E2eTypes.h"

namespace kinlume::bench {

struct Summary {
    bool completed = false;
    double p50 = 0, p99 = 0, p999 = 0;  // latency, microseconds
    double cpu = 0;                     // microseconds per received frame
    double loss = 0;                    // percent
    double allocations = 0;             // per received frame
    double managedBytes = 0;            // per received frame
    double rate = 0;                    // frames per second sent
};

Summary Summarize(RunResult& result);

// The runs of one scenario: one summary per repetition for each receiver kind.
struct ScenarioRuns {
    std::string label;
    std::map<ReceiverKind, std::vector<Summary>> runs;
};

// Prints one row per receiver kind: the bare loop in absolute figures, the
// clients as ratios to the bare loop of the same repetition, each as
// "median (min-max)" over the repetitions.
void PrintTable(const std::vector<ScenarioRuns>& scenarios);

// The highest rate with less than 0.1 % loss, per kind and repetition.
void PrintRateTable(const std::string& label, const std::map<ReceiverKind, std::vector<double>>& rates);

}  // namespace kinlume::bench
