#include "tools/view/ViewApp.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tools/sim/SimServer.h"
#include "tools/view/Assets.h"
#include "tools/view/FramePublisher.h"
#include "tools/view/HttpServer.h"
#include "tools/view/JsonMessages.h"

namespace kinlume::view {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStalled = std::chrono::seconds(2);        // no frame for this long: the stream stopped
constexpr auto kReconnectEvery = std::chrono::seconds(2);
constexpr auto kModelRefetchEvery = std::chrono::seconds(2);
constexpr auto kNoFramesWarning = std::chrono::seconds(5);

std::atomic<std::FILE*> g_LogOut{nullptr};
std::atomic<int> g_LogLevel{0};

void PrintLog(int level, const char* message) {
    std::FILE* out = g_LogOut.load();
    if (!out || (g_LogLevel.load() == 0 ? level < Verbosity_Warning : level > g_LogLevel.load())) return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "[log %d] %s\n", level, text.c_str());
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

    std::unique_ptr<FramePublisher> m_Publisher;
};

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML&) { m_Publisher->OnFrame(f); }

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
        m_Publisher->SetModels(json);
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
    m_Publisher = std::make_unique<FramePublisher>(m_Server->Hub(), m_Start);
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
    bool warnedNoFrames = false;
    while (!interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        if (m_O.seconds > 0 && now - m_Start >= std::chrono::duration<double>(m_O.seconds)) break;
        const auto last = m_Publisher->LastFrameTime();
        const bool fresh = last && now - *last < kStalled;
        if (fresh && state != State::Streaming) {
            state = State::Streaming;
            hub.SetStream(StreamState("streaming", ""));
            needRefresh = true;
        } else if (!fresh && state == State::Streaming) {
            state = State::Stopped;
            hub.SetStream(StreamState("stopped", "no frames for 2 s; reconnecting"));
            std::fprintf(m_Err, "kinlume-view: no frames for 2 s; reconnecting\n");
        }
        if (state == State::Waiting && !warnedNoFrames && now - m_Start >= kNoFramesWarning) {
            warnedNoFrames = true;
            std::fprintf(m_Err, "kinlume-view: no frames yet from %s:%d (is the server running and streaming, is the port right?)\n",
                         m_ServerAddress.c_str(), m_CommandPort);
            hub.SetStream(StreamState("waiting", "no frames yet from " + m_ServerAddress + ":" + std::to_string(m_CommandPort)));
        }
        if (!fresh && now - lastAttempt >= kReconnectEvery) {
            // A new connection pings again, so a server that restarted streams to us again.
            lastAttempt = now;
            if (connected) client.Uninitialize();
            connected = Connect(client);
            needRefresh = true;
        }
        // Asked again until frames come (a server may answer before it streams), and when
        // frames stop matching the definitions; never more often than every 2 s.
        if (connected && now - lastModels >= kModelRefetchEvery && (needRefresh || m_Publisher->StructureChanged())) {
            Refresh(client);
            lastModels = Clock::now();
            needRefresh = !fresh;
        }
    }
    if (connected) client.Uninitialize();
    client.Dispose();
    m_Server->Stop();
    if (simulator) simulator->Stop();
    logChannel.SetLogCallback(nullptr);
    g_LogOut = nullptr;
    std::fprintf(m_Out, "kinlume-view: %llu frame messages made for the pages\n",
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
