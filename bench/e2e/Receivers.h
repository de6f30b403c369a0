// The receivers of one end-to-end run, all of the same kind: bare blocking
// recvfrom loops on sockets like the library's (the baseline), native
// clients with a data callback, or facade clients with a frame handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/e2e/E2eTypes.h"

namespace kinlume::bench {

// What one receiver saw: the latency of every frame by sequence number.
// Written by the receiver's thread only, read once it has stopped.
class Collector {
public:
    Collector(int frames, const std::atomic<uint64_t>* sendTimes);

    // A frame whose timecode carries its sequence number and send time.
    void FromTimecode(uint32_t sequence, uint32_t sentLow32);
    // A frame seen without its timecode: the send time comes from the table.
    void FromTable(int32_t sequence);

    long Received() const { return m_Received.load(std::memory_order_acquire); }
    // Forgets every frame; only while no frame is on its way.
    void Reset();
    void AppendLatencies(std::vector<uint32_t>& out) const;

private:
    void Record(uint32_t sequence, uint32_t latency);

    std::vector<uint32_t> m_Latency;  // kUnseen until the frame arrives
    const std::atomic<uint64_t>* m_SendTimes;
    std::atomic<long> m_Received{0};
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

    long Received() const;
    void Reset();
    void AppendLatencies(std::vector<uint32_t>& out) const;

protected:
    std::vector<std::unique_ptr<Collector>> m_Collectors;
};

std::unique_ptr<ReceiverGroup> MakeReceivers(ReceiverKind kind, const Scenario& scenario, uint16_t commandPort,
                                             const std::atomic<uint64_t>* sendTimes);

}  // namespace kinlume::bench
