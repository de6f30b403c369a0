// A second receiver beside the library's client that sees the server's
// datagrams exactly as they arrive, for the raw recording and for the
// frames' timecodes (the object model carries no timecode).
//
// Multicast: a socket bound to the data port on the wildcard address joins
// the group, as the library's data socket does. Unicast: the tap pings the
// server from a socket of its own, so a server that streams to every client
// that pinged it streams to the tap as well. Either way the tap asks for the
// model definitions once, so that a raw recording holds the server's ping
// reply, its model definitions and every frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kinlume/KinlumeTypes.h>

#include "net/SocketApi.h"
#include "tools/stream/RawRecorder.h"

namespace kinlume::stream {

struct TapConfig {
    bool unicast = false;
    uint32_t server = 0;        // network byte order
    uint16_t commandPort = 0;
    uint32_t local = 0;         // network byte order
    uint32_t group = 0;         // multicast only
    uint16_t dataPort = 0;      // multicast only
    std::string rawPath;        // empty: no raw recording
    bool announce = true;       // ping the server (a multicast listener that records nothing need not)
};

class RawTap {
public:
    RawTap();
    ~RawTap();
    RawTap(const RawTap&) = delete;
    RawTap& operator=(const RawTap&) = delete;

    bool Start(const TapConfig& config, std::string& error);
    // Ends the thread and closes the recording; false when writing it failed.
    bool Stop();
    // Closes the recording and keeps receiving (for the timecodes).
    void StopRecording() { m_Writer.Close(); }
    // Pings the server again and asks for its model definitions (after a
    // restart of the server, so that a unicast stream reaches the tap again).
    void Announce();

    // The timecode of frame `frame`, waiting up to waitMs for it to arrive.
    bool Timecode(int32_t frame, int waitMs, uint32_t& packed, uint32_t& subframe);
    // Waits up to waitMs until the tap has seen frame `frame`.
    bool WaitForFrame(int32_t frame, int waitMs);
    uint64_t DatagramsRecorded() const { return m_Writer.Written(); }
    // Datagrams the recording lost to a full queue.
    uint64_t DatagramsDropped() const { return m_Writer.Dropped(); }
    bool RecordingFailed() const { return m_Writer.Failed(); }
    std::string RecordingError() const { return m_Writer.Error(); }
    // Frames received from the server so far: by multicast, those from the
    // group; by unicast, those streamed to the tap.
    uint64_t FramesSeen() const { return m_Frames.load(); }

private:
    void Run();
    void Handle(const sFrameArrival& arrival, const uint8_t* data, size_t size, bool fromGroup);

    static constexpr int kSlots = 8192;
    struct Slot {
        bool valid = false;
        int32_t frame = 0;
        uint32_t packed = 0;
        uint32_t subframe = 0;
    };

    TapConfig m_Config;
    bool m_SocketLibrary;  // this tap's start of the socket library, released with it
    SocketHandle m_CommandSocket = INVALID_SOCKET_HANDLE;
    SocketHandle m_DataSocket = INVALID_SOCKET_HANDLE;
    tools::RawRecorder m_Writer;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_Frames{0};
    std::thread m_Thread;

    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::vector<Slot> m_Slots = std::vector<Slot>(kSlots);
};

}  // namespace kinlume::stream
