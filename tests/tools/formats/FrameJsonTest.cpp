// The shared frame JSON: the full frame, the Foxglove transforms and scene,
// names from the model definitions made safe, and messages that their own
// schemas describe key by key.
#include <gtest/gtest.h>

#include <kinlume/Retimer.h>

#include <memory>

#include "tools/formats/FrameJson.h"
#include "tools/formats/NumberText.h"

namespace kinlume::test {

using namespace tools;

namespace {

using json = nlohmann::ordered_json;

// A float as the messages hold it: its shortest text, read as a double.
json F(float value) { return ShortestDouble(value); }
json Xyz(float x, float y, float z) { return {{"x", F(x)}, {"y", F(y)}, {"z", F(z)}}; }

// A rigid body with an escape sequence in its name, an untracked body
// without a definition, a three-segment skeleton whose third segment's
// parent is absent from the frame, a marker set and loose markers.
struct Fixture {
    FrameSnapshot frame;
    KinlumeML::DataDescriptorList models;

    Fixture() {
        frame.frame = 42;
        frame.latency = 4.25f;
        SnapshotBody body{1, 0, 0.5f, 1.0f, 1.5f, 0.0f, 0.0f, 0.6f, 0.8f, 0.001f, {{7, 0.4f, 1.0f, 1.5f, 0.012f}}};
        frame.bodies.push_back(body);
        frame.bodies.push_back(SnapshotBody{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}});
        frame.bodies.push_back(SnapshotBody{101, 3, 0, 1, 0, 0, 0, 0, 1, 0, {}});
        frame.bodies.push_back(SnapshotBody{102, 3, 0, 1.4f, 0.1f, 0, 0, 0, 1, 0, {}});
        frame.bodies.push_back(SnapshotBody{104, 3, 0, 2, 0, 0, 0, 0, 1, 0, {}});
        frame.sets.push_back({"Wand", {{0, 1, 2, 3, 0}, {0, 4, 5, 6, 0}}});
        frame.labeled.push_back({65537, 0.1f, 0.2f, 0.3f, 0.02f});
        frame.others.push_back({-1, 7, 8, 9, 0});

