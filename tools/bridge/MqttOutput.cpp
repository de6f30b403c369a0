#include "tools/bridge/MqttOutput.h"

#include <mosquitto.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "tools/formats/FrameJson.h"
#include "tools/formats/FrameNames.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::bridge {

namespace {

constexpr int kStatusQos = 1;
constexpr auto kOfflineWait = std::chrono::seconds(2);
// A broker that has not answered an attempt by then is tried again.
constexpr auto kConnectWait = std::chrono::seconds(10);
constexpr int kLoopMs = 100;
constexpr unsigned kMaxEncoders = 3;

std::string Dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The user pointer is the one given to mosquitto_new in Open, which is the MqttOutput itself.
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

// A system's or library's sentence as part of a line: "Connection refused." -> "connection refused".
std::string Clause(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) && std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The first line of the file, without its line end.
bool ReadPassword(const std::string& path, std::string& password, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "--mqtt-password-file: cannot read " + path;
        return false;
    }
    // getline removes the '\n' only, so a file with Windows line ends leaves "abc\r"; the loop
    // below takes off the '\r'.
    std::getline(file, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
    if (password.empty()) {
        error = "--mqtt-password-file: " + path + " holds no password on its first line";
        return false;
    }
    return true;
}

// As ssh does for a key: a password file that other users may read or change is told about.
std::string OpenToOthers(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::perms perms = fs::status(path, ignored).permissions();
    if (perms == fs::perms::unknown || (perms & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(perms & fs::perms::all));
    return "warning: the password file " + path + " is open to other users (permissions " + mode + "); chmod 600 " + path;
}

// Ties the library's global set-up and clean-up to the lifetime of one object.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

}  // namespace

MqttOutput::MqttOutput(MqttOptions options, const AxisConversion& axes) : Output("mqtt"), m_O(std::move(options)), m_Axes(axes) {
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
        if (!what.empty()) error = "mqtt: " + what + ": " + mosquitto_strerror(rc);
        mosquitto_destroy(m_Mosq);
        m_Mosq = nullptr;
        return false;
    };
    mosquitto_int_option(m_Mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The network thread is this output's own, not libmosquitto's (mosquitto_loop_start).
    mosquitto_threaded_set(m_Mosq, true);
    mosquitto_connect_callback_set(m_Mosq, [](mosquitto*, void* user, int rc) { Self(user).OnConnect(rc); });
    mosquitto_disconnect_callback_set(m_Mosq, [](mosquitto*, void* user, int rc) { Self(user).OnDisconnect(rc); });
    mosquitto_publish_callback_set(m_Mosq, [](mosquitto*, void* user, int mid) { Self(user).OnPublish(mid); });
    mosquitto_log_callback_set(m_Mosq, [](mosquitto*, void* user, int level, const char* text) { Self(user).OnLog(level, text); });
    if (!m_O.user.empty()) {
        std::string password;
        if (!m_O.passwordFile.empty()) {
            if (!ReadPassword(m_O.passwordFile, password, error)) return fail("", 0);
            if (std::string warning = OpenToOthers(m_O.passwordFile); !warning.empty()) Note(warning);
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
    const std::string offline = Status("offline");
    int rc = mosquitto_will_set(m_Mosq, status.c_str(), static_cast<int>(offline.size()), offline.data(), kStatusQos, true);
    if (rc != MOSQ_ERR_SUCCESS) return fail("last will", rc);
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 2u);
    for (unsigned i = 0; i < std::min(cores - 1, kMaxEncoders); ++i) m_Encoders.emplace_back([this] { Encode(); });
    // A broker that is not there yet is no error: the network thread keeps trying.
    m_Network = std::thread([this] { Network(); });
    return true;
}

std::string MqttOutput::Status(const char* word) const {
    // Plain words match Home Assistant's default availability payloads; JSON readers get a string.
    return m_O.statusJson ? std::string("\"") + word + "\"" : std::string(word);
}

void MqttOutput::FrameArrived() {
    m_LastFrameNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
                        std::memory_order_relaxed);
}

std::string MqttOutput::DropReason() {
    // Frames that found no connection are told by the lines about the connection.
    return "the broker does not keep up";
}

std::string MqttOutput::Summary() const {
    std::string text = Output::Summary();
    if (const uint64_t offline = m_Offline.load()) text += " (" + std::to_string(offline) + " while not connected to the broker)";
    std::lock_guard lock(m_Mutex);
    if (m_Connections == 0) text += ", never connected to " + m_O.Endpoint();
    return text;
}

void MqttOutput::Network() {
    auto stopping = [&] {
        std::lock_guard lock(m_NetMutex);
        return m_NetStop;
    };
    std::string told;   // the failure told since the last connection
    while (!stopping()) {
        uint64_t before = 0;
        {
            std::lock_guard lock(m_Mutex);
            m_Refusal.clear();
            before = m_Connections;
        }
        {
            std::lock_guard lock(m_LogMutex);
            m_LogError.clear();
        }
        const auto start = Clock::now();
        errno = 0;
        // The TLS files were read at the start (CheckTlsFiles): a TLS error
        // here, even one the call returns at once, is the handshake's.
        int rc = mosquitto_connect_async(m_Mosq, m_O.host.c_str(), m_O.Port(), m_O.keepAlive);
        int error = errno;
        bool connected = false;
        std::string timeout;
        while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
            rc = mosquitto_loop(m_Mosq, kLoopMs, 1);
            error = errno;
            std::lock_guard lock(m_Mutex);
            connected = m_Connections != before;
            if (!connected && Clock::now() - start > kConnectWait) {
                timeout = "no answer in " + std::to_string(kConnectWait.count()) + " s";
                break;
            }
        }
        std::string refusal;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Closing || stopping() || Failed()) return;
            connected = m_Connections != before;
            refusal = m_Refusal;
        }
        const std::string reason = !timeout.empty() ? timeout : !refusal.empty() ? refusal : Reason(rc, error);
        const std::string retry = "; retrying every " + std::to_string(RETRY.count()) + " s";
        if (connected) {
            Note("lost the broker at " + m_O.Endpoint() + ": " + reason + retry);
            told.clear();
        } else if (reason != told) {
            // A broker that stays away fails every attempt alike: said once.
            Note("cannot connect to " + m_O.Endpoint() + ": " + reason + retry);
            told = reason;
        }
        std::unique_lock lock(m_NetMutex);
        m_NetChanged.wait_for(lock, RETRY, [&] { return m_NetStop; });
    }
}

