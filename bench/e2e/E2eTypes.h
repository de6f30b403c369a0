// What one end-to-end run is and what it measured.
#pragma once

#include <time.h>

#include <cstdint>
#include <vector>

#include "bench/BenchFrames.h"

namespace kinlume::bench {

// The bare loop first: every other kind is judged against it.
enum class ReceiverKind { Bare, Native, C, Facade, PythonCallback, PythonIterator, CSharp, CSharpReuse };

// Kinds that run in a receiver program of their own (Python, Mono).
inline bool External(ReceiverKind kind) { return kind >= ReceiverKind::PythonCallback; }

const char* KindName(ReceiverKind kind);

struct Scenario {
    bool multicast = false;
    FrameShape shape = FrameShape::Studio;
    int rate = 1000;      // frames per second; 0 sends flat out
    int frames = 1000;    // frames sent
    int clients = 1;      // receivers of the one stream (multicast only above 1)
};

struct RunResult {
    bool completed = false;   // the server streamed and the receivers were set up
    int sent = 0;             // frames the server sent
    int clients = 1;
    long received = 0;        // distinct frames, summed over the clients
    double sendSeconds = 0;   // time the sender took
    std::vector<uint32_t> latencies;  // nanoseconds, send to callback, every frame of every client
    double cpuNsPerFrame = 0;         // receiving process, per received frame
    double allocationsPerFrame = 0;   // receiving process, per received frame
    double managedBytesPerFrame = 0;  // the C# receivers' managed heap, per received frame

    double Loss() const;              // fraction of sent frames (per client) that never arrived
    double AchievedRate() const;      // frames per second the sender managed
};

// CLOCK_MONOTONIC in nanoseconds: one clock for the server and the
// receiving process.
inline uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Multicast group and port of the streams (inside a private network namespace).
inline constexpr const char* kGroup = DEFAULT_MULTICAST_GROUP;
inline constexpr int kMulticastPort = DEFAULT_DATA_PORT;

}  // namespace kinlume::bench