        auto rigid = std::make_shared<KinlumeML::RigidBody>();
        rigid->type = KinlumeML::eRigidbodyData;
        rigid->Name = "Arm\x1b[2J   ";
        rigid->ID = 1;
        models.push_back(rigid);
        auto skeleton = std::make_shared<KinlumeML::Skeleton>();
        skeleton->type = KinlumeML::eSkeletonData;
        skeleton->Name = "Actor";
        skeleton->ID = 3;
        skeleton->nRigidBodies = 3;
        const int32_t ids[3] = {101, 102, 104};
        const int32_t parents[3] = {0, 101, 103};
        for (int j = 0; j < 3; ++j) {
            skeleton->RigidBodies[j].Name = "Seg" + std::to_string(j + 1);
            skeleton->RigidBodies[j].ID = ids[j];
            skeleton->RigidBodies[j].parentID = parents[j];
            skeleton->RigidBodies[j].offsety = j == 1 ? 0.4f : 0.0f;
            skeleton->RigidBodies[j].offsetz = j == 1 ? 0.1f : 0.0f;
        }
        models.push_back(skeleton);
        auto set = std::make_shared<KinlumeML::MarkerSet>();
        set->type = KinlumeML::eMarkerSetData;
        set->Name = "Wand";
        set->nMarkers = 2;
        set->MarkerNames[0] = "Tip";
        models.push_back(set);
    }
};

// Every key of `message` is a property that `schema` describes, at every depth.
void ExpectDescribed(const json& message, const json& schema, const std::string& path) {
    if (message.is_object()) {
        ASSERT_TRUE(schema.contains("properties")) << path << " is an object the schema does not describe";
        for (const auto& [key, value] : message.items()) {
            ASSERT_TRUE(schema["properties"].contains(key)) << path << "." << key << " is not in the schema";
            ExpectDescribed(value, schema["properties"][key], path + "." + key);
        }
    } else if (message.is_array() && schema.contains("items")) {
        for (size_t i = 0; i < message.size(); ++i) ExpectDescribed(message[i], schema["items"], path + "[" + std::to_string(i) + "]");
    }
}

TEST(FrameJson, FullFrameCarriesEveryPartWithNamesFromTheDefinitions) {
    Fixture fx;
    FrameNames names = NamesFromModels(fx.models);
    json f = FrameObject(fx.frame, names,
                         {1'700'000'000'123'456'789, 1'700'000'000'123'456'789, 987'654'321'012, "01:02:03:04.0", {}, Axes::ZUpRightHanded});
    EXPECT_EQ(f["frame_number"], 42);
    EXPECT_EQ(f["arrival_utc_ns"], 1'700'000'000'123'456'789);
    // The same instant in a form that survives a double (JavaScript's number).
    EXPECT_EQ(f["arrival_utc"], json({{"sec", 1'700'000'000}, {"nsec", 123'456'789}}));
    EXPECT_EQ(f["arrival_monotonic_ns"], 987'654'321'012);
    // Which axis is up, and the hand: the frame's coordinates are written as given.
    EXPECT_EQ(f["axes"], "z_up_right_handed");
    EXPECT_EQ(f["timecode"], "01:02:03:04.0");
    EXPECT_EQ(f["latency_ms"], 4.25);
    // The keys in the published order.
    std::vector<std::string> keys;
    for (const auto& item : f.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"frame_number", "arrival_utc_ns", "arrival_utc", "arrival_monotonic_ns", "axes",
                                              "timecode", "latency_ms", "rigid_bodies", "skeletons", "labeled_markers", "marker_sets",
                                              "other_markers"}));

    ASSERT_EQ(f["rigid_bodies"].size(), 2u);
    const json& arm = f["rigid_bodies"][0];
    EXPECT_EQ(arm["name"], "Arm\\x1B[2J");
    keys.clear();
    for (const auto& item : arm.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "position_m", "orientation_xyzw", "mean_error_m", "tracked", "markers"}));
    EXPECT_EQ(arm["position_m"], json({0.5, 1.0, 1.5}));
    EXPECT_EQ(arm["orientation_xyzw"], json({0.0, 0.0, 0.6, 0.8}));
    EXPECT_EQ(arm["mean_error_m"], 0.001);
    EXPECT_EQ(arm["tracked"], true);
    EXPECT_EQ(arm["markers"][0], json({{"id", 7}, {"position_m", {0.4, 1.0, 1.5}}, {"size_m", 0.012}}));
    EXPECT_TRUE(f["rigid_bodies"][1]["name"].is_null());
    EXPECT_EQ(f["rigid_bodies"][1]["tracked"], false);

    ASSERT_EQ(f["skeletons"].size(), 1u);
    EXPECT_EQ(f["skeletons"][0]["name"], "Actor");
    ASSERT_EQ(f["skeletons"][0]["segments"].size(), 3u);
    EXPECT_EQ(f["skeletons"][0]["segments"][1]["name"], "Seg2");
    EXPECT_EQ(f["skeletons"][0]["segments"][1]["parent_id"], 101);

    EXPECT_EQ(f["marker_sets"][0]["markers"][0]["name"], "Tip");
    EXPECT_TRUE(f["marker_sets"][0]["markers"][1]["name"].is_null());
    EXPECT_EQ(f["marker_sets"][0]["markers"][1]["position_m"], json({4, 5, 6}));
    EXPECT_EQ(f["labeled_markers"][0], json({{"id", 65537}, {"position_m", {0.1, 0.2, 0.3}}, {"size_m", 0.02}}));
    EXPECT_EQ(f["other_markers"][0], json({7, 8, 9}));

    // Unknown arrival: no keys; unknown timecode: null.
    json later = FrameObject(fx.frame, names, {5, std::nullopt, std::nullopt, "", {}});
    for (const char* key : {"arrival_utc_ns", "arrival_utc", "arrival_monotonic_ns", "time_s"}) EXPECT_FALSE(later.contains(key)) << key;
    EXPECT_TRUE(later["timecode"].is_null());
    EXPECT_EQ(later["axes"], "y_up_right_handed");
}

// A frame made by sampling the retimer: its time after the frame's own keys,
// every pose's state after "tracked", and the schema describes both.
TEST(FrameJson, RetimedFrameSaysTheTimeOfItsPosesAndWhatEachPoseIs) {
    Fixture fx;
    FrameNames names = NamesFromModels(fx.models);
    fx.frame.sample = SnapshotSample{123'456'789, 1'700'000'000'120'000'000, 41.75};
    const int32_t states[] = {PoseState_Interpolated, PoseState_Untracked, PoseState_Predicted, PoseState_Held, PoseState_Interpolated};
    for (size_t i = 0; i < fx.frame.bodies.size(); ++i) fx.frame.bodies[i].poseState = states[i];
    const FrameContext context{1'700'000'000'123'456'789, 1'700'000'000'123'456'789, 987'654'321'012, "01:02:03:04.0", {}};
    json f = FrameObject(fx.frame, names, context);
    std::vector<std::string> keys;
    for (const auto& item : f.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"frame_number", "arrival_utc_ns", "arrival_utc", "arrival_monotonic_ns", "axes",
                                              "sample_frame_number", "sample_monotonic_ns", "sample_utc_ns", "sample_utc", "timecode", "latency_ms",
                                              "rigid_bodies", "skeletons", "labeled_markers", "marker_sets", "other_markers"}));
    EXPECT_EQ(f["sample_frame_number"], 41.75);
    EXPECT_EQ(f["sample_monotonic_ns"], 123'456'789);
    EXPECT_EQ(f["sample_utc_ns"], 1'700'000'000'120'000'000);
    EXPECT_EQ(f["sample_utc"], json({{"sec", 1'700'000'000}, {"nsec", 120'000'000}}));
    EXPECT_EQ(f["rigid_bodies"][0]["pose_state"], "interpolated");
    EXPECT_EQ(f["rigid_bodies"][1]["pose_state"], "untracked");
    const json& segments = f["skeletons"][0]["segments"];
    EXPECT_EQ(segments[0]["pose_state"], "predicted");
    EXPECT_EQ(segments[1]["pose_state"], "held");
    keys.clear();
    for (const auto& item : f["rigid_bodies"][0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "position_m", "orientation_xyzw", "mean_error_m", "tracked", "pose_state", "markers"}));
    ExpectDescribed(f, FrameSchema(), "kinlume.Frame");
    EXPECT_EQ(FrameSchema()["properties"]["rigid_bodies"]["items"]["properties"]["pose_state"]["enum"].size(), 4u);

    // Each rigid body's own message carries the same time.
    json body = json::parse(RigidBodyText(fx.frame, fx.frame.bodies[0], names, context));
    EXPECT_EQ(body["sample_monotonic_ns"], 123'456'789);
    EXPECT_EQ(body["pose_state"], "interpolated");

    // A frame as received has neither.
    fx.frame.sample.reset();
    for (SnapshotBody& b : fx.frame.bodies) b.poseState = -1;
    json plain = FrameObject(fx.frame, names, context);
    EXPECT_FALSE(plain.contains("sample_frame_number"));
    EXPECT_FALSE(plain["rigid_bodies"][0].contains("pose_state"));
}

TEST(FrameJson, TransformsAreOnePerBodyFromWorld) {
    Fixture fx;
    FrameNames names = NamesFromModels(fx.models);
    json t = FrameTransforms(fx.frame, names, {3'000'000'007, std::nullopt, std::nullopt, "", {}});
    ASSERT_EQ(t["transforms"].size(), fx.frame.bodies.size());
    const std::vector<std::string> ids = {"Arm\\x1B[2J", "rigid_body_9", "Seg1", "Seg2", "Seg3"};
    for (size_t i = 0; i < ids.size(); ++i) {
        const json& tr = t["transforms"][i];
        const SnapshotBody& b = fx.frame.bodies[i];
        EXPECT_EQ(tr["parent_frame_id"], "world");
        EXPECT_EQ(tr["child_frame_id"], ids[i]);
        EXPECT_EQ(tr["timestamp"], json({{"sec", 3}, {"nsec", 7}}));
        EXPECT_EQ(tr["translation"], Xyz(b.x, b.y, b.z));
    }
    EXPECT_EQ(t["transforms"][0]["rotation"], json({{"x", 0}, {"y", 0}, {"z", 0.6}, {"w", 0.8}}));
    // An untracked body's zero quaternion becomes the identity.
    EXPECT_EQ(t["transforms"][1]["rotation"]["w"], 1.0f);
    // Without definitions every frame still has a distinct name.
    json bare = FrameTransforms(fx.frame, {}, {});
    EXPECT_EQ(bare["transforms"][4]["child_frame_id"], "skeleton_3_segment_104");
    // A name given twice, or "world", becomes distinct, so the tree stays a tree.
    FrameNames clash = NamesFromModels(fx.models);
    clash.bodies[9] = "Arm\\x1B[2J";
    clash.segments[{3, 102}] = "world";
    clash.frames = FrameIds(clash);
    json fixed = FrameTransforms(fx.frame, clash, {});
    EXPECT_EQ(fixed["transforms"][1]["child_frame_id"], "Arm\\x1B[2J_0_9");
    EXPECT_EQ(fixed["transforms"][3]["child_frame_id"], "world_3_102");
    // A body the definitions lack does not take a defined name: a body named as its fallback keeps that.
    FrameNames fallback = NamesFromModels(fx.models);
    fallback.bodies.erase(9);
    fallback.segments[{3, 101}] = "rigid_body_9";
    fallback.frames = FrameIds(fallback);
    json apart = FrameTransforms(fx.frame, fallback, {});
    EXPECT_EQ(apart["transforms"][1]["child_frame_id"], "rigid_body_9_0_9");
    EXPECT_EQ(apart["transforms"][2]["child_frame_id"], "rigid_body_9");
}

TEST(FrameJson, SceneHasMarkersAsSpheresAndBonesAsLines) {
    Fixture fx;
    json s = SceneUpdate(fx.frame, NamesFromModels(fx.models), {1, std::nullopt, std::nullopt, "", {}, Axes::ZUpRightHanded});
    ASSERT_EQ(s["entities"].size(), 2u);
    const json& markers = s["entities"][0];
    EXPECT_EQ(markers["frame_id"], "world");
    // Each entity says which axes its coordinates are in.
    for (const json& entity : s["entities"])
        EXPECT_EQ(entity["metadata"], json::array({{{"key", "axes"}, {"value", "z_up_right_handed"}}})) << entity["id"];
    // The labeled and the unidentified marker; the body's own marker is among the labeled ones.
    ASSERT_EQ(markers["spheres"].size(), 2u);
    EXPECT_EQ(markers["spheres"][0]["pose"]["position"], json({{"x", 0.1}, {"y", 0.2}, {"z", 0.3}}));
    EXPECT_EQ(markers["spheres"][0]["size"]["x"], 0.02);
    EXPECT_GT(markers["spheres"][1]["size"]["x"].get<double>(), 0);  // no size sent: still visible
    // Without labeled markers the bodies' markers are drawn.
    FrameSnapshot unlabeled = fx.frame;
    unlabeled.labeled.clear();
    json drawn = SceneUpdate(unlabeled, {}, {})["entities"][0]["spheres"];
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1]["pose"]["position"], json({{"x", 0.4}, {"y", 1}, {"z", 1.5}}));
    for (const char* list : {"arrows", "cubes", "cylinders", "lines", "triangles", "texts", "models"})
        EXPECT_TRUE(markers[list].is_array() && markers[list].empty()) << list;

    const json& skeleton = s["entities"][1];
    EXPECT_EQ(skeleton["id"], "skeleton/Actor");
    ASSERT_EQ(skeleton["lines"].size(), 1u);
    const json& bones = skeleton["lines"][0];
    EXPECT_EQ(bones["type"], 2);
    // Seg1 -> Seg2 only: Seg3's parent (103) is not in the frame.
    ASSERT_EQ(bones["points"].size(), 2u);
    EXPECT_EQ(bones["points"][0], json({{"x", 0}, {"y", 1}, {"z", 0}}));
    EXPECT_EQ(bones["points"][1], json({{"x", 0}, {"y", 1.4}, {"z", 0.1}}));
}

TEST(FrameJson, SchemasDescribeTheirMessages) {
    Fixture fx;
    FrameNames names = NamesFromModels(fx.models);
    FrameContext context{10, 10, 20, "00:00:00:01.0", 0.5};
    struct Case {
        json message;
        const json& schema;
        const char* title;
    };
    const Case cases[] = {
        {FrameTransforms(fx.frame, names, context), TransformsSchema(), "foxglove.FrameTransforms"},
        {SceneUpdate(fx.frame, names, context), SceneSchema(), "foxglove.SceneUpdate"},
        {FrameObject(fx.frame, names, context), FrameSchema(), "kinlume.Frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.schema["title"], c.title);
        EXPECT_EQ(c.schema["type"], "object");
        ExpectDescribed(c.message, c.schema, c.title);
    }
}

TEST(FrameJson, ServerAndModelsAreMadeSafe) {
    Fixture fx;
    KinlumeML::ServerDescription server;
    server.HostApp = "Sim\x07";
    server.HostComputerAddress = {127, 0, 0, 1};
    server.HostAppVersion = {1, 2, 0, 0};
    json s = ServerJson(server);
    EXPECT_EQ(s["application"], "Sim\\x07");
    EXPECT_EQ(s["address"], "127.0.0.1");
    json m = ModelsJson(fx.models, AxisConversion());
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0]["kind"], "rigid_body");
    EXPECT_EQ(m[0]["name"], "Arm\\x1B[2J");
    EXPECT_EQ(m[1]["segments"][2]["parent_id"], 103);
    // Offsets as the floats' shortest texts.
    EXPECT_EQ(m[1]["segments"][1]["offset_m"].dump(), "[0.0,0.4,0.1]");
    EXPECT_EQ(m[2]["markers"], json({"Tip", nullptr}));
    // In Z-up axes a Y-up server's offset (x, y, z) is (z, x, y).
    json up = ModelsJson(fx.models, AxisConversion(Axes::YUpRightHanded, Axes::ZUpRightHanded));
    EXPECT_EQ(up[1]["segments"][1]["offset_m"].dump(), "[0.1,0.0,0.4]");
}

}  // namespace
}  // namespace kinlume::test
