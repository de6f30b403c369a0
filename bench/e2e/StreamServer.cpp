#include "bench/e2e/StreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "protocol/PacketHeader.h"
#include "tools/wire/PacketEncoder.h"

namespace kinlume::bench {
namespace {

enum Op : uint8_t { kForget = 1, kStream = 2, kStop = 3 };

// Crosses the socket pair as raw bytes. Both ends are the same program after a fork, so layout and
// padding agree, but the struct must stay trivially copyable.
struct Command {
    uint8_t op = 0;
    uint8_t multicast = 0;
    uint8_t shape = 0;
    int32_t rate = 0;
    int32_t frames = 0;
    int32_t clients = 0;
    uint16_t barePort = 0;
};

// ok starts at 0, so an unknown op or a refused run is still answered, as a failure, instead of
// leaving the parent waiting.
struct Reply {
    int32_t ok = 0;
    int32_t sent = 0;
    double seconds = 0;
};

// The port stays 0 in the zeroed address, so the kernel picks a free one; PortOf finds out which.
int BoundLoopbackSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// Copies in the host's byte order; memcpy because the address need not be aligned for a uint32_t.
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

class ServerProcess {
public:
    ServerProcess(int control, std::atomic<uint64_t>* sendTimes) : m_Control(control), m_SendTimes(sendTimes) {
        for (FrameShape shape : {FrameShape::Small, FrameShape::Studio, FrameShape::Full, FrameShape::Changing}) {
            std::vector<Bytes> packets;
            for (const Bytes& payload : ShapePayloads(shape)) packets.push_back(wire::MakePacket(KIN_FRAME, payload));
            m_Packets.push_back(packets);
        }
        m_Command = BoundLoopbackSocket();
        m_Stream = BoundLoopbackSocket();
        SetMulticastOptions(m_Stream);
        const int buffer = 4 << 20;
        setsockopt(m_Stream, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        const uint8_t app[4] = {1, 0, 0, 0};
        const uint8_t protocol[4] = {kBenchVersion.major, kBenchVersion.minor, 0, 0};
        m_PingReply = wire::MakePacket(KIN_PING_REPLY, wire::MakeSenderInfo("kinlume-e2e", app, protocol));
    }

    // Returns the exit status of the child: 0 after kStop or once the parent has closed its end, 1
    // on a failure. The port has to be the first message, since Start reads it before anything
    // else.
    int Run() {
        if (m_Command < 0 || m_Stream < 0) return 1;
        const uint16_t port = PortOf(m_Command);
        if (write(m_Control, &port, sizeof port) != sizeof port) return 1;
        for (;;) {
            pollfd fds[2] = {{m_Control, POLLIN, 0}, {m_Command, POLLIN, 0}};
            // The timeout also ends a server that sees neither a ping nor a command for 60 s, so
            // the parent must not pause longer than that between runs.
            if (poll(fds, 2, 60000) <= 0) return 1;  // the parent went away
            if (fds[1].revents & POLLIN) AnswerPing();
            // POLLHUP is let through so that a parent that closed its end without kStop leads to a
            // short read below, which ends the loop.
            if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
            Command command;
            if (read(m_Control, &command, sizeof command) != sizeof command) return 0;
            Reply reply;
            if (command.op == kStop) return 0;
            if (command.op == kForget) {
                m_Clients.clear();
                reply.ok = 1;
            } else if (command.op == kStream) {
                reply = Stream(command);
            }
            if (write(m_Control, &reply, sizeof reply) != sizeof reply) return 1;
        }
    }

private:
    void AnswerPing() {
        uint8_t buffer[1024];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t length =
            recvfrom(m_Command, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
        if (length < 0 || PacketCommand(buffer, static_cast<size_t>(length)) != KIN_PING) return;
        sendto(m_Command, m_PingReply.data(), m_PingReply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        for (const sockaddr_in& known : m_Clients) {
            if (known.sin_addr.s_addr == from.sin_addr.s_addr && known.sin_port == from.sin_port) return;
        }
        m_Clients.push_back(from);
    }

    Reply Stream(const Command& command) {
        Reply reply;
        std::vector<sockaddr_in> destinations;
        if (command.multicast) {
            sockaddr_in group{};
            group.sin_family = AF_INET;
            group.sin_port = htons(kMulticastPort);
            inet_pton(AF_INET, kGroup, &group.sin_addr);
            destinations.push_back(group);
        } else if (command.barePort != 0) {
            sockaddr_in bare{};
            bare.sin_family = AF_INET;
            bare.sin_port = htons(command.barePort);
            bare.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            destinations.push_back(bare);
        } else {
            // The clients' pings may still be on their way.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (static_cast<int>(m_Clients.size()) < command.clients &&
                   std::chrono::steady_clock::now() < deadline) {
                pollfd fd{m_Command, POLLIN, 0};
                if (poll(&fd, 1, 50) > 0) AnswerPing();
            }
            if (static_cast<int>(m_Clients.size()) < command.clients) return reply;
            destinations = m_Clients;
        }
        if (command.shape >= m_Packets.size() || command.frames > kMaxFramesPerRun) return reply;
        std::vector<Bytes> packets = m_Packets[command.shape];

        const uint64_t start = NowNs();
        if (command.rate > 0) {
            SendPaced(packets, destinations, command.frames, 1000000000ull / static_cast<uint64_t>(command.rate));
        } else {
            SendFlatOut(m_Packets[command.shape], destinations, command.frames);
        }
        reply.ok = 1;
        reply.sent = command.frames;
        reply.seconds = static_cast<double>(NowNs() - start) * 1e-9;
        return reply;
    }

    // Stamps frame `i` into `packet`: its number, and its send time (now).
    void Stamp(Bytes& packet, int i) const {
        const size_t size = packet.size();
        const uint64_t now = NowNs();
        m_SendTimes[i].store(now, std::memory_order_release);
        Put32(packet.data() + 4, static_cast<uint32_t>(i));           // iFrame
        Put32(packet.data() + size - 12, static_cast<uint32_t>(i));   // timecode: the sequence number
        Put32(packet.data() + size - 8, static_cast<uint32_t>(now));  // subframe: send time, low 32 bits
    }

    // One frame every `period` ns on an even schedule, from one socket.
    void SendPaced(std::vector<Bytes>& packets, const std::vector<sockaddr_in>& destinations, int frames,
                   uint64_t period) {
        const uint64_t start = NowNs();
        for (int i = 0; i < frames; ++i) {
            const uint64_t due = start + static_cast<uint64_t>(i) * period;
            timespec at{static_cast<time_t>(due / 1000000000u), static_cast<long>(due % 1000000000u)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
            }
            Bytes& packet = packets[static_cast<size_t>(i) % packets.size()];
            Stamp(packet, i);
            for (const sockaddr_in& to : destinations) {
                while (sendto(m_Stream, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                              sizeof to) < 0 &&
                       (errno == ENOBUFS || errno == EAGAIN || errno == EINTR)) {
                }
            }
        }
    }

    // As fast as the machine sends: kFlatOutSenders threads, each with a
    // socket of its own, take the next kFlatOutBurst frame numbers in turn
    // and send them with one sendmmsg per destination, so that the sender
    // outruns any one receiver (a single sendto loop does not outrun a bare
    // receive loop on loopback). Frames arrive out of order across bursts.
    void SendFlatOut(const std::vector<Bytes>& shapePackets, const std::vector<sockaddr_in>& destinations,
                     int frames) {
        std::atomic<int> next{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kFlatOutSenders; ++t) {
            senders.emplace_back([&] {
                const int fd = BoundLoopbackSocket();
                if (fd < 0) return;
                const int buffer = 4 << 20;
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
                SetMulticastOptions(fd);
                // A burst's first frame number is a multiple of its length, so
                // slot k always carries the same of the shape's packets: only
                // the numbers and times are written per frame.
                std::vector<Bytes> burst(kFlatOutBurst);
                std::vector<iovec> parts(kFlatOutBurst);
                std::vector<mmsghdr> messages(kFlatOutBurst);
                for (int k = 0; k < kFlatOutBurst; ++k) {
                    burst[k] = shapePackets[static_cast<size_t>(k) % shapePackets.size()];
                    parts[k] = iovec{burst[k].data(), burst[k].size()};
                }
                for (;;) {
                    const int first = next.fetch_add(kFlatOutBurst);
                    if (first >= frames) break;
                    const int count = std::min(kFlatOutBurst, frames - first);
                    for (int k = 0; k < count; ++k) Stamp(burst[k], first + k);
                    for (const sockaddr_in& to : destinations) {
                        for (int k = 0; k < count; ++k) {
                            messages[k] = mmsghdr{};
                            messages[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
                            messages[k].msg_hdr.msg_namelen = sizeof to;
                            messages[k].msg_hdr.msg_iov = &parts[k];
                            messages[k].msg_hdr.msg_iovlen = 1;
                        }
                        for (int done = 0; done < count;) {
                            const int n = sendmmsg(fd, messages.data() + done, static_cast<unsigned>(count - done), 0);
                            if (n > 0) {
                                done += n;
                            } else if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
                                break;
                            }
                        }
                    }
                }
                close(fd);
            });
        }
        for (std::thread& sender : senders) sender.join();
    }

    void SetMulticastOptions(int fd) const {
        const int ttl = 0;  // group traffic never leaves this host
        const int loop = 1;
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    }

    static constexpr int kFlatOutSenders = 3;
    static constexpr int kFlatOutBurst = 16;  // a multiple of every shape's packet count

    int m_Control;
    std::atomic<uint64_t>* m_SendTimes;
    int m_Command = -1;
    int m_Stream = -1;
    Bytes m_PingReply;
    std::vector<std::vector<Bytes>> m_Packets;  // by FrameShape
    std::vector<sockaddr_in> m_Clients;
};

bool Ask(int control, const Command& command, Reply& reply) {
    if (write(control, &command, sizeof command) != sizeof command) return false;
    pollfd fd{control, POLLIN, 0};
    // A run is bounded by its frame count; a minute is far beyond any of them.
    if (poll(&fd, 1, 60000) <= 0) return false;
    return read(control, &reply, sizeof reply) == sizeof reply && reply.ok != 0;
}

}  // namespace

// MAP_SHARED makes the child's stores visible to the parent; a private mapping would split into
// two copies after the fork. Returns null when the mapping fails.
std::atomic<uint64_t>* NewSharedSendTimes() {
    void* memory = mmap(nullptr, sizeof(std::atomic<uint64_t>) * kMaxFramesPerRun, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* table = static_cast<std::atomic<uint64_t>*>(memory);
    for (int i = 0; i < kMaxFramesPerRun; ++i) new (&table[i]) std::atomic<uint64_t>(0);
    return table;
}

// On failure the returned server has command port 0, which is what callers test. The child never
// returns from here.
StreamServer StreamServer::Start(std::atomic<uint64_t>* sendTimes) {
    StreamServer server;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return server;
    const pid_t pid = fork();
    if (pid == 0) {
        // Without closing this copy of the parent's end, the child would never see the hangup when
        // the parent closes its own.
        close(pair[0]);
        // Covers a parent that dies during a run, when the child is not reading the control
        // socket. The signal follows the thread that called fork, so that thread must outlive the
        // server.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The unit is nanoseconds; the usual slack of 50 us could delay each paced frame by that
        // much.
        prctl(PR_SET_TIMERSLACK, 1);  // pacing to the microsecond
        ServerProcess process(pair[1], sendTimes);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise run or be flushed twice.
        _exit(process.Run());
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return server;
    }
    server.m_Pid = pid;
    server.m_Control = pair[0];
    pollfd fd{pair[0], POLLIN, 0};
    if (poll(&fd, 1, 30000) > 0 && read(pair[0], &server.m_CommandPort, sizeof server.m_CommandPort) == 2) {
        return server;
    }
    server.Stop();
    return server;
}

bool StreamServer::ForgetClients() {
    Command command;
    command.op = kForget;
    Reply reply;
    return m_Control >= 0 && Ask(m_Control, command, reply);
}

// Leaves sent and seconds untouched on failure. Waiting for clients plus frames / rate must fit in
// the minute Ask allows: 1000 frames at 1000/s take about 1 s.
bool StreamServer::Stream(const Scenario& scenario, uint16_t bareDestinationPort, int& sent, double& seconds) {
    Command command;
    command.op = kStream;
    command.multicast = scenario.multicast ? 1 : 0;
    command.shape = static_cast<uint8_t>(scenario.shape);
    command.rate = scenario.rate;
    command.frames = scenario.frames;
    command.clients = scenario.clients;
    command.barePort = bareDestinationPort;
    Reply reply;
    if (m_Control < 0 || !Ask(m_Control, command, reply)) return false;
    sent = reply.sent;
    seconds = reply.seconds;
    return true;
}

// May be called again, since both members are reset. No destructor does this, so the owner has to
// call it. The control socket is closed before waitpid, so that the hangup ends the child even if
// kStop did not get through.
void StreamServer::Stop() {
    if (m_Control >= 0) {
        Command command;
        command.op = kStop;
        if (write(m_Control, &command, sizeof command) < 0) {
            // The server is gone already; waitpid below reaps it.
        }
        close(m_Control);
        m_Control = -1;
    }
    if (m_Pid > 0) {
        waitpid(m_Pid, nullptr, 0);
        m_Pid = -1;
    }
}

}  // namespace kinlume::bench
