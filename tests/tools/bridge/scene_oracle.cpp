// What the simulator sends, for the bridge's tests: given kinlume-sim's scene
// options, prints the model names as one JSON line, then for every frame
// number read from stdin one JSON line with that frame's rigid bodies,
// skeleton segments and labeled markers, straight from the scene, under the
// names the bridge's messages use and with each float as the double that its
// shortest text names (as the messages write it). A number with a fraction
// ("120.25") gives the scene's motion at that time between frames, its
// "frame_number" that number.
#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "tools/formats/NumberText.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SceneOptions.h"

namespace {

using nlohmann::json;
using kinlume::tools::ShortestDouble;

json Floats(std::initializer_list<float> values) {
    json list = json::array();
    for (float v : values) list.push_back(ShortestDouble(v));
    return list;
}

json Pose(const kinlume::sRigidBodyData& b) {
    return {{"id", b.ID},
            {"position_m", Floats({b.x, b.y, b.z})},
            {"orientation_xyzw", Floats({b.qx, b.qy, b.qz, b.qw})},
            {"mean_error_m", ShortestDouble(b.MeanError)}};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"scene oracle", "scene_oracle"};
    kinlume::sim::SimOptions options;
    std::string protocol;
    kinlume::sim::AddSceneOptions(app, options, protocol, "Scene");
    CLI11_PARSE(app, argc, argv);
    std::string problem = kinlume::sim::FinishSceneOptions(options, protocol);
    if (!problem.empty()) {
        std::cerr << problem << "\n";
        return 2;
    }
    kinlume::sim::Scene scene(options.scene);
    json bodies = json::object();
    json skeletons = json::object();
    for (const auto& model : scene.Models()) {
        if (auto* b = std::get_if<kinlume::wire::RigidBodyDef>(&model)) bodies[std::to_string(b->id)] = b->name;
        if (auto* s = std::get_if<kinlume::wire::SkeletonDef>(&model)) {
            json segments = json::object();
            for (const auto& segment : s->bodies) segments[std::to_string(segment.id)] = segment.name;
            skeletons[std::to_string(s->id)] = {{"name", s->name}, {"segments", segments}};
        }
    }
    std::cout << json{{"rigid_bodies", bodies}, {"skeletons", skeletons}}.dump() << std::endl;
    std::string number;
    while (std::cin >> number) {
        // A frame number with a fraction asks for the motion between frames (a retimed sample's time).
        const bool between = number.find('.') != std::string::npos;
        const double index = std::stod(number) - options.scene.firstFrame;
        if (index < 0) {
            std::cout << "null" << std::endl;
            continue;
        }
        const kinlume::sFrameOfMocapData& f = between ? scene.BuildAt(index / options.scene.rate)
                                                      : scene.Build(static_cast<uint64_t>(index));
        json frame = {{"frame_number", between ? json(std::stod(number)) : json(f.iFrame)}};
        for (int i = 0; i < f.nRigidBodies; ++i) frame["rigid_bodies"].push_back(Pose(f.RigidBodies[i]));
        for (int i = 0; i < f.nSkeletons; ++i) {
            json segments = json::array();
            for (int j = 0; j < f.Skeletons[i].nRigidBodies; ++j) segments.push_back(Pose(f.Skeletons[i].RigidBodies[j]));
            frame["skeletons"].push_back({{"id", f.Skeletons[i].ID}, {"segments", segments}});
        }
        for (int i = 0; i < f.nMarkers; ++i) {
            const kinlume::sLabeledMarker& m = f.LabeledMarkers[i];
            frame["labeled_markers"].push_back({{"id", m.ID}, {"position_m", Floats({m.x, m.y, m.z})}, {"size_m", ShortestDouble(m.size)}});
        }
        std::cout << frame.dump() << std::endl;
    }
    return 0;
}
