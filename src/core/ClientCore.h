// The core object of one connection: every socket, thread, buffer and record
// of a KinlumeClient lives here. ClientCore serves the multicast connection
// type; UnicastClientCore (its only subclass) the unicast type, which
// differs only in its channel set-up and in how it tells frames apart.
//
// Sharing between the application's thread and the listener threads:
//  - what is known of the server lives in ServerState, behind its own lock;
//  - each listener is a ListenerThread, whose body tests its stop flag after
//    every receive and every callback before it touches the core again;
//  - a start holds m_StartMutex from beginning to end, and every stop and
//    the destructor take it too: a stop requested from the data callback
//    while the start still pauses waits for the start (whose pauses it
//    interrupts) and then ends the connection;
//  - the host-name lookup shares the server state only, so it delays no
//    stop; the core's destruction joins it (core/HostLookup.h).
// The object is large (a packet buffer, two frame records): always allocate
// it on the heap. The listeners' receive buffers belong to their threads.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/DecodeFailureReport.h"
#include "core/HostLookup.h"
#include "core/ListenerReceive.h"
#include "core/ListenerThread.h"
#include "core/ReplyEvent.h"
#include "core/RequestTracker.h"
#include "core/ServerState.h"
#include "core/StartPause.h"
#include "core/ThreadAnnotations.h"
#include "net/SocketServices.h"
#include "protocol/FrameDecoder.h"
#include "protocol/ModelDecoder.h"

namespace kinlume {

inline constexpr int MULTICAST_GROUP_TEXT_SIZE = 128;

struct ClientCoreTestAccess;

class ClientCore {
public:
    ClientCore();
    virtual ~ClientCore();
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    // Starts the connection; 0, 1 when already initialized, 3 on failure.
    // localOut and serverOut, when given, are the caller's writable texts
    // that receive the chosen local address (see KinlumeClient::Initialize).
    virtual int Initialize(const char* localAddress, const char* serverAddress, int commandPort, int dataPort,
                           char* localOut = nullptr, char* serverOut = nullptr) KINLUME_EXCLUDES(m_StartMutex);
    // Body of the command listener thread; returns once its stop is
    // requested. `unicast` selects the frame handling (ChannelSetup).
    void RunCommandListener(ListenerControl& control, bool unicast);

    // Stops the listeners and closes the sockets; -1 when not initialized.
    int Uninitialize() KINLUME_EXCLUDES(m_StartMutex);
    // Body of the data listener thread (multicast type).
    void RunDataListener(ListenerControl& control) KINLUME_EXCLUDES(m_DataSocketMutex);

    // Marks the server present and logs the connected message, once per start.
    void AnnounceConnection();

    // Requests.
    int SendMessageAndWait(const char* message, int tries, int timeoutMs, void** response, int* responseSize);
    // 0 once sent; -2 for a text longer than MAX_MESSAGE_LENGTH, 3 when the send failed.
    int SendMessage(const char* message);
    int GetDataDescriptions(sDataDescriptions** descriptions);
    int GetServerDescription(sServerDescription* description);
    sFrameOfMocapData* PollFrameOfData();
    // The arrival of the frame being handed to the data callback (read it
    // on the listener's thread) and of the frame the last successful poll
    // returned (read it on the polling thread).
    const sFrameArrival& StreamArrival() const { return m_StreamArrival; }
    const sFrameArrival& PolledArrival() const { return m_PolledArrival; }

    void SetMulticastGroup(const char* group);
    void SetDataCallback(DataCallback callback, void* userData);
    void SetDatagramCallback(DatagramCallback callback, void* userData);

    // The decoders, with the protocol version of the current server.
    int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame);
    std::unique_ptr<DecodedDescriptions> UnpackModelDefinitions(const unsigned char* payload, int payloadBytes);

protected:
    // What tells the two connection types apart.
    struct ChannelSetup {
        SocketHandle (*openCommandSocket)(uint32_t localAddress, uint16_t localPort);
        bool dataListener;     // multicast: frames arrive on a data socket of their own
        bool pingMustBeSent;   // unicast: a ping that cannot be sent fails the start
        bool unicastFrames;    // unicast: streamed frames arrive on the command socket
    };
    virtual ChannelSetup Channels() const;

private:
    friend struct ClientCoreTestAccess;

