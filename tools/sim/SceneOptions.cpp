#include "tools/sim/SceneOptions.h"

#include <CLI/CLI.hpp>

namespace kinlume::sim {

namespace {

const char* const kSceneOptions[] = {"--protocol",      "--rate",        "--rigid-bodies",    "--rigid-body-names",
                                     "--markers-per-body", "--skeletons", "--skeleton-bodies", "--marker-sets",
                                     "--labeled-markers", "--other-markers", "--full",      "--replay"};

}  // namespace

void AddSceneOptions(CLI::App& app, SimOptions& o, std::string& protocolText, const std::string& group) {
    std::string versions;
    for (const auto& v : SupportedProtocols()) versions += (versions.empty() ? "" : " ") + v;
    app.add_option("--protocol", protocolText, "protocol version played: " + versions + " (default 2.5)")
        ->check(CLI::IsMember(SupportedProtocols()))->option_text("V")
        ->group(group);
    app.add_option("-r,--rate", o.scene.rate, "frames per second")->check(CLI::Range(1, 10000))->option_text("HZ (1 to 10000, default 120)")->capture_default_str()->group(group);
    app.add_option("--rigid-bodies", o.scene.rigidBodies, "rigid bodies")
        ->check(CLI::Range(0, MAX_RIGIDBODIES))->option_text("N (0 to 1000, default 3)")->capture_default_str()->group(group);
    app.add_option("--rigid-body-names", o.scene.bodyNames, "names of the first rigid bodies, in order (default RigidBody1, RigidBody2, ...)")
        ->delimiter(',')->option_text("NAME,...")->group(group);
    app.add_option("--markers-per-body", o.scene.markersPerBody, "markers on each rigid body")
        ->check(CLI::Range(0, MAX_RIGIDBODY_MARKERS))->option_text("N (0 to 10, default 4)")->capture_default_str()->group(group);
    app.add_option("--skeletons", o.scene.skeletons, "skeletons")->check(CLI::Range(0, MAX_SKELETONS))->option_text("N (0 to 100, default 1)")->capture_default_str()->group(group);
    app.add_option("--skeleton-bodies", o.scene.skeletonBodies, "segments of each skeleton")
        ->check(CLI::Range(1, MAX_SKELETON_RIGIDBODIES))->option_text("N (1 to 200, default 5)")->capture_default_str()->group(group);
    app.add_option("--marker-sets", o.scene.markerSets, "marker sets: the rigid bodies' own, then sets of their own")
        ->check(CLI::Range(0, MAX_MARKERSETS))->option_text("N (0 to 200, default one per rigid body)")->group(group);
    app.add_option("--labeled-markers", o.scene.labeledMarkers, "labeled markers")
        ->check(CLI::Range(0, MAX_LABELED_MARKERS))->option_text("N (0 to 1000, default 16)")->capture_default_str()->group(group);
    app.add_option("--other-markers", o.scene.otherMarkers, "unidentified markers")
        ->check(CLI::Range(0, MAX_FRAME_PAYLOAD / 12))->option_text("N (default 4)")->capture_default_str()->group(group);
    app.add_flag("--full", o.full, "the largest frame that fits one datagram")->group(group);
    app.add_option("--replay", o.replayFile, "play a raw recording (kinlume-stream --record-raw) at its own timing")->option_text("FILE")
        ->group(group);
}

std::string FinishSceneOptions(SimOptions& o, const std::string& protocolText) {
    if (!protocolText.empty()) {
        // The IsMember check has already limited the text to one digit, a dot and one digit, so
        // "2.5" becomes 2, 5, 0, 0. An empty text leaves the default version untouched.
        o.protocol[0] = static_cast<uint8_t>(protocolText[0] - '0');
        o.protocol[1] = static_cast<uint8_t>(protocolText[2] - '0');
        o.protocol[2] = 0;
        o.protocol[3] = 0;
    }
    // Comes after the protocol bytes are set, because the version decides how much fits.
    if (o.full) o.scene = FullScene(o.scene, o.Version());
    if (o.replayFile.empty()) return ValidateScene(o.scene, o.Version());
    return {};
}

bool AnySceneOptionGiven(const CLI::App& app) {
    for (const char* name : kSceneOptions)
        if (app.count(name) > 0) return true;
    return false;
}

}  // namespace kinlume::sim
