#include "support/FakeServer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "net/UdpSocket.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {

namespace {

// Bounds Run even if the destructor is never reached. After that the object still exists but
// records and answers nothing.
constexpr auto kMaxLifetime = std::chrono::seconds(60);
constexpr int kBurst = 25;

// Binds to `port` (0: any) and sets it to the port bound.
SocketHandle OpenBound(const std::string& address, uint16_t& port) {
    UdpSocketOptions options;
    // 4 << 20 is 4 MiB.
    options.receiveBuffer = 4 << 20;
    options.sendBuffer = 4 << 20;
    const SocketHandle s = OpenUdpSocket(FakeServer::SocketAddress(address.c_str(), 0).sin_addr.s_addr, port, options);
    if (s == INVALID_SOCKET_HANDLE) throw std::runtime_error("FakeServer: cannot open a socket on " + address);
    // With port 0 the system picks one, and the caller learns it through the reference.
    port = BoundPort(s);
    return s;
}

}  // namespace

// The order matters: the socket library comes before the first socket, and the thread comes last
// because it uses the command socket and the ping reply as soon as it runs.
FakeServer::FakeServer(const char* address, uint16_t commandPort) : m_Address(address), m_CommandPort(commandPort) {
    m_SocketLibrary = StartSocketLibrary() == 0;
    m_CommandSocket = OpenBound(m_Address, m_CommandPort);
    const uint8_t app[4] = {3, 1, 4, 1};
    const uint8_t protocol[4] = {2, 5, 0, 0};
    SetPingReply("FakeServer", app, protocol);
    m_Thread = std::thread([this] { Run(); });
}

FakeServer::~FakeServer() {
    // The thread must have ended before its sockets are closed. It waits at most 20 ms at a time,
    // so it notices the flag soon. Delayed replies still pending are dropped.
    m_Stop = true;
    m_Thread.join();
    for (SocketHandle s : {m_CommandSocket, m_PingSocket.load(), m_StreamSocket, m_MulticastSocket}) {
        if (s != INVALID_SOCKET_HANDLE) CloseSocketHandle(s);
    }
    if (m_SocketLibrary) ReleaseSocketLibrary();
}

void FakeServer::SetPingReply(const std::string& name, const uint8_t appVersion[4],
                              const uint8_t protocolVersion[4]) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The packet is built once here and copied for each ping.
    m_PingReply = wire::MakePacket(KIN_PING_REPLY, wire::MakeSenderInfo(name, appVersion, protocolVersion));
    // The streaming methods encode frames for this version, so they match what the ping reply
    // announces: {2, 5, 0, 0} gives 2.5.
    m_Version.major = protocolVersion[0];
    m_Version.minor = protocolVersion[1];
}

void FakeServer::SetPingReplyEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_PingReplyEnabled = enabled;
}

void FakeServer::DropPingReplies(int count) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces what is left of an earlier count instead of adding to it. Pings use the count up
    // even while replies are disabled.
    m_PingRepliesToDrop = count;
}

void FakeServer::SetPingReplySource(const char* address) {
    uint16_t port = 0;
    const SocketHandle s = OpenBound(address, port);
    // The port is stored before the socket, so a thread that sees the new socket also finds its
    // port.
    m_PingPort = port;
    m_PingSocket = s;
}

uint16_t FakeServer::PingReplyPort() const { return m_PingSocket != INVALID_SOCKET_HANDLE ? m_PingPort.load() : m_CommandPort; }

ProtocolVersion FakeServer::Version() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Version;
}

void FakeServer::SetReplies(uint16_t requestCommand, std::vector<Bytes> datagrams) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces the earlier list for this type. A list set for KIN_PING is not used, since Handle
    // answers pings before it looks here.
    m_Replies[requestCommand] = std::move(datagrams);
}

void FakeServer::SetEchoTextRequests(bool echo) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_EchoTextRequests = echo;
}

void FakeServer::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Applies to requests handled from now on; replies already pending keep their due time.
    m_ReplyDelay = delay;
}

std::vector<Datagram> FakeServer::Received() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Received;
}

int FakeServer::CountReceived(int command) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(std::count_if(m_Received.begin(), m_Received.end(),
                                          [command](const Datagram& d) { return d.command() == command; }));
}

bool FakeServer::WaitForCount(int command, int count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Datagrams recorded before the call count too, so this returns at once if enough are there.
    // Clear the record first to wait for new ones.
    return m_Arrived.wait_for(lock, timeout, [&] {
        return std::count_if(m_Received.begin(), m_Received.end(),
                             [command](const Datagram& d) { return d.command() == command; }) >= count;
    });
}