    // What a stop takes out of the core, to finish without touching it.
    struct Detached {
        ListenerThread commandThread;
        ListenerThread dataThread;
        SocketHandle commandSocket = INVALID_SOCKET_HANDLE;
        SocketHandle dataSocket = INVALID_SOCKET_HANDLE;
        bool releaseLibrary = false;
    };

    // Steps of a start before any listener exists.
    int PrepareStart(const char* localAddress, const char* serverAddress, int commandPort, int dataPort,
                     char* localOut, char* serverOut) KINLUME_REQUIRES(m_StartMutex);
    int OpenCommandChannel(const ChannelSetup& setup) KINLUME_REQUIRES(m_StartMutex);
    // Opens the data socket (3 when it cannot be opened or the group joined)
    // and starts the data listener.
    int StartDataListener() KINLUME_REQUIRES(m_StartMutex) KINLUME_EXCLUDES(m_DataSocketMutex);
    // Writes a ping (header and sender info) into `out`; returns its size.
    static int WritePing(sMessagePacket& out);
    // Builds the ping in m_CommandPacket and sends it; returns the sendto result.
    long SendPing();

    // The command listener's watch over a started connection: after
    // kSilence without a datagram from the server it pings the configured
    // server again, every kRepingInterval, until the server is heard again.
    struct Silence {
        std::chrono::steady_clock::time_point lastPing{};
        bool reported = false;
        std::unique_ptr<sMessagePacket> ping;  // built once, sent as often as needed
    };
    static constexpr auto kSilence = std::chrono::seconds(2);
    static constexpr auto kRepingInterval = std::chrono::seconds(1);
    // Every datagram from the server only raises a flag; the clock is read
    // when the silence is checked (every wait tick without a datagram), so the
    // silence is measured to within one tick. A clock read per frame was a
    // measurable part of the cost of a small frame.
    void MarkHeard() {
        if (!m_HeardSinceCheck.load(std::memory_order_relaxed)) m_HeardSinceCheck.store(true, std::memory_order_relaxed);
    }
    void StartSilenceClock();
    void CheckSilence(SocketHandle socket, Silence& silence);
    // A streamed frame that arrived before a ping reply gave the version:
    // dropped, and counted for the silence report.
    void DropFrameWithoutVersion();
    // Decodes a streamed frame into m_StreamFrame; a failure is traced and
    // reported through `failures`. True on success.
    bool DecodeStreamFrame(const unsigned char* payload, int payloadBytes, DecodeFailureReport& failures);

    // Requests every listener to stop, wakes them and takes threads and
    // sockets out of the core; m_Initialized becomes 0.
    Detached Detach() KINLUME_REQUIRES(m_StartMutex) KINLUME_EXCLUDES(m_DataSocketMutex);
    // Joins (or lets go) and closes what Detach took out. Touches no member,
    // so it may run after the core is gone.
    static bool Finish(Detached& detached);
    // Ends whatever still runs: a started connection, or a unicast listener
    // left running by a failed ping.
    void EndConnection() KINLUME_EXCLUDES(m_StartMutex);
    // Wakes the listener receiving on `socket`; returns the socket that is
    // left to close after the join (none where waking closed it).
    static SocketHandle WakeSocket(SocketHandle socket);
    static void CloseSocket(SocketHandle socket);

    // What the command and the data listener do with one packet received;
    // `stop` is set when the data callback stopped the connection.
    void HandleCommandDatagram(const Packet& packet, bool unicast, ListenerControl& control,
                               DecodeFailureReport& failures, bool& stop);
    void HandleDataDatagram(const Packet& packet, ListenerControl& control, DecodeFailureReport& failures,
                            bool& stop);
    void AdoptServer(const sockaddr_in& from, const sSenderInfo& info);
    void NotePingSent();
    // Hands a datagram that the listener has just received to the datagram
    // callback, when it comes from the server. False when the callback
    // stopped the connection: the listener must then touch nothing more.
    bool ShowDatagram(const ReceivedDatagram& datagram, ListenerControl& control);
    // Hands m_StreamFrame, which arrived at `arrival`, to the data callback.
    void DeliverStreamFrame(const sFrameArrival& arrival, ListenerControl& control, bool& stop);
    // Keeps a list decoded for the waiting model request until it is taken.
    void HoldList(std::unique_ptr<DecodedDescriptions> decoded) KINLUME_EXCLUDES(m_ListMutex);
    // The list a model request received, kept for the life of the process;
    // null when it is gone. Every other list not handed out is freed.
    sDataDescriptions* TakeList(sDataDescriptions* received) KINLUME_EXCLUDES(m_ListMutex);

