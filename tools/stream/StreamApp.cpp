#include "tools/stream/StreamApp.h"

#include <kinlume/KinlumeClientML.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tools/cli/ArgParse.h"
#include "tools/cli/EulerOrders.h"
#include "tools/cli/LogLines.h"
#include "tools/cli/Supervisor.h"
#include "tools/cli/VersionText.h"
#include "tools/formats/FrameAxes.h"
#include "tools/formats/FrameJson.h"
#include "tools/formats/Sanitize.h"
#include "tools/formats/Sidecar.h"
#include "tools/platform/Console.h"
#include "tools/sim/SimServer.h"
#include "tools/stream/C3dRecorder.h"
#include "tools/stream/CsvRecorder.h"
#include "tools/stream/FrameRateReply.h"
#include "tools/stream/JsonOutput.h"
#include "tools/stream/McapRecorder.h"
#include "tools/stream/RawRecorder.h"
#include "tools/stream/StatusScreen.h"
#include "tools/stream/TypeProbe.h"

namespace kinlume::stream {

namespace {

using Clock = std::chrono::steady_clock;
using Event = tools::Supervisor::Event;

constexpr size_t kStatusBodies = 200;     // rigid bodies kept for the status
constexpr size_t kPrintedModels = 40;     // model definitions printed in full
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kJsonGrace = std::chrono::seconds(2);  // for the JSON lines still queued at the end

// What the frame handler shares with the main thread.
struct Shared {
    std::mutex mutex;
    StreamStatus status;
    long frameLimit = 0;
    bool limitReached = false;
    Clock::time_point firstArrival;
    Clock::time_point lastArrival;
    int32_t firstFrame = 0;
    int64_t firstArrivalMonotonicNs = 0;  // the library's arrival time of the first frame
    unsigned arrivalSources = 0;          // bit per ArrivalSource seen
};

// The sidecar's words for the arrival sources seen.
std::string ArrivalSourceText(unsigned seen) {
    const bool kernel = (seen & (1u << ArrivalSource_Kernel)) != 0;
    const bool host = (seen & (1u << ArrivalSource_Host)) != 0;
    return kernel && host ? "kernel and host" : kernel ? "kernel" : host ? "host" : "none";
}

// One recording, as the run reports it.
struct Recording {
    tools::OutputBase* output;
    std::string path;                     // for the words of a failure without a reason
    const char* items;                    // what it counts
    std::function<std::string()> summary; // the line that says what it wrote
    bool failureTold = false;
};

class Session {
public:
    // With --json, `out` carries the JSON lines and everything else goes to `err`.
    Session(const StreamOptions& o, std::FILE* out, std::FILE* err)
        : m_O(o),
          m_C(o.connection),
          m_Out(o.json ? err : out),
          m_Err(err),
          m_Screen(m_Out, err, !o.plain && tools::IsTerminal(m_Out)),
          m_Kept(o.axes.Kept()),
          m_Json(o.json ? std::make_unique<JsonOutput>(out, o.jsonInterval, m_Kept) : nullptr) {}

    int Run(const std::atomic<bool>& interrupted);

private:
    // Listener thread.
    void OnFrame(KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML& client);

    // The steps of a run; a step after which the run ends gives its exit code.
    std::optional<int> OpenRecorders();
    void ListRecordings();
    std::optional<int> WaitForServer(const std::atomic<bool>& interrupted);
    int RunCommand();
    int ShowStatus(const std::atomic<bool>& interrupted, int exitCode);
    int Finish(int exitCode);

    void MakeClient();
    // The supervisor's events since the last look, and what they mean here.
    std::vector<Event> Look();
    std::optional<int> Follow(const Event& event, int exitCode);
    // The server's description and definitions: printed and handed to every
    // recording when they are new.
    void Describe();
    void PrintDescription(const KinlumeML::ServerDescription& description);
    void PrintModels(const std::optional<KinlumeML::DataDescriptorList>& models);
    void StartProbe();
    void CheckProbe();
    // A recording whose write failed is told at once, above the status, with
    // what that means; notes from the recordings' threads likewise.
    void CheckRecordings(bool atEnd);
    bool RecordingFailed() const;
    void WriteSidecar();
    void Note(const std::string& line) { m_Screen.Note(line); }
    std::string Endpoint() const { return m_C.serverAddress + ":" + std::to_string(m_C.commandPort); }
    StreamStatus Status();

