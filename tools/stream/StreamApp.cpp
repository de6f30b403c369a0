#include "tools/stream/StreamApp.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

#include "tools/cli/ArgParse.h"
#include "tools/platform/Console.h"
#include "tools/cli/LogLines.h"
#include "tools/formats/Sanitize.h"
#include "tools/cli/VersionText.h"
#include "tools/sim/SimServer.h"
#include "tools/stream/CsvRecorder.h"
#include "tools/stream/JsonOutput.h"
#include "tools/stream/C3dRecorder.h"
#include "tools/stream/McapRecorder.h"
#include "tools/stream/RawRecorder.h"
#include "tools/stream/TypeProbe.h"
#include "tools/formats/Sidecar.h"
#include "tools/stream/StatusLine.h"

namespace kinlume::stream {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStatusBodies = 200;     // rigid bodies kept for the status
constexpr size_t kPrintedModels = 40;     // model definitions printed in full
constexpr auto kSilence = std::chrono::seconds(2);     // no frames this long: the stream is lost
constexpr auto kSayNoReply = std::chrono::seconds(1);  // no answer this long: said once
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kJsonGrace = std::chrono::seconds(2);  // for the JSON lines still queued at the end

// The log callback is process-wide and may be called on any library thread,
// also late (a host-name lookup outlives Uninitialize).
std::atomic<std::FILE*> g_LogOut{nullptr};
std::atomic<bool> g_LogOnTerminal{false};
std::atomic<int> g_LogThreshold{static_cast<int>(tools::LogLevel::Warning)};
// Lines of the status table on the terminal; a message printed below it
// makes the next drawing start afresh under the message.
std::atomic<int> g_TableLines{0};

// The library's lines about a silent server: kinlume-stream says the same in
// its own words (and with what it means for the stream), once.
bool SaidByTheTool(const std::string& text) {
    for (const char* prefix : {"[Client] Nothing heard from the server", "[Client] The server is heard again"})
        if (text.rfind(prefix, 0) == 0) return true;
    return false;
}

void PrintLog(int level, const char* message) {
    std::FILE* out = g_LogOut.load();
    if (!out || !message) return;
    const auto threshold = static_cast<tools::LogLevel>(g_LogThreshold.load());
    if (!tools::Shown(level, threshold)) return;
    std::string text = message;
    if (threshold != tools::LogLevel::Debug && SaidByTheTool(text)) return;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "%s%s\n", g_LogOnTerminal ? "\r\033[K" : "", tools::FormatLogLine(level, text).c_str());
    g_TableLines = 0;
}

