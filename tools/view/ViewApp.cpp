#include "tools/view/ViewApp.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tools/cli/LogLines.h"
#include "tools/web/OriginPolicy.h"
#include "tools/sim/SimServer.h"
#include "tools/view/Assets.h"
#include "tools/view/FramePublisher.h"
#include "tools/view/HttpServer.h"
#include "tools/view/JsonMessages.h"

namespace kinlume::view {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStalled = std::chrono::seconds(2);        // no frame for this long: the stream stopped
constexpr auto kRetryStart = std::chrono::seconds(1);    // a connection that could not start is tried again this often
constexpr auto kSayNoReply = std::chrono::seconds(1);
constexpr auto kModelRefetchEvery = std::chrono::seconds(2);
constexpr auto kNoFramesWarning = std::chrono::seconds(5);
constexpr auto kTick = std::chrono::milliseconds(50);

// The log callback is process-wide and may be called on any library thread.
std::atomic<std::FILE*> g_LogOut{nullptr};
std::atomic<int> g_LogThreshold{static_cast<int>(tools::LogLevel::Warning)};

void PrintLog(int level, const char* message) {
    std::FILE* out = g_LogOut.load();
    if (!out || !message || !tools::Shown(level, static_cast<tools::LogLevel>(g_LogThreshold.load()))) return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "%s\n", tools::FormatLogLine(level, text).c_str());
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

class Session {
public:
    Session(const ViewOptions& o, std::FILE* out, std::FILE* err) : m_O(o), m_C(o.connection), m_Out(out), m_Err(err) {}
    int Run(const std::atomic<bool>& interrupted, const ServingHook& serving);

private:
    void OnFrame(KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML& client);
    bool Connect(KinlumeML::KinlumeClientML& client);
    bool Refresh(KinlumeML::KinlumeClientML& client);
    int Stream(KinlumeML::KinlumeClientML& client, const std::atomic<bool>& interrupted);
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
};

void Session::Note(const std::string& line) {
    std::fprintf(m_Err, "kinlume-view: %s\n", line.c_str());
    std::fflush(m_Err);
}

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML&) { m_Publisher->OnFrame(f); }

bool Session::Connect(KinlumeML::KinlumeClientML& client) {
    return client.Initialize(m_C.localAddress, m_C.serverAddress, m_C.commandPort) == 0;
}

// Description and model definitions, asked for on this thread, never on the
// listener's. True when the server answered.
bool Session::Refresh(KinlumeML::KinlumeClientML& client) {
    KinlumeML::ServerDescription description;
    // A server that does not answer the ping would not answer this either.
    if (client.GetServerDescription(description) != 0) return false;
    m_Server->Hub().SetDescription(DescriptionJson(&description, m_C.serverAddress));
    KinlumeML::DataDescriptorList models;
    if (client.GetDataDescriptions(models)) {
        nlohmann::json json = ModelsJson(models);
        m_Publisher->SetModels(json);
        m_Server->Hub().SetModels(std::move(json));
    }
    return true;
}