sockaddr_in FakeServer::ClientAddress() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const Datagram& d : m_Received) {
        if (d.command() == KIN_PING) return d.from;
    }
    // Without a ping in the record, which is also the case right after ClearReceived, the address
    // is all zeros.
    return sockaddr_in{};
}

void FakeServer::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Received.clear();
}

void FakeServer::Run() {
    const auto deadline = std::chrono::steady_clock::now() + kMaxLifetime;
    // Larger than any UDP datagram, so none is cut short.
    std::vector<unsigned char> buffer(70000);
    while (!m_Stop && std::chrono::steady_clock::now() < deadline) {
        // Read again on each pass, so a ping source set while the thread runs is picked up within
        // one wait.
        const SocketHandle sockets[2] = {m_CommandSocket, m_PingSocket.load()};
        bool ready[2] = {};
        // Sends what is due and then sleeps no longer than the next reply allows: one due in 7 ms
        // gives a wait of 7. The cap of 20 ms keeps the stop flag checked.
        const auto wait = std::min(SendDueReplies(), std::chrono::milliseconds(20));
        const int n = WaitReadable(sockets, ready, 2, static_cast<int>(wait.count()));
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!ready[i]) continue;
            Datagram d;
            const long r = ReceiveFrom(sockets[i], buffer.data(), buffer.size(), d.from);
            // An empty datagram gives 0, not an error, and is recorded with command -1.
            if (r < 0) continue;
            d.bytes.assign(buffer.begin(), buffer.begin() + r);
            d.receivedOnPort = i == 0 ? m_CommandPort : m_PingPort.load();
            Handle(sockets[i], d);
        }
    }
}

std::chrono::milliseconds FakeServer::SendDueReplies() {
    std::vector<PendingReply> due;
    auto next = std::chrono::milliseconds(20);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_Pending.begin(); it != m_Pending.end();) {
            if (it->due <= now) {
                // Moved out under the lock and sent after it, so tests are not held up by the
                // sends. The scan keeps list order, so replies to one request leave in the order
                // they were configured.
                due.push_back(std::move(*it));
                it = m_Pending.erase(it);
            } else {
                // Rounded up: 300 microseconds left become 1 ms, where rounding down would give a
                // wait of 0 and a busy loop.
                next = std::min(next, std::chrono::ceil<std::chrono::milliseconds>(it->due - now));
                ++it;
            }
        }
    }
    for (const PendingReply& reply : due) {
        SendTo(reply.socket, reply.bytes.data(), reply.bytes.size(), reply.to);
    }
    return next;
}

void FakeServer::Handle(SocketHandle socket, const Datagram& datagram) {
    std::vector<Bytes> replies;
    SocketHandle from = socket;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Received.push_back(datagram);
        if (datagram.command() == KIN_PING) {
            if (m_PingRepliesToDrop > 0) {
                --m_PingRepliesToDrop;
            } else if (m_PingReplyEnabled) {
                replies.push_back(m_PingReply);
            }
            if (m_PingSocket != INVALID_SOCKET_HANDLE) from = m_PingSocket;
        } else if (m_EchoTextRequests && datagram.command() == KIN_TEXT_REQUEST) {
            replies.push_back(
                wire::MakePacket(KIN_TEXT_REPLY, Bytes(datagram.bytes.begin() + PACKET_HEADER_SIZE, datagram.bytes.end())));
        } else {
            auto it = m_Replies.find(static_cast<uint16_t>(datagram.command()));
            if (it != m_Replies.end()) replies = it->second;
        }
        if (m_ReplyDelay.count() > 0) {
            const auto due = std::chrono::steady_clock::now() + m_ReplyDelay;
            for (Bytes& reply : replies) m_Pending.push_back(PendingReply{due, from, datagram.from, std::move(reply)});
            replies.clear();
        }
    }
    m_Arrived.notify_all();
    for (const Bytes& reply : replies) {
        SendTo(from, reply.data(), reply.size(), datagram.from);
    }
}