// A server-supplied name: trailing padding removed, made safe for a terminal.
std::string Name(const std::string& text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : tools::Sanitize(std::string_view(text).substr(0, end + 1));
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

// What the frame handler shares with the main thread.
struct Shared {
    std::mutex mutex;
    StreamStatus status;
    long frameLimit = 0;
    bool limitReached = false;
    int32_t limitFrame = 0;          // the frame that reached the limit
    Clock::time_point lastArrival;   // of the last frame
    // A silence that ended before the status loop saw it: the library's own
    // ping after 2 s of silence can bring the stream back between two looks
    // of the loop.
    bool gapEnded = false;
    Clock::time_point firstArrival;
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

class Session {
public:
    // With --json, `out` carries the JSON lines and everything else goes to `err`.
    Session(const StreamOptions& o, std::FILE* out, std::FILE* err)
        : m_O(o),
          m_C(o.connection),
          m_Out(o.json ? err : out),
          m_Err(err),
          m_Json(o.json ? std::make_unique<JsonOutput>(out, o.jsonInterval) : nullptr) {}

    int Run(const std::atomic<bool>& interrupted);

private:
    void OnFrame(KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML& client);
    int Connect();
    void CheckRecorders();
    bool PrintDescription();
    void PrintModels();
    void Note(const std::string& line);
    void WriteSidecar();
    std::string ServerEndpoint() const { return m_C.serverAddress + ":" + std::to_string(m_C.commandPort); }
    uint64_t Frames();
    int Finish(int exitCode);

    const StreamOptions& m_O;
    tools::ConnectionOptions m_C;
    std::FILE* m_Out;
    std::FILE* m_Err;
    std::unique_ptr<JsonOutput> m_Json;
    bool m_Terminal = false;
    Shared m_Shared;
    std::unique_ptr<sim::SimServer> m_Simulator;
    std::unique_ptr<KinlumeML::KinlumeClientML> m_Client;
    std::unique_ptr<tools::RawRecorder> m_Raw;
    std::unique_ptr<TypeProbe> m_Probe;   // listens the other connection type's way
    std::unique_ptr<CsvRecorder> m_Csv;
    std::unique_ptr<McapRecorder> m_Mcap;
    bool m_McapFailed = false;
    std::unique_ptr<C3dRecorder> m_C3d;
    bool m_C3dFailed = false;
    void C3dNotes();
    bool OpenMcap(std::string& error);
    void CloseMcap();
    std::unique_ptr<KinlumeClient> m_LogChannel;
    bool m_Streaming = false;          // a stream was asked for
    bool m_CommandOnly = false;        // --command alone: its reply is all that is printed
    bool m_CsvFailed = false;          // a recording whose write failed, stopped and reported
    bool m_RawFailed = false;
    std::vector<float> m_Euler;        // handler thread only
    SidecarContent m_Sidecar;          // what the recording's JSON file holds
    std::mutex m_NamesMutex;
    ModelNames m_Names;                // for the status table and the JSON lines
};

void Session::WriteSidecar() {
    if (!m_Csv) return;
    {
        std::lock_guard lock(m_Shared.mutex);
        m_Sidecar.frames = m_Shared.status.frames;
        double span = std::chrono::duration<double>(m_Shared.lastArrival - m_Shared.firstArrival).count();
        int64_t numbers = static_cast<int64_t>(m_Shared.status.lastFrame) - m_Shared.firstFrame;
        if (m_Shared.status.frames > 1 && span > 0 && numbers > 0) m_Sidecar.frameRate = static_cast<double>(numbers) / span;
        m_Sidecar.arrivalSource = ArrivalSourceText(m_Shared.arrivalSources);
    }
    m_Sidecar.eulerOrder = EulerOrderName(m_O.eulerOrder);
    std::string error;
    if (!stream::WriteSidecar(SidecarPath(m_O.recordCsv), m_Sidecar, error)) Note(error);
}

void Session::Note(const std::string& line) {
    // The message takes the table's place and the next drawing comes under
    // it: the screen keeps one table, below the messages.
    const int drawn = g_TableLines.exchange(0);
    if (m_Terminal && drawn > 0) {
        std::fprintf(m_Out, "\033[%dF\033[J", drawn);
        std::fflush(m_Out);
    }
    std::fprintf(m_Err, "%skinlume-stream: %s\n", m_Terminal ? "\r\033[K" : "", line.c_str());
    std::fflush(m_Err);
}

uint64_t Session::Frames() {
    std::lock_guard lock(m_Shared.mutex);
    return m_Shared.status.frames;
}

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML& client) {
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
    int bodies = std::clamp(f.nRigidBodies, 0, static_cast<int>(f.RigidBodies.size()));
    int shown = std::min(bodies, static_cast<int>(kStatusBodies));
    m_Euler.resize(3 * static_cast<size_t>(shown));
    for (int i = 0; i < shown; ++i) {
        const auto& b = f.RigidBodies[i];
        const float q[4] = {b.qx, b.qy, b.qz, b.qw};
        std::vector<float> angles = client.QuatToEuler(q, m_O.eulerOrder);
        for (int k = 0; k < 3; ++k) m_Euler[3 * i + k] = static_cast<float>(angles[k] * 180.0 / std::numbers::pi);
    }
    if (m_Csv || m_Json || m_Mcap || m_C3d) {
        FrameSnapshot snapshot = TakeSnapshot(f, time);
        // The MCAP messages carry the frame's arrival time, or the time it is taken here where none is known.
        const bool arrived = f.ArrivalSource != ArrivalSource_None;
        if (m_Mcap) m_Mcap->Push({snapshot, arrived ? f.ArrivalUtcNs : McapRecorder::Now(), arrived});
        if (m_C3d) m_C3d->Push(snapshot);
        if (m_Json) m_Json->Push(snapshot);
        if (m_Csv) m_Csv->Push(std::move(snapshot));
    }
    std::lock_guard lock(m_Shared.mutex);
    StreamStatus& s = m_Shared.status;
    if (s.frames > 0 && now - m_Shared.lastArrival > kSilence) {
        m_Shared.gapEnded = true;
    }
    CountFrame(s, f.iFrame);
    m_Shared.lastArrival = now;
    s.latency = f.fLatency;
    s.markerSets = f.nMarkerSets;
    s.otherMarkers = f.nOtherMarkers;
    s.rigidBodies = f.nRigidBodies;
    s.skeletons = f.nSkeletons;
    s.labeledMarkers = f.nMarkers;
    s.bodies.resize(static_cast<size_t>(shown));
    for (size_t i = 0; i < s.bodies.size(); ++i) {
        const auto& b = f.RigidBodies[i];
        s.bodies[i] = {b.ID, {}, b.x, b.y, b.z, {m_Euler[3 * i], m_Euler[3 * i + 1], m_Euler[3 * i + 2]}};
    }
    if (m_Shared.frameLimit > 0 && s.frames >= static_cast<uint64_t>(m_Shared.frameLimit)) {
        m_Shared.limitReached = true;
        m_Shared.limitFrame = f.iFrame;
    }
}

int Session::Connect() {
    m_Client = std::make_unique<KinlumeML::KinlumeClientML>(m_C.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    m_Client->SetVerbosityLevel(m_C.logLevel == tools::LogLevel::Debug ? Verbosity_Debug : Verbosity_Error);
    m_Client->add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Session::OnFrame));
    // The raw recording takes the datagrams of this one connection as they arrive.
    if (m_Raw) {
        m_Client->SetDatagramCallback(
            [](const unsigned char* datagram, int size, const sFrameArrival* arrival, void* raw) {
                static_cast<tools::RawRecorder*>(raw)->Push(*arrival, datagram, static_cast<size_t>(size));
            },
            m_Raw.get());
    }
    m_Client->SetMulticastGroup(m_C.multicastGroup);
    return m_Client->Initialize(m_C.localAddress, m_C.serverAddress, m_C.commandPort, m_C.dataPort);
}

