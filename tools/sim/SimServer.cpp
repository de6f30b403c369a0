#include "tools/sim/SimServer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <kinlume/KinlumeVersion.h>

#include "net/UdpSocket.h"
#include "protocol/PacketHeader.h"
#include "tools/cli/ArgParse.h"
#include "tools/sim/Unreachable.h"
#include "tools/formats/RawRecording.h"
#include "tools/wire/Wire.h"


namespace kinlume::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Longest time in milliseconds that the command wait or one slice of a sleep lasts before m_Stop
// is looked at again.
constexpr int kPollMs = 100;
// A stream that falls this far behind its schedule (a stalled machine)
// restarts its schedule instead of sending a burst of late frames.
constexpr auto kMaxLag = std::chrono::milliseconds(200);

std::string Endpoint(const sockaddr_in& address) {
    return tools::FormatIPv4(address.sin_addr.s_addr) + ":" + std::to_string(ntohs(address.sin_port));
}

// Both sides are in network byte order, so no conversion is needed. The port counts too, which
// keeps two clients on one host apart.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string Errno() { return LastSocketErrorText(); }

}  // namespace

// The protocol is copied out of the options because LoadReplay may replace it with the recorded
// one. m_SocketLibrary remembers whether startup succeeded, so the destructor releases only what
// was acquired.
SimServer::SimServer(SimOptions options, LogSink log)
    : m_Options(std::move(options)), m_Log(std::move(log)), m_SocketLibrary(StartSocketLibrary() == 0) {
    std::memcpy(m_Protocol, m_Options.protocol, sizeof m_Protocol);
}

// Stop comes first: it joins the threads and closes the sockets, which still need the socket
// library.
SimServer::~SimServer() {
    Stop();
    if (m_SocketLibrary) ReleaseSocketLibrary();
}

// The sink is called from both threads, so it must cope with concurrent calls. The functions that
// drop clients call it with m_Mutex held, so it must not call ClientCount.
void SimServer::Log(const std::string& line) const {
    if (m_Log) m_Log(line);
}

std::string SimServer::SceneSummary() const {
    if (!m_Options.replayFile.empty())
        return "replay of " + m_Options.replayFile + " (" + std::to_string(m_ReplayFrameCount) + " frames)";
    // Only what the played version's frames carry.
    const ProtocolVersion v = Version();
    const bool skeletons = CarriesSkeletons(v);
    const bool labeled = CarriesLabeledMarkers(v);
    SceneConfig carried = m_Options.scene;
    if (!skeletons) carried.skeletons = 0;
    if (!labeled) carried.labeledMarkers = 0;
    std::string text = Scene(carried).Summary();
    std::string missing;
    auto add = [&](const char* what) { missing += (missing.empty() ? "" : ", ") + std::string(what); };
    if (!CarriesMarkerDetails(v)) add("marker IDs, sizes or mean errors");
    if (!skeletons) add("skeletons");
    if (!labeled) add("labeled markers");
    if (!missing.empty()) text += " (protocol " + std::to_string(v.major) + "." + std::to_string(v.minor) + " frames carry no " + missing + ")";
    return text;
}

std::string SimServer::Summary() const {
    std::string what = SceneSummary();
    std::string how = m_Options.unicast
                          ? "unicast to every client that pings"
                          : "multicast to " + m_Options.multicastGroup + ":" + std::to_string(m_Options.dataPort);
    return "kinlume-sim: protocol " + std::to_string(m_Protocol[0]) + "." + std::to_string(m_Protocol[1]) +
           ", commands on " + m_Options.local + ":" + std::to_string(m_CommandPort) + ", " + what + ", " + how;
}

int SimServer::ClientCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(m_Clients.size());
}

bool SimServer::AnswerText(const std::string& request, std::string& reply) const {
    if (request == "Ping") {
        reply = "Pong";
    } else if (request == "FrameRate") {
        reply = std::to_string(m_Options.scene.rate);
    } else if (request == "ProtocolVersion") {
        reply = std::to_string(m_Protocol[0]) + "." + std::to_string(m_Protocol[1]) + "." +
                std::to_string(m_Protocol[2]) + "." + std::to_string(m_Protocol[3]);
    } else if (request == "SceneInfo") {
        reply = SceneSummary();
    } else {
        return false;
    }
    return true;
}