    // Sends m_CommandPacket (4 + nDataBytes bytes) to the server's command
    // address; false when the send failed.
    bool SendCommandPacket();
    // One try of the current request: resets the reply event, sends, waits;
    // true with m_RequestReply filled on a signal.
    bool RequestCycle(int timeoutMs);
    // Writes a text packet into m_CommandPacket; false when the text is
    // longer than MAX_MESSAGE_LENGTH.
    bool BuildTextPacket(uint16_t command, const char* text);

    // ---- connection state, in the order of the client model ----
    std::atomic<DataCallback> m_DataCallback{nullptr};
    // The server description and the command address (m_ServerCommandAddr).
    std::shared_ptr<ServerState> m_ServerDescription = std::make_shared<ServerState>();
    std::atomic<sDataDescriptions*> m_LastDescriptions{nullptr};
    sMessagePacket m_CommandPacket;
    sFrameOfMocapData m_StreamFrame;
    sFrameOfMocapData m_PolledFrame;
    FrameCapacity m_StreamFrameCapacity;
    FrameCapacity m_PolledFrameCapacity;
    // Arrival of the frame being handed to the callback; of the polled frame
    // decoded by the command listener, and of the one the last successful
    // poll returned.
    sFrameArrival m_StreamArrival{};
    sFrameArrival m_PolledArrivalPending{};
    sFrameArrival m_PolledArrival{};
    std::atomic<int> m_Initialized{0};
    int m_SocketLibraryInfo = 0;  // result of starting the socket library
    // A start of the socket library made by this core and not yet released:
    // one per connection, released when the connection ends (whether or not
    // the start completed), never after a start that failed.
    std::atomic<bool> m_SocketLibraryHeld{false};
    uint32_t m_LocalAddress = 0;
    uint32_t m_MulticastAddress = 0;
    uint32_t m_ServerAddress = 0;
    int m_LocalPort = 0;
    uint16_t m_CommandPort = 0;
    uint16_t m_DataPort = 0;
    std::atomic<SocketHandle> m_CommandSocket{INVALID_SOCKET_HANDLE};
    SocketHandle m_DataSocket KINLUME_GUARDED_BY(m_DataSocketMutex) = INVALID_SOCKET_HANDLE;
    char m_MulticastGroup[MULTICAST_GROUP_TEXT_SIZE];
    std::unique_ptr<ReplyEvent> m_ReplyEvent;
    ListenerThread m_CommandThread;  // its Id() is m_CommandThreadId
    ListenerThread m_DataThread;     // its Id() is m_DataThreadId
    HostLookup m_HostLookup;         // started by the command listener's ping replies
    std::atomic<uint32_t> m_LookupThreadId{0};  // lookups started so far
    std::atomic<void*> m_CallbackUserData{nullptr};
    std::atomic<DatagramCallback> m_DatagramCallback{nullptr};
    std::atomic<void*> m_DatagramUserData{nullptr};
    std::atomic<int64_t> m_LastHeard{0};  // steady clock, when a check last found the server heard
    std::atomic<bool> m_HeardSinceCheck{false};
    std::atomic<uint64_t> m_FramesWithoutVersion{0};  // since the start
    // Steady clock of the newest ping not answered yet (0: none): its reply
    // measures the server's usual reply time for the request tracker.
    std::atomic<int64_t> m_PingSentAt{0};

    // ---- synchronisation ----
    Mutex m_StartMutex;
    StartPause m_StartPause;
    Mutex m_DataSocketMutex;  // m_DataSocket, which the data listener opens on its own thread
    RequestTracker m_Requests;  // which request a reply belongs to
    // Lists decoded for a waiting model request that no caller has received
    // yet. The request keeps the one it hands out and frees the others.
    Mutex m_ListMutex;
    std::vector<std::unique_ptr<DecodedDescriptions>> m_UnclaimedLists KINLUME_GUARDED_BY(m_ListMutex);
    // The reply that the current request judges; only the requesting thread uses it.
    std::unique_ptr<ReplyCopy> m_RequestReply = std::make_unique<ReplyCopy>();
};

}  // namespace kinlume