// A recording whose write failed is reported at once, above the status, and
// stopped; the run goes on and ends with exit code 1.
void Session::CheckRecorders() {
    if (m_Mcap && !m_McapFailed && m_Mcap->Failed()) {
        m_McapFailed = true;
        Note((m_Mcap->Error().empty() ? "writing " + m_O.recordMcap + " failed" : m_Mcap->Error()) + "; the MCAP recording has stopped");
    }
    if (m_C3d) C3dNotes();
    if (m_Csv && !m_CsvFailed && m_Csv->Failed()) {
        m_CsvFailed = true;
        m_Csv->Close();
        Note((m_Csv->Error().empty() ? "writing " + m_O.recordCsv + " failed" : m_Csv->Error()) + "; the CSV recording has stopped");
    }
    if (m_Raw && !m_RawFailed && m_Raw->Failed()) {
        m_RawFailed = true;
        m_Raw->Close();
        Note((m_Raw->Error().empty() ? "writing " + m_O.recordRaw + " failed" : m_Raw->Error()) + "; the raw recording has stopped");
    }
}

// What the C3D recorder's thread had to say: a new file, a failed write
// (told with the words "the C3D recording stopped").
void Session::C3dNotes() {
    for (const std::string& note : m_C3d->TakeNotes()) Note(note);
    if (m_C3d->Failed()) m_C3dFailed = true;
}

bool Session::PrintDescription() {
    KinlumeML::ServerDescription desc;
    if (m_Client->GetServerDescription(desc) != 0) return false;
    if (m_Mcap) m_Mcap->SetServer(desc);
    if (m_C3d) m_C3d->SetServer(Name(desc.HostApp) + " " + tools::VersionText(desc.HostAppVersion));
    m_Sidecar.server = desc;
    if (m_CommandOnly) return true;
    const auto& a = desc.HostComputerAddress;
    std::string name = Name(desc.HostComputerName);
    std::fprintf(m_Out, "Server: %s %s, protocol %s, at %d.%d.%d.%d%s\n", Name(desc.HostApp).c_str(),
                 tools::VersionText(desc.HostAppVersion).c_str(), tools::VersionText(desc.KinlumeVersion).c_str(), a[0], a[1], a[2], a[3],
                 name.empty() ? "" : (" (" + name + ")").c_str());
    return true;
}

