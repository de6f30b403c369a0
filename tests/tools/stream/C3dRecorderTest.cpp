// The C3D recorder, fed frames of its own making and read back with the
// tests' own reader: the header and parameters, every value, the invalid
// points, missed frames, millimetres, a change of model definitions, and a
// file that cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "tools/formats/C3dFile.h"
#include "ToolFixtures.h"
#include "tools/stream/C3dRecorder.h"

namespace kinlume::test {
namespace {

using stream::C3dRecorder;
using tools::FrameSnapshot;

KinlumeML::DataDescriptorList Models(int setMarkers, const std::string& bodyName = "Wand") {
    KinlumeML::DataDescriptorList list;
    auto set = std::make_shared<KinlumeML::MarkerSet>();
    set->type = KinlumeML::eMarkerSetData;
    set->Name = "Head";
    set->nMarkers = setMarkers;
    for (int j = 0; j < setMarkers; ++j) set->MarkerNames[static_cast<size_t>(j)] = std::string("M").append(std::to_string(j + 1));  // g++ 12 misreads "M" + ... as an overlapping copy
    list.push_back(set);
    auto body = std::make_shared<KinlumeML::RigidBody>();
    body->type = KinlumeML::eRigidbodyData;
    body->Name = bodyName;
    body->ID = 7;
    list.push_back(body);
    auto skeleton = std::make_shared<KinlumeML::Skeleton>();
    skeleton->type = KinlumeML::eSkeletonData;
    skeleton->Name = "Walker";
    skeleton->ID = 2;
    skeleton->nRigidBodies = 1;
    skeleton->RigidBodies[0].Name = "Hip";
    skeleton->RigidBodies[0].ID = 0x20001;
    list.push_back(skeleton);
    return list;
}

// The frames' measured rate: a 100 Hz server's clock a little fast of the host's.
constexpr double kMeasuredRate = 100.00137;

// Frame n: the set's markers, two labeled markers, the body turned 90
// degrees about y, a skeleton segment unrotated.
FrameSnapshot Frame(int32_t number, int setMarkers = 2) {
    FrameSnapshot f;
    f.frame = number;
    f.time = (number - 1) / kMeasuredRate;
    f.arrivalKnown = true;
    f.arrivalUtcNs = 1'700'000'000'000'000'000 + static_cast<int64_t>(f.time * 1e9);
    f.arrivalMonotonicNs = 5'000'000'000 + static_cast<int64_t>(f.time * 1e9);
    tools::SnapshotSet set;
    set.name = "Head";
    for (int j = 0; j < setMarkers; ++j) set.markers.push_back({0, 0.5f + j, 1.25f * number, -0.125f, 0.01f});
    f.sets.push_back(set);
    f.labeled.push_back({101, 1.0f, 2.0f, 3.0f + number, 0.01f});
    f.labeled.push_back({102, -1.0f, -2.0f, -3.0f, 0.01f});
    const float s = std::sqrt(0.5f);
    tools::SnapshotBody body;
    body.id = 7;
    body.x = 1;
    body.y = 2;
    body.z = 3;
    body.qy = s;
    body.qw = s;
    f.bodies.push_back(body);
    tools::SnapshotBody segment;
    segment.id = 0x20001;
    segment.skeleton = 2;
    segment.x = 0.25f;
    segment.qw = 1;
    f.bodies.push_back(segment);
    return f;
}

tools::SharedFrame Shared(tools::FrameSnapshot frame) { return std::make_shared<const tools::FrameSnapshot>(std::move(frame)); }

// The definitions as the stream hands them over, with the server and its
// answer to "FrameRate" when given.
void Describe(C3dRecorder& recorder, const KinlumeML::DataDescriptorList& models, const std::string& server = "",
              std::optional<double> frameRate = std::nullopt) {
    tools::ServerInfo info;
    if (!server.empty()) {
        KinlumeML::ServerDescription description;
        description.HostApp = server;
        description.HostAppVersion = {2, 5, 0, 0};
        info.server = description;
    }
    info.models = models;
    info.frameRate = frameRate;
    recorder.Describe(std::move(info));
}

void ExpectPoint(const C3dFile& c, size_t frame, const std::string& label, float x, float y, float z) {
    std::vector<std::string> labels = c.Labels();
    auto at = std::find(labels.begin(), labels.end(), label);
    ASSERT_NE(at, labels.end()) << label;
    const auto& p = c.frames.at(frame).at(static_cast<size_t>(at - labels.begin()));
    EXPECT_NEAR(p[0], x, 1e-5) << label << " frame " << frame;
    EXPECT_NEAR(p[1], y, 1e-5) << label << " frame " << frame;
    EXPECT_NEAR(p[2], z, 1e-5) << label << " frame " << frame;
    EXPECT_EQ(p[3], 0.0f) << label << " frame " << frame;
}

bool Invalid(const C3dFile& c, size_t frame, const std::string& label) {
    std::vector<std::string> labels = c.Labels();
    auto at = std::find(labels.begin(), labels.end(), label);
    return at != labels.end() && c.frames.at(frame).at(static_cast<size_t>(at - labels.begin()))[3] == -1.0f;
}

TEST(C3dRecorder, HeaderParametersAndEveryValueReadBack) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir / "run.c3d";
    C3dRecorder recorder{AxisConversion()};
    std::string error;
    ASSERT_TRUE(recorder.Open(path, false, error)) << error;
    Describe(recorder, Models(2), "kinlume-sim");
    for (int32_t n = 1; n <= 3; ++n) ASSERT_TRUE(recorder.Push(Shared(Frame(n))));
    // Frame 4 is missed; frame 5 lacks the set's second marker, labeled marker
    // 102 and the tracking of the body.
    FrameSnapshot five = Frame(5, 1);
    five.labeled.pop_back();
    five.bodies[0].qy = five.bodies[0].qw = 0;
    ASSERT_TRUE(recorder.Push(Shared(five)));
    ASSERT_TRUE(recorder.Close()) << recorder.Error();
    EXPECT_EQ(recorder.Written(), 4u);

