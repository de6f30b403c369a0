#include "tools/bridge/MqttOutput.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "tools/formats/FrameJson.h"
#include "tools/formats/FrameNames.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::bridge {

namespace {

constexpr const char* kOnline = "\"online\"";
constexpr const char* kOffline = "\"offline\"";
constexpr int kStatusQos = 1;
constexpr auto kOfflineWait = std::chrono::seconds(2);
constexpr unsigned kMaxEncoders = 3;

std::string Dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

MqttOutput& Self(void* user) { return *static_cast<MqttOutput*>(user); }

std::string ConnackText(int result) {
    // MQTT 3.1.1 CONNACK return codes.
    switch (result) {
        case 1: return "unacceptable protocol version";
        case 2: return "client identifier rejected";
        case 3: return "server unavailable";
        case 4: return "bad user name or password";
        case 5: return "not authorised";
        default: return mosquitto_connack_string(result);
    }
}

// The first line of the file, without its line end.
bool ReadPassword(const std::string& path, std::string& password, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "--mqtt-password-file: cannot read " + path;
        return false;
    }
    std::getline(file, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
    if (password.empty()) {
        error = "--mqtt-password-file: " + path + " holds no password on its first line";
        return false;
    }
    return true;
}

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

}  // namespace

std::string MqttOptions::Endpoint() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(Port());
}

MqttOutput::MqttOutput(MqttOptions options) : Output("mqtt"), m_O(std::move(options)) {
    static Library library;
}

MqttOutput::~MqttOutput() { Close(); }

bool MqttOutput::Open(std::string& error) {
    m_Mosq = mosquitto_new(m_O.clientId.empty() ? nullptr : m_O.clientId.c_str(), true, this);
    if (!m_Mosq) {
        error = "mqtt: cannot create a client";
        return false;
    }
    auto fail = [&](const std::string& what, int rc) {
        error = "mqtt: " + what + ": " + mosquitto_strerror(rc);
        mosquitto_destroy(m_Mosq);
        m_Mosq = nullptr;
        return false;
    };
    mosquitto_int_option(m_Mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_Mosq, [](mosquitto*, void* user, int rc) { Self(user).OnConnect(rc); });
    mosquitto_disconnect_callback_set(m_Mosq, [](mosquitto*, void* user, int rc) { Self(user).OnDisconnect(rc); });
    mosquitto_publish_callback_set(m_Mosq, [](mosquitto*, void* user, int mid) { Self(user).OnPublish(mid); });
    mosquitto_log_callback_set(m_Mosq, [](mosquitto*, void* user, int level, const char* text) { Self(user).OnLog(level, text); });
    if (!m_O.user.empty()) {
        std::string password;
        if (!m_O.passwordFile.empty() && !ReadPassword(m_O.passwordFile, password, error)) {
            mosquitto_destroy(m_Mosq);
            m_Mosq = nullptr;
            return false;
        }
        int rc = mosquitto_username_pw_set(m_Mosq, m_O.user.c_str(), m_O.passwordFile.empty() ? nullptr : password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) return fail("user name", rc);
    }
    if (!m_O.tlsCa.empty()) {
        int rc = mosquitto_tls_set(m_Mosq, m_O.tlsCa.c_str(), nullptr, m_O.tlsCert.empty() ? nullptr : m_O.tlsCert.c_str(),
                                   m_O.tlsKey.empty() ? nullptr : m_O.tlsKey.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail("TLS files (--mqtt-tls-ca, --mqtt-tls-cert, --mqtt-tls-key)", rc);
    }
    const std::string status = m_O.prefix + "/status";
    int rc = mosquitto_will_set(m_Mosq, status.c_str(), static_cast<int>(std::char_traits<char>::length(kOffline)), kOffline,
                                kStatusQos, true);
    if (rc != MOSQ_ERR_SUCCESS) return fail("last will", rc);
    // 1 s, doubling up to 30 s, between attempts to reach a broker that went away.
    mosquitto_reconnect_delay_set(m_Mosq, 1, 30, true);
    rc = mosquitto_loop_start(m_Mosq);
    if (rc != MOSQ_ERR_SUCCESS) return fail("network thread", rc);
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 2u);
    for (unsigned i = 0; i < std::min(cores - 1, kMaxEncoders); ++i) m_Encoders.emplace_back([this] { Encode(); });
    // A broker that is not there yet is no error: the library's thread keeps trying.
    rc = mosquitto_connect_async(m_Mosq, m_O.host.c_str(), m_O.Port(), m_O.keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) Note("cannot reach the broker at " + m_O.Endpoint() + " (" + mosquitto_strerror(rc) + "); trying again");
    return true;
}