void Session::PrintModels() {
    KinlumeML::DataDescriptorList models;
    if (!m_Client->GetDataDescriptions(models)) {
        std::fprintf(m_Out, "Model definitions: no answer from the server\n");
        if (m_Csv) m_Csv->SetNames({});
        if (m_C3d) m_C3d->SetModels(nullptr);
        return;
    }
    ModelNames names;
    std::fprintf(m_Out, "Model definitions: %zu\n", models.size());
    auto body = [&](const KinlumeML::RigidBody& b, const char* indent, bool print) {
        if (!print) return;
        std::fprintf(m_Out, "%srigid body \"%s\": ID %d, parent %d, offset (%g, %g, %g)\n", indent, Name(b.Name).c_str(), b.ID,
                     b.parentID, static_cast<double>(b.offsetx), static_cast<double>(b.offsety), static_cast<double>(b.offsetz));
    };
    for (size_t i = 0; i < models.size(); ++i) {
        const auto& model = models[i];
        const bool print = i < kPrintedModels;
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            std::string list;
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j) {
                if (j > 0) list += ", ";
                list += tools::Sanitize(set.MarkerNames[j].value_or("?"));
            }
            if (print) std::fprintf(m_Out, "  marker set \"%s\": %d markers: %s\n", Name(set.Name).c_str(), set.nMarkers, list.c_str());
        } else if (model->type == KinlumeML::eRigidbodyData) {
            const auto& b = static_cast<const KinlumeML::RigidBody&>(*model);
            names.bodies[b.ID] = Name(b.Name);
            body(b, "  ", print);
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            names.skeletons[skeleton.ID] = Name(skeleton.Name);
            if (print)
                std::fprintf(m_Out, "  skeleton \"%s\": ID %d, %d segments\n", Name(skeleton.Name).c_str(), skeleton.ID,
                             skeleton.nRigidBodies);
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j) {
                const auto& segment = skeleton.RigidBodies[j];
                names.segments[{skeleton.ID, segment.ID}] = Name(segment.Name);
                body(segment, "    ", print);
            }
        } else if (print) {
            std::fprintf(m_Out, "  definition of unknown kind\n");
        }
    }
    if (models.size() > kPrintedModels) std::fprintf(m_Out, "  ... and %zu more\n", models.size() - kPrintedModels);
    {
        std::lock_guard lock(m_NamesMutex);
        m_Names = names;
    }
    if (m_Json) m_Json->SetNames(names);
    if (m_Csv) m_Csv->SetNames(std::move(names));
    if (m_Mcap) m_Mcap->SetModels(models);
    if (m_C3d) m_C3d->SetModels(&models);
    m_Sidecar.models = models;
    WriteSidecar();
}