std::string MqttOutput::Reason(int rc, int error) {
    {
        // What the library logged (OpenSSL's verdict on a handshake) says more than its code.
        std::lock_guard lock(m_LogMutex);
        if (!m_LogError.empty()) return m_LogError;
    }
    if (rc == MOSQ_ERR_ERRNO && error != 0) return Clause(std::generic_category().message(error));
    // libmosquitto leaves getaddrinfo's code in errno.
    if (rc == MOSQ_ERR_EAI) return "cannot resolve " + tools::Sanitize(m_O.host) + " (" + Clause(gai_strerror(error)) + ")";
    return Clause(mosquitto_strerror(rc));
}

void MqttOutput::OnConnect(int result) {
    std::lock_guard lock(m_Mutex);
    if (result != 0) {
        std::string text = ConnackText(result);
        if (result == 4 || result == 5)
            Fail("the broker at " + m_O.Endpoint() + " refused the connection: " + text + " (check --mqtt-user and --mqtt-password-file)");
        m_Refusal = "the broker refused the connection: " + text;
        return;
    }
    m_Connected = true;
    // A clean session: unconfirmed QoS 0 messages of the last connection are gone.
    for (auto it = m_Pending.begin(); it != m_Pending.end();) it = it->second == 0 ? m_Pending.erase(it) : std::next(it);
    m_Room.notify_all();
    Note(std::string(m_Connections > 0 ? "connected again" : "connected") + " to the broker at " + m_O.Endpoint());
    ++m_Connections;
    PublishRetained();
}

void MqttOutput::OnDisconnect(int) {
    std::lock_guard lock(m_Mutex);
    m_Connected = false;
    m_Room.notify_all();
}

void MqttOutput::OnPublish(int messageId) {
    // Send enters the message ID while its caller holds this mutex, so a confirmation that arrives
    // at once waits here until the entry exists.
    std::lock_guard lock(m_Mutex);
    m_Pending.erase(messageId);
    m_Room.notify_all();
}

void MqttOutput::OnLog(int level, const char* text) {
    // Also called from inside mosquitto_publish (at debug level), where m_Mutex is held.
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    std::lock_guard lock(m_LogMutex);
    if (m_LogError.empty()) m_LogError = tools::Sanitize(text);
}