    C3dFile c = ReadC3d(path);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.processor, 84);
    EXPECT_LT(c.scale, 0);
    const std::vector<std::string> labels = {"Head:M1", "Head:M2", "Labeled:101", "Labeled:102",
                                             "Wand:origin", "Wand:x_tip", "Wand:y_tip", "Wand:z_tip",
                                             "Hip:origin", "Hip:x_tip", "Hip:y_tip", "Hip:z_tip"};
    EXPECT_EQ(c.Labels(), labels);
    EXPECT_EQ(c.Labels("DESCRIPTIONS").size(), labels.size());
    EXPECT_EQ(c.points, static_cast<int>(labels.size()));
    ASSERT_NE(c.Find("POINT:USED"), nullptr);
    EXPECT_EQ(c.Find("POINT:USED")->Int(), static_cast<int>(labels.size()));
    EXPECT_EQ(c.Find("POINT:FRAMES")->Int(), 5);
    EXPECT_EQ(c.Find("POINT:UNITS")->Texts(), std::vector<std::string>{"m"});
    EXPECT_EQ(c.Find("POINT:DATA_START")->Int(), c.dataStart);
    EXPECT_LT(c.Find("POINT:SCALE")->Float(), 0);
    // The server gave no rate: the measured one to a whole hertz, and the
    // measured one as it was.
    EXPECT_EQ(c.Find("POINT:RATE")->Float(), 100.0f);
    EXPECT_EQ(c.Find("TRIAL:CAMERA_RATE")->Float(), 100.0f);
    EXPECT_EQ(c.rate, 100.0f);
    EXPECT_NEAR(c.Find("KINLUME:MEASURED_RATE")->Float(), kMeasuredRate, 1e-4);
    EXPECT_EQ(c.Find("KINLUME:RATE_SOURCE")->Texts(), std::vector<std::string>{"measured"});
    // Recorded without a conversion the stored coordinates are the server's, Y up.
    EXPECT_EQ(c.Find("POINT:X_SCREEN")->Texts(), std::vector<std::string>{"+X"});
    EXPECT_EQ(c.Find("POINT:Y_SCREEN")->Texts(), std::vector<std::string>{"+Y"});
    EXPECT_EQ(c.Find("KINLUME:AXES")->Texts(), std::vector<std::string>{"y_up_right_handed"});
    EXPECT_EQ(c.Find("KINLUME:FIRST_ARRIVAL_UTC_NS")->Texts(), std::vector<std::string>{"1700000000000000000"});
    EXPECT_EQ(c.Find("KINLUME:FIRST_ARRIVAL_MONOTONIC_NS")->Texts(), std::vector<std::string>{"5000000000"});
    EXPECT_EQ(c.Find("ANALOG:USED")->Int(), 0);
    EXPECT_EQ(c.Find("MANUFACTURER:COMPANY")->Texts(), std::vector<std::string>{"Kinlume"});
    EXPECT_EQ(c.Find("MANUFACTURER:SERVER")->Texts(), std::vector<std::string>{"kinlume-sim 2.5.0.0"});
    EXPECT_EQ(c.Find("TRIAL:ACTUAL_START_FIELD")->Int(0), 1);
    EXPECT_EQ(c.Find("TRIAL:ACTUAL_END_FIELD")->Int(0), 5);
    for (const char* group : {"TRIAL", "POINT", "ANALOG", "MANUFACTURER", "KINLUME"})
        EXPECT_NE(std::find(c.groups.begin(), c.groups.end(), group), c.groups.end()) << group;
    EXPECT_EQ(c.firstFrame, 1);
    EXPECT_EQ(c.lastFrame, 5);
    ASSERT_EQ(c.frames.size(), 5u);
    EXPECT_EQ(std::filesystem::file_size(path) % 512, 0u);

