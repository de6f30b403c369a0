// The frame messages and kinlume-stream's JSON lines written as text must
// hold the very values, in the same order, that nlohmann builds for them,
// with every float as the shortest text that reads back to it: random
// frames with awkward numbers, names and layouts through both, and the
// writer's strings and doubles against nlohmann's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The shortest of printf's %g texts that reads back to `value`.
std::string ShortestG(float value) {
    char text[64];
    for (int digits = 1;; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value || digits == 9) return text;
    }
}

// A float's text reads back to the float, with no more digits than it needs.
void ExpectShortest(float value, const std::string& text) {
    if (!std::isfinite(value)) {
        EXPECT_EQ(text, "null") << value;
        return;
    }
    char* end = nullptr;
    const float back = std::strtof(text.c_str(), &end);
    ASSERT_EQ(end, text.c_str() + text.size()) << text;
    ASSERT_TRUE(back == value || (std::isnan(back) && std::isnan(value))) << text << " is not " << value;
    ASSERT_EQ(std::signbit(back), std::signbit(value)) << text;
    ASSERT_LE(text.size(), ShortestG(value).size()) << text << " for " << value;
    // A JSON number (no bare "." or "inf"), which a JSON reader reads back to the float.
    ASSERT_EQ(static_cast<float>(json::parse(text).get<double>()), back) << text;
}

