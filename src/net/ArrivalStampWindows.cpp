#include "net/ArrivalStamp.h"

#include <chrono>
#include <cstring>

#include "net/Platform.h"

namespace kinlume {

struct ReceiveBatch::Calls {};

sFrameArrival HostArrival() {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    return {duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
            duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(), ArrivalSource_Host, 0};
}

// Winsock stamps no datagrams for an application: the times are the host's
// clocks, read as soon as the receive returns.
bool EnableArrivalStamps(SocketHandle) { return false; }

long ReceiveStamped(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival) {
    const long length = ReceiveFrom(socket, buffer, size, from);
    if (length >= 0) arrival = HostArrival();
    return length;
}

// Winsock takes one datagram per call (recvfrom): a batch of one.
ReceiveBatch::ReceiveBatch(int, size_t bufferSize)
    : m_Capacity(1),
      m_BufferSize(bufferSize),
      m_Buffers(new unsigned char[bufferSize]),
      m_Datagrams(std::make_unique<ReceivedDatagram[]>(1)),
      m_Calls(std::make_unique<Calls>()) {
    m_Datagrams[0].data = m_Buffers.get();
}

ReceiveBatch::~ReceiveBatch() = default;

int ReceiveQueued(SocketHandle socket, ReceiveBatch& batch) {
    batch.m_Count = 0;
    ReceivedDatagram& datagram = batch.m_Datagrams[0];
    std::memset(&datagram.from, 0, sizeof datagram.from);
    const long length = ReceiveFrom(socket, batch.m_Buffers.get(), batch.m_BufferSize, datagram.from, &datagram.truncated);
    if (length < 0) return -1;
    datagram.length = length;
    datagram.arrival = HostArrival();
    batch.m_Count = 1;
    return 1;
}

}  // namespace kinlume
