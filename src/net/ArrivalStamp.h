// Receiving datagrams with the time each arrived: the one place that knows
// how the system stamps datagrams and how many it hands over per call. Used
// by the library's listeners and by the tools' own receivers, so that both
// record the same kind of time.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstddef>
#include <memory>
#include <span>

#include "net/SocketApi.h"

namespace kinlume {

// Asks the system to stamp every datagram of `socket` as it reaches the
// socket (SO_TIMESTAMPNS); false where it cannot, and the arrival times are
// then read from the host's clocks once the receive returns.
bool EnableArrivalStamps(SocketHandle socket);

// The one receive system call of a datagram (recvmsg with room for the
// stamp where the system stamps datagrams, recvfrom elsewhere), and its
// arrival: the system's stamp carried to the monotonic clock by the offset
// between the two clocks read right after the call, or else both clocks read
// right after the call.
// Returns the call's result (the length, or -1 with LastSocketError set);
// `arrival` is filled only when a datagram was received.
// ArrivalStampPosix.cpp is the POSIX systems' (recvmsg with SO_TIMESTAMPNS where
// the system has it), ArrivalStampWindows.cpp Windows' (no receive stamps).
long ReceiveStamped(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival);

// Both clocks read now: the arrival of a datagram whose receive just returned
// where the system gave no stamp.
sFrameArrival HostArrival();

// One datagram that a receive took, as the kernel handed it over.
struct ReceivedDatagram {
    const unsigned char* data = nullptr;  // its bytes, in the batch's buffer
    long length = 0;                      // bytes in `data`: at most the buffer's size
    bool truncated = false;               // longer than the buffer; the rest is gone
    sockaddr_in from{};
    sFrameArrival arrival{};              // as ReceiveStamped gives it
};

// The datagrams one receive call took, each in a buffer of its own, and the
// system's records of that call; everything is allocated once, with the
// batch, so that a receive allocates nothing.
class ReceiveBatch {
public:
    // Holds any IPv4 UDP datagram (65,535 bytes less the IP and UDP headers).
    static constexpr size_t kLargestDatagram = 65536;

    // Up to `capacity` datagrams per call where the system takes several in
    // one call (recvmmsg), one elsewhere; `bufferSize` bytes for each.
    explicit ReceiveBatch(int capacity, size_t bufferSize = kLargestDatagram);
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    int Capacity() const { return m_Capacity; }
    // What the last ReceiveQueued took, in arrival order.
    std::span<const ReceivedDatagram> Datagrams() const {
        return {m_Datagrams.get(), static_cast<size_t>(m_Count)};
    }

    struct Calls;  // the platform's side (ArrivalStamp*.cpp)

private:
    friend int ReceiveQueued(SocketHandle socket, ReceiveBatch& batch);

    int m_Capacity;
    size_t m_BufferSize;
    std::unique_ptr<unsigned char[]> m_Buffers;
    std::unique_ptr<ReceivedDatagram[]> m_Datagrams;
    int m_Count = 0;
    std::unique_ptr<Calls> m_Calls;
};

// Waits for a datagram on `socket` as a receive does (the socket's receive
// timeout applies), then takes those already queued behind it, up to the
// batch's capacity, without waiting for any more: the first datagram of a
// batch is handed over as soon as it came. (While calls find one datagram
// each, most ask for one only: a queue building up is seen within a few
// calls, see ArrivalStampPosix.cpp.) Each datagram has its own arrival
// (the system's stamp where it stamps, else the host's clocks read once after
// the call). Returns how many were taken (at least 1), or -1 with
// LastSocketError set and the batch empty.
int ReceiveQueued(SocketHandle socket, ReceiveBatch& batch);

}  // namespace kinlume
