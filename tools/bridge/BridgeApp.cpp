#include "tools/bridge/BridgeApp.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/Retimer.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tools/bridge/FoxgloveOutput.h"
#include "tools/bridge/MqttOutput.h"
#include "tools/bridge/OscOutput.h"
#include "tools/bridge/RateLimit.h"
#include "tools/bridge/RetimedFrames.h"
#include "tools/bridge/Sampler.h"
#include "tools/cli/LogLines.h"
#include "tools/cli/Supervisor.h"
#include "tools/formats/FrameAxes.h"
#include "tools/sim/SimServer.h"

namespace kinlume::bridge {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReport = std::chrono::seconds(1);
constexpr auto kTick = std::chrono::milliseconds(20);

// --retime: the bodies and frames a sample may use. Every body of the
// largest simulated scenes, and 64 frames: a sampler that wakes late still
// finds the frames around its time.
RetimerOptions BridgeRetimerOptions() {
    RetimerOptions options;
    options.maxBodies = 2048;
    options.historyFrames = static_cast<int32_t>(RecentFrames::KEPT);
    return options;
}

int64_t Ns(std::chrono::nanoseconds d) { return d.count(); }

class Session {
public:
    Session(const BridgeOptions& o, std::FILE* out, std::FILE* err) : m_O(o), m_C(o.connection), m_Out(out), m_Err(err) {}
    int Run(const std::atomic<bool>& interrupted, const StartedHook& started);

private:
    void OnFrame(KinlumeML::FrameOfMocapData& frame, KinlumeML::KinlumeClientML& client);
    void Refresh();
    void Note(const std::string& line);
    void Report(bool final);
    // An output and the rate it was given: frames pass its RateLimit, or --retime samples them.
    void AddOutput(std::unique_ptr<Output> output, double rate);
    std::string Endpoint() const { return m_C.serverAddress + ":" + std::to_string(m_C.commandPort); }
    // What the supervisor's events mean here; the exit code once the run ends.
    std::optional<int> Follow(const tools::Supervisor::Event& event, int& startResult);

    const BridgeOptions& m_O;
    tools::ConnectionOptions m_C;
    std::FILE* m_Out;
    std::FILE* m_Err;
    std::unique_ptr<KinlumeML::KinlumeClientML> m_Client;
    std::optional<tools::Supervisor> m_Supervisor;  // before the client starts, after it ends
    std::vector<std::unique_ptr<Output>> m_Outputs;
    MqttOutput* m_Mqtt = nullptr;
    FoxgloveOutput* m_Foxglove = nullptr;
    std::vector<uint64_t> m_ReportedDrops;
    // --retime: fed by the listener thread, sampled by one sampler per output that has a rate.
    std::unique_ptr<Retimer> m_Retimer;
    RecentFrames m_Recent;
    std::vector<std::unique_ptr<Sampler>> m_Samplers;   // one per output; null: frames pass m_Rates

    // Listener thread.
    std::vector<RateLimit> m_Rates;   // one per output
    bool m_HaveLast = false;
    int32_t m_LastNumber = 0;
    // Shared with the main thread.
    std::atomic<uint64_t> m_Frames{0};
    std::atomic<uint64_t> m_Missed{0};
    std::atomic<bool> m_LimitReached{false};
    std::atomic<bool> m_Ready{false};   // the first Refresh was tried
};

void Session::Note(const std::string& line) {
    std::fprintf(m_Err, "kinlume-bridge: %s\n", line.c_str());
    std::fflush(m_Err);
}

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML&) {
    if (m_LimitReached.load(std::memory_order_relaxed)) return;
    // The time the frame's datagram arrived, from the library; the clock now when it has none.
    const bool known = f.ArrivalSource != ArrivalSource_None;
    const int64_t steady = known ? f.ArrivalMonotonicNs : Ns(Clock::now().time_since_epoch());
    m_Supervisor->Watch().OnFrame(f, Clock::now());
    // Until the models were asked for once, frames would go out without their names.
    if (!m_Ready.load(std::memory_order_acquire)) {
        if (m_Retimer) m_Retimer->Feed(f);
        return;
    }
    if (m_HaveLast && f.iFrame > m_LastNumber + 1) m_Missed.fetch_add(static_cast<uint64_t>(f.iFrame - m_LastNumber - 1));
    m_HaveLast = true;
    m_LastNumber = f.iFrame;
    if (m_Mqtt) m_Mqtt->FrameArrived();
    const tools::SharedFrame shared = std::make_shared<const tools::FrameSnapshot>(tools::TakeSnapshot(f, 0));
    if (m_Retimer) m_Recent.KeepAndFeed(shared, *m_Retimer, [&] { m_Retimer->Feed(f); });
    for (size_t i = 0; i < m_Outputs.size(); ++i)
        if (!m_Samplers[i] && m_Rates[i].Admit(steady)) m_Outputs[i]->Push(shared);
    const uint64_t frames = m_Frames.fetch_add(1) + 1;
    if (m_O.frames > 0 && frames >= static_cast<uint64_t>(m_O.frames)) m_LimitReached = true;
}

