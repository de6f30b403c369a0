/*
 * Receives one benchmark stream in three ways, through a plain socket, the native client or the
 * object-model client, and records how long each frame took from send to callback. Each receiver
 * feeds its own Collector, which keeps one latency slot per sequence number. The bare and native
 * paths find the sequence and send time in the frame itself, while the facade path looks the send
 * time up in a table shared with the sender. MakeReceivers picks the group, and the caller must
 * check Ready() before relying on it.
 */
#include "bench/e2e/Receivers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "net/SocketServices.h"

namespace kinlume::bench {
namespace {

// Marks a slot whose frame has not arrived. It serves both to reject duplicates and to leave lost
// frames out of the latencies.
constexpr uint32_t kUnseen = 0xFFFFFFFFu;

// A blocking recvfrom loop on a socket set up as the library sets up its
// own: the least any receiver can do per frame.
class BareReceivers : public ReceiverGroup {
public:
    // All sockets and collectors are in place before the first thread starts, because the threads
    // index both vectors and a later push_back could move the elements. If a socket fails, m_Ready
    // stays false and the destructor closes those already opened.
    BareReceivers(const Scenario& scenario, const std::atomic<uint64_t>* sendTimes) {
        for (int i = 0; i < scenario.clients; ++i) {
            const int fd = OpenSocket(scenario.multicast);
            if (fd < 0) return;
            m_Sockets.push_back(fd);
            m_Collectors.push_back(std::make_unique<Collector>(scenario.frames, sendTimes));
        }
        for (size_t i = 0; i < m_Sockets.size(); ++i) {
            m_Threads.emplace_back([this, i] { Loop(m_Sockets[i], *m_Collectors[i]); });
        }
        m_Ready = true;
    }
    ~BareReceivers() override { Stop(); }

    bool Ready() const override { return m_Ready; }
    uint16_t BarePort() const override {
        if (m_Sockets.empty()) return 0;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        getsockname(m_Sockets[0], reinterpret_cast<sockaddr*>(&local), &size);
        // Only a unicast socket is bound to loopback, on a port the system chose, and the sender
        // needs that port. A multicast socket is bound to any address and yields 0.
        return local.sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? ntohs(local.sin_port) : 0;
    }
    void Stop() override {
        // The order matters. The flag is set first so that a thread woken by shutdown sees it and
        // leaves, and the descriptors are closed only after the joins, so no thread can read from
        // a reused number. A second call, as from the destructor, finds empty vectors and does
        // nothing.
        m_Stop.store(true);
        for (int fd : m_Sockets) shutdown(fd, SHUT_RDWR);
        for (std::thread& thread : m_Threads) thread.join();
        m_Threads.clear();
        for (int fd : m_Sockets) close(fd);
        m_Sockets.clear();
    }

private:
    static int OpenSocket(bool multicast) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int one = 1;
        // Has to precede bind: with several multicast clients, every socket binds the same port.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(multicast ? INADDR_ANY : INADDR_LOOPBACK);
        local.sin_port = htons(multicast ? kMulticastPort : 0);
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        if (ok && multicast) {
            ip_mreq membership{};
            inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
            membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
            ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        }
        // The size the library asks for first on the socket that frames
        // arrive on (the data socket, or the command socket for unicast). The
        // library then raises its own where the system allows; the baseline
        // stays a plain socket with the plain size.
        const int buffer = SOCKET_BUFFER_SIZE;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (!ok) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Loop(int fd, Collector& collector) {
        std::unique_ptr<sMessagePacket> packet(new sMessagePacket);
        for (;;) {
            const ssize_t length = recvfrom(fd, packet.get(), sizeof(sMessagePacket), 0, nullptr, nullptr);
            if (m_Stop.load(std::memory_order_relaxed)) return;
            // Besides other message types, this drops packets too short to hold the trailing
            // fields read below.
            if (length < PACKET_HEADER_SIZE + 16 || packet->Command != KIN_FRAME) continue;
            // The fields are located from the end of the packet, as the frame's length varies. In
            // a 100-byte payload the sequence is at bytes 88 to 91 and the low half of the send
            // time at 92 to 95. memcpy is used because these positions need not be aligned.
            const unsigned char* end = packet->Payload + (length - PACKET_HEADER_SIZE);
            uint32_t sequence = 0;
            uint32_t sent = 0;
            std::memcpy(&sequence, end - 12, 4);
            std::memcpy(&sent, end - 8, 4);
            collector.FromTimecode(sequence, sent);
        }
    }

    bool m_Ready = false;
    std::atomic<bool> m_Stop{false};
    std::vector<int> m_Sockets;
    std::vector<std::thread> m_Threads;
};

class NativeReceivers : public ReceiverGroup {
public:
    NativeReceivers(const Scenario& scenario, uint16_t commandPort, const std::atomic<uint64_t>* sendTimes) {
        for (int i = 0; i < scenario.clients; ++i) {
            m_Collectors.push_back(std::make_unique<Collector>(scenario.frames, sendTimes));
            auto client = std::make_unique<KinlumeClient>(scenario.multicast ? ConnectionType_Multicast
                                                                              : ConnectionType_Unicast);
            // The callback gets the Collector's own address, which stays valid when the vector
            // grows because the vector holds only pointers.
            client->SetDataCallback(&OnFrame, m_Collectors.back().get());
            char local[16] = "127.0.0.1";
            char server[16] = "127.0.0.1";
            // A client that fails here is destroyed on return, and the earlier ones stay in
            // m_Clients until Stop.
            if (client->Initialize(local, server, commandPort, kMulticastPort) != ErrorCode_OK) return;
            m_Clients.push_back(std::move(client));
        }
        m_Ready = true;
    }
    ~NativeReceivers() override { Stop(); }

