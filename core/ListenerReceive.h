// The receive step that both listener loops share.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>

#include <kinlume/KinlumeTypes.h>

#include "core/ListenerControl.h"
#include "net/SocketServices.h"

namespace kinlume {

// Hands the datagrams of one socket to a listener one at a time, in arrival
// order, each in `packet` (the listener's receive buffer).
//
// Where the system has recvmmsg, one call blocks for the first datagram and
// takes every other one already queued, up to kBatch: the first lands in
// `packet` itself, so a wakeup that carries one datagram costs no copy; the
// others wait in buffers allocated once by the constructor and are copied
// into `packet` when their turn comes. Elsewhere each call is one recvfrom.
//
// Next() waits for the next datagram of at least a packet header; `from`
// gets its sender and `received` its length. A failed receive is reported
// and retried after a pause (a socket that never opened would otherwise
// flood the log), a datagram shorter than the header is skipped. Returns
// false as soon as the listener is to stop, also between two datagrams of
// one batch. With `whileWaiting`, that is called every kWaitTick that passes
// without a datagram.
inline constexpr int kWaitTickMs = 250;

class DatagramReceiver {
public:
    static constexpr int kBatch = 8;
    // No IPv4 UDP datagram is larger (65,535 minus the IP and UDP headers).
    static constexpr int kMaxDatagram = 65507;

    DatagramReceiver(SocketHandle socket, sMessagePacket& packet);
    ~DatagramReceiver();
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    bool Next(ListenerControl& control, sockaddr_in& from, int& received,
              const std::function<void()>& whileWaiting = nullptr);

private:
    struct Batch;
    // Blocks for at least one datagram; false when the listener is to stop.
    bool Fill(ListenerControl& control, const std::function<void()>& whileWaiting);

    SocketHandle m_Socket;
    sMessagePacket& m_Packet;
    std::unique_ptr<Batch> m_Batch;
    int m_Count = 0;  // datagrams of the current batch
    int m_Next = 0;   // the next of them to hand out
};

}  // namespace kinlume