bool SimServer::LoadReplay(std::string& error) {
    tools::RawReader reader;
    if (!reader.Open(m_Options.replayFile, error)) return false;
    m_ReplayFrameCount = 0;
    m_ReplayWarning.clear();
    bool havePing = false;
    for (tools::RawDatagram d; reader.Next(d);) {
        const int command = PacketCommand(d.bytes.data(), d.bytes.size());
        if (command == KIN_PING_REPLY && !havePing && d.bytes.size() >= PACKET_HEADER_SIZE + sizeof(sSenderInfo)) {
            // Play the recorded server's protocol version, so that its frames are read as they were.
            std::memcpy(m_Protocol, d.bytes.data() + PACKET_HEADER_SIZE + offsetof(sSenderInfo, ProtocolVersion),
                        sizeof m_Protocol);
            havePing = true;
        } else if (command == KIN_MODELS_REPLY && m_ModelsReply.empty()) {
            m_ModelsReply = d.bytes;
        } else if (command == KIN_FRAME) {
            // The first frame answers frame requests until the replay begins.
            if (m_ReplayFrameCount++ == 0) m_CurrentFrame = std::make_shared<const std::vector<uint8_t>>(std::move(d.bytes));
        }
    }
    if (!reader.Error().empty() && !reader.Truncated()) {
        error = reader.Error();
        return false;
    }
    if (reader.Truncated())
        m_ReplayWarning = reader.Error() + "; playing the " + std::to_string(reader.Datagrams()) + " complete datagrams before it";
    std::string times = reader.TimeWarning();
    if (!times.empty()) m_ReplayWarning += (m_ReplayWarning.empty() ? "" : "; ") + times;
    if (m_ReplayFrameCount == 0) {
        error = m_Options.replayFile + " holds no frames" + (m_ReplayWarning.empty() ? "" : " (" + m_ReplayWarning + ")");
        return false;
    }
    if (m_ModelsReply.empty()) m_ModelsReply = wire::MakePacket(KIN_MODELS_REPLY, wire::ByteWriter().I32(0).bytes());
    return true;
}

// The order matters: replies and first frame, then sockets, then threads, because the threads use
// the replies and sockets without a lock. A failure after a socket was opened closes it again and
// leaves m_Started false.
bool SimServer::Start(std::string& error) {
    if (m_Started) {
        error = "already started";
        return false;
    }
    if (!tools::ParseIPv4(m_Options.local, m_LocalAddress)) {
        error = "not an IPv4 address: " + m_Options.local;
        return false;
    }
    if (m_Options.replayFile.empty()) {
        m_Scene = std::make_unique<Scene>(m_Options.scene);
        m_ModelsReply = wire::MakePacket(KIN_MODELS_REPLY, wire::EncodeModelDefinitions(m_Scene->Models(), Version()));
        // Set before the threads start, so a frame request that arrives before the first streamed
        // frame has a packet to send.
        m_CurrentFrame = std::make_shared<const std::vector<uint8_t>>(
            wire::MakePacket(KIN_FRAME, wire::EncodeFrame(m_Scene->Build(0), Version())));
    } else {
        if (!LoadReplay(error)) return false;
    }
    // Must follow LoadReplay, which may have changed m_Protocol.
    m_PingReply = wire::MakePacket(KIN_PING_REPLY, wire::MakeSenderInfo("kinlume-sim", kLibraryVersion, m_Protocol));

    auto openBound = [&](uint16_t port, const char* what, SocketHandle& out, uint16_t& boundPort) {
        UdpSocketOptions options;
        options.sendBuffer = 1 << 20;
        out = OpenUdpSocket(m_LocalAddress, port, options);
        if (out == INVALID_SOCKET_HANDLE) {
            error = std::string("cannot use ") + m_Options.local + ":" + std::to_string(port) + " for the " + what +
                    " socket: " + Errno();
            return false;
        }
        boundPort = BoundPort(out);
        return true;
    };
    auto closeAll = [&] {
        if (m_CommandSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_CommandSocket);
        if (m_StreamSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_StreamSocket);
        m_CommandSocket = m_StreamSocket = INVALID_SOCKET_HANDLE;
    };
    // The stream socket takes any free port. If the command socket fails, the stream socket is not
    // opened, and closeAll skips invalid handles.
    if (!openBound(static_cast<uint16_t>(m_Options.commandPort), "command", m_CommandSocket, m_CommandPort) ||
        !openBound(0, "stream", m_StreamSocket, m_StreamPort)) {
        closeAll();
        return false;
    }
    if (m_Options.unicast) {
        // Turns on the reports that DropUnreachableClients collects.
        ReportUnreachable(m_StreamSocket);
    } else {
        m_Group.sin_family = AF_INET;
        m_Group.sin_port = htons(static_cast<uint16_t>(m_Options.dataPort));
        uint32_t group = 0;  // s_addr is a u_long on Windows
        if (!tools::ParseIPv4(m_Options.multicastGroup, group)) {
            error = "not an IPv4 address: " + m_Options.multicastGroup;
            closeAll();
            return false;
        }
        m_Group.sin_addr.s_addr = group;
        in_addr interface{};
        interface.s_addr = m_LocalAddress;
        unsigned char ttl = 1;  // never past the first router
        // Lets listeners on this same machine receive the stream.
        unsigned char loop = 1;
        if (!SetSocketOption(m_StreamSocket, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) ||
            !SetSocketOption(m_StreamSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) ||
            !SetSocketOption(m_StreamSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop)) {
            error = "cannot send multicast on " + m_Options.local + ": " + Errno();
            closeAll();
            return false;
        }
    }
    // Reset before the threads are created: after an earlier Stop the flag is still true, and a
    // new thread would leave its loop at once.
    m_Stop = false;
    m_Finished = false;
    m_Started = true;
    m_CommandThread = std::thread(&SimServer::RunCommands, this);
    if (m_Options.replayFile.empty()) m_StreamThread = std::thread(&SimServer::RunSceneStream, this);
    else m_StreamThread = std::thread(&SimServer::RunReplayStream, this);
    return true;
}