    for (size_t f : {0u, 1u, 2u}) {
        const float n = static_cast<float>(f + 1);
        ExpectPoint(c, f, "Head:M1", 0.5f, 1.25f * n, -0.125f);
        ExpectPoint(c, f, "Head:M2", 1.5f, 1.25f * n, -0.125f);
        ExpectPoint(c, f, "Labeled:101", 1, 2, 3 + n);
        ExpectPoint(c, f, "Labeled:102", -1, -2, -3);
        // 90 degrees about y: x goes to -z, z to x.
        ExpectPoint(c, f, "Wand:origin", 1, 2, 3);
        ExpectPoint(c, f, "Wand:x_tip", 1, 2, 2.9f);
        ExpectPoint(c, f, "Wand:y_tip", 1, 2.1f, 3);
        ExpectPoint(c, f, "Wand:z_tip", 1.1f, 2, 3);
        ExpectPoint(c, f, "Hip:x_tip", 0.35f, 0, 0);
    }
    // The missed frame keeps its place with every point invalid.
    for (const std::string& label : labels) EXPECT_TRUE(Invalid(c, 3, label)) << label;
    ExpectPoint(c, 4, "Head:M1", 0.5f, 6.25f, -0.125f);
    EXPECT_TRUE(Invalid(c, 4, "Head:M2"));
    EXPECT_TRUE(Invalid(c, 4, "Labeled:102"));
    EXPECT_TRUE(Invalid(c, 4, "Wand:origin"));
    EXPECT_TRUE(Invalid(c, 4, "Wand:z_tip"));
    ExpectPoint(c, 4, "Hip:origin", 0.25f, 0, 0);
}

// Converted to Z-up (as kinlume-stream records), a Y-up server's (x, y, z)
// is stored as (z, x, y) and the screen axes say Z is up. The axis tips are
// the body's axes in the stored axes: the new X axis is the server's Z.
TEST(C3dRecorder, ZUpCoordinatesAreStoredWithTheirScreenAxes) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    C3dRecorder recorder{AxisConversion(UpAxis::Y, Axes::ZUpRightHanded)};
    std::string error;
    ASSERT_TRUE(recorder.Open(dir / "up.c3d", false, error)) << error;
    Describe(recorder, Models(2));
    ASSERT_TRUE(recorder.Push(Shared(Frame(1))));
    ASSERT_TRUE(recorder.Close()) << recorder.Error();
    C3dFile c = ReadC3d(dir / "up.c3d");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Find("POINT:X_SCREEN")->Texts(), std::vector<std::string>{"+X"});
    EXPECT_EQ(c.Find("POINT:Y_SCREEN")->Texts(), std::vector<std::string>{"+Z"});
    EXPECT_EQ(c.Find("KINLUME:AXES")->Texts(), std::vector<std::string>{"z_up_right_handed"});
    EXPECT_EQ(c.Find("KINLUME:SERVER_AXES")->Texts(), std::vector<std::string>{"y_up_right_handed"});
    ExpectPoint(c, 0, "Head:M1", -0.125f, 0.5f, 1.25f);
    ExpectPoint(c, 0, "Labeled:101", 4, 1, 2);
    ExpectPoint(c, 0, "Wand:origin", 3, 1, 2);
    // The server's Z tip (1.1, 2, 3) is the file's X tip, its X tip (1, 2, 2.9)
    // the file's Y tip, its Y tip (1, 2.1, 3) the file's Z tip, each as (z, x, y).
    ExpectPoint(c, 0, "Wand:x_tip", 3, 1.1f, 2);
    ExpectPoint(c, 0, "Wand:y_tip", 2.9f, 1, 2);
    ExpectPoint(c, 0, "Wand:z_tip", 3, 1, 2.1f);
    ExpectPoint(c, 0, "Hip:origin", 0, 0.25f, 0);
}