// Description and model definitions, asked for on this thread, never on the
// listener's; nothing when the server has not answered yet.
void Session::Refresh() {
    KinlumeML::ServerDescription description;
    if (m_Client->GetServerDescription(description) != 0) return;
    const KinlumeML::DataDescriptorList list = m_Client->GetDataDescriptions();
    m_Supervisor->Watch().SetModels(list);
    tools::ServerInfo info;
    info.server = description;
    info.models = list;
    info.names = tools::NamesFromModels(list);
    for (auto& output : m_Outputs) output->Describe(info);
}

std::optional<int> Session::Follow(const tools::Supervisor::Event& event, int& startResult) {
    using Event = tools::Supervisor::Event;
    if (!event.text.empty()) Note(event.text);
    switch (event.kind) {
        case Event::Start: startResult = tools::StartConnection(*m_Client, m_C); break;
        case Event::Describe:
            Refresh();
            m_Ready.store(true, std::memory_order_release);
            break;
        case Event::GiveUp: return tools::EXIT_NO_CONNECTION;
        case Event::End: return m_Supervisor->Streaming() ? tools::EXIT_OK : tools::EXIT_NO_CONNECTION;
        default: break;
    }
    return std::nullopt;
}

void Session::Report(bool final) {
    if (m_ReportedDrops.size() != m_Outputs.size()) m_ReportedDrops.assign(m_Outputs.size(), 0);
    for (size_t i = 0; i < m_Outputs.size(); ++i) {
        for (const std::string& line : m_Outputs[i]->TakeNotes()) Note(m_Outputs[i]->Name() + ": " + line);
        // A quiet drop is counted as such before it counts as dropped: read in
        // this order, the difference may fall short for a moment, never over.
        const uint64_t all = m_Outputs[i]->Dropped();
        const uint64_t quiet = m_Outputs[i]->QuietDrops();
        const uint64_t dropped = all > quiet ? all - quiet : 0;
        if (dropped <= m_ReportedDrops[i]) continue;
        if (!final)
            Note(m_Outputs[i]->Name() + ": " + std::to_string(dropped - m_ReportedDrops[i]) + " frames dropped in the last second (" +
                 m_Outputs[i]->DropReason() + ")");
        m_ReportedDrops[i] = dropped;
    }
}

void Session::AddOutput(std::unique_ptr<Output> output, double rate) {
    if (m_O.retime && rate > 0) {
        if (!m_Retimer) m_Retimer = std::make_unique<Retimer>(BridgeRetimerOptions());
        Output* target = output.get();
        m_Samplers.push_back(std::make_unique<Sampler>(*m_Retimer, m_Recent, BridgeRetimerOptions().predictionPeriods, rate,
                                                       [target](tools::SharedFrame frame) { target->Push(std::move(frame)); }));
        m_Rates.emplace_back();
    } else {
        m_Samplers.push_back(nullptr);
        m_Rates.emplace_back(rate);
    }
    m_Outputs.push_back(std::move(output));
}