    const StreamOptions& m_O;
    tools::ConnectionOptions m_C;
    std::FILE* m_Out;
    std::FILE* m_Err;
    StatusScreen m_Screen;
    bool m_Streaming = false;          // a stream was asked for
    bool m_CommandOnly = false;        // --command alone: its reply is all that is printed
    Shared m_Shared;
    std::unique_ptr<sim::SimServer> m_Simulator;
    std::optional<tools::LibraryLog> m_Log;
    std::optional<tools::Supervisor> m_Supervisor;  // before the client starts, after it ends
    std::unique_ptr<KinlumeML::KinlumeClientML> m_Client;
    int m_StartResult = 0;
    bool m_Silent = false;             // frames stopped, or never came: the status is stale

    const AxisConversion m_Kept;         // the axes of CSV, --json and the status
    std::unique_ptr<JsonOutput> m_Json;
    std::unique_ptr<CsvRecorder> m_Csv;
    std::unique_ptr<tools::RawRecorder> m_Raw;
    std::unique_ptr<McapRecorder> m_Mcap;
    std::unique_ptr<C3dRecorder> m_C3d;
    std::vector<Recording> m_Recordings;
    std::vector<tools::Output<tools::SharedFrame>*> m_FrameOutputs;  // every frame goes to each

    std::unique_ptr<TypeProbe> m_Probe;  // listens the other connection type's way
    bool m_ProbeSpoke = false;
    std::vector<float> m_Euler;          // handler thread only
    std::vector<float> m_Positions;      // handler thread only: the status's bodies in its axes
    std::string m_DescribedServer;       // what was printed last, as JSON
    std::optional<std::string> m_DescribedModels;
    tools::FrameNames m_Names;           // for the status table
    SidecarContent m_Sidecar;            // what the recording's JSON file holds
};

StreamStatus Session::Status() {
    std::lock_guard lock(m_Shared.mutex);
    return m_Shared.status;
}

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML&) {
    auto now = Clock::now();
    double time = 0;
    {
        std::lock_guard lock(m_Shared.mutex);
        if (m_Shared.limitReached) return;  // exactly --frames frames are shown and recorded
        if (m_Shared.status.frames == 0) {
            m_Shared.firstArrival = now;
            m_Shared.firstFrame = f.iFrame;
            m_Shared.firstArrivalMonotonicNs = f.ArrivalMonotonicNs;
        }
        // Measured between arrivals, not between calls of this handler:
        // queueing and decoding do not move a frame's time.
        time = 1e-9 * static_cast<double>(f.ArrivalMonotonicNs - m_Shared.firstArrivalMonotonicNs);
        if (f.ArrivalSource > 0 && f.ArrivalSource < 32) m_Shared.arrivalSources |= 1u << f.ArrivalSource;
    }
    m_Supervisor->Watch().OnFrame(f, now);
    int bodies = std::clamp(f.nRigidBodies, 0, static_cast<int>(f.RigidBodies.size()));
    int shown = std::min(bodies, static_cast<int>(kStatusBodies));
    m_Euler.resize(3 * static_cast<size_t>(shown));
    m_Positions.resize(3 * static_cast<size_t>(shown));
    for (int i = 0; i < shown; ++i) {
        const auto& b = f.RigidBodies[i];
        float* p = &m_Positions[3 * static_cast<size_t>(i)];
        p[0] = b.x, p[1] = b.y, p[2] = b.z;
        float q[4] = {b.qx, b.qy, b.qz, b.qw};
        m_Kept.Position(p);
        m_Kept.Orientation(q);
        const std::array<float, 3> angles = tools::EulerDegrees(q[0], q[1], q[2], q[3], m_O.eulerOrder);
        std::copy(angles.begin(), angles.end(), m_Euler.begin() + 3 * i);
    }
    if (!m_FrameOutputs.empty()) {
        // One copy for every recording.
        const tools::SharedFrame frame = std::make_shared<const tools::FrameSnapshot>(tools::TakeSnapshot(f, time));
        for (auto* output : m_FrameOutputs) output->Push(frame);
    }
    std::lock_guard lock(m_Shared.mutex);
    StreamStatus& s = m_Shared.status;
    CountFrame(s, f.iFrame);
    s.lastArrivalNs = f.ArrivalMonotonicNs;
    m_Shared.lastArrival = now;
    s.latency = f.fLatency;
    s.markerSets = f.nMarkerSets;
    s.otherMarkers = f.nOtherMarkers;
    s.rigidBodies = f.nRigidBodies;
    s.skeletons = f.nSkeletons;
    s.labeledMarkers = f.nMarkers;
    s.bodies.resize(static_cast<size_t>(shown));
    for (size_t i = 0; i < s.bodies.size(); ++i) {
        const float* p = &m_Positions[3 * i];
        s.bodies[i] = {f.RigidBodies[i].ID, {}, p[0], p[1], p[2], {m_Euler[3 * i], m_Euler[3 * i + 1], m_Euler[3 * i + 2]}};
    }
    if (m_Shared.frameLimit > 0 && s.frames >= static_cast<uint64_t>(m_Shared.frameLimit)) m_Shared.limitReached = true;
}

std::optional<int> Session::OpenRecorders() {
    const StreamOptions& o = m_O;
    std::string error;
    // One that could not be made has nothing to close or count.
    auto failed = [&](auto& recorder) {
        recorder.reset();
        Note(error);
        ListRecordings();  // those opened before are closed and told as ever
        return Finish(EXIT_NO_CONNECTION);
    };
    if (!o.recordRaw.empty()) {
        m_Raw = std::make_unique<tools::RawRecorder>();
        if (!m_Raw->Open(o.recordRaw, error)) return failed(m_Raw);
    }
    if (!o.recordCsv.empty()) {
        m_Csv = std::make_unique<CsvRecorder>(m_Kept);
        if (!m_Csv->Open(o.recordCsv, o.eulerOrder, error, o.wide)) return failed(m_Csv);
    }
    if (!o.recordC3d.empty()) {
        // C3D and MCAP in the Z-up axes of most C3D viewers and of Foxglove's world.
        m_C3d = std::make_unique<C3dRecorder>(o.axes.To(Axes::ZUpRightHanded));
        if (!m_C3d->Open(o.recordC3d, o.c3dMillimetres, error)) return failed(m_C3d);
    }
    if (!o.recordMcap.empty()) {
        m_Mcap = std::make_unique<McapRecorder>(o.axes.To(Axes::ZUpRightHanded));
        if (!m_Mcap->Open(o.recordMcap, o.mcapZstd ? mcap::Compression::Zstd : mcap::Compression::None, error)) return failed(m_Mcap);
    }
    ListRecordings();
    return std::nullopt;
}

void Session::ListRecordings() {
    const StreamOptions& o = m_O;
    auto written = [](const tools::OutputBase& r) { return std::to_string(r.Written()); };
    if (m_Csv)
        m_Recordings.push_back({m_Csv.get(), o.recordCsv, "frames", [this, written] {
                                    return "Recorded " + written(*m_Csv) + " frames in " + m_O.recordCsv + " and " +
                                           MarkersPath(m_O.recordCsv) + " (described in " + SidecarPath(m_O.recordCsv) + ")";
                                }});
    if (m_Raw)
        m_Recordings.push_back({m_Raw.get(), o.recordRaw, "datagrams",
                                [this, written] { return "Recorded " + written(*m_Raw) + " datagrams in " + m_O.recordRaw; }});
    if (m_Mcap)
        m_Recordings.push_back({m_Mcap.get(), o.recordMcap, "frames",
                                [this, written] { return "Recorded " + written(*m_Mcap) + " frames in " + m_O.recordMcap; }});
    if (m_C3d)
        m_Recordings.push_back({m_C3d.get(), o.recordC3d, "frames", [this, written] {
                                    std::string files;
                                    for (const std::string& file : m_C3d->Files()) files += (files.empty() ? "" : ", ") + file;
                                    return "Recorded " + written(*m_C3d) + " frames as C3D in " +
                                           (files.empty() ? "no file (no frame arrived)" : files);
                                }});
    for (auto* output : std::initializer_list<tools::Output<tools::SharedFrame>*>{m_Csv.get(), m_Mcap.get(), m_C3d.get(), m_Json.get()})
        if (output) m_FrameOutputs.push_back(output);
}

void Session::MakeClient() {
    m_Client = std::make_unique<KinlumeML::KinlumeClientML>(m_C.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    m_Client->SetVerbosityLevel(m_C.logLevel == tools::LogLevel::Debug ? Verbosity_Debug : Verbosity_Error);
    m_Client->add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Session::OnFrame));
    // The raw recording takes the datagrams of this one connection as they arrive.
    if (m_Raw) m_Client->SetDatagramCallback(&tools::RawRecorder::OnDatagram, m_Raw.get());
}

