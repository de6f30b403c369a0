// Starting a connection: the steps both connection types share, and the
// multicast Initialize.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <kinlume/KinlumeVersion.h>

#include "core/ClientCore.h"
#include "net/LogChannel.h"
#include "protocol/FrameDecoder.h"

namespace kinlume {

namespace {

constexpr int kMaxLocalAddresses = 10;
constexpr const char* kPingName = "KinlumeLib";

void FormatAddress(uint32_t address, char text[16]) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    std::snprintf(text, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

}  // namespace

int ClientCore::PrepareStart(char* localAddress, char* serverAddress, int commandPort, int dataPort) {
    // Listener threads that stopped this connection from inside the data
    // callback have left by now, or are about to: collect them.
    JoinRetiredThreads();

    m_SocketLibraryInfo = StartSocketLibrary();
    if (m_SocketLibraryInfo != 0) {
        char line[LOG_LINE_SIZE];
        std::snprintf(line, sizeof line, "[Client] WSAStartup failed (error: %d)\n", m_SocketLibraryInfo);
        ReleaseSocketLibrary();
        LogMessage(Verbosity_Error, line);
    }

    if (commandPort > 0) m_CommandPort = static_cast<uint16_t>(commandPort);
    if (dataPort > 0) m_DataPort = static_cast<uint16_t>(dataPort);

    uint32_t addresses[kMaxLocalAddresses] = {};
    const int found = GetLocalAddresses(addresses, kMaxLocalAddresses);
    if (found < 0) {
        LogMessage(Verbosity_Error, "[Client] Unable to find local system.");
        return ErrorCode_Network;
    }
    if (found == 0) {
        LogMessage(Verbosity_Error, "[Client] Unable to find local NIC cards.");
        return ErrorCode_Network;
    }

    const bool chosenByCaller = localAddress != nullptr && localAddress[0] != '\0';
    const char* prefix;
    if (chosenByCaller) {
        if (ResolveAddress(localAddress, m_LocalAddress) != 0) {
            LogFormat(Verbosity_Error, "[Client] Unable to find NIC Card Address \"%s\"", localAddress);
            return ErrorCode_Network;
        }
        prefix = "[Client] Initializing using my address: ";
    } else {
        if (found > 1) LogMessage(Verbosity_Warning, "[Client] Init detected more than 1 NIC card.  Using First.");
        m_LocalAddress = addresses[0];
        prefix = "[Client] Initializing using ethernet address: ";
    }

    char localText[16];
    FormatAddress(m_LocalAddress, localText);
    LogFormat(Verbosity_Info, "%s%s", prefix, localText);
    if (!chosenByCaller && localAddress != nullptr) std::memcpy(localAddress, localText, std::strlen(localText) + 1);
    if (serverAddress != nullptr && serverAddress[0] == '\0') {
        std::memcpy(serverAddress, localText, std::strlen(localText) + 1);
    }

    if (ResolveAddress(serverAddress, m_ServerAddress) != 0) {
        LogFormat(Verbosity_Error, "[Client] Unable to convert \"%s\" to IP Address for Host",
                  serverAddress != nullptr ? serverAddress : "");
        return ErrorCode_Network;
    }

    {
        std::lock_guard<std::mutex> lock(m_DescriptionMutex);
        std::memset(&m_ServerCommandAddr, 0, sizeof m_ServerCommandAddr);
        m_ServerCommandAddr.sin_family = AF_INET;
        m_ServerCommandAddr.sin_port = htons(m_CommandPort);
        m_ServerCommandAddr.sin_addr.s_addr = m_ServerAddress;
        m_CommandPortMirror.store(m_ServerCommandAddr.sin_port, std::memory_order_release);

        std::memset(&m_ServerDescription, 0, sizeof m_ServerDescription);
        std::memcpy(m_ServerDescription.HostComputerAddress, &m_ServerAddress, 4);
        m_HostAddressMirror.store(m_ServerAddress, std::memory_order_release);
        m_HostPresentMirror.store(false, std::memory_order_release);
        m_VersionMajorMirror.store(0, std::memory_order_release);
        m_VersionMinorMirror.store(0, std::memory_order_release);
    }

    // Releases what earlier connections left in the records, then zero-fills them.
    ClearFrame(m_PolledFrame, m_PolledFrameCapacity);
    ClearFrame(m_StreamFrame, m_StreamFrameCapacity);

    if (!m_ReplyEvent) m_ReplyEvent = std::make_unique<ReplyEvent>();
    return ErrorCode_OK;
}

int ClientCore::OpenCommandChannel(SocketHandle (*open)(uint32_t, uint16_t)) {
    const SocketHandle socket = open(m_LocalAddress, static_cast<uint16_t>(m_LocalPort));
    if (socket == INVALID_SOCKET_HANDLE) {
        LogMessage(Verbosity_Error, "[Client] Error initializing broadcast socket.");
        return ErrorCode_Network;
    }

    int requested = SOCKET_BUFFER_SIZE;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &requested, sizeof requested) != 0) ReportSocketError();
    const int granted = GrantedReceiveBufferSize(socket);
    if (granted != SOCKET_BUFFER_SIZE) LogFormat(Verbosity_Error, "[Client] Receive Buffer Size: %d", granted);

