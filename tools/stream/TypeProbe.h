// While no frames arrive, kinlume-stream listens for the stream the other
// connection type's way, so that it can name the option that is wrong: a
// unicast client listens to the multicast group on the data port (without a
// ping: a group is heard by whoever joins it), a multicast client pings the
// server from a socket of its own, as a unicast client would. It only counts
// the server's frames; it records nothing and ends once it has heard some
// or the stream is back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "net/SocketApi.h"

namespace kinlume::stream {

struct ProbeConfig {
    bool unicast = false;       // how the probe listens: the other way than the client
    uint32_t server = 0;        // network byte order
    uint16_t commandPort = 0;
    uint32_t local = 0;         // network byte order
    uint32_t group = 0;         // multicast only
    uint16_t dataPort = 0;      // multicast only
};

class TypeProbe {
public:
    TypeProbe();
    ~TypeProbe();
    TypeProbe(const TypeProbe&) = delete;
    TypeProbe& operator=(const TypeProbe&) = delete;

    bool Start(const ProbeConfig& config, std::string& error);
    // Frames received from the server so far: by multicast, those from the
    // group; by unicast, those streamed to the probe.
    uint64_t FramesSeen() const { return m_Frames.load(); }

private:
    void Stop();
    void Run();

    ProbeConfig m_Config;
    bool m_SocketLibrary;  // this probe's start of the socket library, released with it
    SocketHandle m_CommandSocket = INVALID_SOCKET_HANDLE;
    SocketHandle m_DataSocket = INVALID_SOCKET_HANDLE;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_Frames{0};
    std::thread m_Thread;
};

}  // namespace kinlume::stream