std::vector<Event> Session::Look() {
    KinlumeML::ServerDescription description;
    const bool answered = m_Supervisor->Answered() || m_Client->GetServerDescription(description) == 0;
    return m_Supervisor->Look(Clock::now(), m_StartResult, answered);
}

std::optional<int> Session::Follow(const Event& event, int exitCode) {
    if (!event.text.empty()) Note(event.text);
    switch (event.kind) {
        case Event::Start: m_StartResult = tools::StartConnection(*m_Client, m_C); break;
        // Alone, --command prints its reply and nothing of the server.
        case Event::Describe:
            if (!m_CommandOnly) Describe();
            break;
        case Event::NoFrames:
        case Event::Silent:
            m_Silent = true;
            StartProbe();
            break;
        case Event::Streaming: m_Silent = false; break;
        case Event::Back:
            m_Silent = false;
            m_Probe.reset();
            break;
        case Event::GiveUp: return EXIT_NO_CONNECTION;
        case Event::End: return m_Supervisor->Streaming() ? exitCode : EXIT_NO_CONNECTION;
        default: break;
    }
    return std::nullopt;
}

void Session::Describe() {
    KinlumeML::ServerDescription description;
    const bool known = m_Client->GetServerDescription(description) == 0;
    std::optional<KinlumeML::DataDescriptorList> models;
    KinlumeML::DataDescriptorList list;
    if (m_Client->GetDataDescriptions(list)) models = std::move(list);
    // A restarted server may bring another version and other definitions;
    // what has not changed is not printed again.
    const std::string server = known ? tools::ServerJson(description).dump() : "";
    const std::string modelsText = models ? tools::ModelsJson(*models, AxisConversion()).dump() : "";
    const bool newServer = known && server != m_DescribedServer;
    const bool newModels = !m_DescribedModels || *m_DescribedModels != modelsText;
    if (!newServer && !newModels) return;
    // The file formats that state a rate take the server's own (C3D's
    // POINT:RATE, the sidecar's frame_rate_hz); a server that does not
    // answer leaves them the measured rate.
    std::optional<double> frameRate;
    if (m_C3d || m_Csv) {
        int code = 0;
        const std::vector<uint8_t> reply = m_Client->SendMessageAndWait(kFrameRateRequest, code);
        if (code == 0) frameRate = FrameRateFromReply(reply);
        m_Sidecar.frameRate = frameRate;
    }
    if (newServer) {
        m_DescribedServer = server;
        PrintDescription(description);
        m_Sidecar.server = description;
    }
    if (newModels) {
        m_DescribedModels = modelsText;
        PrintModels(models);
        m_Sidecar.models = models.value_or(KinlumeML::DataDescriptorList{});
    }
    tools::ServerInfo info;
    if (known) info.server = description;
    info.models = models;
    info.names = models ? tools::NamesFromModels(*models) : tools::FrameNames{};
    info.frameRate = frameRate;
    m_Names = info.names;
    m_Supervisor->Watch().SetModels(models.value_or(KinlumeML::DataDescriptorList{}));
    for (auto* output : m_FrameOutputs) output->Describe(info);
    WriteSidecar();
}

