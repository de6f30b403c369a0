// Starting a connection: one Initialize for both connection types, whose
// channel set-up (Channels()) is the only difference between them.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>

#include <kinlume/KinlumeVersion.h>

#include "core/ClientCore.h"
#include "net/LogChannel.h"
#include "protocol/FrameDecoder.h"

namespace kinlume {

namespace {

constexpr int kMaxLocalAddresses = 10;
constexpr int kMaxPort = 65535;
constexpr const char* kPingName = "KinlumeLib";
constexpr auto kPauseBeforePing = std::chrono::milliseconds(10);
constexpr auto kPauseAfterPing = std::chrono::milliseconds(100);

void FormatAddress(uint32_t address, char text[16]) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    std::snprintf(text, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// After a command socket could not be bound to `local`: when that is not one
// of this machine's addresses, says so and lists them (the socket error alone
// reads as a network fault). Loopback addresses are all the machine's.
void ReportForeignLocalAddress(uint32_t local) {
    const auto* b = reinterpret_cast<const uint8_t*>(&local);
    if (local == htonl(INADDR_ANY) || b[0] == 127) return;
    uint32_t addresses[kMaxLocalAddresses] = {};
    const int found = std::max(GetLocalAddresses(addresses, kMaxLocalAddresses), 0);
    std::string list;
    for (int i = 0; i < found; ++i) {
        if (addresses[i] == local) return;
        char text[16];
        FormatAddress(addresses[i], text);
        list += (list.empty() ? "" : ", ") + std::string(text);
    }
    char localText[16];
    FormatAddress(local, localText);
    LogFormat(Verbosity_Error, "[Client] The local address %s is not one of this machine's addresses (%s).", localText,
              list.empty() ? "none found" : list.c_str());
}

}  // namespace

ClientCore::ChannelSetup ClientCore::Channels() const {
    return ChannelSetup{&OpenBroadcastCommandSocket, true, false, false};
}

int ClientCore::PrepareStart(const char* localAddress, const char* serverAddress, int commandPort, int dataPort,
                             char* localOut, char* serverOut) {
    // A start that an earlier, failed Initialize made is still held and
    // serves this one. A start that failed is not released: Winsock would
    // take that release from another start in the process.
    if (!m_SocketLibraryHeld.load()) {
        m_SocketLibraryInfo = StartSocketLibrary();
        if (m_SocketLibraryInfo == 0) {
            m_SocketLibraryHeld.store(true);
        } else {
            char line[LOG_LINE_SIZE];
            std::snprintf(line, sizeof line, "[Client] WSAStartup failed (error: %d)\n", m_SocketLibraryInfo);
            LogMessage(Verbosity_Error, line);
        }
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
    if (!chosenByCaller && localOut != nullptr) std::memcpy(localOut, localText, std::strlen(localText) + 1);
    const bool serverIsLocal = serverAddress != nullptr && serverAddress[0] == '\0';
    if (serverIsLocal) {
        if (serverOut != nullptr) std::memcpy(serverOut, localText, std::strlen(localText) + 1);
        serverAddress = localText;
    }

    if (ResolveAddress(serverAddress, m_ServerAddress) != 0) {
        LogFormat(Verbosity_Error, "[Client] Unable to convert \"%s\" to IP Address for Host",
                  serverAddress != nullptr ? serverAddress : "");
        return ErrorCode_Network;
    }

    sockaddr_in commandAddress;
    std::memset(&commandAddress, 0, sizeof commandAddress);
    commandAddress.sin_family = AF_INET;
    commandAddress.sin_port = htons(m_CommandPort);
    commandAddress.sin_addr.s_addr = m_ServerAddress;
    m_ServerDescription->Reset(m_ServerAddress, commandAddress);

    // Releases what earlier connections left in the records, then zero-fills them.
    ClearFrame(m_PolledFrame, m_PolledFrameCapacity);
    ClearFrame(m_StreamFrame, m_StreamFrameCapacity);

    if (!m_ReplyEvent) m_ReplyEvent = std::make_unique<ReplyEvent>();
    return ErrorCode_OK;
}

int ClientCore::OpenCommandChannel(const ChannelSetup& setup) {
    const SocketHandle socket = setup.openCommandSocket(m_LocalAddress, static_cast<uint16_t>(m_LocalPort));
    if (socket == INVALID_SOCKET_HANDLE) {
        LogMessage(Verbosity_Error, "[Client] Error initializing broadcast socket.");
        return ErrorCode_Network;
    }

    if (!SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, SOCKET_BUFFER_SIZE)) ReportSocketError();
    const int granted = GrantedReceiveBufferSize(socket);
    if (granted != SOCKET_BUFFER_SIZE) LogFormat(Verbosity_Error, "[Client] Receive Buffer Size: %d", granted);
    if (setup.unicastFrames) RaiseReceiveBuffer(socket);

    m_CommandSocket = socket;
    // No virtual call on the listener thread: the core may be destroyed from
    // that thread's own callback, and destruction rewrites the dispatch.
    const bool unicast = setup.unicastFrames;
    if (!m_CommandThread.Start([this, unicast](ListenerControl& control) { RunCommandListener(control, unicast); })) {
        LogMessage(Verbosity_Error, "[Client] Unable to start the command listener thread.");
        m_CommandSocket = INVALID_SOCKET_HANDLE;
        CloseSocket(socket);
        return ErrorCode_Network;
    }
    return ErrorCode_OK;
}

int ClientCore::StartDataListener() {
    LogMessage(Verbosity_Info, "[Client] Initializing data listener.");
    {
        // Opened here rather than on the listener's thread: a group that
        // cannot be joined (not a multicast address, or no route to it) would
        // otherwise leave a connection that looks started and never receives
        // a frame.
        MutexLock lock(m_DataSocketMutex);
        if (m_DataSocket != INVALID_SOCKET_HANDLE) {
            CloseSocket(m_DataSocket);
            m_DataSocket = INVALID_SOCKET_HANDLE;
        }
        m_DataSocket = OpenMulticastDataSocket(m_LocalAddress, m_DataPort, m_MulticastAddress);
        if (m_DataSocket == INVALID_SOCKET_HANDLE) {
            LogMessage(Verbosity_Error, "[Client] Unable to initialize multicast socket reader.");
            return ErrorCode_Network;
        }
    }
    if (!m_DataThread.Start([this](ListenerControl& control) { RunDataListener(control); })) {
        LogMessage(Verbosity_Error, "[Client] Unable to start the data listener thread.");
        return ErrorCode_Network;
    }
    return ErrorCode_OK;
}

int ClientCore::WritePing(sMessagePacket& out) {
    std::memset(&out, 0, PACKET_HEADER_SIZE + sizeof(sSenderInfo));
    out.Command = KIN_PING;
    out.nDataBytes = sizeof(sSenderInfo);
    auto* info = reinterpret_cast<sSenderInfo*>(out.Payload);
    std::strcpy(info->SenderName, kPingName);
    std::memcpy(info->AppVersion, kLibraryVersion, 4);
    std::memcpy(info->ProtocolVersion, kLibraryVersion, 4);
    return PACKET_HEADER_SIZE + static_cast<int>(sizeof(sSenderInfo));
}

long ClientCore::SendPing() {
    const int bytes = WritePing(m_CommandPacket);
    const sockaddr_in to = m_ServerDescription->CommandAddress();
    NotePingSent();
    return SendTo(m_CommandSocket, &m_CommandPacket, static_cast<size_t>(bytes), to);
}

int ClientCore::Initialize(const char* localAddress, const char* serverAddress, int commandPort, int dataPort,
                           char* localOut, char* serverOut) {
    MutexLock start(m_StartMutex);
    if (m_Initialized) {
        LogMessage(Verbosity_Warning, "[Client] Already Initialized.");
        return ErrorCode_Internal;
    }
    // Refused before anything changes: a 16-bit port would take the value modulo 65536.
    for (const int port : {commandPort, dataPort}) {
        if (port > kMaxPort) {
            LogFormat(Verbosity_Error, "[Client] Port %d out of range (1 to %d).", port, kMaxPort);
            return ErrorCode_InvalidArgument;
        }
    }
    m_StartPause.Reset();
    StartSilenceClock();  // the silence is counted from the start
    const int prepared = PrepareStart(localAddress, serverAddress, commandPort, dataPort, localOut, serverOut);
    if (prepared != ErrorCode_OK) return prepared;

    const ChannelSetup setup = Channels();
    LogMessage(Verbosity_Info, "[Client] Initializing command listener.");
    // A socket left open by an earlier start whose ping could not be sent is
    // kept, with its listener; this start pings again and completes.
    if (m_CommandSocket == INVALID_SOCKET_HANDLE) {
        const int opened = OpenCommandChannel(setup);
        if (opened != ErrorCode_OK) {
            ReportForeignLocalAddress(m_LocalAddress);
            return opened;
        }
    }
    if (setup.dataListener) {
        const int started = StartDataListener();
        if (started != ErrorCode_OK) {
            Detached detached = Detach();
            Finish(detached);
            return started;
        }
    }

    m_StartPause.Wait(kPauseBeforePing);
    // For the multicast type the outcome is learnt from the reply, not from the send.
    if (SendPing() < 0 && setup.pingMustBeSent) {
        ReportSocketError();
        return ErrorCode_Network;
    }
    m_StartPause.Wait(kPauseAfterPing);
    m_Initialized = 1;
    return ErrorCode_OK;
}

}  // namespace kinlume
