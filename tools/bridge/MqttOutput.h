// The MQTT output (libmosquitto). Retained PREFIX/status, PREFIX/server and
// PREFIX/models, published again on every (re)connection; PREFIX/frame and
// PREFIX/rigid_body/NAME for every frame. libmosquitto's own thread keeps
// the connection and reconnects with back-off; this output's thread only
// publishes, and stops taking frames while the broker does not take them
// off the socket, so that its queue, not memory, absorbs a slow broker.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "tools/bridge/Output.h"

struct mosquitto;

namespace kinlume::bridge {

struct MqttOptions {
    std::string host;                 // empty: no MQTT output
    int port = 0;                     // 0: 1883, or 8883 with TLS
    std::string prefix = "kinlume";
    int qos = 0;                      // of the frame topics
    std::string clientId;             // empty: one made up by the library
    std::string user;
    std::string passwordFile;         // its first line is the password
    std::string tlsCa;                // CA certificate file: TLS on
    std::string tlsCert;              // client certificate and key
    std::string tlsKey;
    int keepAlive = 10;               // seconds

    int Port() const { return port != 0 ? port : (tlsCa.empty() ? 1883 : 8883); }
    std::string Endpoint() const;
};

class MqttOutput : public Output {
public:
    // Messages written to the socket but not yet confirmed by libmosquitto;
    // beyond this no further frame is taken from the queue.
    static constexpr size_t MAX_PENDING = 2048;

    explicit MqttOutput(MqttOptions options);
    ~MqttOutput() override;

    // libmosquitto's callbacks (its thread).
    void OnConnect(int result);
    void OnDisconnect(int result);
    void OnPublish(int messageId);
    void OnLog(int level, const char* text);

protected:
    bool Open(std::string& error) override;
    bool Publish(const BridgeFrame& frame) override;
    void ServerInfoChanged(const ServerInfo& info) override;
    void Close() override;

private:
    bool Send(const std::string& topic, const std::string& payload, int qos, bool retain);
    void PublishRetained();   // under m_Mutex
    bool WaitForRoom();

    const MqttOptions m_O;
    mosquitto* m_Mosq = nullptr;
    std::mutex m_Mutex;
    std::condition_variable m_Room;
    bool m_Connected = false;
    bool m_EverConnected = false;
    bool m_Closing = false;
    std::map<int, int> m_Pending;            // message ID -> QoS, until written (QoS 0) or acknowledged (QoS 1)
    std::string m_Description;               // retained payloads; empty until the server answered
    std::string m_Models;
    tools::FrameNames m_Names;                      // output thread only
    std::map<int32_t, std::string> m_BodyTopics;
    std::mutex m_LogMutex;
    std::string m_LastLog;                   // the last library error reported
};

}  // namespace kinlume::bridge
