// The core object of one connection: every socket, thread, buffer and record
// of a KinlumeClient lives here. ClientCore serves the multicast connection
// type; UnicastClientCore (its only subclass) the unicast type.
//
// Members keep the order and names of the protocol's client model; the
// members after m_CallbackUserData make the sharing between the application
// thread, the listener threads and the lookup threads well defined:
//  - the server description and m_ServerCommandAddr are guarded by
//    m_DescriptionMutex; the frame path reads lock-free atomic mirrors of the
//    server address, the present flag, the protocol version and the
//    server's command port instead;
//  - each listener thread owns a reference to its ListenerControl and tests
//    its stop flag after every receive and every callback, before it touches
//    the core again.
// The object is large (three packet buffers, two frame records): always
// allocate it on the heap.
#pragma once

#include <kinlume/KinlumeTypes.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ListenerControl.h"
#include "core/ReplyEvent.h"
#include "net/SocketServices.h"
#include "protocol/FrameDecoder.h"

namespace kinlume {

inline constexpr int MULTICAST_GROUP_TEXT_SIZE = 128;

class ClientCore {
public:
    ClientCore();
    virtual ~ClientCore();
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    // Starts the connection; 0, 1 when already initialized, 3 on failure.
    virtual int Initialize(char* localAddress, char* serverAddress, int commandPort, int dataPort);
    // The same with data port 0 (keeps the current one).
    virtual int Initialize(char* localAddress, char* serverAddress, int commandPort);
    // Body of the command listener thread; returns once its stop is requested.
    virtual void RunCommandListener();

    // Stops the listeners and closes the sockets; -1 when not initialized.
    int Uninitialize();
    // Ends whatever still runs before the core is destroyed: a started
    // connection, or a unicast listener left running by a failed ping.
    void EndConnection();
    // Body of the data listener thread (multicast type).
    void RunDataListener();

    // Marks the server present and logs the connected message, once per start.
    void AnnounceConnection();
    // Body of a host-name lookup thread: one reverse lookup of the server address.
    static void ResolveServerName(ClientCore* core);

    // Requests.
    int SendMessageAndWait(const char* message, int tries, int timeoutMs, void** response, int* responseSize);
    void SendMessage(const char* message);
    int GetDataDescriptions(sDataDescriptions** descriptions);
    int GetServerDescription(sServerDescription* description);
    sFrameOfMocapData* PollFrameOfData();

    void SetMulticastGroup(const char* group);
    void SetDataCallback(DataCallback callback, void* userData);

    // The decoders, with the protocol version of the current server read
    // afresh on every call.
    int UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame);
    sDataDescriptions* UnpackModelDefinitions(const unsigned char* payload, int payloadBytes);

    // Copy of the server description, taken under its lock.
    sServerDescription DescriptionSnapshot();
    // The command address that requests go to, taken under its lock.
    sockaddr_in ServerCommandAddrSnapshot();
    // The data socket as the data listener published it.
    SocketHandle DataSocketSnapshot();

    // ---- connection state, in the order of the client model ----
    std::atomic<DataCallback> m_DataCallback{nullptr};
    sServerDescription m_ServerDescription;
    std::atomic<sDataDescriptions*> m_LastDescriptions{nullptr};
    sMessagePacket m_CommandPacket;
    sMessagePacket m_DataPacket;
    sMessagePacket m_ReplyPacket;
    sFrameOfMocapData m_StreamFrame;
    sFrameOfMocapData m_PolledFrame;
    FrameCapacity m_StreamFrameCapacity;
    FrameCapacity m_PolledFrameCapacity;
    std::atomic<int> m_Initialized{0};
    int m_SocketLibraryInfo = 0;  // result of starting the socket library
    uint32_t m_LocalAddress = 0;
    uint32_t m_MulticastAddress = 0;
    uint32_t m_ServerAddress = 0;
    sockaddr_in m_ServerCommandAddr;
    int m_LocalPort = 0;
    uint16_t m_CommandPort = 0;
    uint16_t m_DataPort = 0;
    std::atomic<SocketHandle> m_CommandSocket{INVALID_SOCKET_HANDLE};
    SocketHandle m_DataSocket = INVALID_SOCKET_HANDLE;  // under m_DataSocketMutex once the listener runs
    char m_MulticastGroup[MULTICAST_GROUP_TEXT_SIZE];
    std::unique_ptr<ReplyEvent> m_ReplyEvent;
    uint32_t m_CommandThreadId = 0;
    std::thread m_CommandThread;
    uint32_t m_DataThreadId = 0;
    std::thread m_DataThread;
    uint32_t m_LookupThreadId = 0;   // under m_LookupMutex
    std::thread* m_LookupThread = nullptr;  // the newest entry of m_LookupThreads, under m_LookupMutex
    std::atomic<void*> m_CallbackUserData{nullptr};