void SimServer::Stop() {
    if (!m_Started) return;
    // Set before the wake-up, or the command thread could wake, see no stop and wait again.
    m_Stop = true;
    // Wakes the command thread's wait at once (on Windows by closing the
    // socket, which the thread no longer touches once it sees the flag).
    bool closed = false;
    WakeReceivers(m_CommandSocket, closed);
    m_WaitCondition.notify_all();
    if (m_CommandThread.joinable()) m_CommandThread.join();
    if (m_StreamThread.joinable()) m_StreamThread.join();
    // WakeReceivers may already have closed this socket; closing the handle twice could hit an
    // unrelated one that reuses its value. Both closes wait for the joins, since the threads use
    // the sockets until then.
    if (!closed) CloseSocketHandle(m_CommandSocket);
    CloseSocketHandle(m_StreamSocket);
    m_CommandSocket = m_StreamSocket = INVALID_SOCKET_HANDLE;
    m_Started = false;
}

// Returns true once the stream has ended and false on a timeout. The predicate covers spurious
// wake-ups and a stream that ended before the call.
bool SimServer::WaitFinished(int timeoutMs) {
    std::unique_lock lock(m_WaitMutex);
    m_WaitCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Finished.load(); });
    return m_Finished.load();
}

// The flag changes under the mutex so that a waiter cannot test it, miss the notification and then
// sleep through its whole timeout.
void SimServer::MarkFinished() {
    {
        std::lock_guard lock(m_WaitMutex);
        m_Finished = true;
    }
    m_WaitCondition.notify_all();
}

void SimServer::SendTo(SocketHandle socket, const std::vector<uint8_t>& packet, const sockaddr_in& to) {
    // The qualified name selects the free function; unqualified, it would find this member. A
    // refused error is not logged, since it only says that an earlier datagram found no listener.
    const long sent = kinlume::SendTo(socket, packet.data(), packet.size(), to);
    if (sent < 0 && LastSocketError() != kSocketRefused) Log("kinlume-sim: cannot send to " + Endpoint(to) + ": " + Errno());
}

void SimServer::RunCommands() {
    // Larger than the 65,507 bytes an IPv4 UDP datagram can carry, so none is cut off.
    std::vector<uint8_t> buffer(65536);
    while (!m_Stop) {
        bool readable = false;
        const int ready = WaitReadable(&m_CommandSocket, &readable, 1, kPollMs);
        // Tested before the socket is used again, because Stop may have closed it during the wait.
        if (m_Stop) break;
        if (ready <= 0 || !readable) continue;
        sockaddr_in from{};
        const long got = ReceiveFrom(m_CommandSocket, buffer.data(), buffer.size(), from);
        if (got < 0) {
            const int error = LastSocketError();
            if (error != kSocketInterrupted && error != kSocketWouldBlock && error != kSocketRefused)
                Log("kinlume-sim: receive failed: " + Errno());
            continue;
        }
        HandleDatagram(buffer.data(), static_cast<size_t>(got), from);
    }
}

