#include "net/ArrivalStamp.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace kinlume {
namespace {

int64_t Nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

#ifdef SO_TIMESTAMPNS
int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

// The system's receive stamp (real-time clock) of the datagram `message` received.
bool KernelStamp(const msghdr& message, int64_t& stamp) {
    if ((message.msg_flags & MSG_CTRUNC) != 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec time;
        std::memcpy(&time, CMSG_DATA(header), sizeof time);
        stamp = Nanoseconds(time);
        return time.tv_sec != 0;
    }
    return false;
}

// The real-time clock minus the monotonic one (std::chrono::steady_clock's),
// read once per receive. The two clocks are slewed alike and differ only by
// what a step of the real-time clock changes, so their coarse readings (the
// values at the last clock tick, far cheaper than a precise read) give the
// offset exactly, as long as no tick falls between them: the monotonic one
// is read on both sides to see that none did.
bool RealTimeOffset(int64_t& offset) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        timespec before, real, after;
        if (clock_gettime(CLOCK_MONOTONIC_COARSE, &before) != 0 || clock_gettime(CLOCK_REALTIME_COARSE, &real) != 0 ||
            clock_gettime(CLOCK_MONOTONIC_COARSE, &after) != 0)
            return false;
        if (before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) {
            offset = Nanoseconds(real) - Nanoseconds(after);
            return true;
        }
    }
    return false;
}

// Room for the one control message a receive asks for: the stamp.
struct alignas(cmsghdr) StampSpace {
    unsigned char bytes[CMSG_SPACE(sizeof(timespec))];
};
#else
struct StampSpace {
    unsigned char bytes[1];
};
#endif

// The arrivals of the datagrams that one call received: each its own stamp,
// carried to the monotonic clock by one reading of the clocks' offset; where
// a datagram has no stamp, the host's clocks, read once, right after the call.
class CallArrivals {
public:
    sFrameArrival Of([[maybe_unused]] const msghdr& message) {
#ifdef SO_TIMESTAMPNS
        int64_t stamp = 0;
        if (KernelStamp(message, stamp) && Offset()) return {stamp, stamp - m_Offset, ArrivalSource_Kernel, 0};
#endif
        if (!m_HostRead) {
            m_Host = HostArrival();
            m_HostRead = true;
        }
        return m_Host;
    }

private:
#ifdef SO_TIMESTAMPNS
    bool Offset() {
        if (m_OffsetState == 0) m_OffsetState = RealTimeOffset(m_Offset) ? 1 : 2;
        return m_OffsetState == 1;
    }
    int64_t m_Offset = 0;
    int m_OffsetState = 0;  // 0 not read yet, 1 read, 2 unreadable
#endif
    sFrameArrival m_Host{};
    bool m_HostRead = false;
};

// Where the system has no recvmmsg, a call takes one datagram (recvmsg) into
// the same records.
#ifdef MSG_WAITFORONE
using Message = mmsghdr;
#else
struct Message {
    msghdr msg_hdr;
    unsigned int msg_len;
};
#endif

// A message's sizes that a successful receive rewrites: set again before the
// next call.
void Prepare(Message& message, [[maybe_unused]] StampSpace& stamp) {
    message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
#ifdef SO_TIMESTAMPNS
    message.msg_hdr.msg_control = stamp.bytes;
    message.msg_hdr.msg_controllen = sizeof stamp.bytes;
#endif
}

}  // namespace

struct ReceiveBatch::Calls {
    std::unique_ptr<Message[]> messages;
    std::unique_ptr<iovec[]> parts;
    std::unique_ptr<StampSpace[]> stamps;
    // How many datagrams the next call asks for. A call that asks for more
    // than it finds tries once more before it returns, which costs a wakeup
    // that finds one datagram a fifth more than recvmsg: while calls find one
    // datagram each, they ask for one, and for the whole batch every
    // kProbeEvery calls, to see a queue building up; once a call finds
    // several, they ask for the whole batch until one finds a single one.
    static constexpr int kProbeEvery = 8;
    int ask = 0;
    int singles = 0;
};