SocketHandle FakeServer::SocketFor(Via via) {
    uint16_t unused = 0;
    switch (via) {
        case Via::CommandPort:
            return m_CommandSocket;
        case Via::OtherPort:
            // Opened on first use and kept, so later datagrams come from the same port. The port
            // number itself is not needed.
            if (m_StreamSocket == INVALID_SOCKET_HANDLE) m_StreamSocket = OpenBound(m_Address, unused);
            return m_StreamSocket;
        case Via::Multicast:
            if (m_MulticastSocket == INVALID_SOCKET_HANDLE) {
                m_MulticastSocket = OpenBound(m_Address, unused);
                in_addr interface{};
                inet_pton(AF_INET, m_Address.c_str(), &interface);
                // Picks the interface that owns the server's address; otherwise the system would
                // choose one for the group.
                SetSocketOption(m_MulticastSocket, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
                // Loop 1 lets receivers on this same machine get the datagrams, and a TTL of 1
                // keeps them from passing a router.
                const unsigned char loop = 1, ttl = 1;
                SetSocketOption(m_MulticastSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
                SetSocketOption(m_MulticastSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
            }
            return m_MulticastSocket;
    }
    return m_CommandSocket;
}

void FakeServer::Send(const sockaddr_in& to, const Bytes& datagram, Via via) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Stored before the send, so whoever receives the datagram can already find its time.
        // Replies sent by the receive thread do not pass here and leave no entry.
        m_SendTimes.push_back(now);
    }
    SendTo(SocketFor(via), datagram.data(), datagram.size(), to);
}

void FakeServer::StreamFrames(const sockaddr_in& to, int first, int count, int framesPerSecond, Via via) {
    const ProtocolVersion version = Version();
    // The time one burst may take: at 2000 frames per second, 25 frames get 12500 microseconds.
    // The lower limit of 1 avoids a division by zero.
    const auto burstPeriod = std::chrono::microseconds(1000000LL * kBurst / std::max(framesPerSecond, 1));
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        Send(to, FramePacket(first + i, version), via);
        if ((i + 1) % kBurst == 0) {
            // Advances from the schedule and not from the current time, so a slow burst shortens
            // the next pause.
            next += burstPeriod;
            std::this_thread::sleep_until(next);
        }
    }
}

void FakeServer::StreamPaced(const sockaddr_in& to, int first, int count, std::chrono::microseconds period,
                             Via via) {
    const ProtocolVersion version = Version();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // Built before the sleep, so encoding time does not delay the send.
        const Bytes packet = FramePacket(first + i, version);
        // Computed from the start each time, so errors do not add up: with a period of 1000
        // microseconds, frame index 3 is due 3000 after the start.
        std::this_thread::sleep_until(start + period * i);
        Send(to, packet, via);
    }
}

std::vector<int64_t> FakeServer::SendTimes() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_SendTimes;
}

void FakeServer::ClearSendTimes() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SendTimes.clear();
}

Bytes FakeServer::Packet(uint16_t command, const Bytes& payload) { return wire::MakePacket(command, payload); }

Bytes FakeServer::FramePacket(int iFrame, ProtocolVersion version) {
    auto frame = std::make_unique<sFrameOfMocapData>();
    frame->iFrame = iFrame;
    frame->nRigidBodies = 1;
    // Repeats the frame number, so a test can tell whether a body belongs to its frame.
    frame->RigidBodies[0].ID = iFrame;
    frame->RigidBodies[0].x = 1.5f;
    frame->RigidBodies[0].qw = 1.0f;
    frame->fLatency = 4.25f;
    return wire::MakePacket(KIN_FRAME, wire::EncodeFrame(*frame, version));
}

Bytes FakeServer::RawPacket(uint16_t command, uint16_t declaredBytes, const Bytes& payload) {
    Bytes packet(PACKET_HEADER_SIZE + payload.size());
    WritePacketHeader({command, declaredBytes}, packet.data());
    std::copy(payload.begin(), payload.end(), packet.begin() + PACKET_HEADER_SIZE);
    return packet;
}

sockaddr_in FakeServer::SocketAddress(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

bool FakeServer::AddressUsable(const char* address) {
    // Starts the library itself, as no server need exist when this is called.
    const bool started = StartSocketLibrary() == 0;
    const SocketHandle sender = OpenUdpSocket(SocketAddress(address, 0).sin_addr.s_addr, 0, {});
    const SocketHandle receiver = OpenUdpSocket(SocketAddress("127.0.0.1", 0).sin_addr.s_addr, 0, {});
    bool usable = false;
    if (sender != INVALID_SOCKET_HANDLE && receiver != INVALID_SOCKET_HANDLE) {
        // Bound is not enough: the datagram must also leave from it.
        const char probe = 'p';
        SendTo(sender, &probe, 1, SocketAddress("127.0.0.1", BoundPort(receiver)));
        bool ready = false;
        if (WaitReadable(&receiver, &ready, 1, 5000) == 1) {
            char got = 0;
            sockaddr_in from{};
            usable = ReceiveFrom(receiver, &got, 1, from) == 1 &&
                     from.sin_addr.s_addr == SocketAddress(address, 0).sin_addr.s_addr;
        }
    }
    for (SocketHandle s : {sender, receiver})
        if (s != INVALID_SOCKET_HANDLE) CloseSocketHandle(s);
    if (started) ReleaseSocketLibrary();
    return usable;
}

}  // namespace kinlume::test