void SimServer::HandleDatagram(const uint8_t* data, size_t size, const sockaddr_in& from) {
    const std::optional<PacketHeader> header = ReadPacketHeader(data, size);
    if (!header) return;
    const uint16_t command = header->command;
    // The payload is what the header announces, but never more than arrived.
    const size_t payloadBytes = std::min<size_t>(header->payloadBytes, size - PACKET_HEADER_SIZE);
    const char* payload = reinterpret_cast<const char*>(data + PACKET_HEADER_SIZE);
    auto text = [&](size_t limit) { return std::string(payload, strnlen(payload, std::min(payloadBytes, limit))); };

    switch (command) {
        case KIN_PING: {
            bool added = false;
            if (m_Options.unicast) {
                std::lock_guard lock(m_Mutex);
                bool known = false;
                for (const auto& c : m_Clients) known = known || SameEndpoint(c, from);
                for (size_t i = 0; i < m_Clients.size(); ++i)
                    if (SameEndpoint(m_Clients[i], from)) m_ClientPinged[i] = Clock::now();
                if (!known) {
                    if (static_cast<int>(m_Clients.size()) >= std::max(1, m_Options.maxClients)) {
                        m_Clients.erase(m_Clients.begin());
                        m_ClientPinged.erase(m_ClientPinged.begin());
                    }
                    m_Clients.push_back(from);
                    m_ClientPinged.push_back(Clock::now());
                    added = true;
                }
            }
            {
                std::lock_guard lock(m_Mutex);
                m_Pinged = true;
            }
            if (!m_Options.quiet) {
                std::string name = text(MAX_NAMELENGTH);
                Log("kinlume-sim: ping from " + Endpoint(from) + " (" + name + ")" +
                    (added ? ", streaming to it" : ""));
            }
            SendTo(m_CommandSocket, m_PingReply, from);
            break;
        }
        case KIN_MODELS_REQUEST:
            SendTo(m_CommandSocket, m_ModelsReply, from);
            break;
        case KIN_FRAME_REQUEST: {
            std::shared_ptr<const std::vector<uint8_t>> frame;
            {
                std::lock_guard lock(m_Mutex);
                frame = m_CurrentFrame;
            }
            SendTo(m_CommandSocket, *frame, from);
            break;
        }
        case KIN_TEXT_REQUEST: {
            std::string request = text(payloadBytes);
            std::string reply;
            if (AnswerText(request, reply)) {
                std::vector<uint8_t> bytes(reply.begin(), reply.end());
                bytes.push_back(0);
                SendTo(m_CommandSocket, wire::MakePacket(KIN_TEXT_REPLY, bytes), from);
            } else {
                SendTo(m_CommandSocket, wire::MakePacket(KIN_UNRECOGNIZED_REQUEST, {}), from);
            }
            if (!m_Options.quiet) Log("kinlume-sim: request \"" + request + "\" from " + Endpoint(from));
            break;
        }
        case KIN_MESSAGE_TEXT:
            if (!m_Options.quiet) Log("kinlume-sim: message from " + Endpoint(from) + ": " + text(payloadBytes));
            break;
        default:
            break;  // replies and unknown types are not for a server
    }
}

// Publishes the packet for frame requests and copies the client list under one lock, then sends
// without it, so slow sends do not hold up the command thread.
void SimServer::Stream(const std::shared_ptr<const std::vector<uint8_t>>& packet) {
    std::vector<sockaddr_in> clients;
    {
        std::lock_guard lock(m_Mutex);
        m_CurrentFrame = packet;
        if (m_Options.unicast) clients = m_Clients;
    }
    if (m_Options.unicast) {
        for (const auto& c : clients) SendTo(m_StreamSocket, *packet, c);
        DropUnreachableClients();
        DropIdleClients();
    } else {
        SendTo(m_StreamSocket, *packet, m_Group);
    }
    // Counts frames, not datagrams: one frame sent to three clients adds 1.
    m_FramesSent.fetch_add(1);
}

void SimServer::DropUnreachableClients() {
    // Each report names the destination of a datagram that could not be delivered.
    sockaddr_in to{};
    // The cap bounds the work done per frame; further reports are left for the next call.
    for (int reports = 0; reports < 256 && NextUnreachable(m_StreamSocket, to); ++reports) {
        std::lock_guard lock(m_Mutex);
        for (size_t i = 0; i < m_Clients.size(); ++i) {
            if (!SameEndpoint(m_Clients[i], to)) continue;
            if (!m_Options.quiet) Log("kinlume-sim: " + Endpoint(to) + " is unreachable; no longer streaming to it");
            m_Clients.erase(m_Clients.begin() + static_cast<long>(i));
            m_ClientPinged.erase(m_ClientPinged.begin() + static_cast<long>(i));
            // An endpoint is listed at most once, and the erase has shifted the indices, so the
            // search ends here.
            break;
        }
    }
}