// A server that states its rate gives POINT:RATE, whatever the host measured.
TEST(C3dRecorder, TheServersFrameRateIsTheFilesRate) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    C3dRecorder recorder{AxisConversion()};
    std::string error;
    ASSERT_TRUE(recorder.Open(dir / "server.c3d", false, error)) << error;
    Describe(recorder, Models(1), "kinlume-sim", 119.88);
    for (int32_t n = 1; n <= 3; ++n) ASSERT_TRUE(recorder.Push(Shared(Frame(n, 1))));
    ASSERT_TRUE(recorder.Close()) << recorder.Error();
    C3dFile c = ReadC3d(dir / "server.c3d");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Find("POINT:RATE")->Float(), 119.88f);
    EXPECT_EQ(c.rate, 119.88f);
    EXPECT_EQ(c.Find("KINLUME:RATE_SOURCE")->Texts(), std::vector<std::string>{"server"});
    EXPECT_NEAR(c.Find("KINLUME:MEASURED_RATE")->Float(), kMeasuredRate, 1e-4);
}

TEST(C3dRecorder, MillimetresScaleEveryCoordinate) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    C3dRecorder recorder{AxisConversion()};
    std::string error;
    ASSERT_TRUE(recorder.Open(dir / "mm.c3d", true, error)) << error;
    Describe(recorder, Models(1));
    recorder.Push(Shared(Frame(1, 1)));
    ASSERT_TRUE(recorder.Close());
    C3dFile c = ReadC3d(dir / "mm.c3d");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Find("POINT:UNITS")->Texts(), std::vector<std::string>{"mm"});
    ASSERT_EQ(c.frames.size(), 1u);
    std::vector<std::string> labels = c.Labels();
    const auto& z = c.frames[0][static_cast<size_t>(std::find(labels.begin(), labels.end(), "Wand:z_tip") - labels.begin())];
    EXPECT_NEAR(z[0], 1100.0f, 1e-3);
    EXPECT_NEAR(z[1], 2000.0f, 1e-3);
    EXPECT_NEAR(z[2], 3000.0f, 1e-3);
}