    // ---- synchronisation ----
    std::mutex m_DescriptionMutex;               // m_ServerDescription, m_ServerCommandAddr
    std::atomic<uint32_t> m_HostAddressMirror{0};  // HostComputerAddress as a 32-bit value
    std::atomic<bool> m_HostPresentMirror{false};
    std::atomic<uint8_t> m_VersionMajorMirror{0};
    std::atomic<uint8_t> m_VersionMinorMirror{0};
    std::atomic<uint16_t> m_CommandPortMirror{0};  // port of m_ServerCommandAddr, network order

    std::mutex m_DataSocketMutex;  // m_DataSocket while a data listener may open it
    std::shared_ptr<ListenerControl> m_CommandControl;
    std::shared_ptr<ListenerControl> m_DataControl;

    struct LookupThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_LookupMutex;
    std::list<LookupThread> m_LookupThreads;

    // Listener threads that stopped their own connection from inside the data
    // callback; joined by the next Initialize, Uninitialize or the destructor.
    std::vector<std::thread> m_RetiredThreads;

    // The reply that the current request judges, copied out of the reply
    // event; only the requesting thread uses it.
    std::unique_ptr<ReplyCopy> m_RequestReply;

protected:
    // The construction defaults of every member but the multicast group.
    void SetDefaults();
    // Steps shared by both connection types: everything up to the reply event.
    int PrepareStart(char* localAddress, char* serverAddress, int commandPort, int dataPort);
    // Opens the command socket with `open` and starts the command listener.
    int OpenCommandChannel(SocketHandle (*open)(uint32_t, uint16_t));
    // Builds the ping in m_CommandPacket and sends it; returns the sendto result.
    long SendPing();
    // The command listener loop; `unicast` selects the frame handling.
    void ListenOnCommandChannel(bool unicast);

    // Starts a host-name lookup thread for the current server address.
    void StartLookup();
    void JoinLookups();
    // Joins the retired listener threads other than the calling one.
    void JoinRetiredThreads();
    // Ends one listener: stop flag, socket shutdown, join (or retire when it
    // is the calling thread). Returns false when joining failed.
    bool EndListener(std::thread& thread);
    // Stops both listeners, joins them and the lookups, closes both sockets.
    void StopListeners();
    // Shuts a socket down in both directions (wakes a blocked receive).
    static void ShutdownSocket(SocketHandle socket);
    static void CloseSocket(SocketHandle socket);

    // Sends m_CommandPacket (4 + nDataBytes bytes) to the server's command address.
    void SendCommandPacket();
    // Resets the reply event, sends, waits; true with m_RequestReply filled on a signal.
    bool RequestCycle(int timeoutMs);
    // Writes a text packet into m_CommandPacket; false when the text does not fit.
    bool BuildTextPacket(uint16_t command, const char* text);

    static uint32_t NextThreadId();

private:
    void HandleCommandDatagram(const sockaddr_in& from, int received, bool unicast,
                               const std::shared_ptr<ListenerControl>& control, bool& stop);
    void AdoptServer(const sockaddr_in& from, const sSenderInfo& info);
};

}  // namespace kinlume
