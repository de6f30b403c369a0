#include "bench/e2e/Receivers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/kinlume.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/e2e/HeapCounter.h"
#include "bench/e2e/Helpers.h"
#include "net/SocketServices.h"

extern "C" {
// CReceiver.c: a started C-interface client whose callback reports each
// frame and what it read of it to `collector` (through e2e_collect), or null.
kinlume_client* e2e_c_receiver_start(int unicast, int commandPort, int dataPort, void* collector);
void e2e_collect(void* collector, uint32_t sequence, uint32_t sentLow32, float used);
}

void e2e_collect(void* collector, uint32_t sequence, uint32_t sentLow32, float used) {
    auto* c = static_cast<kinlume::bench::Collector*>(collector);
    c->Use(used);
    c->FromTimecode(sequence, sentLow32);
}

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
        for (auto& client : m_Clients) client->Uninitialize();
        m_Clients.clear();
    }

private:
    static void OnFrame(sFrameOfMocapData* frame, void* user) {
        auto* collector = static_cast<Collector*>(user);
        float sum = 0;
        for (int i = 0; i < frame->nRigidBodies; ++i) sum += frame->RigidBodies[i].x + frame->RigidBodies[i].qw;
        collector->Use(sum);
        collector->FromTimecode(frame->PackedTimecode, frame->Subframe);
    }

    bool m_Ready = false;
    std::vector<std::unique_ptr<KinlumeClient>> m_Clients;
};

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
                    float sum = 0;
                    for (int i = 0; i < data.nRigidBodies; ++i) sum += data.RigidBodies[i].x + data.RigidBodies[i].qw;
                    collector->Use(sum);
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


// The C interface's client with a C data callback (CReceiver.c).
class CReceivers : public ReceiverGroup {
public:
    CReceivers(const Scenario& scenario, uint16_t commandPort, const std::atomic<uint64_t>* sendTimes) {
        for (int i = 0; i < scenario.clients; ++i) {
            m_Collectors.push_back(std::make_unique<Collector>(scenario.frames, sendTimes));
            kinlume_client* client =
                e2e_c_receiver_start(scenario.multicast ? 0 : 1, commandPort, kMulticastPort, m_Collectors.back().get());
            if (client == nullptr) return;
            m_Clients.push_back(client);
        }
        m_Ready = true;
    }
    ~CReceivers() override { Stop(); }

    bool Ready() const override { return m_Ready; }
    void Stop() override {
        for (kinlume_client* client : m_Clients) kinlume_client_destroy(client);
        m_Clients.clear();
    }

private:
    bool m_Ready = false;
    std::vector<kinlume_client*> m_Clients;
};

// A client of the Python or the C# package in its receiver program: the
// program measures its own CPU and allocations and reports every frame's
// latency.
class ExternalReceivers : public ReceiverGroup {
public:
    ExternalReceivers(ReceiverKind kind, const Scenario& scenario, uint16_t commandPort,
                      const std::atomic<uint64_t>* sendTimes, Helpers* helpers) {
        m_Helper = helpers != nullptr ? helpers->For(kind) : nullptr;
        if (m_Helper == nullptr || scenario.clients != 1) return;
        m_Collectors.push_back(std::make_unique<Collector>(scenario.frames, sendTimes));
        const char* mode = kind == ReceiverKind::PythonCallback ? "callback"
                           : kind == ReceiverKind::PythonIterator ? "iterator"
                           : kind == ReceiverKind::CSharp         ? "new"
                                                                  : "reuse";
        std::string reply;
        m_Ready = m_Helper->Ask(std::string("open ") + mode + " " + (scenario.multicast ? "0" : "1") + " " +
                                    std::to_string(commandPort) + " " + std::to_string(kMulticastPort) + " " +
                                    std::to_string(scenario.frames),
                                reply, 10000) &&
                  reply == "ok";
    }
    ~ExternalReceivers() override { Stop(); }

    bool Ready() const override { return m_Ready; }
    void Stop() override {
        std::string reply;
        if (m_Ready) m_Helper->Ask("close", reply, 10000);
        m_Ready = false;
    }
    void Begin(long expected) override {
        std::string reply;
        m_Measuring = m_Ready && m_Helper->Ask("measure " + std::to_string(expected), reply, 10000) && reply == "go";
    }
    Spent End() override {
        Spent spent;
        std::string done;
        std::string latencies;
        if (!m_Measuring || !m_Helper->Read(done, 60000) || !m_Helper->Read(latencies, 10000)) return spent;
        m_Measuring = false;
        long received = 0;
        if (std::sscanf(done.c_str(), "done %ld %lf %lld %lld", &received, &spent.cpuNs, &spent.allocations,
                        &spent.managedBytes) != 4) {
            return Spent{};
        }
        // "lat" then pairs of sequence number and latency (ns).
        const char* at = latencies.c_str();
        if (std::strncmp(at, "lat", 3) != 0) return Spent{};
        at += 3;
        unsigned long sequence = 0;
        unsigned long latency = 0;
        int used = 0;
        while (std::sscanf(at, " %lu %lu%n", &sequence, &latency, &used) == 2) {
            m_Collectors[0]->FromLatency(static_cast<uint32_t>(sequence), static_cast<uint32_t>(latency));
            at += used;
        }
        return spent;
    }

private:
    HelperProcess* m_Helper = nullptr;
    bool m_Ready = false;
    bool m_Measuring = false;
};

double ProcessCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The receivers' share of this process: all of it but the calling (control) thread.
double ReceiverCpuNs() { return ProcessCpuNs() - ThreadCpuNs(); }

// The last frames may still be in the socket buffers: waits until all
// arrived, or until nothing more has come for 50 ms (2 s at most).
void WaitForFrames(const ReceiverGroup& receivers, long expected) {
    long seen = receivers.Received();
    auto quietSince = std::chrono::steady_clock::now();
    const auto giveUp = quietSince + std::chrono::seconds(2);
    while (seen < expected && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const long now = receivers.Received();
        if (now != seen) {
            seen = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(50)) {
            return;
        }
    }
}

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

void ReceiverGroup::Begin(long expected) {
    m_Expected = expected;
    m_CpuBefore = ReceiverCpuNs();
    m_AllocationsBefore = kinlume_heap_allocations();
}

Spent ReceiverGroup::End() {
    WaitForFrames(*this, m_Expected);
    Spent spent;
    spent.cpuNs = ReceiverCpuNs() - m_CpuBefore;
    spent.allocations = kinlume_heap_allocations() - m_AllocationsBefore;
    return spent;
}

std::unique_ptr<ReceiverGroup> MakeReceivers(ReceiverKind kind, const Scenario& scenario, uint16_t commandPort,
                                             const std::atomic<uint64_t>* sendTimes, Helpers* helpers) {
    switch (kind) {
        case ReceiverKind::Bare: return std::make_unique<BareReceivers>(scenario, sendTimes);
        case ReceiverKind::Native: return std::make_unique<NativeReceivers>(scenario, commandPort, sendTimes);
        case ReceiverKind::C: return std::make_unique<CReceivers>(scenario, commandPort, sendTimes);
        case ReceiverKind::Facade: return std::make_unique<FacadeReceivers>(scenario, commandPort, sendTimes);
        case ReceiverKind::PythonCallback:
        case ReceiverKind::PythonIterator:
        case ReceiverKind::CSharp:
        case ReceiverKind::CSharpReuse:
            return std::make_unique<ExternalReceivers>(kind, scenario, commandPort, sendTimes, helpers);
    }
    return nullptr;
}

}  // namespace kinlume::bench