int Session::Finish(int exitCode) {
    // The stream ends first, so that the count below is every frame the
    // recorders were handed (a frame may arrive while a run ends by time).
    if (m_Client) {
        m_Client->Uninitialize();
        m_Client->Dispose();
    }
    StreamStatus final;
    {
        std::lock_guard lock(m_Shared.mutex);
        final = m_Shared.status;
    }
    m_Probe.reset();
    CloseMcap();
    if (m_C3d) {
        m_C3d->Close();
        C3dNotes();
    }
    if (m_Json) {
        // What is still queued gets a short time: a reader that has stopped
        // reading must not hold the run past its end.
        m_Json->Finish(kJsonGrace);
        const uint64_t lost = m_Json->Dropped() + m_Json->Left();
        if (lost > 0)
            Note(std::to_string(lost) + " frames were not written as JSON: the reader did not keep up" +
                 (m_Json->Left() > 0 ? " (" + std::to_string(m_Json->Left()) + " still waiting when the run ended)" : ""));
    }
    // A failure met at the end is reported here; one met earlier was reported then.
    CheckRecorders();
    if (!m_CsvFailed) WriteSidecar();
    if (m_Csv && !m_CsvFailed && !m_Csv->Close()) {
        m_CsvFailed = true;
        Note(m_Csv->Error().empty() ? "writing " + m_O.recordCsv + " failed" : m_Csv->Error());
    }
    if (m_Raw && !m_RawFailed && !m_Raw->Close()) {
        m_RawFailed = true;
        Note(m_Raw->Error().empty() ? "writing " + m_O.recordRaw + " failed" : m_Raw->Error());
    }
    if (m_Simulator) m_Simulator->Stop();
    if (m_LogChannel) m_LogChannel->SetLogCallback(nullptr);
    g_LogOut = nullptr;
    if (m_Streaming) {
        std::fprintf(m_Out, "kinlume-stream: %llu frames, %llu missed\n", static_cast<unsigned long long>(final.frames),
                     static_cast<unsigned long long>(final.missed));
        // A recording that failed was told as such: what it lost is no slow disk's doing.
        if (m_Csv && !m_CsvFailed && m_Csv->Dropped() > 0)
            Note("the CSV recording dropped " + std::to_string(m_Csv->Dropped()) + " frames: the disk did not keep up");
        if (m_Raw && !m_RawFailed && m_Raw->Dropped() > 0)
            Note("the raw recording dropped " + std::to_string(m_Raw->Dropped()) + " datagrams: the disk did not keep up");
        if (m_Csv && !m_CsvFailed)
            std::fprintf(m_Out, "Recorded %llu frames in %s and %s (described in %s)\n",
                         static_cast<unsigned long long>(m_Csv->Written()), m_O.recordCsv.c_str(),
                         MarkersPath(m_O.recordCsv).c_str(), SidecarPath(m_O.recordCsv).c_str());
        if (m_Raw && !m_RawFailed)
            std::fprintf(m_Out, "Recorded %llu datagrams in %s\n", static_cast<unsigned long long>(m_Raw->Written()),
                         m_O.recordRaw.c_str());
    }
    if (m_Mcap && m_Streaming && !m_McapFailed)
        std::fprintf(m_Out, "Recorded %llu frames in %s\n", static_cast<unsigned long long>(m_Mcap->Written()), m_O.recordMcap.c_str());
    if (m_C3d && m_Streaming && !m_C3dFailed) {
        if (m_C3d->Dropped() > 0)
            Note("the C3D recording dropped " + std::to_string(m_C3d->Dropped()) + " frames: the disk did not keep up");
        std::string files;
        for (const std::string& file : m_C3d->Files()) files += (files.empty() ? "" : ", ") + file;
        std::fprintf(m_Out, "Recorded %llu frames as C3D in %s\n", static_cast<unsigned long long>(m_C3d->Written()),
                     files.empty() ? "no file (no frame arrived)" : files.c_str());
    }
    std::fflush(m_Out);
    // A recording that failed fails the run, whatever ended it.
    if (m_CsvFailed || m_RawFailed || m_McapFailed || m_C3dFailed) return EXIT_NO_CONNECTION;
    return exitCode;
}

bool Session::OpenMcap(std::string& error) {
    m_Mcap = std::make_unique<McapRecorder>();
    auto compression = m_O.mcapZstd ? mcap::Compression::Zstd : mcap::Compression::None;
    if (m_Mcap->Open(m_O.recordMcap, compression, error)) return true;
    m_Mcap.reset();
    return false;
}

