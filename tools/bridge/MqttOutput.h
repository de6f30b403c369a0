// The MQTT output (libmosquitto). Retained PREFIX/status, PREFIX/server and
// PREFIX/models, published again on every (re)connection; PREFIX/frame and
// PREFIX/rigid_body/NAME for every frame. libmosquitto's own thread keeps
// the connection and reconnects with back-off. The output's thread hands
// frames to a few encoder threads (a large frame's JSON takes longer than a
// frame period at 1,000 frames per second), which publish in frame order
// by taking turns; it stops taking frames while the broker does not take
// them off the socket, so that its queue, not memory, absorbs a slow broker.
#pragma once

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

struct mosquitto;

namespace kinlume::bridge {

class MqttOutput : public Output {
public:
    // Messages written to the socket but not yet confirmed by libmosquitto;
    // beyond this no further frame is taken from the queue.
    static constexpr size_t MAX_PENDING = 2048;

    explicit MqttOutput(MqttOptions options);
    ~MqttOutput() override;

    std::string DropReason() const override;

    // libmosquitto's callbacks (its thread).
    void OnConnect(int result);
    void OnDisconnect(int result);
    void OnPublish(int messageId);
    void OnLog(int level, const char* text);

protected:
    bool Open(std::string& error) override;
    Outcome Write(tools::SharedFrame& frame) override;
    void Described(const tools::ServerInfo& info) override;
    void Finish() override;

private:
    // The names a frame is published under, shared by the encoders.
    struct Topics {
        tools::FrameNames names;
        std::map<int32_t, std::string> bodies;   // rigid body ID -> PREFIX/rigid_body/LEVEL
    };
    struct Job {
        tools::SharedFrame frame;
        std::shared_ptr<const Topics> topics;
        uint64_t turn = 0;
    };

    bool Send(const std::string& topic, const std::string& payload, int qos, bool retain);
    void PublishRetained();   // under m_Mutex
    bool WaitForRoom();
    void Encode();            // an encoder thread
    std::vector<std::pair<std::string, std::string>> Messages(const Job& job) const;

    const MqttOptions m_O;
    mosquitto* m_Mosq = nullptr;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Room;
    bool m_Connected = false;
    bool m_EverConnected = false;
    bool m_Closing = false;
    std::map<int, int> m_Pending;            // message ID -> QoS, until written (QoS 0) or acknowledged (QoS 1)
    std::string m_Description;               // retained payloads; empty until the server answered
    std::string m_Models;
    std::shared_ptr<const Topics> m_Topics = std::make_shared<Topics>();   // output thread only

    // Frames handed from the output's thread to the encoders.
    std::mutex m_JobMutex;
    std::condition_variable m_JobChanged;
    std::deque<Job> m_Jobs;
    bool m_EncodersStop = false;
    uint64_t m_NextTurn = 0;       // output thread only: the turn of the next frame
    uint64_t m_Turn = 0;           // under m_JobMutex: the frame whose messages go out next
    std::vector<std::thread> m_Encoders;
    std::mutex m_LogMutex;
    std::string m_LastLog;                   // the last library error reported
};

}  // namespace kinlume::bridge
