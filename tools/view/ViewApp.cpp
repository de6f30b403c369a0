#include "tools/view/ViewApp.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/sim/SimServer.h"
#include "tools/view/Assets.h"
#include "tools/view/FrameMessage.h"
#include "tools/view/HttpServer.h"
#include "tools/view/JsonMessages.h"
#include "tools/view/StreamStats.h"

namespace kinlume::view {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStalled = std::chrono::seconds(2);        // no frame for this long: the stream stopped
constexpr auto kReconnectEvery = std::chrono::seconds(2);
constexpr auto kModelRefetchEvery = std::chrono::seconds(2);

std::atomic<std::FILE*> g_LogOut{nullptr};
std::atomic<int> g_LogLevel{0};

void PrintLog(int level, const char* message) {
    std::FILE* out = g_LogOut.load();
    if (!out || (g_LogLevel.load() == 0 ? level < Verbosity_Warning : level > g_LogLevel.load())) return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "[log %d] %s\n", level, text.c_str());
}

uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Which rigid bodies and skeletons there are, independent of their order:
// a frame whose structure differs from the model definitions' means the
// server changed its scene.
uint64_t Structure(const KinlumeML::FrameOfMocapData& f) {
    uint64_t sum = 0;
    int bodies = std::clamp(f.nRigidBodies, 0, static_cast<int>(f.RigidBodies.size()));
    for (int i = 0; i < bodies; ++i) sum += Mix(static_cast<uint32_t>(f.RigidBodies[i].ID));
    int skeletons = std::clamp(f.nSkeletons, 0, static_cast<int>(f.Skeletons.size()));
    for (int i = 0; i < skeletons; ++i)
        sum += Mix((uint64_t{1} << 40) ^ (static_cast<uint64_t>(static_cast<uint32_t>(f.Skeletons[i].ID)) << 8) ^
                   static_cast<uint64_t>(f.Skeletons[i].nRigidBodies & 0xff));
    return sum;
}

uint64_t Structure(const nlohmann::json& models) {
    uint64_t sum = 0;
    for (const auto& m : models) {
        const std::string kind = m.value("kind", "");
        if (kind == "rigidbody") sum += Mix(static_cast<uint32_t>(m.value("id", 0)));
        if (kind == "skeleton")
            sum += Mix((uint64_t{1} << 40) ^ (static_cast<uint64_t>(static_cast<uint32_t>(m.value("id", 0))) << 8) ^
                       static_cast<uint64_t>(m["segments"].size() & 0xff));
    }
    return sum;
}

class Session {
public:
    Session(const ViewOptions& o, std::FILE* out, std::FILE* err) : m_O(o), m_Out(out), m_Err(err) {}
    int Run(const std::atomic<bool>& interrupted, const ServingHook& serving);

private:
    void OnFrame(KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML& client);
    bool Connect(KinlumeML::KinlumeClientML& client);
    void Refresh(KinlumeML::KinlumeClientML& client);

    const ViewOptions& m_O;
    std::FILE* m_Out;
    std::FILE* m_Err;
    std::unique_ptr<HttpServer> m_Server;
    std::string m_ServerAddress;
    int m_CommandPort = 0;
    const Clock::time_point m_Start = Clock::now();

    // Listener thread only.
    StreamStats m_Stats;
    uint32_t m_Sequence = 0;

    std::atomic<int64_t> m_LastFrameNs{0};       // since m_Start; 0: none yet
    std::atomic<uint64_t> m_ModelStructure{0};
    std::atomic<bool> m_StructureChanged{false};
};

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML&) {
    const auto now = Clock::now();
    m_Stats.OnFrame(f.iFrame, now);
    m_LastFrameNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_Start).count() + 1,
                        std::memory_order_relaxed);
    FrameHub& hub = m_Server->Hub();
    if (!hub.TakeFrameRequest()) return;
    FrameMeta meta;
    meta.sequence = ++m_Sequence;
    meta.receiveTime = std::chrono::duration<double>(now - m_Start).count();
    meta.window = m_Stats.TakeWindow();
    auto message = std::make_shared<std::string>();
    EncodeFrame(f, meta, *message);
    hub.PublishFrame(std::move(message));
    if (Structure(f) != m_ModelStructure.load(std::memory_order_relaxed)) m_StructureChanged.store(true);
}

bool Session::Connect(KinlumeML::KinlumeClientML& client) {
    return client.Initialize(m_O.simulate ? "127.0.0.1" : m_O.local, m_ServerAddress, m_CommandPort) == 0;
}

// Description and model definitions, asked for on this thread, never on the listener's.
void Session::Refresh(KinlumeML::KinlumeClientML& client) {
    KinlumeML::ServerDescription description;
    if (client.GetServerDescription(description) == 0)
        m_Server->Hub().SetDescription(DescriptionJson(&description, m_ServerAddress));
    KinlumeML::DataDescriptorList models;
    if (client.GetDataDescriptions(models)) {
        nlohmann::json json = ModelsJson(models);
        m_ModelStructure.store(Structure(json));
        m_StructureChanged.store(false);
        m_Server->Hub().SetModels(std::move(json));
    }
}

