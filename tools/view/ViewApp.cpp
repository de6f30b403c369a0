#include "tools/view/ViewApp.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "tools/cli/LogLines.h"
#include "tools/cli/Supervisor.h"
#include "tools/web/OriginPolicy.h"
#include "tools/sim/SimServer.h"
#include "tools/view/Assets.h"
#include "tools/view/FramePublisher.h"
#include "tools/view/HttpServer.h"
#include "tools/view/JsonMessages.h"

namespace kinlume::view {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(50);

class Session {
public:
    Session(const ViewOptions& o, std::FILE* out, std::FILE* err) : m_O(o), m_C(o.connection), m_Out(out), m_Err(err) {}
    int Run(const std::atomic<bool>& interrupted, const ServingHook& serving);

private:
    void OnFrame(KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML& client);
    void Refresh(KinlumeML::KinlumeClientML& client);
    int Stream(KinlumeML::KinlumeClientML& client, const std::atomic<bool>& interrupted);
    // What the supervisor's events mean here; the exit code once the run ends.
    std::optional<int> Follow(const tools::Supervisor::Event& event, KinlumeML::KinlumeClientML& client, int& startResult);
    void Note(const std::string& line);
    // The last line of a run: what was received and shown.
    std::string Summary() const;
    const std::string& ServerEndpoint() const { return m_Endpoint; }

    const ViewOptions& m_O;
    tools::ConnectionOptions m_C;   // pointed at the simulated server with --simulate
    std::string m_Endpoint;         // "address:port" of the server
    std::FILE* m_Out;
    std::FILE* m_Err;
    std::unique_ptr<HttpServer> m_Server;
    const Clock::time_point m_Start = Clock::now();
    std::unique_ptr<FramePublisher> m_Publisher;
    std::optional<tools::Supervisor> m_Supervisor;  // before the client starts, after it ends
};

void Session::Note(const std::string& line) {
    std::fprintf(m_Err, "kinlume-view: %s\n", line.c_str());
    std::fflush(m_Err);
}

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML&) {
    m_Supervisor->Watch().OnFrame(f, Clock::now());
    m_Publisher->OnFrame(f);
}

// Description and model definitions, asked for on this thread, never on the
// listener's; nothing when the server has not answered yet.
void Session::Refresh(KinlumeML::KinlumeClientML& client) {
    KinlumeML::ServerDescription description;
    // A server that does not answer the ping would not answer this either.
    if (client.GetServerDescription(description) != 0) return;
    m_Server->Hub().SetDescription(DescriptionJson(&description, m_C.serverAddress));
    KinlumeML::DataDescriptorList models;
    if (client.GetDataDescriptions(models)) {
        m_Supervisor->Watch().SetModels(models);
        m_Server->Hub().SetModels(ModelsJson(models, m_O.axes.Kept()));
    }
}

std::optional<int> Session::Follow(const tools::Supervisor::Event& event, KinlumeML::KinlumeClientML& client, int& startResult) {
    using Event = tools::Supervisor::Event;
    FrameHub& hub = m_Server->Hub();
    if (!event.text.empty()) Note(event.text);
    switch (event.kind) {
        case Event::Start: startResult = tools::StartConnection(client, m_C); break;
        case Event::NoReply:
            hub.SetStream(StreamState("waiting", "no reply from " + ServerEndpoint() + " yet; waiting for the server"));
            break;
        case Event::Answered:
            // The page was told that no reply came.
            if (!event.text.empty()) hub.SetStream(StreamState("waiting", ""));
            break;
        case Event::Describe: Refresh(client); break;
        case Event::Streaming:
        case Event::Back: hub.SetStream(StreamState("streaming", "")); break;
        case Event::NoFrames:
            hub.SetStream(StreamState("waiting", "connected to " + ServerEndpoint() + ", but no frames arrive"));
            break;
        case Event::Silent:
            hub.SetStream(StreamState("stopped", "no frames for " + tools::SecondsText(tools::kStreamSilence.count()) +
                                                     "; waiting for the server"));
            break;
        case Event::GiveUp: return tools::EXIT_NO_CONNECTION;
        case Event::End: return m_Supervisor->Streaming() ? tools::EXIT_OK : tools::EXIT_NO_CONNECTION;
        default: break;
    }
    return std::nullopt;
}

int Session::Stream(KinlumeML::KinlumeClientML& client, const std::atomic<bool>& interrupted) {
    int startResult = tools::StartConnection(client, m_C);
    while (true) {
        std::this_thread::sleep_for(kTick);
        if (interrupted) return tools::EXIT_INTERRUPTED;
        KinlumeML::ServerDescription description;
        const bool answered = m_Supervisor->Answered() || client.GetServerDescription(description) == 0;
        for (const auto& event : m_Supervisor->Look(Clock::now(), startResult, answered))
            if (auto end = Follow(event, client, startResult)) return *end;
    }
}

