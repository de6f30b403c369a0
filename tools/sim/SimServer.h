// The simulated tracking server, usable in-process: Start() opens its two
// sockets and runs a command thread and a stream thread until Stop().
//
// The command socket answers pings (and remembers each client for the
// unicast stream), model-definition, frame and text requests, and logs
// message texts. The stream thread sends frames at the configured rate from
// a second socket, so clients can tell streamed frames from polled ones by
// their source port: to the multicast group, or to every client that pinged.
#pragma once

#include "net/SocketApi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/SimOptions.h"

namespace kinlume::sim {

class SimServer {
public:
    using LogSink = std::function<void(const std::string&)>;

    // Unicast clients remembered at once by default (SimOptions::maxClients);
    // the oldest is dropped for a new one.
    static constexpr int MAX_UNICAST_CLIENTS = 64;

    explicit SimServer(SimOptions options, LogSink log = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Opens the sockets and starts both threads. False with `error` set when
    // an address or port cannot be used or a replay file cannot be read.
    bool Start(std::string& error);
    // Ends both threads and closes the sockets; safe to call more than once.
    void Stop();

    // True once the frame or time limit is reached or a replay has ended.
    bool Finished() const { return m_Finished.load(); }
    // Waits until Finished() or the timeout; returns Finished().
    bool WaitFinished(int timeoutMs);

    uint16_t CommandPort() const { return m_CommandPort; }
    uint16_t StreamSourcePort() const { return m_StreamPort; }
    uint64_t FramesSent() const { return m_FramesSent.load(); }
    int ClientCount() const;
    // The protocol version answered in the ping reply.
    ProtocolVersion Version() const { return {m_Protocol[0], m_Protocol[1]}; }
    const SimOptions& Options() const { return m_Options; }
    std::string Summary() const;
    // What is streamed: the scene, or the replay and its frame count.
    std::string SceneSummary() const;
    // Warnings met while loading a replay (a recording cut short), or "".
    const std::string& ReplayWarning() const { return m_ReplayWarning; }

    // The text answered to a known text request; false for an unknown one.
    bool AnswerText(const std::string& request, std::string& reply) const;

private:
    void RunCommands();
    void RunSceneStream();
    void RunReplayStream();
    void HandleDatagram(const uint8_t* data, size_t size, const sockaddr_in& from);
    void SendTo(SocketHandle socket, const std::vector<uint8_t>& packet, const sockaddr_in& to);
    void Stream(const std::shared_ptr<const std::vector<uint8_t>>& packet);
    void Log(const std::string& line) const;
    bool SleepUntil(std::chrono::steady_clock::time_point when);
    bool LimitReached(uint64_t sent, std::chrono::steady_clock::time_point start) const;
    void MarkFinished();
    void DropUnreachableClients();
    void DropIdleClients();
    bool LoadReplay(std::string& error);

    SimOptions m_Options;
    LogSink m_Log;
    bool m_SocketLibrary;  // this server's start of the socket library, released with it
    uint8_t m_Protocol[4] = {};
    SocketHandle m_CommandSocket = INVALID_SOCKET_HANDLE;
    SocketHandle m_StreamSocket = INVALID_SOCKET_HANDLE;
    uint16_t m_CommandPort = 0;
    uint16_t m_StreamPort = 0;
    uint32_t m_LocalAddress = 0;
    sockaddr_in m_Group{};

    std::vector<uint8_t> m_PingReply;
    std::vector<uint8_t> m_ModelsReply;
    std::unique_ptr<Scene> m_Scene;
    // A replay reads its file twice: once at the start for the server's
    // replies and the count of frames, then frame by frame while it plays.
    uint64_t m_ReplayFrameCount = 0;
    std::string m_ReplayWarning;

    mutable std::mutex m_Mutex;  // guards the members below
    std::shared_ptr<const std::vector<uint8_t>> m_CurrentFrame;
    std::vector<sockaddr_in> m_Clients;
    std::vector<std::chrono::steady_clock::time_point> m_ClientPinged;  // beside m_Clients
    bool m_Pinged = false;

    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<uint64_t> m_FramesSent{0};
    std::mutex m_WaitMutex;
    std::condition_variable m_WaitCondition;
    std::thread m_CommandThread;
    std::thread m_StreamThread;
    bool m_Started = false;
};

}  // namespace kinlume::sim
