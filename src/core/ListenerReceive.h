// The receive step that both listener loops share: a batch of datagrams
// from the socket, then each of them, in order, to the listener.
#pragma once

#include <functional>
#include <span>

#include <kinlume/KinlumeTypes.h>

#include "core/ListenerControl.h"
#include "net/ArrivalStamp.h"
#include "net/SocketServices.h"

namespace kinlume {

// Datagrams a listener takes from its socket per call where the system
// takes several (see ReceiveQueued); the first of them never waits for the
// others, so only a listener that has fallen behind gets more than one.
// 32 rather than 64: as fast for small frames, and for studio frames (some
// 18 KB) the batch's buffers stay closer to the processor's cache.
inline constexpr int kReceiveBatch = 32;

// Waits for the next datagrams on `socket` and receives those queued, up to
// the batch's capacity, into `batch` (see ReceiveQueued). A failed receive is
// reported and retried after a pause (a socket that never opened would
// otherwise flood the log). Returns false as soon as the listener is to stop.
// With `whileWaiting`, that is called every kWaitTick that passes without a
// datagram, once the socket has been given that tick by SetWaitTick.
inline constexpr int kWaitTickMs = 250;
bool SetWaitTick(SocketHandle socket);
bool ReceiveBatchFrom(SocketHandle socket, ReceiveBatch& batch, ListenerControl& control,
                      const std::function<void()>& whileWaiting = nullptr);

// The bytes of one datagram of at least a packet header, as the listeners
// read it: its header, and the payload bytes that arrived (never more than
// the header claims).
struct Packet {
    uint16_t command = 0;
    uint16_t declared = 0;  // nDataBytes as sent
    const unsigned char* payload = nullptr;
    int payloadBytes = 0;
    const ReceivedDatagram* datagram = nullptr;  // its sender and arrival
};

// A datagram too short for a header, or cut off by the receive, is no
// packet: false, and a cut-off one is logged.
bool ReadPacket(const ReceivedDatagram& datagram, Packet& packet);

// Hands the packets among `datagrams` to `handle` in order, as long as the
// listener is not to stop: a stop from inside `handle` (the data callback)
// or from another thread ends the hand-over before the next one. `handle`
// returns false when the listener must stop; so does HandOver, which then
// touches nothing but `control`.
template <class Handle>
bool HandOver(std::span<const ReceivedDatagram> datagrams, ListenerControl& control, Handle&& handle) {
    for (const ReceivedDatagram& datagram : datagrams) {
        if (control.Stopping()) return false;
        Packet packet;
        if (!ReadPacket(datagram, packet)) continue;
        if (!handle(packet)) return false;
    }
    return true;
}

}  // namespace kinlume