TEST(JsonText, DoublesAreWrittenAsNlohmannDumpsThem) {
    for (double value : kAwkward) {
        std::string text;
        JsonText(text).Number(value);
        EXPECT_EQ(text, json(value).dump()) << value;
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
}

TEST(JsonText, FloatsAreTheShortestTextThatReadsBackToThem) {
    // 0.1f as a double is 0.10000000149011612: as a float it is "0.1".
    for (const auto& [value, want] : std::vector<std::pair<float, std::string>>{
             {0.1f, "0.1"}, {1.0f, "1"}, {-0.0f, "-0"}, {0.014f, "0.014"}, {1e-5f, "1e-05"}, {4.25f, "4.25"},
             {16777216.0f, "16777216"}, {std::numeric_limits<float>::max(), "3.4028235e+38"},
             {std::numeric_limits<float>::denorm_min(), "1e-45"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
             {-std::numeric_limits<float>::infinity(), "null"}}) {
        std::string text;
        JsonText(text).Number(value);
        EXPECT_EQ(text, want) << value;
        ExpectShortest(value, text);
    }
    std::mt19937 random(11);
    for (int k = 0; k < 20000; ++k) {
        uint32_t bits = static_cast<uint32_t>(random());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        std::string text;
        JsonText(text).Number(value);
        ExpectShortest(value, text);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(JsonText, SecondsAreWrittenToTheNanosecondWithoutBinaryNoise) {
    for (const auto& [seconds, want] : std::vector<std::pair<double, std::string>>{
             {1e-9 * 8356470, "0.00835647"}, {0.0, "0"}, {-0.0, "0"}, {2.5, "2.5"}, {1e-9, "0.000000001"}, {4e-10, "0"},
             {86400.000000001, "86400.000000001"}, {1e-9 * 1234567890123, "1234.567890123"}, {std::nan(""), "null"}}) {
        std::string text;
        JsonText(text).Seconds(seconds);
        EXPECT_EQ(text, want) << seconds;
    }
}

TEST(JsonText, IntegersAndStringsAreWrittenAsNlohmannDumpsThem) {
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
    f.arrivalKnown = random() % 4 != 0;
    f.arrivalUtcNs = static_cast<int64_t>(random()) * 1000003;
    f.arrivalMonotonicNs = static_cast<int64_t>(random()) * 999'979;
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
        for (int32_t skeleton = 1; skeleton < 4; ++skeleton) {
            if (random() % 3 == 0) continue;
            std::string segment = random() % 8 == 0 ? "Body1" : Name(random, "Segment");
            c.names.segments[{skeleton, id}] = segment;
            c.names.segmentParents[{skeleton, id}] = static_cast<int32_t>(random() % 13) - 1;
        }
    }
    for (int32_t skeleton = 1; skeleton < 4; ++skeleton) {
        if (random() % 3 == 0) continue;
        std::string name = random() % 5 == 0 ? "" : Name(random, "Skeleton");
        c.names.skeletons[skeleton] = name;
    }
    for (const auto& set : f.sets) {
        if (random() % 3 == 0) continue;
        auto& list = c.names.setMarkers[set.name];
        for (size_t k = random() % 10; k > 0; --k) list.push_back(random() % 4 == 0 ? "" : Name(random, "M"));
    }
    c.names.frames = FrameIds(c.names);
    c.context.timeNs = static_cast<int64_t>(random()) * 999'983 - (random() % 5 == 0 ? 1'000'000'000'000'000 : 0);
    if (random() % 2) c.context.arrivalUtcNs = static_cast<int64_t>(random()) * 1'000'003;
    if (random() % 2) c.context.arrivalMonotonicNs = static_cast<int64_t>(random()) * 999'979;
    if (random() % 2) c.context.timecode = Name(random, "01:02:03:04.");
    c.context.axes = static_cast<Axes>(random() % 4);
    return c;
}

// Collects the text of every number that is not an integer, but the two
// doubles': time_s (seconds, written to the nanosecond) and
// sample_frame_number (a frame number with its fraction).
struct NumberTexts : nlohmann::json_sax<json> {
    std::vector<std::string> floats;
    std::string lastKey;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t& text) override {
        if (lastKey != "time_s" && lastKey != "sample_frame_number") floats.push_back(text);
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& key) override {
        lastKey = key;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Every number of the message that is not an integer is the shortest text of a float.
void ExpectFloatTexts(const std::string& message, const std::string& what) {
    NumberTexts texts;
    ASSERT_TRUE(json::sax_parse(message, &texts)) << what;
    for (const std::string& text : texts.floats) {
        SCOPED_TRACE(what);
        ExpectShortest(std::strtof(text.c_str(), nullptr), text);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// The text and the reference hold the same values in the same order: a
// float's text reads back to the double that the reference holds for it.
void ExpectSame(const std::string& text, const json& reference, const std::string& what) {
    ASSERT_EQ(json::parse(text), reference) << what << "\n" << text << "\n" << reference.dump();
    ExpectFloatTexts(text, what);
}

TEST(JsonText, FrameMessagesAndLinesHoldTheValuesNlohmannBuilt) {
    for (unsigned seed = 0; seed < 400; ++seed) {
        const Case c = RandomCase(seed);
        const std::string at = "seed " + std::to_string(seed);
        ExpectSame(FrameObjectText(c.frame, c.names, c.context), reference::FrameObject(c.frame, c.names, c.context), at + " frame");
        ExpectSame(FrameTransformsText(c.frame, c.names, c.context), reference::FrameTransforms(c.frame, c.names, c.context),
                   at + " transforms");
        ExpectSame(SceneUpdateText(c.frame, c.names, c.context), reference::SceneUpdate(c.frame, c.names, c.context), at + " scene");
        ExpectSame(tools::FrameJson(c.frame, c.names, c.context.axes),
                   json::parse(reference::NlohmannFrameLine(c.frame, c.names, c.context.axes)), at + " line");
        // The bridge's message per rigid body: its entry in the frame but its
        // markers, after the frame's number, arrival and axes.
        const json whole = reference::FrameObject(c.frame, c.names, c.context);
        size_t index = 0;
        for (const SnapshotBody& b : c.frame.bodies) {
            if (b.skeleton != 0) continue;
            json message = {{"frame_number", whole["frame_number"]}};
            for (const char* key : {"arrival_utc_ns", "arrival_utc", "arrival_monotonic_ns", "axes", "sample_frame_number", "sample_monotonic_ns",
                                    "sample_utc_ns", "sample_utc"})
                if (whole.contains(key)) message[key] = whole[key];
            for (const auto& [key, value] : whole["rigid_bodies"][index++].items())
                if (key != "markers") message[key] = value;
            ExpectSame(RigidBodyText(c.frame, b, c.names, c.context), message, at + " rigid body");
        }
        // The values, for the callers that take them apart, are the same messages.
        ASSERT_EQ(FrameObject(c.frame, c.names, c.context), whole) << seed;
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace kinlume::test
