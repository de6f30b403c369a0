/*
 * Receives a server's datagrams on sockets of its own, hands them to the raw recorder while one is
 * open and keeps the timecodes of recent frames for other threads to ask for. Start opens the
 * sockets before the thread that uses them; Run filters by sender and passes on to Handle, which
 * records first and parses afterwards. Handle and Timecode meet in m_Slots, a ring indexed by
 * frame number and guarded by m_Mutex. Stop joins the thread before it closes the recording.
 */
#include "tools/stream/RawTap.h"

#include <kinlume/KinlumeTypes.h>
#include <kinlume/KinlumeVersion.h>

#include <cstring>

#include "net/ArrivalStamp.h"
#include "net/UdpSocket.h"
#include "tools/wire/PacketEncoder.h"

namespace kinlume::stream {

namespace {

// Little-endian whatever the host: bytes 01 02 00 00 give 513. The casts come before the shifts
// because a byte promotes to int, where a shift by 24 could reach the sign bit.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

RawTap::RawTap() : m_SocketLibrary(StartSocketLibrary() == 0) {}

RawTap::~RawTap() {
    Stop();
    // Only a start that succeeded is released, and only after Stop has closed the sockets that
    // depend on it.
    if (m_SocketLibrary) ReleaseSocketLibrary();
}

bool RawTap::Start(const TapConfig& config, std::string& error) {
    m_Config = config;
    if (!config.rawPath.empty() && !m_Writer.Open(config.rawPath, error)) return false;
    // The error text is taken before the sockets are closed, since closing can replace the last
    // socket error. No thread runs yet, so closing here disturbs no reader.
    auto fail = [&](const std::string& what) {
        error = what + ": " + LastSocketErrorText();
        if (m_CommandSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_CommandSocket);
        if (m_DataSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_DataSocket);
        m_CommandSocket = m_DataSocket = INVALID_SOCKET_HANDLE;
        return false;
    };
    UdpSocketOptions options;
    options.receiveBuffer = 1 << 22;
    m_CommandSocket = OpenUdpSocket(config.local, 0, options);
    if (m_CommandSocket == INVALID_SOCKET_HANDLE) return fail("cannot open the recording socket");
    if (!config.unicast) {
        // Lets this socket share the data port with others on the host, such as the library's own
        // data socket.
        options.reuseAddress = true;
        m_DataSocket = OpenUdpSocket(htonl(INADDR_ANY), config.dataPort, options);
        if (m_DataSocket == INVALID_SOCKET_HANDLE) return fail("cannot bind the recording socket to the data port");
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = config.group;
        membership.imr_interface.s_addr = config.local;
        if (!SetSocketOption(m_DataSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership))
            return fail("cannot join the multicast group for recording");
    }
    // The recording keeps the datagrams' arrival times as the library takes
    // them: the system's stamp where there is one.
    EnableArrivalStamps(m_CommandSocket);
    if (m_DataSocket != INVALID_SOCKET_HANDLE) EnableArrivalStamps(m_DataSocket);
    // Cleared before the thread starts; a flag left set by an earlier Stop would end Run at once.
    m_Stop = false;
    m_Thread = std::thread(&RawTap::Run, this);

    Announce();
    return true;
}

// Sends from the command socket, so the replies come back to a port that Run reads. It reads the
// handle without a lock and must not overlap with Stop.
void RawTap::Announce() {
    // Announce the tap and ask for the model definitions; the replies are recorded.
    if (m_CommandSocket == INVALID_SOCKET_HANDLE || !m_Config.announce) return;
    sockaddr_in server = MakeSocketAddress(m_Config.server, m_Config.commandPort);
    auto ping = wire::MakePacket(KIN_PING, wire::MakeSenderInfo("kinlume-stream recorder", kLibraryVersion, kLibraryVersion));
    auto models = wire::MakePacket(KIN_MODELS_REQUEST, {});
    SendTo(m_CommandSocket, ping.data(), ping.size(), server);
    SendTo(m_CommandSocket, models.data(), models.size(), server);
}

// Can be called again, or without a successful Start: the thread is then not joinable and the
// handles are invalid. `closed` keeps the command socket from being closed twice when waking the
// thread has already closed it.
bool RawTap::Stop() {
    bool closed = false;
    if (m_Thread.joinable()) {
        m_Stop = true;
        // On Windows this closes the socket, which the thread no longer
        // touches once it sees the flag.
        WakeReceivers(m_CommandSocket, closed);
        m_Thread.join();
    }
    if (m_CommandSocket != INVALID_SOCKET_HANDLE && !closed) CloseSocketHandle(m_CommandSocket);
    if (m_DataSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_DataSocket);
    m_CommandSocket = m_DataSocket = INVALID_SOCKET_HANDLE;
    return m_Writer.Close();
}

void RawTap::Run() {
    // Larger than the largest UDP datagram, so none is cut short.
    std::vector<uint8_t> buffer(65536 + 64);
    while (!m_Stop) {
        const SocketHandle sockets[2] = {m_CommandSocket, m_DataSocket};
        bool ready[2] = {};
        if (WaitReadable(sockets, ready, 2, 100) <= 0) continue;
        // The index tells the sockets apart: 0 is the command socket, 1 the group's, which Handle
        // receives as `fromGroup`.
        for (int i = 0; i < 2 && !m_Stop; ++i) {
            if (!ready[i]) continue;
            sockaddr_in from{};
            sFrameArrival arrival{};
            const long got = ReceiveStamped(sockets[i], buffer.data(), buffer.size(), from, arrival);
            if (got <= 0) continue;
            // Only the server's datagrams belong to its session.
            if (from.sin_addr.s_addr != m_Config.server) continue;
            Handle(arrival, buffer.data(), static_cast<size_t>(got), i == 1);
        }
    }
}

void RawTap::Handle(const sFrameArrival& arrival, const uint8_t* data, size_t size, bool fromGroup) {
    // Recorded before any check, so ping replies, model definitions and datagrams that do not
    // parse are kept too.
    if (m_Writer.IsOpen()) m_Writer.Push(arrival, data, size);
    if (size < PACKET_HEADER_SIZE + 16) return;
    uint16_t command = static_cast<uint16_t>(data[0] | data[1] << 8);
    size_t payloadBytes = static_cast<size_t>(data[2] | data[3] << 8);
    // The declared length must hold the 16 bytes of the tail and lie within what was received;
    // otherwise the reads from `end` below would leave the payload.
    if (command != KIN_FRAME || payloadBytes < 16 || PACKET_HEADER_SIZE + payloadBytes > size) return;
    // A frame ends with latency, timecode, subframe and four end-of-frame bytes.
    const uint8_t* end = data + PACKET_HEADER_SIZE + payloadBytes;
    // With a payload of 100 bytes the timecode is at offset 88, the subframe at 92 and the
    // end-of-frame bytes at 96.
    Slot slot{true, static_cast<int32_t>(ReadU32(data + PACKET_HEADER_SIZE)), ReadU32(end - 12), ReadU32(end - 8)};
    // A multicast tap counts the group's frames only: its own ping can draw a unicast stream too.
    if (m_Config.unicast || fromGroup) m_Frames.fetch_add(1);
    {
        std::lock_guard lock(m_Mutex);
        // Frame 8200 takes slot 8 and replaces frame 8. The unsigned cast keeps negative numbers
        // in range: -1 goes to slot 8191.
        m_Slots[static_cast<uint32_t>(slot.frame) % kSlots] = slot;
    }
    // Wakes all waiters, as each may be waiting for a different frame.
    m_Arrived.notify_all();
}

// Returns at once when the slot already holds the frame. The number is compared because slots are
// reused, and `valid` tells an empty slot from frame 0. A frame already overwritten costs the
// whole wait and gives false, with the outputs untouched. The wait releases the lock, so Handle
// can fill the slot meanwhile.
bool RawTap::Timecode(int32_t frame, int waitMs, uint32_t& packed, uint32_t& subframe) {
    std::unique_lock lock(m_Mutex);
    const Slot& slot = m_Slots[static_cast<uint32_t>(frame) % kSlots];
    bool found = m_Arrived.wait_for(lock, std::chrono::milliseconds(waitMs),
                                    [&] { return slot.valid && slot.frame == frame; });
    if (found) {
        packed = slot.packed;
        subframe = slot.subframe;
    }
    return found;
}

bool RawTap::WaitForFrame(int32_t frame, int waitMs) {
    uint32_t packed = 0;
    uint32_t subframe = 0;
    return Timecode(frame, waitMs, packed, subframe);
}

}  // namespace kinlume::stream
