// The connection supervisor that kinlume-stream, kinlume-view and
// kinlume-bridge share, driven by a clock of the test's own: each scenario
// is a script of looks (with the frames that came before each, whether the
// start succeeded and whether the server answered) and the events every
// look must give, with their words.
#include <gtest/gtest.h>

#include <kinlume/KinlumeTypes.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/cli/Supervisor.h"

namespace kinlume::tools {
namespace {

using Clock = Supervisor::Clock;
using Kind = Supervisor::Event::Kind;

const Clock::time_point t0 = Clock::time_point(std::chrono::hours(1000));
Clock::time_point At(double seconds) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); }

const char* Name(Kind kind) {
    static const char* names[] = {"StartFailed", "Start", "NoReply", "Answered", "Describe", "Streaming",
                                  "NoFrames", "Silent", "Back", "GiveUp", "End"};
    return names[kind];
}

struct Look {
    double at;                         // seconds after the start
    std::vector<double> frames;        // frames handled before the look, at these times
    bool answered = true;
    int startResult = 0;
    std::vector<std::string> events;   // "Kind" or "Kind: text"
};

struct Scenario {
    std::string name;
    Supervisor::Limits limits;
    std::vector<Look> looks;
    bool streamingAtTheEnd = false;
};

std::unique_ptr<KinlumeML::FrameOfMocapData> FrameWithBody(int32_t id) {
    auto frame = std::make_unique<KinlumeML::FrameOfMocapData>();
    frame->nRigidBodies = 1;
    frame->RigidBodies[0].ID = id;
    return frame;
}

void Play(const Scenario& s) {
    SCOPED_TRACE(s.name);
    Supervisor supervisor("127.0.0.1:1510", s.limits, " (hint)", t0);
    // No rigid body, as the (empty) definitions have none.
    const auto frame = std::make_unique<KinlumeML::FrameOfMocapData>();
    for (const Look& look : s.looks) {
        for (double t : look.frames) supervisor.Watch().OnFrame(*frame, At(t));
        std::vector<std::string> got;
        for (const Supervisor::Event& e : supervisor.Look(At(look.at), look.startResult, look.answered))
            got.push_back(std::string(Name(e.kind)) + (e.text.empty() ? "" : ": " + e.text));
        EXPECT_EQ(got, look.events) << "at " << look.at << " s";
    }
    EXPECT_EQ(supervisor.Streaming(), s.streamingAtTheEnd);
}

// Frames every 10 ms from `from` to `to` seconds.
std::vector<double> Frames(double from, double to) {
    std::vector<double> times;
    for (double t = from; t < to; t += 0.01) times.push_back(t);
    return times;
}

