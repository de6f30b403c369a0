// The receive step that both listener loops share.
#pragma once

#include <netinet/in.h>

#include <functional>

#include <kinlume/KinlumeTypes.h>

#include "core/ListenerControl.h"
#include "net/SocketServices.h"

namespace kinlume {

// Waits for the next datagram of at least a packet header on `socket` and
// receives it into `packet`; `from` gets its sender, `received` its length
// and `arrival` the times it reached this host. A failed receive is reported
// and retried after a pause (a socket that never opened would otherwise flood
// the log), a datagram shorter than the header is skipped. Returns false as
// soon as the listener is to stop.
// With `whileWaiting`, that is called every kWaitTick that passes without a
// datagram, once the socket has been given that tick by SetWaitTick.
inline constexpr int kWaitTickMs = 250;
bool SetWaitTick(SocketHandle socket);
bool ReceiveDatagram(SocketHandle socket, sMessagePacket& packet, ListenerControl& control, sockaddr_in& from,
                     int& received, sFrameArrival& arrival, const std::function<void()>& whileWaiting = nullptr);

// Asks the system to stamp every datagram of `socket` as it arrives (the
// kernel's receive timestamp); false where it cannot, and the arrival times
// are then read from the host's clocks once the receive returns.
bool EnableArrivalStamps(SocketHandle socket);

// The one receive system call of a datagram: recvfrom, or where the system
// stamps datagrams recvmsg with room for the stamp. Fills `arrival` when a
// datagram was received. This is the platform-specific part of the receive.
long ReceiveStamped(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival);

}  // namespace kinlume
