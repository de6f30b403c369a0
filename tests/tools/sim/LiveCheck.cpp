#include "LiveCheck.h"

#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeVersion.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "FrameCompare.h"
#include "support/Wait.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"

namespace kinlume::test {

namespace {

using Clock = std::chrono::steady_clock;

// Runs on the listener thread that delivers frames.
struct Checker {
    explicit Checker(const sim::SimOptions& o) : scene(o.scene), version(o.Version()) {}

    const sFrameOfMocapData* Expected(int32_t frame) {
        int64_t index = static_cast<int64_t>(frame) - scene.Config().firstFrame;
        return index >= 0 ? &scene.Build(static_cast<uint64_t>(index)) : nullptr;
    }

    template <class Compare>
    void Check(int32_t frame, Compare compare) {
        const sFrameOfMocapData* sent = Expected(frame);
        std::string diff = sent ? compare(*sent) : "frame number " + std::to_string(frame) + " was never sent";
        std::lock_guard lock(mutex);
        if (frames > 0 && frame != last + 1) gaps += frame > last ? static_cast<uint64_t>(frame - last - 1) : 1;
        if (frames == 0) first = frame;
        last = frame;
        ++frames;
        if (!diff.empty() && mismatches++ == 0) firstMismatch = "frame " + std::to_string(frame) + ": " + diff;
    }

    uint64_t Frames() {
        std::lock_guard lock(mutex);
        return frames;
    }