void Session::PrintDescription(const KinlumeML::ServerDescription& desc) {
    const auto& a = desc.HostComputerAddress;
    std::string name = tools::SanitizeName(desc.HostComputerName);
    std::fprintf(m_Out, "Server: %s %s, protocol %s, at %d.%d.%d.%d%s\n", tools::SanitizeName(desc.HostApp).c_str(),
                 tools::VersionText(desc.HostAppVersion).c_str(), tools::VersionText(desc.KinlumeVersion).c_str(), a[0], a[1], a[2],
                 a[3], name.empty() ? "" : (" (" + name + ")").c_str());
    std::fflush(m_Out);
}

void Session::PrintModels(const std::optional<KinlumeML::DataDescriptorList>& list) {
    if (!list) {
        std::fprintf(m_Out, "Model definitions: no answer from the server\n");
        std::fflush(m_Out);
        return;
    }
    const KinlumeML::DataDescriptorList& models = *list;
    std::fprintf(m_Out, "Model definitions: %zu\n", models.size());
    auto body = [&](const KinlumeML::RigidBody& b, const char* indent) {
        std::fprintf(m_Out, "%srigid body \"%s\": ID %d, parent %d, offset (%g, %g, %g)\n", indent, tools::SanitizeName(b.Name).c_str(),
                     b.ID, b.parentID, static_cast<double>(b.offsetx), static_cast<double>(b.offsety), static_cast<double>(b.offsetz));
    };
    for (size_t i = 0; i < models.size() && i < kPrintedModels; ++i) {
        const auto& model = models[i];
        if (!model) continue;
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            std::string list;
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j) {
                if (j > 0) list += ", ";
                list += tools::Sanitize(set.MarkerNames[j].value_or("?"));
            }
            std::fprintf(m_Out, "  marker set \"%s\": %d markers: %s\n", tools::SanitizeName(set.Name).c_str(), set.nMarkers, list.c_str());
        } else if (model->type == KinlumeML::eRigidbodyData) {
            body(static_cast<const KinlumeML::RigidBody&>(*model), "  ");
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            std::fprintf(m_Out, "  skeleton \"%s\": ID %d, %d segments\n", tools::SanitizeName(skeleton.Name).c_str(), skeleton.ID,
                         skeleton.nRigidBodies);
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j)
                body(skeleton.RigidBodies[j], "    ");
        } else {
            std::fprintf(m_Out, "  definition of unknown kind\n");
        }
    }
    if (models.size() > kPrintedModels) std::fprintf(m_Out, "  ... and %zu more\n", models.size() - kPrintedModels);
    std::fflush(m_Out);
}