// Writes the summary and closes the file; a failed write or lost frames are told.
void Session::CloseMcap() {
    if (!m_Mcap) return;
    if (!m_Mcap->Close()) {
        // A failure told when it happened is not told again.
        if (!m_McapFailed) Note(m_Mcap->Error().empty() ? "writing " + m_O.recordMcap + " failed" : m_Mcap->Error());
        m_McapFailed = true;
    } else if (m_Mcap->Dropped() > 0) {
        Note("the MCAP recording dropped " + std::to_string(m_Mcap->Dropped()) + " frames: the disk did not keep up");
    }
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
                        : o.seconds > 0 ? "for " + Seconds(o.seconds)
                                        : "until Ctrl-C";
    if (m_Simulator) {
        std::fprintf(m_Out, "kinlume-stream: streaming a simulated scene (%s) from a built-in server on %s by unicast, %s\n",
                     m_Simulator->SceneSummary().c_str(), ServerEndpoint().c_str(), limit.c_str());
    } else if (!m_CommandOnly) {
        std::fprintf(m_Out, "kinlume-stream: connecting to %s by %s from %s, %s\n", ServerEndpoint().c_str(),
                     m_C.TransportText().c_str(), m_C.localAddress.c_str(), limit.c_str());
    }
    std::fflush(m_Out);

    m_Terminal = !o.plain && tools::IsTerminal(m_Out);
    // The log channel is process-wide; a native client is the public way to reach it.
    g_LogOut = m_Err;
    g_LogOnTerminal = m_Terminal;
    g_LogThreshold = static_cast<int>(m_C.logLevel);
    m_LogChannel = std::make_unique<KinlumeClient>(ConnectionType_Unicast);
    m_LogChannel->SetLogCallback(PrintLog);

    if (!o.recordRaw.empty()) {
        m_Raw = std::make_unique<tools::RawRecorder>();
        if (!m_Raw->Open(o.recordRaw, error)) {
            Note(error);
            m_Raw.reset();  // never made: Finish has nothing of it to close or count
            return Finish(EXIT_NO_CONNECTION);
        }
    }
    if (!o.recordCsv.empty()) {
        m_Csv = std::make_unique<CsvRecorder>();
        if (!m_Csv->Open(o.recordCsv, o.eulerOrder, error, o.wide)) {
            Note(error);
            m_Csv.reset();
            return Finish(EXIT_NO_CONNECTION);
        }
    }
    if (!o.recordC3d.empty()) {
        m_C3d = std::make_unique<C3dRecorder>();
        if (!m_C3d->Open(o.recordC3d, o.c3dMillimetres, error)) {
            Note(error);
            m_C3d.reset();
            return Finish(EXIT_NO_CONNECTION);
        }
    }
    if (!o.recordMcap.empty() && !OpenMcap(error)) {
        Note(error);
        return Finish(EXIT_NO_CONNECTION);
    }
    m_Shared.frameLimit = o.frames;

    int result = Connect();
    if (result != 0) {
        Note("cannot connect to " + ServerEndpoint() + ": result " + std::to_string(result) + " (" + kinlume::ResultText(result) + ")");
        return Finish(EXIT_NO_CONNECTION);
    }

    // Until the server answers: ping again every second, give up after --connect-timeout.
    const auto connectStart = Clock::now();
    bool saidNoReply = false;
    while (!PrintDescription()) {
        if (interrupted) return Finish(EXIT_INTERRUPTED);
        auto now = Clock::now();
        if (Frames() > 0) break;  // a multicast stream can arrive before any reply
        // --seconds bounds the whole run, the wait for an answer included.
        const double wait = o.seconds > 0 ? std::min(o.seconds, m_C.connectTimeout) : m_C.connectTimeout;
        if (now - connectStart >= std::chrono::duration<double>(wait)) {
            Note("no reply from " + ServerEndpoint() + " in " + Seconds(wait) + "; giving up");
            return Finish(EXIT_NO_CONNECTION);
        }
        if (!saidNoReply && now - connectStart >= kSayNoReply) {
            Note("no reply from " + ServerEndpoint() + " (is the server running, is the port right?); still trying");
            saidNoReply = true;
        }
        std::this_thread::sleep_for(kTick);
    }
    if (saidNoReply) Note("the server at " + ServerEndpoint() + " answered");
    if (!m_CommandOnly) PrintModels();

    int exitCode = EXIT_OK;
    if (o.haveCommand) {
        int code = 0;
        std::vector<uint8_t> reply = m_Client->SendMessageAndWait(o.command, code);
        std::string request = tools::Sanitize(o.command);
        if (code == 0) {
            std::string text = tools::Sanitize(std::string(reply.begin(), std::find(reply.begin(), reply.end(), uint8_t{0})));
            // Alone, the reply is the whole output, for a script to read.
            if (m_CommandOnly) std::fprintf(m_Out, "%s\n", text.c_str());
            else std::fprintf(m_Out, "Reply to \"%s\": %s\n", request.c_str(), text.c_str());
        } else {
            const std::string failed = "\"" + request + "\" failed: result " + std::to_string(code) + " (" + kinlume::ResultText(code) + ")";
            if (m_CommandOnly) Note("request " + failed);
            else std::fprintf(m_Out, "Request %s\n", failed.c_str());
            exitCode = EXIT_REFUSED;
        }
    }
    std::fflush(m_Out);
    if (!m_Streaming) return Finish(exitCode);

    const auto start = Clock::now();
    auto lastPrint = start;
    uint64_t lastFrames = Frames();  // frames that arrived while the descriptions were printed do not count into the first rate
    uint64_t seenFrames = lastFrames;
    auto lastArrival = start;
    bool silent = false;
    bool cameBack = false;  // the silence was told with its end: no second message for it
    bool saidProbe = false;
    int width = 0;
    int height = 0;
    auto measure = [&] {
        tools::TerminalSize(m_Out, width, height);
    };
    const auto period = std::chrono::milliseconds(m_Terminal ? 250 : 1000);
    int outcome = -1;
    while (outcome < 0) {
        std::this_thread::sleep_for(kTick);
        auto now = Clock::now();
        StreamStatus status;
        bool limitReached = false;
        bool gapEnded = false;
        {
            std::lock_guard lock(m_Shared.mutex);
            status = m_Shared.status;
            limitReached = m_Shared.limitReached;
            gapEnded = std::exchange(m_Shared.gapEnded, false);
            if (status.frames > 0) lastArrival = std::max(lastArrival, m_Shared.lastArrival);
        }
        if (gapEnded && !silent) {
            // Noticed only now that it is over: say both halves.
            silent = true;
            cameBack = true;
            Note("no frames from " + ServerEndpoint() + " for " + Seconds(2) + "; the stream came back");
        }
        if (status.frames != seenFrames) {
            seenFrames = status.frames;
            if (silent) {
                silent = false;
                m_Probe.reset();
                if (!std::exchange(cameBack, false)) Note("frames arrive again from " + ServerEndpoint());
                // The silence may have been a restart, found by the tool's ping
                // or the library's own: a restarted server may bring another
                // version and other model definitions.
                PrintDescription();
                PrintModels();
            }
        }
        if (interrupted) outcome = EXIT_INTERRUPTED;
        else if (limitReached) outcome = exitCode;
        else if (o.seconds > 0 && now - start >= std::chrono::duration<double>(o.seconds))
            outcome = silent ? EXIT_NO_CONNECTION : exitCode;
        else if (status.frames == 0 && now - connectStart >= std::chrono::duration<double>(m_C.connectTimeout)) {
            // --connect-timeout bounds the wait for the first frame as well as for the reply.
            Note("no frames from " + ServerEndpoint() + " in " + Seconds(m_C.connectTimeout) + "; giving up");
            outcome = EXIT_NO_CONNECTION;
        }
        CheckRecorders();

        if (outcome < 0 && !silent && now - lastArrival > kSilence) {
            silent = true;
            if (status.frames > 0) {
                Note("no frames from " + ServerEndpoint() + " for " + Seconds(2) + "; waiting for the server");
            } else {
                Note("connected to " + ServerEndpoint() + ", but no frames arrive" + m_C.NoFramesHint());
            }
            // Listen the other connection type's way: frames there mean the wrong option.
            if (!saidProbe) {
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
        }
        if (m_Probe && !saidProbe && m_Probe->FramesSeen() > 0) {
            saidProbe = true;
            if (m_C.unicast)
                Note("the server streams by multicast (to " + m_C.multicastGroup + ":" + std::to_string(m_C.dataPort) +
                     "), not to this unicast client: drop --unicast");
            else
                Note("the server streams by unicast to the clients that ping it, not to the multicast group: use --unicast");
            m_Probe.reset();
        }

        status.stale = silent;
        status.recordingFailed = m_CsvFailed || m_RawFailed || m_McapFailed || m_C3dFailed;
        if (now - lastPrint >= period || outcome >= 0) {
            double elapsed = std::chrono::duration<double>(now - lastPrint).count();
            double fps = elapsed > 0 ? static_cast<double>(status.frames - lastFrames) / elapsed : 0;
            lastFrames = status.frames;
            lastPrint = now;
            if (m_Terminal) {
                measure();
                {
                    std::lock_guard lock(m_NamesMutex);
                    for (auto& b : status.bodies) {
                        auto found = m_Names.bodies.find(b.id);
                        if (found != m_Names.bodies.end()) b.name = found->second;
                    }
                }
                std::vector<std::string> table = FormatStatusTable(status, fps, EulerOrderName(o.eulerOrder), width - 1, height);
                // Back to the table's first line, then every line rewritten and the rest cleared.
                int drawn = g_TableLines.exchange(static_cast<int>(table.size()));
                std::string frame = drawn > 0 ? "\033[" + std::to_string(drawn) + "F" : "\r";
                for (const std::string& line : table) frame += "\033[K" + line + "\n";
                frame += "\033[J";
                std::fputs(frame.c_str(), m_Out);
            } else {
                std::fprintf(m_Out, "%s\n", FormatStatus(status, fps, EulerOrderName(o.eulerOrder), 0).c_str());
            }
            std::fflush(m_Out);
        }
    }
    return Finish(outcome);
}

}  // namespace

int RunStream(const StreamOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err) {
    if (!options.recoverMcap.empty()) return RecoverMcap(options.recoverMcap[0], options.recoverMcap[1], out, err);
    Session session(options, out, err);
    return session.Run(interrupted);
}

}  // namespace kinlume::stream