std::string Session::Summary() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_Start).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", seconds);
    const uint64_t received = m_Publisher->FramesReceived();
    const uint64_t pages = m_Server->Hub().PagesOpened();
    std::string pagesText = pages == 0 ? "no page was opened" : pages == 1 ? "1 page was opened" : std::to_string(pages) + " pages were opened";
    if (received == 0) return "no frames came from " + ServerEndpoint() + " in " + duration + "; " + pagesText;
    const uint64_t missed = m_Publisher->FramesMissed();
    return std::to_string(received) + " frames received from " + ServerEndpoint() + " in " + duration + " (" +
           (missed == 0 ? std::string("none missed") : std::to_string(missed) + " missed") + "); " + pagesText;
}

int Session::Run(const std::atomic<bool>& interrupted, const ServingHook& serving) {
    std::string error;
    std::unique_ptr<sim::SimServer> simulator = tools::StartSimulation(m_C, [this](const std::string& line) { Note(line); }, error);
    if (m_C.simulate && !simulator) {
        Note("cannot start the simulated server: " + error);
        return tools::EXIT_NO_CONNECTION;
    }
    m_Endpoint = m_C.serverAddress;
    m_Endpoint += ':';
    m_Endpoint += std::to_string(m_C.commandPort);

    // Off loopback any machine that reaches the port could read the stream: pages must give the token.
    std::string token;
    if (!m_O.tokenFile.empty()) {
        token = tools::ReadTokenFile(m_O.tokenFile, error);
        if (token.empty()) {
            Note(error);
            if (simulator) simulator->Stop();
            return tools::EXIT_USAGE;
        }
    } else if (!IsLoopback(m_O.listenAddress)) {
        token = tools::NewToken();
    }
    m_Server = std::make_unique<HttpServer>(m_O.displayRate);
    if (!m_Server->Start(m_O.listenAddress, m_O.listenPort, error, token)) {
        Note(error);
        if (simulator) simulator->Stop();
        return tools::EXIT_NO_CONNECTION;
    }
    m_Server->Hub().SetAxes(AxesJson(m_O.axes.Kept()));
    m_Publisher = std::make_unique<FramePublisher>(m_Server->Hub(), m_Start, m_O.axes.Kept());
    m_Server->Hub().SetDescription(DescriptionJson(nullptr, m_C.serverAddress));
    if (!IsLoopback(m_O.listenAddress))
        Note("warning: serving on " + m_O.listenAddress +
             ", not only on this machine: anyone who reaches it and has the address with its token sees the stream");
    if (!HaveLibraries()) Note("warning: built without three.js and uPlot (run npm ci in tools/view/web and rebuild)");
    const bool v6 = m_O.listenAddress.find(':') != std::string::npos;
    std::string host = v6 ? "[" + m_O.listenAddress + "]" : m_O.listenAddress;
    if (m_O.listenAddress == "0.0.0.0") host = "127.0.0.1";
    if (m_O.listenAddress == "::") host = "[::1]";
    if (simulator) {
        std::fprintf(m_Out, "kinlume-view: simulated scene (%s) from a built-in server on %s\n",
                     simulator->SceneSummary().c_str(), ServerEndpoint().c_str());
    } else {
        std::fprintf(m_Out, "kinlume-view: connecting to %s by %s from %s\n", ServerEndpoint().c_str(),
                     m_C.TransportText().c_str(), m_C.localAddress.c_str());
    }
    const std::string query = token.empty() ? "" : "?token=" + token;
    std::fprintf(m_Out, "kinlume-view: open http://%s:%u/%s in a browser (Ctrl-C stops)\n", host.c_str(), m_Server->Port(),
                 query.c_str());
    std::fflush(m_Out);
    if (serving) serving(*m_Server);

    tools::LibraryLog log({m_Err, m_C.logLevel});
    KinlumeML::KinlumeClientML client(m_C.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    // Every message but the per-packet trace reaches the log printer, which applies --log-level.
    client.SetVerbosityLevel(m_C.logLevel == tools::LogLevel::Debug ? Verbosity_Debug : Verbosity_Error);
    client.add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Session::OnFrame));
    m_Supervisor.emplace(ServerEndpoint(), tools::Supervisor::Limits{m_C.connectTimeout, m_O.giveUp, m_O.seconds},
                         m_C.NoFramesHint(), m_Start);
    const int exitCode = Stream(client, interrupted);

    client.Uninitialize();
    client.Dispose();
    m_Server->Stop();
    if (simulator) simulator->Stop();
    std::fprintf(m_Out, "kinlume-view: %s\n", Summary().c_str());
    std::fflush(m_Out);
    return exitCode;
}

}  // namespace

int RunView(const ViewOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err,
            const ServingHook& serving) {
    Session session(options, out, err);
    return session.Run(interrupted, serving);
}

}  // namespace kinlume::view