// Listens the other connection type's way, once per silence until it has
// heard something: frames there mean the wrong option.
void Session::StartProbe() {
    if (m_ProbeSpoke || m_Probe) return;
    ProbeConfig probe;
    probe.unicast = !m_C.unicast;
    tools::ParseIPv4(m_C.serverAddress, probe.server);
    tools::ParseIPv4(m_C.localAddress, probe.local);
    tools::ParseIPv4(m_C.multicastGroup, probe.group);
    probe.commandPort = static_cast<uint16_t>(m_C.commandPort);
    probe.dataPort = static_cast<uint16_t>(m_C.dataPort);
    m_Probe = std::make_unique<TypeProbe>();
    std::string ignored;
    if (!m_Probe->Start(probe, ignored)) m_Probe.reset();
}

void Session::CheckProbe() {
    if (!m_Probe || m_Probe->FramesSeen() == 0) return;
    m_ProbeSpoke = true;
    if (m_C.unicast)
        Note("the server streams by multicast (to " + m_C.multicastGroup + ":" + std::to_string(m_C.dataPort) +
             "), not to this unicast client: drop --unicast");
    else
        Note("the server streams by unicast to the clients that ping it, not to the multicast group: use --unicast");
    m_Probe.reset();
}

void Session::CheckRecordings(bool atEnd) {
    for (Recording& r : m_Recordings) {
        for (const std::string& note : r.output->TakeNotes()) Note(note);
        if (r.failureTold || !r.output->Failed()) continue;
        r.failureTold = true;
        std::string error = r.output->Error();
        if (error.empty()) error = "writing " + r.path + " failed";
        // Told during the run, a failure says what it means for the run.
        Note(atEnd ? error : error + "; the " + r.output->Name() + " recording has stopped");
    }
}

bool Session::RecordingFailed() const {
    return std::any_of(m_Recordings.begin(), m_Recordings.end(), [](const Recording& r) { return r.output->Failed(); });
}

