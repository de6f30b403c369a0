// Console output of a benchmark program plus each run's time, so that the
// program can print its ratios (against a baseline measured in the same run)
// once every benchmark has run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kinlume::bench {

class RunTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median of them; otherwise the one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.iterations > 0)) {
                m_nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The real time per iteration of the named benchmark, in nanoseconds; 0 when it did not run.
    double Nanoseconds(const std::string& name) const {
        auto it = m_nanoseconds.find(name);
        return it == m_nanoseconds.end() ? 0.0 : it->second;
    }

private:
    static double NanosecondsPer(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1.0;
        }
    }

    std::map<std::string, double> m_nanoseconds;
};

// The main program of a benchmark binary that prints ratios: runs the
// benchmarks the command line selects, then `printRatios` with their times.
inline int RunAndPrintRatios(int argc, char** argv, void (*printRatios)(const RunTimeReporter&)) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kinlume::bench
