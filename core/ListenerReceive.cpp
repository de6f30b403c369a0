#include "core/ListenerReceive.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace kinlume {
namespace {

constexpr auto kReceiveRetryPause = std::chrono::milliseconds(100);

}  // namespace

#if KINLUME_HAVE_RECVMMSG
struct DatagramReceiver::Batch {
    mmsghdr messages[kBatch];
    iovec buffers[kBatch];
    sockaddr_in senders[kBatch];
    // Slot 0 is the listener's packet itself; these are slots 1 and on.
    unsigned char waiting[kBatch - 1][kMaxDatagram];
    int sinceProbe = 0;  // receives since the last recvmmsg
};

namespace {
// A wakeup that finds one datagram is the rule at moderate rates, and there
// recvmmsg costs more than recvfrom: it goes on to look for a second one.
// So recvfrom is used while the listener keeps up, recvmmsg while the last
// call found more than one datagram queued, and every kProbeEvery receives
// to find out whether a queue has built up.
constexpr int kProbeEvery = 16;
}  // namespace
#else
struct DatagramReceiver::Batch {
    sockaddr_in senders[1];
    int length;
};
#endif

DatagramReceiver::DatagramReceiver(SocketHandle socket, sMessagePacket& packet)
    // Left unfilled: the buffers are only ever read where a receive wrote.
    : m_Socket(socket), m_Packet(packet), m_Batch(std::make_unique_for_overwrite<Batch>()) {
#if KINLUME_HAVE_RECVMMSG
    Batch& b = *m_Batch;
    for (int i = 0; i < kBatch; ++i) {
        b.buffers[i] = i == 0 ? iovec{&m_Packet, sizeof m_Packet} : iovec{b.waiting[i - 1], sizeof b.waiting[i - 1]};
        std::memset(&b.messages[i], 0, sizeof b.messages[i]);
        b.messages[i].msg_hdr.msg_iov = &b.buffers[i];
        b.messages[i].msg_hdr.msg_iovlen = 1;
        b.messages[i].msg_hdr.msg_name = &b.senders[i];
        b.messages[i].msg_hdr.msg_namelen = sizeof b.senders[i];
    }
#endif
}

DatagramReceiver::~DatagramReceiver() = default;

bool DatagramReceiver::Fill(ListenerControl& control, const std::function<void()>& whileWaiting) {
    for (;;) {
        if (whileWaiting) {
            // Shutting the socket down wakes the poll as it wakes a receive.
            pollfd ready{m_Socket, POLLIN, 0};
            const int n = poll(&ready, 1, kWaitTickMs);
            if (control.Stopping()) return false;
            if (n == 0) {
                whileWaiting();
                continue;
            }
        }
        Batch& b = *m_Batch;
#if KINLUME_HAVE_RECVMMSG
        int count;
        if (m_Count > 1 || ++b.sinceProbe >= kProbeEvery) {
            b.sinceProbe = 0;
            // The kernel rewrites the address and its length of each
            // datagram it delivers, and only of those.
            for (int i = 0; i < m_Count; ++i) b.messages[i].msg_hdr.msg_namelen = sizeof b.senders[i];
            count = recvmmsg(m_Socket, b.messages, kBatch, MSG_WAITFORONE, nullptr);
        } else {
            socklen_t fromSize = sizeof b.senders[0];
            const ssize_t length = recvfrom(m_Socket, &m_Packet, sizeof m_Packet, 0,
                                            reinterpret_cast<sockaddr*>(&b.senders[0]), &fromSize);
            count = length < 0 ? -1 : 1;
            b.messages[0].msg_len = length < 0 ? 0u : static_cast<unsigned>(length);
        }
#else
        std::memset(&b.senders[0], 0, sizeof b.senders[0]);
        socklen_t fromSize = sizeof b.senders[0];
        const ssize_t length =
            recvfrom(m_Socket, &m_Packet, sizeof m_Packet, 0, reinterpret_cast<sockaddr*>(&b.senders[0]), &fromSize);
        const int count = length < 0 ? -1 : 1;
#endif
        if (control.Stopping()) return false;
        if (count < 0) {
            ReportSocketError();
            if (control.WaitForStop(kReceiveRetryPause)) return false;
            continue;
        }
        if (count == 0) continue;
        m_Count = count;
        m_Next = 0;
#if !KINLUME_HAVE_RECVMMSG
        b.length = static_cast<int>(length);
#endif
        return true;
    }
}

bool DatagramReceiver::Next(ListenerControl& control, sockaddr_in& from, int& received,
                            const std::function<void()>& whileWaiting) {
    for (;;) {
        if (m_Next == m_Count) {
            if (!Fill(control, whileWaiting)) return false;
        } else if (control.Stopping()) {
            return false;
        }
        const int i = m_Next++;
        Batch& b = *m_Batch;
#if KINLUME_HAVE_RECVMMSG
        const int length = static_cast<int>(b.messages[i].msg_len);
        if (length < PACKET_HEADER_SIZE) continue;
        if (i > 0) std::memcpy(&m_Packet, b.waiting[i - 1], static_cast<size_t>(length));
#else
        const int length = b.length;
        if (length < PACKET_HEADER_SIZE) continue;
#endif
        from = b.senders[i];
        received = length;
        return true;
    }
}

}  // namespace kinlume
