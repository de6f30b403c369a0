// The frame messages and kinlume-stream's JSON lines written as text must be
// the very bytes that nlohmann wrote for them: random frames with awkward
// numbers, names and layouts through both, and the writer's strings and
// numbers against nlohmann's own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/tools/formats/reference/NlohmannFrameJson.h"
#include "tests/tools/formats/reference/NlohmannJsonLine.h"
#include "tools/formats/JsonText.h"
#include "tools/formats/JsonLines.h"

namespace kinlume::test {

using namespace tools;

namespace {

using json = nlohmann::ordered_json;

constexpr double kAwkward[] = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1e-4, 123456789.0, 1e15, 1e16, 1e17, 1e21, 1e-300, 5e-324,
                               std::numeric_limits<double>::max(), std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

std::string Written(void (*write)(JsonText&)) {
    std::string text;
    JsonText j(text);
    write(j);
    return text;
}

TEST(JsonText, NumbersAndStringsAreWrittenAsNlohmannDumpsThem) {
    for (double value : kAwkward) {
        std::string text;
        JsonText(text).Number(value);
        EXPECT_EQ(text, json(value).dump()) << value;
        text.clear();
        JsonText(text).Number(static_cast<float>(value));
        EXPECT_EQ(text, json(static_cast<float>(value)).dump()) << value;
    }
    std::mt19937_64 random(7);
    for (int k = 0; k < 20000; ++k) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        std::string text;
        JsonText(text).Number(value);
        ASSERT_EQ(text, json(value).dump()) << bits;
    }
    for (int64_t value : {int64_t{0}, int64_t{-1}, int64_t{1'700'000'000'123'456'789}, std::numeric_limits<int64_t>::min()}) {
        std::string text;
        JsonText(text).Integer(value);
        EXPECT_EQ(text, json(value).dump());
    }
    std::string every;
    for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
    std::string text;
    JsonText(text).String(every);
    EXPECT_EQ(text, json(every).dump());
    // Beyond ASCII the text stays valid UTF-8 (nlohmann's dump would throw on the lone bytes).
    text.clear();
    JsonText(text).String("a\xff\xc3");
    EXPECT_EQ(text, "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(json::parse(text).get<std::string>(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Written([](JsonText& j) { j.BeginObject().Key("a").BeginArray().Null().Bool(true).EndArray().Key("b").BeginObject().EndObject().EndObject(); }),
              R"({"a":[null,true],"b":{}})");
}

// A name with every kind of character that needs escaping, or none.
std::string Name(std::mt19937& random, const std::string& base) {
    static const char* const kOdd[] = {"", "\"", "\\", "\n", "\x01", "\x7f", " ", "\\x1B[2J"};
    return base + kOdd[random() % std::size(kOdd)] + std::to_string(random() % 100);
}

float Value(std::mt19937& random) {
    switch (random() % 4) {
        case 0: return static_cast<float>(kAwkward[random() % std::size(kAwkward)]);
        case 1: return std::uniform_real_distribution<float>(-3, 3)(random);
        case 2: return static_cast<float>(random() % 5);
        default: return std::ldexp(std::uniform_real_distribution<float>(-1, 1)(random), static_cast<int>(random() % 80) - 40);
    }
}

SnapshotMarker Marker(std::mt19937& random) {
    return {static_cast<int32_t>(random() % 200000) - 1000, Value(random), Value(random), Value(random), Value(random)};
}

std::vector<SnapshotMarker> Markers(std::mt19937& random, size_t most) {
    std::vector<SnapshotMarker> markers(random() % (most + 1));
    for (auto& m : markers) m = Marker(random);
    return markers;
}

struct Case {
    FrameSnapshot frame;
    FrameNames names;
    tools::FrameNames lineNames;
    FrameContext context;
};

// Rigid bodies and skeleton segments interleaved (IDs repeat, so frame IDs
// clash), untracked bodies, names that are missing, empty or need escaping.
Case RandomCase(unsigned seed) {
    std::mt19937 random(seed);
    Case c;
    FrameSnapshot& f = c.frame;
    f.frame = static_cast<int32_t>(random());
    f.time = Value(random) * 1000.0;
    f.arrivalUtcNs = static_cast<int64_t>(random()) * 1000003;
    f.latency = Value(random);
    if (random() % 3 == 0) f.sample = tools::SnapshotSample{static_cast<int64_t>(random()) * 999'983, static_cast<int64_t>(random()) * 1'000'003,
                                                            f.frame + Value(random)};
    const size_t bodies = random() % 40;
    for (size_t k = 0; k < bodies; ++k) {
        SnapshotBody b;
        b.id = static_cast<int32_t>(random() % 12);
        b.skeleton = random() % 3 == 0 ? 0 : static_cast<int32_t>(random() % 4);
        b.x = Value(random), b.y = Value(random), b.z = Value(random);
        if (random() % 5 != 0) b.qx = Value(random), b.qy = Value(random), b.qz = Value(random), b.qw = Value(random);
        b.meanError = Value(random);
        b.markers = Markers(random, 6);
        if (random() % 4 == 0) b.poseState = static_cast<int32_t>(random() % 4);
        f.bodies.push_back(std::move(b));
    }
    for (size_t k = random() % 4; k > 0; --k) f.sets.push_back({Name(random, "Set"), Markers(random, 8)});
    f.labeled = Markers(random, 30);
    f.others = Markers(random, 30);
    for (int32_t id = 0; id < 12; ++id) {
        if (random() % 4 == 0) continue;
        std::string name = random() % 8 == 0 ? "" : Name(random, "Body");
        c.names.bodies[id] = name;
        c.lineNames.bodies[id] = name;
        for (int32_t skeleton = 1; skeleton < 4; ++skeleton) {
            if (random() % 3 == 0) continue;
            std::string segment = random() % 8 == 0 ? "Body1" : Name(random, "Segment");
            c.names.segments[{skeleton, id}] = segment;
            c.lineNames.segments[{skeleton, id}] = segment;
            c.names.segmentParents[{skeleton, id}] = static_cast<int32_t>(random() % 13) - 1;
        }
    }
    for (int32_t skeleton = 1; skeleton < 4; ++skeleton) {
        if (random() % 3 == 0) continue;
        std::string name = random() % 5 == 0 ? "" : Name(random, "Skeleton");
        c.names.skeletons[skeleton] = name;
        c.lineNames.skeletons[skeleton] = name;
    }
    for (const auto& set : f.sets) {
        if (random() % 3 == 0) continue;
        auto& list = c.names.setMarkers[set.name];
        for (size_t k = random() % 10; k > 0; --k) list.push_back(random() % 4 == 0 ? "" : Name(random, "M"));
    }
    c.names.frames = FrameIds(c.names);
    c.context.timeNs = static_cast<int64_t>(random()) * 999'983 - (random() % 5 == 0 ? 1'000'000'000'000'000 : 0);
    if (random() % 2) c.context.arrivalNs = static_cast<int64_t>(random()) * 1'000'003;
    if (random() % 2) c.context.timecode = Name(random, "01:02:03:04.");
    return c;
}