// One connection for the whole run: while the server is silent the library
// pings it again every second from the same socket, so a server that starts
// late or restarts streams to the port it is asked from. Only a connection
// that could not start (no socket) is made again.
int Session::Stream(KinlumeML::KinlumeClientML& client, const std::atomic<bool>& interrupted) {
    bool connected = Connect(client);
    if (!connected) Note("cannot start the connection to " + ServerEndpoint() + "; trying again every second");

    FrameHub& hub = m_Server->Hub();
    enum class State { Waiting, Streaming, Stopped } state = State::Waiting;
    auto lastStart = Clock::now();
    auto lastModels = Clock::time_point{};
    bool answered = false;       // a reply or a frame came from the server
    bool saidNoReply = false;
    bool needRefresh = true;
    bool warnedNoFrames = false;
    while (true) {
        std::this_thread::sleep_for(kTick);
        const auto now = Clock::now();
        const auto last = m_Publisher->LastFrameTime();
        const bool fresh = last && now - *last < kStalled;
        if (interrupted) return tools::EXIT_INTERRUPTED;
        if (m_O.seconds > 0 && now - m_Start >= std::chrono::duration<double>(m_O.seconds)) {
            if (!answered) Note("no reply from " + ServerEndpoint() + " in " + Seconds(m_O.seconds) + "; giving up");
            return fresh ? tools::EXIT_OK : tools::EXIT_NO_CONNECTION;
        }
        if (last) answered = true;
        if (m_O.giveUp && !answered && now - m_Start >= std::chrono::duration<double>(m_C.connectTimeout)) {
            Note("no reply from " + ServerEndpoint() + " in " + Seconds(m_C.connectTimeout) + "; giving up");
            return tools::EXIT_NO_CONNECTION;
        }
        if (!answered && !saidNoReply && now - m_Start >= kSayNoReply) {
            saidNoReply = true;
            Note("no reply from " + ServerEndpoint() + " (is the server running, is the port right?); waiting for it");
            hub.SetStream(StreamState("waiting", "no reply from " + ServerEndpoint() + " yet; waiting for the server"));
        }

        if (fresh && state != State::Streaming) {
            state = State::Streaming;
            hub.SetStream(StreamState("streaming", ""));
            needRefresh = true;
        } else if (!fresh && state == State::Streaming) {
            state = State::Stopped;
            hub.SetStream(StreamState("stopped", "no frames for 2 s; waiting for the server"));
            Note("no frames from " + ServerEndpoint() + " for 2 s; waiting for the server");
        }
        if (answered && state == State::Waiting && !warnedNoFrames && now - m_Start >= kNoFramesWarning) {
            warnedNoFrames = true;
            Note("connected to " + ServerEndpoint() + ", but no frames arrive" + m_C.NoFramesHint());
            hub.SetStream(StreamState("waiting", "connected to " + ServerEndpoint() + ", but no frames arrive"));
        }
        if (!connected && now - lastStart >= kRetryStart) {
            lastStart = now;
            connected = Connect(client);
            needRefresh = true;
        }
        if (!fresh) needRefresh = true;   // a server that comes back may bring another scene
        // Asked again until frames come (a server may answer before it streams), and when
        // frames stop matching the definitions; never more often than every 2 s. Not while
        // a stream that ran is gone: a reply would end the library's pings, and a unicast
        // server streams only to a client that pinged it; the definitions are asked for
        // once frames are back.
        if (connected && state != State::Stopped && now - lastModels >= kModelRefetchEvery &&
            (needRefresh || m_Publisher->StructureChanged())) {
            if (Refresh(client) && !answered) {
                answered = true;
                if (saidNoReply) {
                    Note("the server at " + ServerEndpoint() + " answered");
                    hub.SetStream(StreamState("waiting", ""));
                }
            }
            lastModels = Clock::now();
            needRefresh = !fresh;
        }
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
    m_Publisher = std::make_unique<FramePublisher>(m_Server->Hub(), m_Start);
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

    // The log channel is process-wide; a native client is the public way to reach it.
    g_LogOut = m_Err;
    g_LogThreshold = static_cast<int>(m_C.logLevel);
    KinlumeClient logChannel(ConnectionType_Unicast);
    logChannel.SetLogCallback(PrintLog);

    KinlumeML::KinlumeClientML client(m_C.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    // Every message but the per-packet trace reaches PrintLog, which applies --log-level.
    client.SetVerbosityLevel(m_C.logLevel == tools::LogLevel::Debug ? Verbosity_Debug : Verbosity_Error);
    client.add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Session::OnFrame));
    const int exitCode = Stream(client, interrupted);

    client.Uninitialize();
    client.Dispose();
    m_Server->Stop();
    if (simulator) simulator->Stop();
    logChannel.SetLogCallback(nullptr);
    g_LogOut = nullptr;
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