std::string MqttOutput::DropReason() const {
    std::lock_guard lock(m_Mutex);
    return m_Connected ? "the broker does not keep up" : "not connected to the broker";
}

void MqttOutput::OnConnect(int result) {
    std::lock_guard lock(m_Mutex);
    if (result != 0) {
        std::string text = ConnackText(result);
        if (result == 4 || result == 5) {
            Fail("the broker at " + m_O.Endpoint() + " refused the connection: " + text +
                 " (check --mqtt-user and --mqtt-password-file)");
        } else {
            Note("the broker at " + m_O.Endpoint() + " refused the connection: " + text + "; trying again");
        }
        return;
    }
    m_Connected = true;
    // A clean session: unconfirmed QoS 0 messages of the last connection are gone.
    for (auto it = m_Pending.begin(); it != m_Pending.end();) it = it->second == 0 ? m_Pending.erase(it) : std::next(it);
    m_Room.notify_all();
    Note(std::string(m_EverConnected ? "connected again" : "connected") + " to the broker at " + m_O.Endpoint());
    m_EverConnected = true;
    {
        std::lock_guard logLock(m_LogMutex);
        m_LastLog.clear();
    }
    PublishRetained();
}

void MqttOutput::OnDisconnect(int result) {
    std::lock_guard lock(m_Mutex);
    const bool was = m_Connected;
    m_Connected = false;
    m_Room.notify_all();
    if (was && !m_Closing && result != 0) Note("lost the broker at " + m_O.Endpoint() + "; reconnecting");
}

void MqttOutput::OnPublish(int messageId) {
    std::lock_guard lock(m_Mutex);
    m_Pending.erase(messageId);
    m_Room.notify_all();
}

void MqttOutput::OnLog(int level, const char* text) {
    // Also called from inside mosquitto_publish (at debug level), where m_Mutex is held.
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    std::lock_guard lock(m_LogMutex);
    std::string line = tools::Sanitize(text);
    // A broker that stays away repeats the same error at every attempt.
    if (line == m_LastLog) return;
    m_LastLog = line;
    Note("broker " + m_O.Endpoint() + ": " + line);
}

