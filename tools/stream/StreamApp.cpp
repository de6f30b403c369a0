#include "tools/stream/StreamApp.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

#include "tools/common/ArgParse.h"
#include "tools/sim/SimServer.h"
#include "tools/stream/CsvRecorder.h"
#include "tools/stream/RawTap.h"
#include "tools/stream/StatusLine.h"

namespace kinlume::stream {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStatusBodies = 8;       // rigid bodies shown in the status
constexpr size_t kPrintedModels = 40;     // model definitions printed in full
constexpr int kTimecodeWaitMs = 50;       // how long a frame waits for the recorder's timecode

// The log callback is process-wide and may be called on any library thread,
// also late (a host-name lookup outlives Uninitialize).
std::atomic<std::FILE*> g_LogOut{nullptr};
std::atomic<bool> g_LogOnTerminal{false};

void PrintLog(int level, const char* message) {
    std::FILE* out = g_LogOut.load();
    if (!out) return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "%s[log %d] %s\n", g_LogOnTerminal ? "\r\033[K" : "", level, text.c_str());
}

std::string ResultText(int code) {
    switch (code) {
        case ErrorCode_OK: return "success";
        case ErrorCode_Internal: return "already initialized, or an unexpected reply";
        case ErrorCode_Network: return "network failure or no reply from the server";
        case ErrorCode_NotRecognized: return "the server does not recognize the request";
        case ErrorCode_NoCore: return "no client";
        default: return "unknown result";
    }
}

std::string Trimmed(const std::string& text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string Version(const std::vector<int32_t>& v) {
    std::string text;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(v[i]);
    }
    return text;
}

// What the frame handler shares with the main thread.
struct Shared {
    std::mutex mutex;
    StreamStatus status;
    long frameLimit = 0;
    bool limitReached = false;
    int32_t limitFrame = 0;   // the frame that reached the limit
};

class Session {
public:
    Session(const StreamOptions& o, std::FILE* out, std::FILE* err) : m_O(o), m_Out(out), m_Err(err) {}

    int Run(const std::atomic<bool>& interrupted);

private:
    void OnFrame(KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML& client);
    void PrintDescription(KinlumeML::KinlumeClientML& client);
    void PrintModels(KinlumeML::KinlumeClientML& client);

    const StreamOptions& m_O;
    std::FILE* m_Out;
    std::FILE* m_Err;
    Shared m_Shared;
    std::unique_ptr<RawTap> m_Tap;
    CsvRecorder m_Csv;
    bool m_Recording = false;
    std::vector<float> m_Euler;   // handler thread only
};