TEST(C3dRecorder, ChangedDefinitionsContinueInANumberedFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    C3dRecorder recorder{AxisConversion()};
    std::string error;
    ASSERT_TRUE(recorder.Open(dir / "run.c3d", false, error)) << error;
    Describe(recorder, Models(2));
    recorder.Push(Shared(Frame(1)));
    recorder.Push(Shared(Frame(2)));
    // The same definitions again (a server that answered twice): no new file.
    // Each waits for the frames before it to be taken, so that it lands between frames.
    for (int i = 0; i < 500 && recorder.Written() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Describe(recorder, Models(2));
    recorder.Push(Shared(Frame(3)));
    for (int i = 0; i < 500 && recorder.Written() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Describe(recorder, Models(2, "Racket"));
    recorder.Push(Shared(Frame(4)));
    recorder.Push(Shared(Frame(5)));
    ASSERT_TRUE(recorder.Close()) << recorder.Error();

    EXPECT_EQ(recorder.Files(), (std::vector<std::string>{dir / "run.c3d", dir / "run-2.c3d"}));
    std::vector<std::string> notes = recorder.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("model definitions changed"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("run-2.c3d"), std::string::npos) << notes[0];
    C3dFile a = ReadC3d(dir / "run.c3d");
    C3dFile b = ReadC3d(dir / "run-2.c3d");
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(a.frames.size(), 3u);
    EXPECT_EQ(b.frames.size(), 2u);
    EXPECT_NE(std::find(a.Labels().begin(), a.Labels().end(), "Wand:origin"), a.Labels().end());
    std::vector<std::string> second = b.Labels();
    EXPECT_NE(std::find(second.begin(), second.end(), "Racket:origin"), second.end());
    EXPECT_EQ(b.Find("TRIAL:ACTUAL_START_FIELD")->Int(0), 4);
}

TEST(C3dRecorder, ServerNamesBecomeSafeUniqueLabels) {
    FrameSnapshot f = Frame(1);
    KinlumeML::DataDescriptorList models = Models(2, "=evil name\x1b[2J");
    auto twin = std::make_shared<KinlumeML::RigidBody>();
    twin->type = KinlumeML::eRigidbodyData;
    twin->Name = "=evil name\x1b[2J";
    twin->ID = 8;
    models.push_back(twin);
    stream::C3dPoints points = stream::C3dPointsFor(&models, f);
    std::set<std::string> unique(points.labels.begin(), points.labels.end());
    EXPECT_EQ(unique.size(), points.labels.size());
    for (const std::string& label : points.labels)
        for (char ch : label) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == ':') << label;
    // Without definitions the first frame stands in.
    stream::C3dPoints fromFrame = stream::C3dPointsFor(nullptr, f);
    EXPECT_EQ(fromFrame.labels.front(), "Head:1");
    EXPECT_EQ(fromFrame.labels.back(), "Skeleton2_Body131073:z_tip");
}

TEST(C3dRecorder, ManyBodiesFitWithoutDescriptionsAndLongNamesAreRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    FrameSnapshot frame;
    frame.frame = 1;
    KinlumeML::DataDescriptorList longNames;
    for (int32_t id = 1; id <= 1000; ++id) {
        tools::SnapshotBody body;
        body.id = id;
        body.qw = 1;
        body.x = static_cast<float>(id);
        frame.bodies.push_back(body);
        auto model = std::make_shared<KinlumeML::RigidBody>();
        model->type = KinlumeML::eRigidbodyData;
        model->Name = std::string(110, 'N') + std::to_string(id);
        model->ID = id;
        longNames.push_back(model);
    }
    struct Case {
        const char* what;
        const KinlumeML::DataDescriptorList* models;
        std::string note, noteEnd;   // the first note's (or the failure's) start and end
    };
    const Case cases[] = {
        // Labels such as Body1000:origin, whose descriptions take the parameters past 255 blocks.
        {"1,000 bodies without definitions", nullptr, "the points' descriptions are left empty in " + (dir / "0.c3d") + ": with them",
         " blocks, and a file holds 255"},
        {"1,000 bodies of long names", &longNames, "cannot record 4000 points in " + (dir / "1.c3d") + ": their labels need ",
         " blocks of C3D parameters and a file holds 255 (fewer or shorter names fit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::to_string(&c - cases) + ".c3d");
        C3dRecorder recorder{AxisConversion()};
        std::string error;
        ASSERT_TRUE(recorder.Open(path, false, error)) << error;
        if (c.models) Describe(recorder, *c.models);
        else recorder.Describe({});
        recorder.Push(Shared(frame));
        const bool closed = recorder.Close();
        // A note, or the failure that stopped the recording.
        std::vector<std::string> notes = recorder.TakeNotes();
        const std::string said = c.models ? recorder.Error() : notes.empty() ? "" : notes[0];
        EXPECT_EQ(said.rfind(c.note, 0), 0u) << said;
        EXPECT_TRUE(said.ends_with(c.noteEnd)) << said;
        const C3dFile file = ReadC3d(path);
        if (c.models) {
            // Nothing is written that a reader could not parse.
            EXPECT_FALSE(closed);
            EXPECT_NE(file.error, "");
            EXPECT_EQ(recorder.Written(), 0u);
            continue;
        }
        EXPECT_TRUE(closed) << recorder.Error();
        ASSERT_EQ(file.error, "");
        ASSERT_EQ(file.Labels().size(), 4000u);
        EXPECT_EQ(file.Labels()[3999], "Body1000:z_tip");
        ASSERT_EQ(file.frames.size(), 1u);
        EXPECT_EQ(file.frames[0][3996][0], 1000.0f);
    }
}

TEST(C3dRecorder, AFailedWriteIsReportedAndStopsTheRecording) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string error;
    {
        C3dRecorder missing{AxisConversion()};
        EXPECT_FALSE(missing.Open(dir / "no-such-dir/run.c3d", false, error));
        EXPECT_NE(error.find("cannot create " + (dir / "no-such-dir/run.c3d") + ": No such file or directory"), std::string::npos) << error;
    }
    // /dev/full accepts the open and refuses every write with ENOSPC.
    C3dRecorder full{AxisConversion()};
    ASSERT_TRUE(full.Open("/dev/full", false, error)) << error;
    Describe(full, Models(2));
    full.Push(Shared(Frame(1)));
    EXPECT_FALSE(full.Close());
    EXPECT_TRUE(full.Failed());
    EXPECT_NE(full.Error().find(": disk full"), std::string::npos) << full.Error();
}

}  // namespace
}  // namespace kinlume::test
