// A tracking server played on the loopback interface, for tests.
//
//   FakeServer server;                         // 127.0.0.1, command port chosen at run time
//   client.Initialize(local, "127.0.0.1", server.CommandPort(), dataPort);
//   server.WaitForCount(KIN_PING, 1);          // every datagram is recorded
//   server.SetReplies(KIN_TEXT_REQUEST, {FakeServer::Packet(KIN_TEXT_REPLY, {'o', 'k', 0})});
//   server.StreamFrames(server.ClientAddress(), 0, 100, 2000, FakeServer::Via::OtherPort);
//
// It answers every KIN_PING with a KIN_PING_REPLY (configurable name and
// versions, optionally sent from another port or another loopback address),
// answers other requests with whatever datagrams were configured for their
// type (nothing by default), and records every datagram it receives with its
// sender. All sockets are bound to port 0; the receive thread stops in the
// destructor, and by itself after a minute at the latest.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/Platform.h"
#include "protocol/FrameDecoder.h"
#include "protocol/PacketHeader.h"

namespace kinlume::test {

using Bytes = std::vector<uint8_t>;

struct Datagram {
    Bytes bytes;         // exactly what arrived
    sockaddr_in from{};  // the sender
    uint16_t receivedOnPort = 0;  // the server port it arrived on (host order)
    int command() const { return PacketCommand(bytes.data(), bytes.size()); }
};

class FakeServer {
public:
    // Which of the server's sockets a datagram leaves from.
    enum class Via {
        CommandPort,  // the socket the client talks to (its port is CommandPort())
        OtherPort,    // a socket of its own, on another port of the same address
        Multicast,    // a socket sending to a group through the server's address
    };

    // commandPort 0 lets the system choose; another value plays a server
    // restarted on the port of one that has gone.
    explicit FakeServer(const char* address = "127.0.0.1", uint16_t commandPort = 0);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t CommandPort() const { return m_CommandPort; }
    const std::string& Address() const { return m_Address; }

    // ---- ping replies ----
    void SetPingReply(const std::string& name, const uint8_t appVersion[4], const uint8_t protocolVersion[4]);
    void SetPingReplyEnabled(bool enabled);
    // The next `count` pings go unanswered, as if their replies were lost.
    void DropPingReplies(int count);
    // Sends ping replies (and so receives the later requests) from a socket
    // bound to `address` ("127.0.0.2" for another sender) on a port of its own.
    // Call it once, before the client starts.
    void SetPingReplySource(const char* address);
    // The port ping replies come from (CommandPort() unless a source was set).
    uint16_t PingReplyPort() const;
    ProtocolVersion Version() const;

    // ---- replies to requests ----
    // Datagrams sent back, in order, to the sender of every datagram of the
    // given type, from the socket it arrived on. An empty list is silence.
    void SetReplies(uint16_t requestCommand, std::vector<Bytes> datagrams);
    // Answers every KIN_TEXT_REQUEST with a KIN_TEXT_REPLY carrying the
    // request's own payload (instead of the configured replies).
    void SetEchoTextRequests(bool echo);
    // Sends every reply (ping replies included) this long after its request
    // arrived, without holding up the requests that follow.
    void SetReplyDelay(std::chrono::milliseconds delay);

    // ---- what arrived ----
    std::vector<Datagram> Received() const;
    int CountReceived(int command) const;
    // Waits until at least `count` datagrams of `command` arrived; false on timeout.
    bool WaitForCount(int command, int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // The sender of the first ping: the client's command socket.
    sockaddr_in ClientAddress() const;
    void ClearReceived();

    // ---- sending ----
    void Send(const sockaddr_in& to, const Bytes& datagram, Via via = Via::CommandPort);
    // Sends frames numbered first .. first + count - 1 (see Frame), at no more
    // than framesPerSecond, in bursts of 25 with a pause between them.
    void StreamFrames(const sockaddr_in& to, int first, int count, int framesPerSecond, Via via);
    // Sends frames numbered first .. first + count - 1 one by one, each
    // `period` after the one before on an even schedule (a late send does not
    // shift those after it).
    void StreamPaced(const sockaddr_in& to, int first, int count, std::chrono::microseconds period, Via via);
    // The real-time clock (UTC ns since the Unix epoch) read right before
    // each Send's system call, in the order of the sends since the last
    // ClearSendTimes.
    std::vector<int64_t> SendTimes() const;
    void ClearSendTimes();

    // ---- datagram builders ----
    static Bytes Packet(uint16_t command, const Bytes& payload);
    // A frame numbered iFrame with one rigid body (ID iFrame) and a latency,
    // encoded for `version`.
    static Bytes FramePacket(int iFrame, ProtocolVersion version);
    // Header claiming `declaredBytes` of payload, followed by `payload` as given.
    static Bytes RawPacket(uint16_t command, uint16_t declaredBytes, const Bytes& payload);
    static sockaddr_in SocketAddress(const char* address, uint16_t port);
    // Whether a datagram can be sent from `address` here. Every 127.x.y.z
    // is the loopback on Linux and Windows; under Wine a socket bound to
    // 127.0.0.2 sends from 127.0.0.1, so tests of a second sender skip there.
    static bool AddressUsable(const char* address);

private:
    struct PendingReply {
        std::chrono::steady_clock::time_point due;
        SocketHandle socket;
        sockaddr_in to;
        Bytes bytes;
    };

    void Run();
    void Handle(SocketHandle socket, const Datagram& datagram);
    // Sends the delayed replies that are due; returns the wait until the next one.
    std::chrono::milliseconds SendDueReplies();
    SocketHandle SocketFor(Via via);

    std::string m_Address;
    bool m_SocketLibrary = false;  // started by this server (and released by it)
    SocketHandle m_CommandSocket = INVALID_SOCKET_HANDLE;
    uint16_t m_CommandPort = 0;
    // None: ping replies leave from the command socket.
    std::atomic<SocketHandle> m_PingSocket{INVALID_SOCKET_HANDLE};
    std::atomic<uint16_t> m_PingPort{0};
    SocketHandle m_StreamSocket = INVALID_SOCKET_HANDLE;
    SocketHandle m_MulticastSocket = INVALID_SOCKET_HANDLE;

    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Arrived;
    std::vector<Datagram> m_Received;
    std::map<uint16_t, std::vector<Bytes>> m_Replies;
    Bytes m_PingReply;
    bool m_PingReplyEnabled = true;
    int m_PingRepliesToDrop = 0;
    bool m_EchoTextRequests = false;
    std::chrono::milliseconds m_ReplyDelay{0};
    std::vector<PendingReply> m_Pending;
    std::vector<int64_t> m_SendTimes;
    ProtocolVersion m_Version{2, 5};

    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace kinlume::test
