// The receive step that both listener loops share.
#pragma once

#include <functional>

#include <kinlume/KinlumeTypes.h>

#include "core/ListenerControl.h"
#include "net/ArrivalStamp.h"
#include "net/SocketServices.h"

namespace kinlume {

// Waits for the next datagram of at least a packet header on `socket` and
// receives it into `packet`; `from` gets its sender, `received` its length
// and `arrival` the times it reached this host (see ReceiveStamped). A failed
// receive is reported and retried after a pause (a socket that never opened
// would otherwise flood the log), a datagram shorter than the header is
// skipped. Returns false as soon as the listener is to stop.
// With `whileWaiting`, that is called every kWaitTick that passes without a
// datagram, once the socket has been given that tick by SetWaitTick.
inline constexpr int kWaitTickMs = 250;
bool SetWaitTick(SocketHandle socket);
bool ReceiveDatagram(SocketHandle socket, sMessagePacket& packet, ListenerControl& control, sockaddr_in& from,
                     int& received, sFrameArrival& arrival, const std::function<void()>& whileWaiting = nullptr);

}  // namespace kinlume