void Session::WriteSidecar() {
    if (!m_Csv || m_Csv->Failed()) return;
    {
        std::lock_guard lock(m_Shared.mutex);
        m_Sidecar.frames = m_Shared.status.frames;
        double span = std::chrono::duration<double>(m_Shared.lastArrival - m_Shared.firstArrival).count();
        int64_t numbers = static_cast<int64_t>(m_Shared.status.lastFrame) - m_Shared.firstFrame;
        if (m_Shared.status.frames > 1 && span > 0 && numbers > 0) m_Sidecar.measuredFrameRate = static_cast<double>(numbers) / span;
        m_Sidecar.arrivalSource = ArrivalSourceText(m_Shared.arrivalSources);
    }
    m_Sidecar.eulerOrder = EulerOrderName(m_O.eulerOrder);
    m_Sidecar.axes = m_Kept;
    std::string error;
    if (!stream::WriteSidecar(SidecarPath(m_O.recordCsv), m_Sidecar, error)) Note(error);
}

// Until the server answers: the run may end first (no reply, --seconds, Ctrl-C).
std::optional<int> Session::WaitForServer(const std::atomic<bool>& interrupted) {
    while (!m_Supervisor->Answered()) {
        std::this_thread::sleep_for(kTick);
        if (interrupted) return Finish(EXIT_INTERRUPTED);
        for (const Event& event : Look())
            if (auto end = Follow(event, EXIT_OK)) return Finish(*end);
    }
    return std::nullopt;
}

int Session::RunCommand() {
    int code = 0;
    std::vector<uint8_t> reply = m_Client->SendMessageAndWait(m_O.command, code);
    const std::string request = tools::Sanitize(m_O.command);
    int exitCode = EXIT_OK;
    if (code == 0) {
        std::string text = tools::Sanitize(std::string(reply.begin(), std::find(reply.begin(), reply.end(), uint8_t{0})));
        // Alone, the reply is the whole output, for a script to read.
        if (m_CommandOnly) std::fprintf(m_Out, "%s\n", text.c_str());
        else std::fprintf(m_Out, "Reply to \"%s\": %s\n", request.c_str(), text.c_str());
    } else {
        const std::string failed = "\"" + request + "\" failed: result " + std::to_string(code) + " (" + ResultText(code) + ")";
        if (m_CommandOnly) Note("request " + failed);
        else std::fprintf(m_Out, "Request %s\n", failed.c_str());
        exitCode = EXIT_REFUSED;
    }
    std::fflush(m_Out);
    return exitCode;
}

// The live status until the run ends: drawn every 250 ms on a terminal,
// once a second otherwise, and once more at the end.
int Session::ShowStatus(const std::atomic<bool>& interrupted, int exitCode) {
    auto lastPrint = Clock::now();
    RateWindow rate;
    const auto period = std::chrono::milliseconds(m_Screen.Terminal() ? 250 : 1000);
    std::optional<int> outcome;
    while (!outcome) {
        std::this_thread::sleep_for(kTick);
        bool limitReached = false;
        {
            std::lock_guard lock(m_Shared.mutex);
            limitReached = m_Shared.limitReached;
        }
        if (interrupted) outcome = EXIT_INTERRUPTED;
        else if (limitReached) outcome = exitCode;
        for (const Event& event : Look())
            if (auto end = Follow(event, exitCode); end && !outcome) outcome = end;
        CheckRecordings(false);
        CheckProbe();

        const auto now = Clock::now();
        if (now - lastPrint < period && !outcome) continue;
        StreamStatus status = Status();
        status.stale = m_Silent;
        status.recordingFailed = RecordingFailed();
        status.axes = tools::AxesName(m_Kept.To());
        for (auto& b : status.bodies) {
            auto found = m_Names.bodies.find(b.id);
            if (found != m_Names.bodies.end()) b.name = found->second;
        }
        rate.Add(status.frames, status.lastArrivalNs);
        lastPrint = now;
        const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        m_Screen.Show(status, rate.Rate(nowNs), EulerOrderName(m_O.eulerOrder));
    }
    return Finish(*outcome);
}