sFrameArrival HostArrival() {
    return {Nanoseconds(std::chrono::system_clock::now().time_since_epoch()),
            Nanoseconds(std::chrono::steady_clock::now().time_since_epoch()), ArrivalSource_Host, 0};
}

bool EnableArrivalStamps(SocketHandle socket) {
#ifdef SO_TIMESTAMPNS
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
#else
    (void)socket;
    return false;
#endif
}

long ReceiveStamped(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival) {
    std::memset(&from, 0, sizeof from);
    iovec part{buffer, size};
    [[maybe_unused]] StampSpace stamp;
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
#ifdef SO_TIMESTAMPNS
    message.msg_control = stamp.bytes;
    message.msg_controllen = sizeof stamp.bytes;
#endif
    const ssize_t length = recvmsg(socket, &message, 0);
    if (length < 0) return length;
    arrival = CallArrivals().Of(message);
    return length;
}

ReceiveBatch::ReceiveBatch(int capacity, size_t bufferSize)
#ifdef MSG_WAITFORONE
    : m_Capacity(std::max(capacity, 1)),
#else
    : m_Capacity(1),
#endif
      m_BufferSize(bufferSize),
      // Not value-initialised: a page is touched only once a datagram reaches it.
      m_Buffers(new unsigned char[static_cast<size_t>(m_Capacity) * bufferSize]),
      m_Datagrams(std::make_unique<ReceivedDatagram[]>(static_cast<size_t>(m_Capacity))),
      m_Calls(std::make_unique<Calls>()) {
    m_Calls->ask = m_Capacity;
    const auto count = static_cast<size_t>(m_Capacity);
    m_Calls->messages = std::make_unique<Message[]>(count);
    m_Calls->parts = std::make_unique<iovec[]>(count);
    m_Calls->stamps = std::make_unique<StampSpace[]>(count);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* buffer = m_Buffers.get() + i * bufferSize;
        m_Datagrams[i].data = buffer;
        m_Calls->parts[i] = iovec{buffer, bufferSize};
        msghdr& header = m_Calls->messages[i].msg_hdr;
        header = msghdr{};
        header.msg_name = &m_Datagrams[i].from;
        header.msg_iov = &m_Calls->parts[i];
        header.msg_iovlen = 1;
        Prepare(m_Calls->messages[i], m_Calls->stamps[i]);
    }
}

ReceiveBatch::~ReceiveBatch() = default;

int ReceiveQueued(SocketHandle socket, ReceiveBatch& batch) {
    ReceiveBatch::Calls& calls = *batch.m_Calls;
    Message* messages = calls.messages.get();
    // Only the messages that the last call filled were rewritten.
    for (int i = 0; i < batch.m_Count; ++i) Prepare(messages[i], calls.stamps[static_cast<size_t>(i)]);
    batch.m_Count = 0;
#ifdef MSG_WAITFORONE
    // MSG_WAITFORONE: only the first receive of the call may block.
    const int count = recvmmsg(socket, messages, static_cast<unsigned int>(calls.ask), MSG_WAITFORONE, nullptr);
    if (count > 1) {
        calls.ask = batch.m_Capacity;
    } else if (count == 1) {
        calls.ask = ++calls.singles % ReceiveBatch::Calls::kProbeEvery == 0 ? batch.m_Capacity : 1;
    }
#else
    const ssize_t length = recvmsg(socket, &messages[0].msg_hdr, 0);
    messages[0].msg_len = static_cast<unsigned int>(length);
    const int count = length < 0 ? -1 : 1;
#endif
    if (count < 0) return -1;
    CallArrivals arrivals;
    for (int i = 0; i < count; ++i) {
        const Message& message = messages[i];
        ReceivedDatagram& datagram = batch.m_Datagrams[static_cast<size_t>(i)];
        datagram.length = static_cast<long>(std::min<size_t>(message.msg_len, batch.m_BufferSize));
        datagram.truncated = (message.msg_hdr.msg_flags & MSG_TRUNC) != 0;
        datagram.arrival = arrivals.Of(message.msg_hdr);
    }
    batch.m_Count = count;
    return count;
}

}  // namespace kinlume