void SimServer::DropIdleClients() {
    if (m_Options.clientTimeout <= 0) return;
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_Options.clientTimeout));
    const auto now = Clock::now();
    std::lock_guard lock(m_Mutex);
    // Runs backwards so that an erase moves only entries already visited. The decrement inside the
    // test also ends the loop correctly for an empty list, where an unsigned index could not go
    // below zero.
    for (size_t i = m_Clients.size(); i-- > 0;) {
        if (now - m_ClientPinged[i] <= limit) continue;
        if (!m_Options.quiet) Log("kinlume-sim: no ping from " + Endpoint(m_Clients[i]) + " for a while; no longer streaming to it");
        m_Clients.erase(m_Clients.begin() + static_cast<long>(i));
        m_ClientPinged.erase(m_ClientPinged.begin() + static_cast<long>(i));
    }
}

// Returns true when the time has come, at once if it has already passed, and false when stopped
// first.
bool SimServer::SleepUntil(Clock::time_point when) {
    // Sleep in slices so that Stop() is noticed within a poll period.
    while (!m_Stop) {
        auto now = Clock::now();
        if (now >= when) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(when - now, std::chrono::milliseconds(kPollMs)));
    }
    return false;
}

// Callers ask after sending, so a limit of N frames sends exactly N. A limit of zero is ignored.
bool SimServer::LimitReached(uint64_t sent, Clock::time_point start) const {
    if (m_Options.frames > 0 && sent >= static_cast<uint64_t>(m_Options.frames)) return true;
    if (m_Options.seconds > 0 && Clock::now() - start >= std::chrono::duration<double>(m_Options.seconds)) return true;
    return false;
}

void SimServer::RunSceneStream() {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_Options.scene.rate));
    const auto start = Clock::now();
    auto next = start;
    for (uint64_t index = 0; !m_Stop; ++index) {
        auto packet = std::make_shared<const std::vector<uint8_t>>(
            wire::MakePacket(KIN_FRAME, wire::EncodeFrame(m_Scene->Build(index), Version())));
        Stream(packet);
        if (LimitReached(index + 1, start)) break;
        // Advances from the schedule rather than from the current time, so the time spent sending
        // does not add up to drift. At 120 frames per second the step is about 8.33 ms. After a
        // stall of 150 ms the overdue frames follow without a pause; after 300 ms the schedule
        // restarts from now. The index goes on either way, so no frame number is skipped.
        next += period;
        auto now = Clock::now();
        if (now - next > kMaxLag) next = now;
        if (!SleepUntil(next)) break;
    }
    MarkFinished();
}

void SimServer::RunReplayStream() {
    // Replay starts once a client has pinged, after a short delay that lets
    // every client of the session connect, so none misses the first frame.
    // --seconds also bounds the wait for that client.
    const auto waiting = Clock::now();
    while (!m_Stop) {
        {
            std::lock_guard lock(m_Mutex);
            if (m_Pinged) break;
        }
        if (m_Options.seconds > 0 && Clock::now() - waiting >= std::chrono::duration<double>(m_Options.seconds))
            return MarkFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!SleepUntil(Clock::now() + std::chrono::milliseconds(m_Options.replayDelayMs))) return MarkFinished();
    tools::RawReader reader;
    std::string error;
    if (!reader.Open(m_Options.replayFile, error)) {
        Log("kinlume-sim: " + error);
        return MarkFinished();
    }
    const auto start = Clock::now();
    uint64_t sent = 0;
    // A gap in the recording never outlasts --seconds.
    const auto end = m_Options.seconds > 0
                         ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_Options.seconds))
                         : Clock::time_point::max();
    // Each frame is due its checked gap after the one before, the gaps of
    // the recorded arrival times; a gap is bounded before it becomes a clock
    // duration, so no sum of gaps overflows.
    constexpr int64_t kLongestWaitNs = 24ll * 3600 * 1000 * 1000 * 1000;
    auto due = start;
    bool first = true;
    int64_t previous = 0;
    for (tools::RawDatagram d; reader.Next(d);) {
        if (PacketCommand(d.bytes.data(), d.bytes.size()) != KIN_FRAME) continue;
        if (!first)
            due += std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::clamp<int64_t>(d.offsetNs - previous, 0, kLongestWaitNs)));
        first = false;
        previous = d.offsetNs;
        if (!SleepUntil(std::min(due, end)) || due >= end) break;
        Stream(std::make_shared<const std::vector<uint8_t>>(std::move(d.bytes)));
        if (LimitReached(++sent, start)) break;
    }
    MarkFinished();
}

}  // namespace kinlume::sim
