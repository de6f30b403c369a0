// Default state of every object-model class.
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeObjects.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>

namespace kinlume::test {
namespace {

using namespace KinlumeML;

// A fresh name is 256 blanks, not an empty string, so code that looks for an unset name cannot use
// empty(). The parentheses matter: they choose the constructor that takes a count and a character.
const std::string kSpaces(256, ' ');

// The ID starts at -1 while the numbers start at 0, so a marker that was never written differs
// from one with ID 0.
void ExpectDefaultMarker(const Marker& m) {
    EXPECT_EQ(m.ID, -1);
    EXPECT_EQ(m.x, 0.0f);
    EXPECT_EQ(m.y, 0.0f);
    EXPECT_EQ(m.z, 0.0f);
    EXPECT_EQ(m.size, 0.0f);
}

// Unlike a marker, a body starts with ID 0. When the size check fails, ASSERT_EQ leaves just this
// helper: the loop is skipped, but the calling case goes on.
void ExpectDefaultRigidBodyData(const RigidBodyData& b) {
    EXPECT_EQ(b.ID, 0);
    EXPECT_EQ(b.x, 0.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_EQ(b.z, 0.0f);
    // Zero quaternion, not the identity rotation.
    EXPECT_EQ(b.qx, 0.0f);
    EXPECT_EQ(b.qy, 0.0f);
    EXPECT_EQ(b.qz, 0.0f);
    EXPECT_EQ(b.qw, 0.0f);
    EXPECT_EQ(b.nMarkers, 0);
    EXPECT_EQ(b.MeanError, 0.0f);
    ASSERT_EQ(b.Markers.size(), 10u);
    for (const Marker& m : b.Markers) ExpectDefaultMarker(m);
}

void ExpectDefaultRigidBody(const RigidBody& b) {
    EXPECT_EQ(b.type, 0);
    EXPECT_EQ(b.Name, kSpaces);
    EXPECT_EQ(b.ID, 0);
    EXPECT_EQ(b.parentID, 0);
    EXPECT_EQ(b.offsetx, 0.0f);
    EXPECT_EQ(b.offsety, 0.0f);
    EXPECT_EQ(b.offsetz, 0.0f);
}

// One row of the table: the lambda holds the expectations for a class, and the name becomes part
// of the test's name.
struct DefaultCase {
    const char* name;
    std::function<void()> check;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class ObjectDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(ObjectDefaults, MatchTheTable) { GetParam().check(); }

// The lambdas build their objects when the test runs, not when the table is initialized, so a row
// costs nothing until its test is selected.
const DefaultCase kDefaultCases[] = {
    {"Marker", [] { ExpectDefaultMarker(Marker()); }},
    {"DataDescriptor", [] { EXPECT_EQ(DataDescriptor().type, 0); }},
    {"MarkerSet",
     [] {
         MarkerSet s;
         EXPECT_EQ(s.type, 0);
         EXPECT_EQ(s.Name, kSpaces);
         EXPECT_EQ(s.nMarkers, 0);
         ASSERT_EQ(s.MarkerNames.size(), 200u);
         // A name that was not sent is an empty optional, which keeps it apart from one sent as an
         // empty string.
         for (const auto& name : s.MarkerNames) EXPECT_FALSE(name.has_value());
     }},
    {"RigidBody", [] { ExpectDefaultRigidBody(RigidBody()); }},
    {"Skeleton",
     [] {
         Skeleton s;
         EXPECT_EQ(s.type, 0);
         EXPECT_EQ(s.Name, kSpaces);
         EXPECT_EQ(s.ID, 0);
         EXPECT_EQ(s.nRigidBodies, 0);
         ASSERT_EQ(s.RigidBodies.size(), 200u);
         for (const RigidBody& b : s.RigidBodies) ExpectDefaultRigidBody(b);
     }},
    {"MarkerSetData",
     [] {
         MarkerSetData s;
         EXPECT_EQ(s.MarkerSetName, kSpaces);
         EXPECT_EQ(s.nMarkers, 0);
         ASSERT_EQ(s.Markers.size(), 200u);
         for (const Marker& m : s.Markers) ExpectDefaultMarker(m);
     }},
    {"RigidBodyData", [] { ExpectDefaultRigidBodyData(RigidBodyData()); }},
    {"SkeletonData",
     [] {
         SkeletonData s;
         EXPECT_EQ(s.ID, 0);
         EXPECT_EQ(s.nRigidBodies, 0);
         ASSERT_EQ(s.RigidBodies.size(), 200u);
         for (const RigidBodyData& b : s.RigidBodies) ExpectDefaultRigidBodyData(b);
     }},
    {"FrameOfMocapData",
     [] {
         FrameOfMocapData f;
         EXPECT_EQ(f.iFrame, 0);
         EXPECT_EQ(f.fLatency, 0.0f);
         EXPECT_EQ(f.nMarkerSets, 0);
         EXPECT_EQ(f.nOtherMarkers, 0);
         EXPECT_EQ(f.nRigidBodies, 0);
         EXPECT_EQ(f.nSkeletons, 0);
         EXPECT_EQ(f.nMarkers, 0);
         ASSERT_EQ(f.MarkerSets.size(), 200u);
         ASSERT_EQ(f.OtherMarkers.size(), 200u);
         ASSERT_EQ(f.RigidBodies.size(), 1000u);
         ASSERT_EQ(f.Skeletons.size(), 100u);
         ASSERT_EQ(f.LabeledMarkers.size(), 1000u);
         // Adds up the markers found on every path through the frame, as a check on the nested
         // sizes together.
         std::size_t markers = 0;
         for (const MarkerSetData& s : f.MarkerSets) {
             EXPECT_EQ(s.MarkerSetName, kSpaces);
             ASSERT_EQ(s.Markers.size(), 200u);
             markers += s.Markers.size();
         }
         for (const RigidBodyData& b : f.RigidBodies) {
             ExpectDefaultRigidBodyData(b);
             markers += b.Markers.size();
         }
         for (const SkeletonData& s : f.Skeletons) {
             // Only sizes are checked at this depth; the default values of a skeleton's bodies are
             // covered by the SkeletonData case.
             ASSERT_EQ(s.RigidBodies.size(), 200u);
             for (const RigidBodyData& b : s.RigidBodies) {
                 ASSERT_EQ(b.Markers.size(), 10u);
                 markers += b.Markers.size();
             }
         }
         for (const Marker& m : f.OtherMarkers) ExpectDefaultMarker(m);
         for (const Marker& m : f.LabeledMarkers) ExpectDefaultMarker(m);
         markers += f.OtherMarkers.size() + f.LabeledMarkers.size();
         // 200 sets * 200 = 40000, 1000 bodies * 10 = 10000, 100 skeletons * 200 bodies * 10 =
         // 200000, plus 200 other and 1000 labeled markers: 251200.
         EXPECT_EQ(markers, 251200u);
     }},
    {"ServerDescription",
     [] {
         ServerDescription d;
         EXPECT_FALSE(d.HostPresent);
         EXPECT_EQ(d.HostComputerName, kSpaces);
         EXPECT_EQ(d.HostApp, kSpaces);
         // The address is kept as bytes, while both versions below are widened to 32-bit integers.
         EXPECT_EQ(d.HostComputerAddress, (std::vector<uint8_t>{0, 0, 0, 0}));
         EXPECT_EQ(d.HostAppVersion, (std::vector<int32_t>{0, 0, 0, 0}));
         EXPECT_EQ(d.KinlumeVersion, (std::vector<int32_t>{0, 0, 0, 0}));
     }},
};

// The row's name is used as the test's suffix, so names must be unique and made of letters, digits
// or underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(AllClasses, ObjectDefaults, ::testing::ValuesIn(kDefaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writing one element must not show through any other: every element is its
// own object, also the nested ones.
TEST(ObjectModel, ElementsAreDistinctObjects) {
    FrameOfMocapData f;
    f.Skeletons[3].RigidBodies[7].Markers[2].ID = 42;
    f.RigidBodies[0].Markers[0].x = 1.5f;
    f.MarkerSets[1].MarkerSetName = "set";
    // Holds addresses, not values: insert reports false when the same marker is reached by two
    // paths, even if its contents look right.
    std::set<const Marker*> seen;
    // Counts skeleton markers whose ID is no longer the default. Just the one written above may
    // differ; storage shared between elements would raise the count.
    int changed = 0;
    for (const SkeletonData& s : f.Skeletons) {
        for (const RigidBodyData& b : s.RigidBodies) {
            for (const Marker& m : b.Markers) {
                EXPECT_TRUE(seen.insert(&m).second);
                if (m.ID != -1) ++changed;
            }
        }
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(f.RigidBodies[1].Markers[0].x, 0.0f);
    EXPECT_EQ(f.MarkerSets[0].MarkerSetName, kSpaces);
    EXPECT_EQ(f.MarkerSets[2].MarkerSetName, kSpaces);

    // A copy of a frame is deep: the application may keep a stable copy.
    FrameOfMocapData copy = f;
    // Written after the copy was taken. Had the copy shared its nested arrays, it would now show 7
    // instead of 42.
    f.Skeletons[3].RigidBodies[7].Markers[2].ID = 7;
    EXPECT_EQ(copy.Skeletons[3].RigidBodies[7].Markers[2].ID, 42);
}

TEST(ObjectModel, DescriptorsArePolymorphic) {
    // Held through the base class, as in the description lists, so the real class can be found
    // only by dynamic_cast.
    std::shared_ptr<DataDescriptor> d = std::make_shared<Skeleton>();
    EXPECT_NE(dynamic_cast<Skeleton*>(d.get()), nullptr);
    EXPECT_EQ(dynamic_cast<MarkerSet*>(d.get()), nullptr);
    // Checked at compile time: deleting a derived descriptor through a base pointer is undefined
    // without a virtual destructor.
    static_assert(std::has_virtual_destructor_v<DataDescriptor>);
}

TEST(ObjectModel, EnumerationValues) {
    // These numbers are also the type values that converted descriptors carry, so they must not be
    // renumbered.
    EXPECT_EQ(eMarkerSetData, 0);
    EXPECT_EQ(eRigidbodyData, 1);
    EXPECT_EQ(eSkeletonData, 2);
    // The rotating-axis orders are the static ones reversed, counted from 12.
    const std::pair<KINEulerOrder, int> orders[] = {
        {KIN_XYZs, 0},  {KIN_XYXs, 1},  {KIN_XZYs, 2},  {KIN_XZXs, 3},  {KIN_YZXs, 4},  {KIN_YZYs, 5},
        {KIN_YXZs, 6},  {KIN_YXYs, 7},  {KIN_ZXYs, 8},  {KIN_ZXZs, 9},  {KIN_ZYXs, 10}, {KIN_ZYZs, 11},
        {KIN_ZYXr, 12}, {KIN_XYXr, 13}, {KIN_YZXr, 14}, {KIN_XZXr, 15}, {KIN_XZYr, 16}, {KIN_YZYr, 17},
        {KIN_ZXYr, 18}, {KIN_YXYr, 19}, {KIN_YXZr, 20}, {KIN_ZXZr, 21}, {KIN_XYZr, 22}, {KIN_ZYZr, 23},
    };
    // For example KIN_YZXs is 4, and its letters reversed give KIN_XZYr, which is 4 + 12 = 16.
    for (const auto& [order, value] : orders) EXPECT_EQ(static_cast<int>(order), value);
}

}  // namespace
}  // namespace kinlume::test
