// The MQTT output (libmosquitto). Retained PREFIX/status, PREFIX/server and
// PREFIX/models, published again on every (re)connection; PREFIX/frame and
// PREFIX/rigid_body/NAME for every frame.
//
// PREFIX/status is the state of the stream, for monitors: "online" while
// frames arrive, "stale" once none has arrived for a second (the tracker
// stopped, or has not started), "offline" at a clean exit and, as the last
// will, when the bridge dies. One topic says all three, since a broker can
// publish only one will per connection: a second topic would keep saying
// "streaming" after a crash.
//
// The output's network thread connects, runs libmosquitto's loop and
// reconnects every RETRY; it tells once why a broker cannot be reached, and
// again when it connects. The output's thread hands frames to a few encoder
// threads (a large frame's JSON takes longer than a frame period at 1,000
// frames per second), which publish in frame order by taking turns; it stops
// taking frames while the broker does not take them off the socket, so that
// its queue, not memory, absorbs a slow broker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/bridge/Output.h"
#include "tools/bridge/OutputOptions.h"
#include "tools/formats/FrameAxes.h"

struct mosquitto;

namespace kinlume::bridge {

class MqttOutput : public Output {
public:
    // Messages written to the socket but not yet confirmed by libmosquitto;
    // beyond this no further frame is taken from the queue.
    static constexpr size_t MAX_PENDING = 2048;
    // Without a frame for this long the stream is "stale".
    static constexpr auto STALE_AFTER = std::chrono::seconds(1);
    // Between attempts to reach the broker.
    static constexpr auto RETRY = std::chrono::seconds(2);

    // Every coordinate converted by `axes`.
    MqttOutput(MqttOptions options, const AxisConversion& axes);
    ~MqttOutput() override;

    // Listener thread: a frame arrived, also one that --mqtt-rate holds back.
    void FrameArrived();

    std::string DropReason() override;
    uint64_t QuietDrops() const override { return m_Offline.load(); }
    std::string Summary() const override;

    // libmosquitto's callbacks (the network thread).
    void OnConnect(int result);
    void OnDisconnect(int result);
    void OnPublish(int messageId);
    void OnLog(int level, const char* text);

protected:
    bool Open(std::string& error) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Described(const tools::ServerInfo& info) override;
    void Tick(Clock::time_point now) override;
    void Finish() override;

private:
    enum class Stream { Stale, Online };
    // The names a frame is published under, shared by the encoders.
    struct Topics {
        tools::FrameNames names;
        tools::UniqueNames bodies{tools::kTopicSpelling};   // rigid body -> LEVEL of PREFIX/rigid_body/LEVEL
    };
    struct Job {
        tools::SharedFrame frame;
        std::shared_ptr<const Topics> topics;
        uint64_t turn = 0;
    };

    bool Send(const std::string& topic, const std::string& payload, int qos, bool retain);  // under m_Mutex
    void PublishRetained();   // under m_Mutex
    std::string Status(const char* word) const;
    const char* StreamWord() const { return m_Stream == Stream::Online ? "online" : "stale"; }
    bool WaitForRoom();
    void Encode();            // an encoder thread
    // `axes`: the encoder's own.
    std::vector<std::pair<std::string, std::string>> Messages(const Job& job, tools::FrameInAxes& axes) const;
    void Network();           // the network thread
    // Why an attempt to connect, or the connection, ended.
    std::string Reason(int rc, int error);

    const MqttOptions m_O;
    const AxisConversion m_Axes;
    mosquitto* m_Mosq = nullptr;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Room;
    bool m_Connected = false;
    uint64_t m_Connections = 0;              // connections made
    bool m_Closing = false;
    std::string m_Refusal;                   // why the broker refused this attempt's CONNECT
    Stream m_Stream = Stream::Stale;         // as PREFIX/status says while connected
    std::map<int, int> m_Pending;            // message ID -> QoS, until written (QoS 0) or acknowledged (QoS 1)
    std::string m_Description;               // retained payloads; empty until the server answered
    std::string m_Models;
    std::shared_ptr<const Topics> m_Topics = std::make_shared<Topics>();   // output thread only
    Stream m_Ticked = Stream::Stale;         // output thread only: the state last handed on

    std::atomic<int64_t> m_LastFrameNs{0};   // steady clock; 0: none yet
    std::atomic<uint64_t> m_Offline{0};      // frames dropped while not connected

    // Frames handed from the output's thread to the encoders.
    std::mutex m_JobMutex;
    std::condition_variable m_JobChanged;
    std::deque<Job> m_Jobs;
    bool m_EncodersStop = false;
    uint64_t m_NextTurn = 0;       // output thread only: the turn of the next frame
    uint64_t m_Turn = 0;           // under m_JobMutex: the frame whose messages go out next
    std::vector<std::thread> m_Encoders;

    std::thread m_Network;
    std::mutex m_NetMutex;
    std::condition_variable m_NetChanged;
    bool m_NetStop = false;        // under m_NetMutex
    std::mutex m_LogMutex;
    std::string m_LogError;        // the library's first error of the current attempt
};

}  // namespace kinlume::bridge