// The caller holds m_Mutex, which covers both the publish call and the entry in m_Pending. A
// message the library refuses is not entered, as no confirmation would ever remove it.
bool MqttOutput::Send(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int mid = 0;
    int rc = mosquitto_publish(m_Mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return false;
    m_Pending.emplace(mid, qos);
    return true;
}

void MqttOutput::PublishRetained() {
    Send(m_O.prefix + "/status", Status(StreamWord()), kStatusQos, true);
    // Until the server has answered, the broker keeps what it retained from the last one.
    if (m_Description.empty()) return;
    Send(m_O.prefix + "/server", m_Description, kStatusQos, true);
    Send(m_O.prefix + "/models", m_Models, kStatusQos, true);
}

void MqttOutput::Described(const tools::ServerInfo& info) {
    auto topics = std::make_shared<Topics>();
    topics->names = info.names;
    topics->bodies = tools::UniqueLevels(info.names.bodies, tools::kTopicSpelling);
    m_Topics = std::move(topics);
    std::lock_guard lock(m_Mutex);
    // Until the server has answered, the broker keeps what it retained from the last one.
    std::string description = info.server ? Dump(tools::ServerJson(*info.server)) : "";
    std::string models = info.server ? Dump(tools::ModelsJson(info.models.value_or(KinlumeML::DataDescriptorList{}), m_Axes)) : "";
    const bool changed = description != m_Description || models != m_Models;
    m_Description = std::move(description);
    m_Models = std::move(models);
    if (changed && m_Connected) {
        Send(m_O.prefix + "/server", m_Description, kStatusQos, true);
        Send(m_O.prefix + "/models", m_Models, kStatusQos, true);
    }
}

void MqttOutput::Tick(Clock::time_point now) {
    const int64_t last = m_LastFrameNs.load(std::memory_order_relaxed);
    const Stream stream = last != 0 && now.time_since_epoch() - std::chrono::nanoseconds(last) < STALE_AFTER ? Stream::Online : Stream::Stale;
    if (stream == m_Ticked) return;
    m_Ticked = stream;
    std::lock_guard lock(m_Mutex);
    m_Stream = stream;
    if (m_Connected) Send(m_O.prefix + "/status", Status(StreamWord()), kStatusQos, true);
}

bool MqttOutput::WaitForRoom() {
    std::unique_lock lock(m_Mutex);
    while (m_Connected && m_Pending.size() >= MAX_PENDING && !Closing()) m_Room.wait_for(lock, std::chrono::milliseconds(20));
    return m_Connected;
}

MqttOutput::Outcome MqttOutput::Write(tools::SharedFrame& frame) {
    // While the broker is away frames are dropped here, not kept: the stream is live.
    if (!WaitForRoom()) {
        m_Offline.fetch_add(1);
        return Outcome::Dropped;
    }
    std::unique_lock lock(m_JobMutex);
    // One frame waiting per encoder: more would only hide a slow broker from
    // the queue. The encoders never wait on the broker, so a place comes.
    m_JobChanged.wait(lock, [&] { return m_Jobs.size() < m_Encoders.size(); });
    m_Jobs.push_back({std::move(frame), m_Topics, m_NextTurn++});
    m_JobChanged.notify_all();
    return Outcome::Later;
}

std::vector<std::pair<std::string, std::string>> MqttOutput::Messages(const Job& job, tools::FrameInAxes& axes) const {
    const tools::FrameSnapshot& frame = axes(*job.frame);
    const tools::FrameContext context = tools::ContextOf(frame, axes.Convention());
    std::vector<std::pair<std::string, std::string>> messages;
    messages.emplace_back(m_O.prefix + "/frame", tools::FrameObjectText(frame, job.topics->names, context));
    for (const tools::SnapshotBody& body : frame.bodies) {
        if (body.skeleton != 0) continue;
        // One small message: the body without its markers, with the frame's number and arrival.
        messages.emplace_back(m_O.prefix + "/rigid_body/" + job.topics->bodies.For({0, body.id}),
                              tools::RigidBodyText(frame, body, job.topics->names, context));
    }
    return messages;
}

void MqttOutput::Encode() {
    tools::FrameInAxes axes(m_Axes);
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
        auto messages = Messages(job, axes);
        // Frames leave in the order they came: each encoder waits for its turn.
        std::unique_lock lock(m_JobMutex);
        m_JobChanged.wait(lock, [&] { return m_Turn == job.turn; });
        bool whole = true;
        bool connected = true;
        {
            std::lock_guard sending(m_Mutex);
            for (const auto& [topic, payload] : messages) whole = Send(topic, payload, m_O.qos, false) && whole;
            connected = m_Connected;
        }
        ++m_Turn;
        m_JobChanged.notify_all();
        if (!whole && !connected) m_Offline.fetch_add(1);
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
    bool connected = false;
    {
        std::unique_lock lock(m_Mutex);
        m_Closing = true;
        connected = m_Connected;
        int offline = 0;
        const std::string payload = Status("offline");
        // A clean exit says "offline" itself (the broker sends the will only when the connection breaks).
        if (connected && mosquitto_publish(m_Mosq, &offline, (m_O.prefix + "/status").c_str(), static_cast<int>(payload.size()),
                                           payload.data(), kStatusQos, true) == MOSQ_ERR_SUCCESS) {
            m_Pending.emplace(offline, kStatusQos);
            m_Room.wait_for(lock, kOfflineWait, [&] { return !m_Connected || m_Pending.count(offline) == 0; });
        }
    }
    if (connected && mosquitto_disconnect(m_Mosq) == MOSQ_ERR_SUCCESS) {
        // The network thread writes the DISCONNECT; until then the broker would take an end for a break.
        std::unique_lock lock(m_Mutex);
        m_Room.wait_for(lock, kOfflineWait, [&] { return !m_Connected; });
    }
    {
        std::lock_guard lock(m_NetMutex);
        m_NetStop = true;
    }
    m_NetChanged.notify_all();
    if (m_Network.joinable()) m_Network.join();
    mosquitto_destroy(m_Mosq);
    m_Mosq = nullptr;
}

}  // namespace kinlume::bridge