TEST(JsonText, FrameMessagesAndLinesAreTheBytesNlohmannWrote) {
    for (unsigned seed = 0; seed < 400; ++seed) {
        const Case c = RandomCase(seed);
        ASSERT_EQ(FrameObjectText(c.frame, c.names, c.context), reference::FrameObject(c.frame, c.names, c.context).dump()) << seed;
        ASSERT_EQ(FrameTransformsText(c.frame, c.names, c.context), reference::FrameTransforms(c.frame, c.names, c.context).dump())
            << seed;
        ASSERT_EQ(SceneUpdateText(c.frame, c.names, c.context), reference::SceneUpdate(c.frame, c.names, c.context).dump()) << seed;
        ASSERT_EQ(tools::FrameJson(c.frame, c.lineNames), reference::NlohmannFrameLine(c.frame, c.lineNames)) << seed;
        // The bridge's message per rigid body: its entry in the frame but its
        // markers, after the frame's number and arrival.
        const json whole = reference::FrameObject(c.frame, c.names, c.context);
        size_t index = 0;
        for (const SnapshotBody& b : c.frame.bodies) {
            if (b.skeleton != 0) continue;
            json message = {{"frame_number", whole["frame_number"]}};
            for (const char* key : {"arrival_ns", "sample_frame_number", "sample_monotonic_ns", "sample_utc_ns"})
                if (whole.contains(key)) message[key] = whole[key];
            for (const auto& [key, value] : whole["rigid_bodies"][index++].items())
                if (key != "markers") message[key] = value;
            ASSERT_EQ(RigidBodyText(c.frame, b, c.names, c.context), message.dump()) << seed;
        }
        // The values, for the callers that take them apart, are the same messages.
        ASSERT_EQ(FrameObject(c.frame, c.names, c.context).dump(), reference::FrameObject(c.frame, c.names, c.context).dump()) << seed;
    }
}

}  // namespace
}  // namespace kinlume::test