void Session::OnFrame(KinlumeML::FrameOfMocapData& f, KinlumeML::KinlumeClientML& client) {
    {
        std::lock_guard lock(m_Shared.mutex);
        if (m_Shared.limitReached) return;  // exactly --frames frames are shown and recorded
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
    if (m_Recording) {
        std::string timecode;
        uint32_t packed = 0;
        uint32_t subframe = 0;
        if (m_Tap && m_Tap->Timecode(f.iFrame, kTimecodeWaitMs, packed, subframe)) {
            char text[32];
            KinlumeClient::FormatTimecode(packed, subframe, text, sizeof text);
            timecode = text;
        }
        m_Csv.Write(f, timecode);
    }
    std::lock_guard lock(m_Shared.mutex);
    StreamStatus& s = m_Shared.status;
    CountFrame(s, f.iFrame);
    s.latency = f.fLatency;
    s.markerSets = f.nMarkerSets;
    s.otherMarkers = f.nOtherMarkers;
    s.rigidBodies = f.nRigidBodies;
    s.skeletons = f.nSkeletons;
    s.labeledMarkers = f.nMarkers;
    s.bodies.resize(static_cast<size_t>(shown));
    for (size_t i = 0; i < s.bodies.size(); ++i) {
        const auto& b = f.RigidBodies[i];
        s.bodies[i] = {b.ID, b.x, b.y, b.z, {m_Euler[3 * i], m_Euler[3 * i + 1], m_Euler[3 * i + 2]}};
    }
    if (m_Shared.frameLimit > 0 && s.frames >= static_cast<uint64_t>(m_Shared.frameLimit)) {
        m_Shared.limitReached = true;
        m_Shared.limitFrame = f.iFrame;
    }
}

void Session::PrintDescription(KinlumeML::KinlumeClientML& client) {
    KinlumeML::ServerDescription desc;
    // The server answers the ping within a moment; give it up to two seconds.
    int result = 1;
    for (int i = 0; i < 40 && (result = client.GetServerDescription(desc)) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (result != 0) {
        std::fprintf(m_Out, "Server: no answer to the ping yet\n");
        return;
    }
    const auto& a = desc.HostComputerAddress;
    std::string name = Trimmed(desc.HostComputerName);
    std::fprintf(m_Out, "Server: %s %s, protocol %s, at %d.%d.%d.%d%s\n", Trimmed(desc.HostApp).c_str(),
                 Version(desc.HostAppVersion).c_str(), Version(desc.KinlumeVersion).c_str(), a[0], a[1], a[2], a[3],
                 name.empty() ? "" : (" (" + name + ")").c_str());
}

void Session::PrintModels(KinlumeML::KinlumeClientML& client) {
    KinlumeML::DataDescriptorList models;
    if (!client.GetDataDescriptions(models)) {
        std::fprintf(m_Out, "Model definitions: no answer from the server\n");
        return;
    }
    std::fprintf(m_Out, "Model definitions: %zu\n", models.size());
    auto body = [&](const KinlumeML::RigidBody& b, const char* indent) {
        std::fprintf(m_Out, "%srigid body \"%s\": ID %d, parent %d, offset (%g, %g, %g)\n", indent, Trimmed(b.Name).c_str(),
                     b.ID, b.parentID, static_cast<double>(b.offsetx), static_cast<double>(b.offsety),
                     static_cast<double>(b.offsetz));
    };
    for (size_t i = 0; i < models.size() && i < kPrintedModels; ++i) {
        const auto& model = models[i];
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            std::string names;
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j) {
                if (j > 0) names += ", ";
                names += set.MarkerNames[j].value_or("?");
            }
            std::fprintf(m_Out, "  marker set \"%s\": %d markers: %s\n", Trimmed(set.Name).c_str(), set.nMarkers, names.c_str());
        } else if (model->type == KinlumeML::eRigidbodyData) {
            body(static_cast<const KinlumeML::RigidBody&>(*model), "  ");
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            std::fprintf(m_Out, "  skeleton \"%s\": ID %d, %d segments\n", Trimmed(skeleton.Name).c_str(), skeleton.ID,
                         skeleton.nRigidBodies);
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j)
                body(skeleton.RigidBodies[j], "    ");
        } else {
            std::fprintf(m_Out, "  definition of unknown kind\n");
        }
    }
    if (models.size() > kPrintedModels) std::fprintf(m_Out, "  ... and %zu more\n", models.size() - kPrintedModels);
}