bool MqttOutput::Send(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int mid = 0;
    int rc = mosquitto_publish(m_Mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return false;
    m_Pending.emplace(mid, qos);
    return true;
}

void MqttOutput::PublishRetained() {
    Send(m_O.prefix + "/status", kOnline, kStatusQos, true);
    // Until the server has answered, the broker keeps what it retained from the last one.
    if (m_Description.empty()) return;
    Send(m_O.prefix + "/server", m_Description, kStatusQos, true);
    Send(m_O.prefix + "/models", m_Models, kStatusQos, true);
}

void MqttOutput::Described(const tools::ServerInfo& info) {
    auto topics = std::make_shared<Topics>();
    topics->names = info.names;
    for (const auto& [id, level] : tools::UniqueLevels(info.names.bodies, tools::TopicLevel)) topics->bodies[id] = m_O.prefix + "/rigid_body/" + level;
    m_Topics = std::move(topics);
    std::lock_guard lock(m_Mutex);
    // Until the server has answered, the broker keeps what it retained from the last one.
    std::string description = info.server ? Dump(tools::ServerJson(*info.server)) : "";
    std::string models = info.server ? Dump(tools::ModelsJson(info.models.value_or(KinlumeML::DataDescriptorList{}))) : "";
    const bool changed = description != m_Description || models != m_Models;
    m_Description = std::move(description);
    m_Models = std::move(models);
    if (changed && m_Connected) {
        Send(m_O.prefix + "/server", m_Description, kStatusQos, true);
        Send(m_O.prefix + "/models", m_Models, kStatusQos, true);
    }
}

bool MqttOutput::WaitForRoom() {
    std::unique_lock lock(m_Mutex);
    while (m_Connected && m_Pending.size() >= MAX_PENDING) {
        if (Closing()) return false;
        m_Room.wait_for(lock, std::chrono::milliseconds(20));
    }
    return m_Connected;
}

MqttOutput::Outcome MqttOutput::Write(tools::SharedFrame& frame) {
    // While the broker is away frames are dropped here, not kept: the stream is live.
    if (!WaitForRoom()) return Outcome::Dropped;
    std::unique_lock lock(m_JobMutex);
    // One frame waiting per encoder: more would only hide a slow broker from
    // the queue. The encoders never wait on the broker, so a place comes.
    m_JobChanged.wait(lock, [&] { return m_Jobs.size() < m_Encoders.size(); });
    m_Jobs.push_back({std::move(frame), m_Topics, m_NextTurn++});
    m_JobChanged.notify_all();
    return Outcome::Later;
}

std::vector<std::pair<std::string, std::string>> MqttOutput::Messages(const Job& job) const {
    const tools::FrameSnapshot& frame = *job.frame;
    const tools::FrameContext context = tools::ContextOf(frame);
    std::vector<std::pair<std::string, std::string>> messages;
    messages.emplace_back(m_O.prefix + "/frame", tools::FrameObjectText(frame, job.topics->names, context));
    for (const tools::SnapshotBody& body : frame.bodies) {
        if (body.skeleton != 0) continue;
        // One small message: the body without its markers, with the frame's number and arrival.
        auto topic = job.topics->bodies.find(body.id);
        messages.emplace_back(topic != job.topics->bodies.end() ? topic->second : m_O.prefix + "/rigid_body/" + std::to_string(body.id),
                              tools::RigidBodyText(frame, body, job.topics->names, context));
    }
    return messages;
}

void MqttOutput::Encode() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_JobMutex);
            m_JobChanged.wait(lock, [&] { return !m_Jobs.empty() || m_EncodersStop; });
            if (m_Jobs.empty()) return;
            job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            m_JobChanged.notify_all();
        }
        auto messages = Messages(job);
        // Frames leave in the order they came: each encoder waits for its turn.
        std::unique_lock lock(m_JobMutex);
        m_JobChanged.wait(lock, [&] { return m_Turn == job.turn; });
        bool whole = true;
        {
            std::lock_guard sending(m_Mutex);
            for (const auto& [topic, payload] : messages) whole = Send(topic, payload, m_O.qos, false) && whole;
        }
        ++m_Turn;
        m_JobChanged.notify_all();
        if (whole) CountWritten();
        else CountDropped();
    }
}

void MqttOutput::Finish() {
    if (!m_Mosq) return;
    {
        std::lock_guard lock(m_JobMutex);
        m_EncodersStop = true;
    }
    m_JobChanged.notify_all();
    for (auto& encoder : m_Encoders) encoder.join();
    m_Encoders.clear();
    int offline = 0;
    {
        std::unique_lock lock(m_Mutex);
        m_Closing = true;
        if (m_Connected) {
            // A clean exit says "offline" itself (the broker sends the will only when the connection breaks).
            int rc = mosquitto_publish(m_Mosq, &offline, (m_O.prefix + "/status").c_str(),
                                       static_cast<int>(std::char_traits<char>::length(kOffline)), kOffline, kStatusQos, true);
            if (rc == MOSQ_ERR_SUCCESS) {
                m_Pending.emplace(offline, kStatusQos);
                m_Room.wait_for(lock, kOfflineWait, [&] { return !m_Connected || m_Pending.count(offline) == 0; });
            }
        }
    }
    mosquitto_disconnect(m_Mosq);
    mosquitto_loop_stop(m_Mosq, false);
    mosquitto_destroy(m_Mosq);
    m_Mosq = nullptr;
}

}  // namespace kinlume::bridge