    m_CommandSocket = socket;
    m_CommandControl = std::make_shared<ListenerControl>();
    try {
        m_CommandThread = std::thread([this] { RunCommandListener(); });
    } catch (const std::system_error&) {
        LogMessage(Verbosity_Error, "[Client] Unable to start the command listener thread.");
        m_CommandControl.reset();
        m_CommandSocket = INVALID_SOCKET_HANDLE;
        CloseSocket(socket);
        return ErrorCode_Network;
    }
    m_CommandThreadId = NextThreadId();
    return ErrorCode_OK;
}

long ClientCore::SendPing() {
    std::memset(&m_CommandPacket, 0, PACKET_HEADER_SIZE + sizeof(sSenderInfo));
    m_CommandPacket.Command = KIN_PING;
    m_CommandPacket.nDataBytes = sizeof(sSenderInfo);
    auto* info = reinterpret_cast<sSenderInfo*>(m_CommandPacket.Payload);
    std::strcpy(info->SenderName, kPingName);
    std::memcpy(info->AppVersion, kLibraryVersion, 4);
    std::memcpy(info->ProtocolVersion, kLibraryVersion, 4);

    const sockaddr_in to = ServerCommandAddrSnapshot();
    return sendto(m_CommandSocket, &m_CommandPacket, PACKET_HEADER_SIZE + sizeof(sSenderInfo), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int ClientCore::Initialize(char* localAddress, char* serverAddress, int commandPort, int dataPort) {
    if (m_Initialized) {
        LogMessage(Verbosity_Warning, "[Client] Already Initialized.");
        return ErrorCode_Internal;
    }
    const int prepared = PrepareStart(localAddress, serverAddress, commandPort, dataPort);
    if (prepared != ErrorCode_OK) return prepared;

    LogMessage(Verbosity_Info, "[Client] Initializing command listener.");
    if (m_CommandSocket == INVALID_SOCKET_HANDLE) {
        const int opened = OpenCommandChannel(&OpenBroadcastCommandSocket);
        if (opened != ErrorCode_OK) return opened;
    }

    LogMessage(Verbosity_Info, "[Client] Initializing data listener.");
    m_DataControl = std::make_shared<ListenerControl>();
    try {
        m_DataThread = std::thread([this] { RunDataListener(); });
    } catch (const std::system_error&) {
        LogMessage(Verbosity_Error, "[Client] Unable to start the data listener thread.");
        StopListeners();
        return ErrorCode_Network;
    }
    m_DataThreadId = NextThreadId();

    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SendPing();  // the outcome is learnt from the reply, not from the send
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    m_Initialized = 1;
    return ErrorCode_OK;
}

}  // namespace kinlume