int Session::Run(const std::atomic<bool>& interrupted) {
    const StreamOptions& o = m_O;
    std::unique_ptr<sim::SimServer> simulator;
    std::string server = o.server;
    std::string local = o.local;
    int commandPort = o.commandPort;
    if (o.simulate) {
        sim::SimOptions simOptions = o.simOptions;
        simOptions.local = "127.0.0.1";
        simOptions.commandPort = 0;
        simOptions.unicast = true;
        simOptions.quiet = true;
        simulator = std::make_unique<sim::SimServer>(simOptions, [this](const std::string& line) {
            std::fprintf(m_Err, "%s\n", line.c_str());
        });
        std::string error;
        if (!simulator->Start(error)) {
            std::fprintf(m_Err, "kinlume-stream: cannot start the simulated server: %s\n", error.c_str());
            return EXIT_FAILED;
        }
        server = local = "127.0.0.1";
        commandPort = simulator->CommandPort();
    }

    std::string limit = o.frames > 0 ? "for " + std::to_string(o.frames) + " frames"
                        : o.seconds > 0 ? "for " + std::to_string(static_cast<long>(std::lround(o.seconds))) + " s"
                                        : "until Ctrl-C";
    if (o.simulate) {
        std::fprintf(m_Out, "kinlume-stream: streaming a simulated scene (%s) from a built-in server on 127.0.0.1:%d by unicast, %s\n",
                     simulator->SceneSummary().c_str(), commandPort, limit.c_str());
    } else {
        std::fprintf(m_Out, "kinlume-stream: connecting to %s:%d by %s from %s, %s\n", server.c_str(), commandPort,
                     o.unicast ? "unicast" : "multicast (group 239.255.42.99, data port 1511)", local.c_str(), limit.c_str());
    }
    std::fflush(m_Out);

    const bool terminal = !o.plain && isatty(fileno(m_Out));
    // The log channel is process-wide; a native client is the public way to reach it.
    g_LogOut = m_Err;
    g_LogOnTerminal = terminal;
    KinlumeClient logChannel;
    logChannel.SetLogCallback(PrintLog);

    if (!o.recordRaw.empty() || !o.recordCsv.empty()) {
        TapConfig tap;
        tap.unicast = o.unicast;
        tools::ParseIPv4(server, tap.server);
        tools::ParseIPv4(local, tap.local);
        tools::ParseIPv4(o.multicastGroup, tap.group);
        tap.commandPort = static_cast<uint16_t>(commandPort);
        tap.dataPort = static_cast<uint16_t>(o.dataPort);
        tap.rawPath = o.recordRaw;
        m_Tap = std::make_unique<RawTap>();
        std::string error;
        if (!m_Tap->Start(tap, error)) {
            std::fprintf(m_Err, "kinlume-stream: %s\n", error.c_str());
            return EXIT_FAILED;
        }
    }
    if (!o.recordCsv.empty()) {
        std::string error;
        if (!m_Csv.Open(o.recordCsv, o.eulerOrder, error)) {
            std::fprintf(m_Err, "kinlume-stream: %s\n", error.c_str());
            return EXIT_FAILED;
        }
        m_Recording = true;
    }
    m_Shared.frameLimit = o.frames;

    KinlumeML::KinlumeClientML client(o.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    client.SetVerbosityLevel(o.logLevel > 0 ? o.logLevel : Verbosity_Error);
    if (o.logLevel == 0) {
        // Without --verbose only warnings and errors reach the terminal.
        logChannel.SetLogCallback([](int level, const char* message) {
            if (level >= Verbosity_Warning) PrintLog(level, message);
        });
    }
    client.add_OnFrameReady(KinlumeML::FrameReadyEventHandler(this, &Session::OnFrame));
    int result = client.Initialize(local, server, commandPort);
    if (result != 0) {
        std::fprintf(m_Err, "kinlume-stream: cannot connect to %s:%d: result %d (%s)\n", server.c_str(), commandPort, result,
                     ResultText(result).c_str());
        if (m_Tap) m_Tap->Stop();
        return EXIT_FAILED;
    }
    PrintDescription(client);
    PrintModels(client);
    int exitCode = EXIT_OK;
    if (o.haveCommand) {
        int code = 0;
        std::vector<uint8_t> reply = client.SendMessageAndWait(o.command, code);
        if (code == 0) {
            std::string text(reply.begin(), std::find(reply.begin(), reply.end(), uint8_t{0}));
            std::fprintf(m_Out, "Reply to \"%s\": %s\n", o.command.c_str(), text.c_str());
        } else {
            std::fprintf(m_Out, "Request \"%s\" failed: result %d (%s)\n", o.command.c_str(), code, ResultText(code).c_str());
            exitCode = EXIT_FAILED;
        }
    }
    std::fflush(m_Out);

    // A lone --command ends the run once it is answered.
    const bool stream = !(o.haveCommand && o.frames == 0 && o.seconds == 0 && o.recordCsv.empty() && o.recordRaw.empty());
    const auto start = Clock::now();
    auto lastPrint = start;
    uint64_t lastFrames = 0;
    {
        // Frames that arrived while the descriptions were printed do not count into the first rate.
        std::lock_guard lock(m_Shared.mutex);
        lastFrames = m_Shared.status.frames;
    }
    bool warnedNoFrames = false;
    int width = 0;
    if (terminal) {
        winsize size{};
        width = ioctl(fileno(m_Out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col - 1 : 119;
    }
    const auto period = std::chrono::milliseconds(terminal ? 250 : 1000);
    while (stream && !interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto now = Clock::now();
        bool done = false;
        {
            std::lock_guard lock(m_Shared.mutex);
            done = m_Shared.limitReached;
        }
        if (o.seconds > 0 && now - start >= std::chrono::duration<double>(o.seconds)) done = true;
        if (now - lastPrint >= period || done) {
            StreamStatus status;
            {
                std::lock_guard lock(m_Shared.mutex);
                status = m_Shared.status;
            }
            double elapsed = std::chrono::duration<double>(now - lastPrint).count();
            double fps = elapsed > 0 ? static_cast<double>(status.frames - lastFrames) / elapsed : 0;
            lastFrames = status.frames;
            lastPrint = now;
            std::string line = FormatStatus(status, fps, EulerOrderName(o.eulerOrder), width);
            if (terminal) std::fprintf(m_Out, "\r\033[K%s", line.c_str());
            else std::fprintf(m_Out, "%s\n", line.c_str());
            std::fflush(m_Out);
            if (status.frames == 0 && !warnedNoFrames && now - start > std::chrono::seconds(5)) {
                warnedNoFrames = true;
                std::fprintf(m_Err, "%skinlume-stream: no frames yet; is the server streaming%s?\n", terminal ? "\r\033[K" : "",
                             o.unicast ? "" : " (multicast needs a route for 224.0.0.0/4, see docs/guide.md)");
            }
        }
        if (done) break;
    }
    if (terminal && stream) std::fputc('\n', m_Out);

    StreamStatus final;
    int32_t limitFrame = 0;
    bool limitReached = false;
    {
        std::lock_guard lock(m_Shared.mutex);
        final = m_Shared.status;
        limitFrame = m_Shared.limitFrame;
        limitReached = m_Shared.limitReached;
    }
    // Let the recorder catch up with the last frame that was shown.
    if (m_Tap && final.frames > 0) m_Tap->WaitForFrame(limitReached ? limitFrame : final.lastFrame, 1000);
    client.Uninitialize();
    client.Dispose();
    bool recordOk = true;
    if (m_Recording && !m_Csv.Close()) {
        std::fprintf(m_Err, "kinlume-stream: writing %s failed\n", o.recordCsv.c_str());
        recordOk = false;
    }
    if (m_Tap && !m_Tap->Stop()) {
        std::fprintf(m_Err, "kinlume-stream: writing %s failed\n", o.recordRaw.c_str());
        recordOk = false;
    }
    if (simulator) simulator->Stop();
    logChannel.SetLogCallback(nullptr);
    g_LogOut = nullptr;
    if (stream) {
        std::fprintf(m_Out, "kinlume-stream: %llu frames, %llu missed\n", static_cast<unsigned long long>(final.frames),
                     static_cast<unsigned long long>(final.missed));
        if (!o.recordCsv.empty())
            std::fprintf(m_Out, "Recorded %s and %s\n", o.recordCsv.c_str(), MarkersPath(o.recordCsv).c_str());
        if (!o.recordRaw.empty())
            std::fprintf(m_Out, "Recorded %llu datagrams in %s\n", static_cast<unsigned long long>(m_Tap->DatagramsRecorded()),
                         o.recordRaw.c_str());
    }
    return recordOk ? exitCode : EXIT_FAILED;
}

}  // namespace

int RunStream(const StreamOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err) {
    Session session(options, out, err);
    return session.Run(interrupted);
}

}  // namespace kinlume::stream