TEST(Supervisor, Scenarios) {
    const std::string noReply = "NoReply: no reply from 127.0.0.1:1510 (is the server running, is the port right?); still trying";
    const Scenario scenarios[] = {
        {"no server: said once, then given up at the connect timeout",
         {10, true, 0},
         {{0.5, {}, false, 0, {}},
          {1.0, {}, false, 0, {noReply}},
          {5.0, {}, false, 0, {}},
          {10.0, {}, false, 0, {"GiveUp: no reply from 127.0.0.1:1510 in 10 s; giving up"}},
          {11.0, {}, false, 0, {}}}},
        {"a late server streams, falls silent and comes back",
         {10, true, 0},
         {{1.0, {}, false, 0, {noReply}},
          {3.0, {}, true, 0, {"Answered: the server at 127.0.0.1:1510 answered", "Describe"}},
          {3.5, Frames(3.1, 3.5), true, 0, {"Streaming"}},
          {5.4, {}, true, 0, {}},
          {5.6, {}, true, 0, {"Silent: no frames from 127.0.0.1:1510 for 2 s; waiting for the server"}},
          {20.0, {}, true, 0, {}},
          {20.5, Frames(20.1, 20.5), true, 0, {"Back: frames arrive again from 127.0.0.1:1510", "Describe"}},
          {21.0, Frames(20.5, 21.0), true, 0, {}}},
         true},
        {"answered without frames: said after the silence, given up at the connect timeout",
         {4, true, 0},
         {{0.1, {}, true, 0, {"Answered", "Describe"}},
          {2.0, {}, true, 0, {}},
          {2.2, {}, true, 0, {"NoFrames: connected to 127.0.0.1:1510, but no frames arrive (hint)"}},
          {4.0, {}, true, 0, {"GiveUp: no frames from 127.0.0.1:1510 in 4 s; giving up"}}}},
        {"frames before any reply (a multicast stream) count as an answer",
         {10, true, 0},
         {{0.5, Frames(0.2, 0.5), false, 0, {"Answered", "Describe", "Streaming"}}},
         true},
        {"a silence that began and ended between two looks is told with its end",
         {10, true, 0},
         {{0.5, Frames(0.0, 0.5), true, 0, {"Answered", "Describe", "Streaming"}},
          {3.2, {3.1}, true, 0, {"Back: no frames from 127.0.0.1:1510 for 2 s; the stream came back", "Describe"}},
          {3.3, Frames(3.2, 3.3), true, 0, {}}},
         true},
        {"a start that fails is tried again every second; no reply is said a second after a start",
         {5, true, 0},
         {{0.0, {}, false, 3,
           {"StartFailed: cannot start the connection to 127.0.0.1:1510: result 3 (" + std::string(kinlume::ResultText(3)) +
            "); trying again every second"}},
          {0.5, {}, false, 3, {}},
          {1.0, {}, false, 3, {"Start"}},
          {1.5, {}, false, 3, {}},
          {2.0, {}, false, 3, {"Start"}},
          {2.5, {}, false, 0, {}},
          {3.5, {}, false, 0, {noReply}},
          {5.0, {}, false, 0, {"GiveUp: no reply from 127.0.0.1:1510 in 5 s; giving up"}}}},
        {"--seconds without a reply ends the run before the connect timeout, and says why",
         {10, true, 1.5},
         {{1.0, {}, false, 0, {noReply}}, {1.5, {}, false, 0, {"End: no reply from 127.0.0.1:1510 in 1.5 s; giving up"}}}},
        {"--seconds with the stream running ends with a stream",
         {10, true, 1},
         {{0.5, Frames(0.0, 0.5), true, 0, {"Answered", "Describe", "Streaming"}}, {1.0, Frames(0.5, 0.99), true, 0, {"End"}}},
         true},
        {"--seconds just as the first frames come ends with a stream",
         {10, true, 1},
         {{0.1, {}, true, 0, {"Answered", "Describe"}}, {1.0, {0.95}, true, 0, {"End"}}},
         true},
        {"--seconds after the stream stopped ends without one",
         {10, true, 5},
         {{0.5, Frames(0.0, 0.5), true, 0, {"Answered", "Describe", "Streaming"}},
          {2.6, {}, true, 0, {"Silent: no frames from 127.0.0.1:1510 for 2 s; waiting for the server"}},
          {5.0, {}, true, 0, {"End"}}}},
        {"without a connect timeout the viewer waits for ever",
         {10, false, 0},
         {{1.0, {}, false, 0, {noReply}},
          {100.0, {}, false, 0, {}},
          {200.0, {}, true, 0, {"Answered: the server at 127.0.0.1:1510 answered", "Describe"}},
          {230.0, {}, true, 0, {"NoFrames: connected to 127.0.0.1:1510, but no frames arrive (hint)"}}}},
    };
    for (const Scenario& s : scenarios) Play(s);
}

