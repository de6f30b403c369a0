// The receivers of one end-to-end run, all of the same kind: bare blocking
// recvfrom loops on sockets like the library's (the baseline), native
// clients with a C++ or a C data callback, facade clients with a frame
// handler, and the Python and C# packages' clients in receiver programs of
// their own (see Helpers.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/e2e/E2eTypes.h"

namespace kinlume::bench {

class Helpers;

// What one receiver saw: the latency of every frame by sequence number.
// Written by the receiver's thread only, read once it has stopped. Every
// receiver reads the rigid bodies of each frame (their x and qw), as an
// application does, besides the timecode that gives the latency.
class Collector {
public:
    Collector(int frames, const std::atomic<uint64_t>* sendTimes);

    // A frame whose timecode carries its sequence number and send time.
    void FromTimecode(uint32_t sequence, uint32_t sentLow32);
    // A frame seen without its timecode: the send time comes from the table.
    void FromTable(int32_t sequence);
    // A frame whose latency (ns) another process measured.
    void FromLatency(uint32_t sequence, uint32_t latency) { Record(sequence, latency); }
    // What a receiver read of a frame (every rigid body's x and qw, summed),
    // kept so that the reading is not optimised away.
    void Use(float sum) { m_Used = m_Used + sum; }

    long Received() const { return m_Received.load(std::memory_order_acquire); }
    // Forgets every frame; only while no frame is on its way.
    void Reset();
    void AppendLatencies(std::vector<uint32_t>& out) const;

private:
    void Record(uint32_t sequence, uint32_t latency);

    std::vector<uint32_t> m_Latency;  // kUnseen until the frame arrives
    const std::atomic<uint64_t>* m_SendTimes;
    std::atomic<long> m_Received{0};
    volatile float m_Used = 0;
};

// What the receiving side spent on the frames of one measurement.
struct Spent {
    double cpuNs = 0;            // the receivers' process CPU, without this program's control thread
    long long allocations = 0;   // heap allocations (HeapCounter.h)
    long long managedBytes = 0;  // bytes of the managed heap (C# only)
};

class ReceiverGroup {
public:
    virtual ~ReceiverGroup() = default;
    // False when a receiver could not be set up.
    virtual bool Ready() const = 0;
    // For a bare unicast receiver, the loopback port the stream goes to; else 0.
    virtual uint16_t BarePort() const { return 0; }
    // Ends every receiver; the collectors stay readable.
    virtual void Stop() = 0;

    // Around the stream of one measurement: Begin before it is sent, End
    // once it is (waits until `expected` frames arrived or none came for a
    // while). Both on this program's main thread.
    virtual void Begin(long expected);
    virtual Spent End();

    long Received() const;
    void Reset();
    void AppendLatencies(std::vector<uint32_t>& out) const;

protected:
    std::vector<std::unique_ptr<Collector>> m_Collectors;

private:
    long m_Expected = 0;
    double m_CpuBefore = 0;
    long long m_AllocationsBefore = 0;
};

// `helpers` runs the external kinds (null: they cannot run).
std::unique_ptr<ReceiverGroup> MakeReceivers(ReceiverKind kind, const Scenario& scenario, uint16_t commandPort,
                                             const std::atomic<uint64_t>* sendTimes, Helpers* helpers);

}  // namespace kinlume::bench