    sim::Scene scene;
    ProtocolVersion version;
    std::mutex mutex;
    uint64_t frames = 0, gaps = 0, mismatches = 0;
    int32_t first = 0, last = 0;
    std::string firstMismatch;
};

void NativeFrame(sFrameOfMocapData* frame, void* user) {
    auto* checker = static_cast<Checker*>(user);
    checker->Check(frame->iFrame, [&](const sFrameOfMocapData& sent) { return CompareNative(*frame, sent, checker->version); });
}

std::string Bytes(const uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string CheckDescription(const std::string& app, const std::string& appVersion, const std::string& protocol,
                             const sim::SimServer& server) {
    const uint8_t* wantApp = kinlume::kLibraryVersion;
    const uint8_t* p = server.Options().protocol;
    if (app != "kinlume-sim") return "HostApp is \"" + app + "\"";
    if (appVersion != Bytes(wantApp)) return "HostAppVersion is " + appVersion;
    if (protocol != Bytes(p)) return "KinlumeVersion is " + protocol;
    return {};
}

// What is left of the run's time, for a wait.
std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace

sim::SimOptions LiveSimOptions(bool unicast, const std::string& protocol) {
    sim::SimOptions o;
    o.local = "127.0.0.1";
    o.commandPort = 0;
    o.unicast = unicast;
    o.quiet = true;
    o.protocol[0] = static_cast<uint8_t>(protocol[0] - '0');
    o.protocol[1] = static_cast<uint8_t>(protocol[2] - '0');
    o.scene.rate = 1000;
    o.scene.firstFrame = 1000000;
    o.scene.rigidBodies = 4;
    o.scene.markersPerBody = 5;
    o.scene.skeletons = 2;
    o.scene.skeletonBodies = 4;
    o.scene.markerSets = 5;
    o.scene.labeledMarkers = 25;
    o.scene.otherMarkers = 6;
    return o;
}

LiveResult RunLive(Api api, bool unicast, const std::string& protocol, double seconds) {
    LiveResult result;
    sim::SimOptions options = LiveSimOptions(unicast, protocol);
    sim::SimServer server(options);
    if (!server.Start(result.startError)) return result;
    Checker checker(options);
    sim::Scene pollScene(options.scene);
    const ProtocolVersion version = options.Version();
    const uint64_t wanted = static_cast<uint64_t>(seconds * options.scene.rate);
    // Generous: sanitizer builds on a busy machine run slowly.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * 4 + 10));
    char local[16] = "127.0.0.1";
    char serverAddress[16] = "127.0.0.1";
    const int type = unicast ? 1 : 0;

    auto requests = [&](auto& client) {
        // Model definitions and text replies, while the stream runs.
        if constexpr (std::is_same_v<std::decay_t<decltype(client)>, KinlumeClient>) {
            sServerDescription d{};
            if (client.GetServerDescription(&d) != 0 || !d.HostPresent) {
                result.description = "no server description";
            } else {
                result.description = CheckDescription(d.HostApp, Bytes(d.HostAppVersion), Bytes(d.KinlumeVersion), server);
            }
            sDataDescriptions* list = nullptr;
            int n = client.GetDataDescriptions(&list);
            result.models = list == nullptr ? "no model definitions (" + std::to_string(n) + ")"
                                            : CompareModels(*list, pollScene.Models(), version);
            sFrameOfMocapData* polled = client.PollFrameOfData();
            if (polled == nullptr) {
                result.polledFrame = "no polled frame";
            } else {
                int64_t index = static_cast<int64_t>(polled->iFrame) - options.scene.firstFrame;
                result.polledFrame = index < 0 ? "polled frame " + std::to_string(polled->iFrame) + " was never sent"
                                               : CompareNative(*polled, pollScene.Build(static_cast<uint64_t>(index)), version);
            }
            void* reply = nullptr;
            int size = 0;
            int code = client.SendMessageAndWait("Ping", &reply, &size);
            if (code != 0 || size != 5 || std::memcmp(reply, "Pong", 5) != 0)
                result.textReplies = "Ping: result " + std::to_string(code) + ", " + std::to_string(size) + " bytes";
            code = client.SendMessageAndWait("NoSuchCommand", &reply, &size);
            if (code != ErrorCode_NotRecognized) result.textReplies += " NoSuchCommand: result " + std::to_string(code);
        } else {
            KinlumeML::ServerDescription d;
            if (client.GetServerDescription(d) != 0) {
                result.description = "no server description";
            } else {
                auto join = [](const auto& v) {
                    uint8_t b[4] = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                                    static_cast<uint8_t>(v[3])};
                    return Bytes(b);
                };
                std::string app = d.HostApp.substr(0, d.HostApp.find_last_not_of(' ') + 1);
                result.description = CheckDescription(app, join(d.HostAppVersion), join(d.KinlumeVersion), server);
            }
            auto models = client.GetDataDescriptions();
            if (models.size() != pollScene.Models().size()) result.models = "got " + std::to_string(models.size()) + " definitions";
            int code = 0;
            std::vector<uint8_t> reply = client.SendMessageAndWait("FrameRate", code);
            std::vector<uint8_t> want{'1', '0', '0', '0', 0};
            if (code != 0 || reply != want) result.textReplies = "FrameRate: result " + std::to_string(code);
            client.SendMessageAndWait("NoSuchCommand", code);
            if (code != ErrorCode_NotRecognized) result.textReplies += " NoSuchCommand: result " + std::to_string(code);
        }
    };

    // The same session for either API, once its frame handler is in place.
    auto session = [&](auto& client) {
        int code = client.Initialize(local, serverAddress, server.CommandPort());
        if (code != 0) {
            result.startError = "Initialize returned " + std::to_string(code);
            return false;
        }
        WaitFor([&] { return checker.Frames() >= 100; }, Left(deadline));
        requests(client);
        // Until enough frames were sent (frames lost on a busy machine must not stall the run).
        WaitFor([&] { return server.FramesSent() >= wanted; }, Left(deadline));
        server.Stop();
        // Then until the last frame sent has been handled, or briefly when it was lost.
        const int32_t lastSent = options.scene.firstFrame + static_cast<int32_t>(server.FramesSent()) - 1;
        WaitFor([&] {
            std::lock_guard lock(checker.mutex);
            return checker.frames > 0 && checker.last >= lastSent;
        }, std::min(Left(deadline), std::chrono::milliseconds(5000)));
        client.Uninitialize();
        return true;
    };

    if (api == Api::Native) {
        KinlumeClient client(type);
        client.SetDataCallback(NativeFrame, &checker);
        if (!session(client)) return result;
    } else {
        KinlumeML::KinlumeClientML client(type);
        client.add_OnFrameReady(KinlumeML::FrameReadyEventHandler(
            [&](KinlumeML::FrameOfMocapData& data, KinlumeML::KinlumeClientML&) {
                checker.Check(data.iFrame, [&](const sFrameOfMocapData& sent) { return CompareObjects(data, sent, version); });
            }));
        if (!session(client)) return result;
    }
    std::lock_guard lock(checker.mutex);
    result.framesSent = server.FramesSent();
    result.frames = checker.frames;
    result.gaps = checker.gaps;
    result.firstFrame = checker.first;
    result.lastFrame = checker.last;
    result.lastSentFrame = options.scene.firstFrame + static_cast<int32_t>(result.framesSent) - 1;
    result.mismatches = checker.mismatches;
    result.firstMismatch = checker.firstMismatch;
    return result;
}

}  // namespace kinlume::test