// Frames whose rigid bodies differ from the definitions ask for the
// definitions again while the stream runs, at most every 2 s; definitions
// that match end it.
TEST(Supervisor, FramesThatNoLongerMatchTheDefinitionsAskForThemAgain) {
    Supervisor supervisor("127.0.0.1:1510", {10, true, 0}, "", t0);
    KinlumeML::DataDescriptorList models;
    auto body = std::make_shared<KinlumeML::RigidBody>();
    body->type = KinlumeML::eRigidbodyData;
    body->ID = 1;
    models.push_back(body);
    supervisor.Watch().SetModels(models);
    const auto matching = FrameWithBody(1);
    const auto other = FrameWithBody(2);
    auto kinds = [&](double at, const KinlumeML::FrameOfMocapData& frame) {
        for (double t = at - 0.2; t < at; t += 0.01) supervisor.Watch().OnFrame(frame, At(t));
        std::vector<Kind> got;
        for (const auto& e : supervisor.Look(At(at), 0, true)) got.push_back(e.kind);
        return got;
    };
    EXPECT_EQ(kinds(0.5, *matching), (std::vector<Kind>{Kind::Answered, Kind::Describe, Kind::Streaming}));
    EXPECT_EQ(kinds(1.0, *matching), std::vector<Kind>{});
    EXPECT_EQ(kinds(2.0, *other), std::vector<Kind>{}) << "asked again sooner than 2 s after the first time";
    EXPECT_EQ(kinds(2.6, *other), std::vector<Kind>{Kind::Describe});
    EXPECT_EQ(kinds(3.5, *other), std::vector<Kind>{});
    EXPECT_EQ(kinds(4.7, *other), std::vector<Kind>{Kind::Describe});
    body->ID = 2;
    supervisor.Watch().SetModels(models);
    EXPECT_EQ(kinds(5.0, *other), std::vector<Kind>{});
    EXPECT_EQ(kinds(7.0, *other), std::vector<Kind>{});
}

// The frames' rigid bodies and skeletons against the definitions', in any order.
TEST(StreamWatch, NoticesFramesThatDoNotMatchTheModelDefinitions) {
    auto models = [](std::vector<int> bodies, int segments) {
        KinlumeML::DataDescriptorList list;
        for (int id : bodies) {
            auto body = std::make_shared<KinlumeML::RigidBody>();
            body->type = KinlumeML::eRigidbodyData;
            body->ID = id;
            list.push_back(body);
        }
        auto skeleton = std::make_shared<KinlumeML::Skeleton>();
        skeleton->type = KinlumeML::eSkeletonData;
        skeleton->ID = 1;
        skeleton->nRigidBodies = segments;
        list.push_back(skeleton);
        return list;
    };
    struct Case {
        const char* what;
        std::vector<int> frameBodies;
        int frameSegments;
        bool changed;
    };
    const Case cases[] = {
        {"the same bodies in another order", {3, 1, 2}, 5, false},
        {"a body more", {1, 2, 3, 4}, 5, true},
        {"a body less", {1, 2}, 5, true},
        {"another body", {1, 2, 9}, 5, true},
        {"a segment more", {1, 2, 3}, 6, true},
    };
    StreamWatch watch;
    auto f = std::make_unique<KinlumeML::FrameOfMocapData>();
    for (const Case& c : cases) {
        watch.SetModels(models({1, 2, 3}, 5));
        EXPECT_FALSE(watch.Take().structureChanged);
        f->nRigidBodies = static_cast<int>(c.frameBodies.size());
        for (size_t i = 0; i < c.frameBodies.size(); ++i) f->RigidBodies[i].ID = c.frameBodies[i];
        f->nSkeletons = 1;
        f->Skeletons[0].ID = 1;
        f->Skeletons[0].nRigidBodies = c.frameSegments;
        for (int n = 0; n < 50; ++n) watch.OnFrame(*f, At(0.01 * n));
        const StreamWatch::Seen seen = watch.Take();
        EXPECT_EQ(seen.structureChanged, c.changed) << c.what;
        EXPECT_TRUE(seen.last.has_value());
        EXPECT_FALSE(seen.gapEnded) << c.what;
    }
    EXPECT_EQ(watch.Take().frames, 50u * std::size(cases));
}

TEST(Supervisor, SecondsText) {
    EXPECT_EQ(SecondsText(2), "2 s");
    EXPECT_EQ(SecondsText(1.5), "1.5 s");
    EXPECT_EQ(SecondsText(0.25), "0.25 s");
}

}  // namespace
}  // namespace kinlume::tools