int Session::Run(const std::atomic<bool>& interrupted, const StartedHook& started) {
    std::string error;
    std::unique_ptr<sim::SimServer> simulator = tools::StartSimulation(m_C, [this](const std::string& line) { Note(line); }, error);
    if (m_C.simulate && !simulator) {
        Note("cannot start the simulated server: " + error);
        return tools::EXIT_NO_CONNECTION;
    }
    if (!m_O.mqtt.host.empty()) {
        auto mqtt = std::make_unique<MqttOutput>(m_O.mqtt, m_O.axes.Kept());
        m_Mqtt = mqtt.get();
        AddOutput(std::move(mqtt), m_O.mqttRate);
    }
    if (!m_O.osc.host.empty()) AddOutput(std::make_unique<OscOutput>(m_O.osc, m_O.axes.Kept()), m_O.oscRate);
    if (m_O.foxglove.enabled) {
        // Foxglove's world is Z-up whatever --axes says.
        auto foxglove = std::make_unique<FoxgloveOutput>(m_O.foxglove, m_O.axes.To(Axes::ZUpRightHanded));
        m_Foxglove = foxglove.get();
        AddOutput(std::move(foxglove), 0);
    }
    for (auto& output : m_Outputs) {
        if (!output->Start(error)) {
            Note(error);
            m_Samplers.clear();
            m_Outputs.clear();
            if (simulator) simulator->Stop();
            return tools::EXIT_NO_CONNECTION;
        }
        // What the start found worth saying (a password file open to others) comes first.
        for (const std::string& line : output->TakeNotes()) Note(output->Name() + ": " + line);
    }
    for (auto& sampler : m_Samplers)
        if (sampler) sampler->Start();
    if (simulator) {
        std::fprintf(m_Out, "kinlume-bridge: simulated scene (%s) from a built-in server on %s\n", simulator->SceneSummary().c_str(),
                     Endpoint().c_str());
    } else {
        std::fprintf(m_Out, "kinlume-bridge: connecting to %s by %s from %s\n", Endpoint().c_str(), m_C.TransportText().c_str(),
                     m_C.localAddress.c_str());
    }
    const char* kept = tools::AxesName(m_O.axes.Kept().To());
    if (!m_O.mqtt.host.empty())
        std::fprintf(m_Out, "kinlume-bridge: MQTT to %s, topics %s/... (axes %s)\n", m_O.mqtt.Endpoint().c_str(), m_O.mqtt.prefix.c_str(),
                     kept);
    if (!m_O.osc.host.empty()) std::fprintf(m_Out, "kinlume-bridge: OSC to %s (axes %s)\n", m_O.osc.Endpoint().c_str(), kept);
    if (m_Foxglove)
        std::fprintf(m_Out, "kinlume-bridge: Foxglove WebSocket on %s (axes %s)\n", m_Foxglove->Url().c_str(),
                     tools::AxesName(Axes::ZUpRightHanded));
    std::fflush(m_Out);
    if (started) started(m_Foxglove ? m_Foxglove->Port() : 0);

    tools::LibraryLog log({m_Err, m_C.logLevel});
    m_Client = std::make_unique<KinlumeML::KinlumeClientML>(m_C.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    m_Client->SetVerbosityLevel(m_C.logLevel == tools::LogLevel::Debug ? Verbosity_Debug : Verbosity_Error);
    m_Client->add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Session::OnFrame));
    m_Supervisor.emplace(Endpoint(), tools::Supervisor::Limits{m_C.connectTimeout, true, m_O.seconds}, m_C.NoFramesHint());
    int startResult = tools::StartConnection(*m_Client, m_C);

    auto lastReport = Clock::now();
    int outcome = -1;
    while (outcome < 0) {
        std::this_thread::sleep_for(kTick);
        const auto now = Clock::now();
        for (auto& output : m_Outputs) {
            if (output->Failed()) {
                Report(true);
                Note(output->Name() + ": " + output->Error());
                outcome = tools::EXIT_NO_CONNECTION;
            }
        }
        if (outcome >= 0) break;
        if (interrupted) {
            outcome = tools::EXIT_INTERRUPTED;
            break;
        }
        if (m_LimitReached) {
            outcome = tools::EXIT_OK;
            break;
        }
        KinlumeML::ServerDescription description;
        const bool answered = m_Supervisor->Answered() || m_Client->GetServerDescription(description) == 0;
        for (const auto& event : m_Supervisor->Look(now, startResult, answered))
            if (auto end = Follow(event, startResult)) outcome = *end;
        if (now - lastReport >= kReport) {
            lastReport = now;
            Report(false);
        }
    }

    m_Client->Uninitialize();
    m_Client->Dispose();
    for (auto& sampler : m_Samplers)
        if (sampler) sampler->Stop();
    for (auto& output : m_Outputs) output->Close();
    Report(true);
    if (simulator) simulator->Stop();

    std::string summary = std::to_string(m_Frames.load()) + " frames, " + std::to_string(m_Missed.load()) + " missed";
    for (size_t i = 0; i < m_Outputs.size(); ++i) {
        summary += "; " + m_Outputs[i]->Name() + ": " + m_Outputs[i]->Summary();
        if (!m_Samplers[i]) continue;
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", m_Samplers[i]->Rate());
        summary += std::string(", retimed at ") + rate + " Hz";
        if (const uint64_t skipped = m_Samplers[i]->Skipped()) summary += ", " + std::to_string(skipped) + " samples skipped (the host was busy)";
    }
    std::fprintf(m_Out, "kinlume-bridge: %s\n", summary.c_str());
    std::fflush(m_Out);
    return outcome;
}

}  // namespace

int RunBridge(const BridgeOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err,
              const StartedHook& started) {
    Session session(options, out, err);
    return session.Run(interrupted, started);
}

}  // namespace kinlume::bridge