int Session::Finish(int exitCode) {
    // The stream ends first, so that the count below is every frame the
    // recorders were handed (a frame may arrive while a run ends by time).
    if (m_Client) {
        m_Client->Uninitialize();
        m_Client->Dispose();
    }
    const StreamStatus final = Status();
    m_Probe.reset();
    if (m_Json) {
        // What is still queued gets a short time: a reader that has stopped
        // reading must not hold the run past its end.
        m_Json->FinishWithin(kJsonGrace);
        const uint64_t lost = m_Json->Dropped() + m_Json->Left();
        if (lost > 0)
            Note(std::to_string(lost) + " frames were not written as JSON: the reader did not keep up" +
                 (m_Json->Left() > 0 ? " (" + std::to_string(m_Json->Left()) + " still waiting when the run ended)" : ""));
    }
    // A failure met at the end is told now; one met earlier was told then.
    for (Recording& r : m_Recordings) r.output->Close();
    CheckRecordings(true);
    WriteSidecar();
    if (m_Simulator) m_Simulator->Stop();
    m_Log.reset();
    if (m_Streaming) {
        std::fprintf(m_Out, "kinlume-stream: %llu frames, %llu missed\n", static_cast<unsigned long long>(final.frames),
                     static_cast<unsigned long long>(final.missed));
        for (const Recording& r : m_Recordings) {
            // A recording that failed was told as such: what it lost is no slow disk's doing.
            if (r.output->Failed()) continue;
            if (r.output->Dropped() > 0)
                Note("the " + r.output->Name() + " recording dropped " + std::to_string(r.output->Dropped()) + " " + r.items +
                     ": the disk did not keep up");
            std::fprintf(m_Out, "%s\n", r.summary().c_str());
        }
    }
    std::fflush(m_Out);
    // A recording that failed fails the run, whatever ended it.
    return RecordingFailed() ? EXIT_NO_CONNECTION : exitCode;
}

int Session::Run(const std::atomic<bool>& interrupted) {
    const StreamOptions& o = m_O;
    std::string error;
    m_Simulator = tools::StartSimulation(m_C, [this](const std::string& line) { Note(line); }, error);
    if (m_C.simulate && !m_Simulator) {
        Note("cannot start the simulated server: " + error);
        return EXIT_NO_CONNECTION;
    }
    m_Streaming = !(o.haveCommand && o.frames == 0 && o.seconds == 0 && o.recordCsv.empty() && o.recordRaw.empty() &&
                    o.recordMcap.empty() && o.recordC3d.empty());
    m_CommandOnly = !m_Streaming;

    std::string limit = o.frames > 0 ? "for " + std::to_string(o.frames) + " frames"
                        : o.seconds > 0 ? "for " + tools::SecondsText(o.seconds)
                                        : "until Ctrl-C";
    if (m_Simulator) {
        std::fprintf(m_Out, "kinlume-stream: streaming a simulated scene (%s) from a built-in server on %s by unicast, %s\n",
                     m_Simulator->SceneSummary().c_str(), Endpoint().c_str(), limit.c_str());
    } else if (!m_CommandOnly) {
        std::fprintf(m_Out, "kinlume-stream: connecting to %s by %s from %s, %s\n", Endpoint().c_str(), m_C.TransportText().c_str(),
                     m_C.localAddress.c_str(), limit.c_str());
    }
    std::fflush(m_Out);
    m_Log.emplace(tools::LibraryLogOutput{m_Err, m_C.logLevel, m_Screen.Terminal(), &StatusScreen::LinePrinted});

    if (auto end = OpenRecorders()) return *end;
    m_Shared.frameLimit = o.frames;
    m_Supervisor.emplace(Endpoint(), tools::Supervisor::Limits{m_C.connectTimeout, true, o.seconds}, m_C.NoFramesHint());
    MakeClient();
    m_StartResult = tools::StartConnection(*m_Client, m_C);
    if (auto end = WaitForServer(interrupted)) return *end;
    const int exitCode = o.haveCommand ? RunCommand() : EXIT_OK;
    if (!m_Streaming) return Finish(exitCode);
    return ShowStatus(interrupted, exitCode);
}

}  // namespace

int RunStream(const StreamOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err) {
    if (!options.recoverMcap.empty()) return RecoverMcap(options.recoverMcap[0], options.recoverMcap[1], out, err);
    Session session(options, out, err);
    return session.Run(interrupted);
}

}  // namespace kinlume::stream