    bool Ready() const override { return m_Ready; }
    void Stop() override {
        // The collectors belong to the base class and outlive the clients, so the results can
        // still be read after Stop.
        for (auto& client : m_Clients) client->Uninitialize();
        m_Clients.clear();
    }

private:
    static void OnFrame(sFrameOfMocapData* frame, void* user) {
        // In this benchmark's stream the timecode field carries the sequence number and the
        // subframe field the low 32 bits of the send time.
        static_cast<Collector*>(user)->FromTimecode(frame->PackedTimecode, frame->Subframe);
    }

    bool m_Ready = false;
    std::vector<std::unique_ptr<KinlumeClient>> m_Clients;
};

// Measures the object-model client. Its handler passes on only the frame number, so the send times
// table must hold an entry for a frame by the time it arrives.
class FacadeReceivers : public ReceiverGroup {
public:
    FacadeReceivers(const Scenario& scenario, uint16_t commandPort, const std::atomic<uint64_t>* sendTimes) {
        for (int i = 0; i < scenario.clients; ++i) {
            m_Collectors.push_back(std::make_unique<Collector>(scenario.frames, sendTimes));
            Collector* collector = m_Collectors.back().get();
            auto client = std::make_unique<KinlumeML::KinlumeClientML>(scenario.multicast ? 0 : 1);
            // The object model has no timecode: the frame number is the sequence number.
            client->add_OnFrameReady(KinlumeML::FrameReadyEventHandler(
                [collector](KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML&) {
                    collector->FromTable(data.iFrame);
                }));
            if (client->Initialize("127.0.0.1", "127.0.0.1", commandPort) != ErrorCode_OK) return;
            m_Clients.push_back(std::move(client));
        }
        m_Ready = true;
    }
    ~FacadeReceivers() override { Stop(); }

    bool Ready() const override { return m_Ready; }
    void Stop() override {
        for (auto& client : m_Clients) client->Uninitialize();
        m_Clients.clear();
    }

private:
    bool m_Ready = false;
    std::vector<std::unique_ptr<KinlumeML::KinlumeClientML>> m_Clients;
};

}  // namespace

// The table is neither copied nor owned: it must outlive the collector and, for FromTable, have an
// entry for each of the frames.
Collector::Collector(int frames, const std::atomic<uint64_t>* sendTimes)
    : m_Latency(static_cast<size_t>(frames), kUnseen), m_SendTimes(sendTimes) {}

// Only the first arrival of a sequence within range counts, so the total is of distinct frames.
// The slot is written before the release increment, so a reader that acquires the new count also
// sees the latency.
void Collector::Record(uint32_t sequence, uint32_t latency) {
    if (sequence >= m_Latency.size() || m_Latency[sequence] != kUnseen) return;
    m_Latency[sequence] = latency;
    m_Received.fetch_add(1, std::memory_order_release);
}

// The unsigned subtraction survives a wrap of the low half: sent at 4294967000 and received at 200
// gives 496 ns.
void Collector::FromTimecode(uint32_t sequence, uint32_t sentLow32) {
    // Modulo 2^32 ns: right for any latency below 4 s.
    Record(sequence, static_cast<uint32_t>(NowNs()) - sentLow32);
}

void Collector::FromTable(int32_t sequence) {
    // Checked here although Record checks too, because the number indexes the send times first.
    if (sequence < 0 || static_cast<size_t>(sequence) >= m_Latency.size()) return;
    const uint64_t sent = m_SendTimes[sequence].load(std::memory_order_acquire);
    Record(static_cast<uint32_t>(sequence), static_cast<uint32_t>(NowNs() - sent));
}

// The slots are plain integers, so this must not run while frames are still being recorded.
void Collector::Reset() {
    std::fill(m_Latency.begin(), m_Latency.end(), kUnseen);
    m_Received.store(0, std::memory_order_release);
}

// Lost frames add nothing, so the output can be shorter than the number of frames sent.
void Collector::AppendLatencies(std::vector<uint32_t>& out) const {
    for (uint32_t latency : m_Latency) {
        if (latency != kUnseen) out.push_back(latency);
    }
}

long ReceiverGroup::Received() const {
    long total = 0;
    for (const auto& collector : m_Collectors) total += collector->Received();
    return total;
}

void ReceiverGroup::Reset() {
    for (const auto& collector : m_Collectors) collector->Reset();
}

void ReceiverGroup::AppendLatencies(std::vector<uint32_t>& out) const {
    for (const auto& collector : m_Collectors) collector->AppendLatencies(out);
}

std::unique_ptr<ReceiverGroup> MakeReceivers(ReceiverKind kind, const Scenario& scenario, uint16_t commandPort,
                                             const std::atomic<uint64_t>* sendTimes) {
    // The bare group takes no command port, as it never talks to the server. Its unicast port is
    // read through BarePort instead.
    switch (kind) {
        case ReceiverKind::Bare: return std::make_unique<BareReceivers>(scenario, sendTimes);
        case ReceiverKind::Native: return std::make_unique<NativeReceivers>(scenario, commandPort, sendTimes);
        case ReceiverKind::Facade: return std::make_unique<FacadeReceivers>(scenario, commandPort, sendTimes);
    }
    return nullptr;
}

}  // namespace kinlume::bench