int Session::Run(const std::atomic<bool>& interrupted, const ServingHook& serving) {
    std::unique_ptr<sim::SimServer> simulator;
    m_ServerAddress = m_O.server;
    m_CommandPort = m_O.commandPort;
    if (m_O.simulate) {
        sim::SimOptions simOptions = m_O.simOptions;
        simOptions.local = "127.0.0.1";
        simOptions.commandPort = 0;
        simOptions.unicast = true;
        simOptions.quiet = true;
        simulator = std::make_unique<sim::SimServer>(simOptions, [this](const std::string& line) {
            std::fprintf(m_Err, "%s\n", line.c_str());
        });
        std::string error;
        if (!simulator->Start(error)) {
            std::fprintf(m_Err, "kinlume-view: cannot start the simulated server: %s\n", error.c_str());
            return EXIT_FAILED;
        }
        m_ServerAddress = "127.0.0.1";
        m_CommandPort = simulator->CommandPort();
    }

    m_Server = std::make_unique<HttpServer>(m_O.displayRate);
    std::string error;
    if (!m_Server->Start(m_O.listenAddress, m_O.listenPort, error)) {
        std::fprintf(m_Err, "kinlume-view: %s\n", error.c_str());
        if (simulator) simulator->Stop();
        return EXIT_FAILED;
    }
    m_Server->Hub().SetDescription(DescriptionJson(nullptr, m_ServerAddress));
    if (!IsLoopback(m_O.listenAddress))
        std::fprintf(m_Err, "kinlume-view: warning: serving on %s, not only on this machine: anyone who reaches it sees the stream\n",
                     m_O.listenAddress.c_str());
    if (!HaveLibraries())
        std::fprintf(m_Err, "kinlume-view: warning: built without three.js and uPlot (run npm ci in tools/view/web and rebuild)\n");
    const bool v6 = m_O.listenAddress.find(':') != std::string::npos;
    std::string host = v6 ? "[" + m_O.listenAddress + "]" : m_O.listenAddress;
    if (m_O.listenAddress == "0.0.0.0") host = "127.0.0.1";
    if (m_O.simulate)
        std::fprintf(m_Out, "kinlume-view: simulated scene (%s) from a built-in server on 127.0.0.1:%d\n",
                     simulator->SceneSummary().c_str(), m_CommandPort);
    else
        std::fprintf(m_Out, "kinlume-view: connecting to %s:%d by %s\n", m_ServerAddress.c_str(), m_CommandPort,
                     m_O.unicast ? "unicast" : "multicast (group 239.255.42.99, data port 1511)");
    std::fprintf(m_Out, "kinlume-view: open http://%s:%u/ in a browser (Ctrl-C stops)\n", host.c_str(), m_Server->Port());
    std::fflush(m_Out);
    if (serving) serving(*m_Server);

    g_LogOut = m_Err;
    g_LogLevel = m_O.logLevel;
    KinlumeClient logChannel;
    logChannel.SetLogCallback(PrintLog);

    KinlumeML::KinlumeClientML client(m_O.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    client.SetVerbosityLevel(m_O.logLevel > 0 ? m_O.logLevel : Verbosity_Warning);
    client.add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Session::OnFrame));
    bool connected = Connect(client);
    if (!connected) std::fprintf(m_Err, "kinlume-view: cannot start the connection; trying again\n");

    FrameHub& hub = m_Server->Hub();
    enum class State { Waiting, Streaming, Stopped } state = State::Waiting;
    auto lastAttempt = Clock::now();
    auto lastModels = Clock::time_point{};
    bool needRefresh = true;
    while (!interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        if (m_O.seconds > 0 && now - m_Start >= std::chrono::duration<double>(m_O.seconds)) break;
        const int64_t last = m_LastFrameNs.load(std::memory_order_relaxed);
        const bool fresh = last > 0 && now - (m_Start + std::chrono::nanoseconds(last - 1)) < kStalled;
        if (fresh && state != State::Streaming) {
            state = State::Streaming;
            hub.SetStream(StreamState("streaming", ""));
            needRefresh = true;
        } else if (!fresh && state == State::Streaming) {
            state = State::Stopped;
            hub.SetStream(StreamState("stopped", "no frames for 2 s; reconnecting"));
            std::fprintf(m_Err, "kinlume-view: no frames for 2 s; reconnecting\n");
        }
        if (!fresh && now - lastAttempt >= kReconnectEvery) {
            // A new connection pings again, so a server that restarted streams to us again.
            lastAttempt = now;
            if (connected) client.Uninitialize();
            connected = Connect(client);
            needRefresh = true;
        }
        if (connected && (needRefresh || (m_StructureChanged.load() && now - lastModels >= kModelRefetchEvery))) {
            if (fresh || needRefresh) {
                Refresh(client);
                lastModels = Clock::now();
                needRefresh = !fresh;
            }
        }
    }
    if (connected) client.Uninitialize();
    client.Dispose();
    m_Server->Stop();
    if (simulator) simulator->Stop();
    logChannel.SetLogCallback(nullptr);
    g_LogOut = nullptr;
    std::fprintf(m_Out, "kinlume-view: %llu frame messages sent to the pages\n",
                 static_cast<unsigned long long>(hub.FramesPublished()));
    return EXIT_OK;
}

}  // namespace

int RunView(const ViewOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err,
            const ServingHook& serving) {
    Session session(options, out, err);
    return session.Run(interrupted, serving);
}

}  // namespace kinlume::view
