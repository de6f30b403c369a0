// Conversion of native frames, server descriptions and description lists.
#include "facade/RecordConversion.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "facade/NativeFrameBuilder.h"

namespace kinlume::test {
namespace {

using namespace KinlumeML;

// The default of a name in the object model; a description that still has it was not written by
// the conversion.
const std::string kSpaces(256, ' ');

// GoogleTest builds a new fixture for each test, so the frame starts from its defaults. Tests that
// convert twice into it do so on purpose, to see what an earlier frame leaves behind.
class FrameConversion : public ::testing::Test {
protected:
    NativeFrameBuilder native;
    std::unique_ptr<FrameOfMocapData> frame = std::make_unique<FrameOfMocapData>();
};

TEST_F(FrameConversion, HeaderAndLabeledMarkers) {
    auto& r = native.frame();
    r.iFrame = 1234;
    r.fLatency = 4.5f;
    // Every byte of both differs, so that a field copied short or swapped shows.
    r.PackedTimecode = 0x17384a1d;
    r.Subframe = 0x80000001;
    r.nMarkers = 2;
    r.LabeledMarkers[0] = {7, 1.0f, 2.0f, 3.0f, 0.02f};
    r.LabeledMarkers[1] = {8, 4.0f, 5.0f, 6.0f, 0.03f};
    ConvertFrame(r, *frame);
    EXPECT_EQ(frame->iFrame, 1234);
    EXPECT_EQ(frame->fLatency, 4.5f);
    EXPECT_EQ(frame->Timecode, 0x17384a1du);
    EXPECT_EQ(frame->Subframe, 0x80000001u);
    EXPECT_EQ(frame->nMarkers, 2);
    const Marker& m = frame->LabeledMarkers[1];
    EXPECT_EQ(m.ID, 8);
    EXPECT_EQ(m.x, 4.0f);
    EXPECT_EQ(m.y, 5.0f);
    EXPECT_EQ(m.z, 6.0f);
    EXPECT_EQ(m.size, 0.03f);
    EXPECT_EQ(frame->LabeledMarkers[2].ID, -1);
}

// A rigid body without marker IDs and sizes gets -1 and -1.0; one with them
// gets the sent values. All ten rigid-body fields are copied.
TEST_F(FrameConversion, RigidBodiesAndAbsentMarkerDetails) {
    auto& r = native.frame();
    r.nRigidBodies = 3;
    // The ID also serves as the base of the values: body 11 lies at (11, 12, 13), has a mean error
    // of 11 / 100, and its markers start at x = 110.
    native.FrameRigidBody(0, 11, 4, false, false);
    native.FrameRigidBody(1, 12, 3, true, true);
    native.FrameRigidBody(2, 13, 2, true, false);
    ConvertFrame(r, *frame);
    EXPECT_EQ(frame->nRigidBodies, 3);
    const RigidBodyData& first = frame->RigidBodies[0];
    EXPECT_EQ(first.ID, 11);
    EXPECT_EQ(first.x, 11.0f);
    EXPECT_EQ(first.y, 12.0f);
    EXPECT_EQ(first.z, 13.0f);
    EXPECT_EQ(first.qx, 0.1f);
    EXPECT_EQ(first.qy, 0.2f);
    EXPECT_EQ(first.qz, 0.3f);
    EXPECT_EQ(first.qw, 0.9f);
    EXPECT_EQ(first.MeanError, 0.11f);
    EXPECT_EQ(first.nMarkers, 4);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(first.Markers[j].ID, -1);
        // A missing size is written as -1.0, which differs from the 0.0 of a marker that was never
        // reached; the check on marker 4 below relies on that.
        EXPECT_EQ(first.Markers[j].size, -1.0f);
        EXPECT_EQ(first.Markers[j].x, 110.0f + j);
        EXPECT_EQ(first.Markers[j].z, 110.5f + j);
    }
    EXPECT_EQ(first.Markers[4].size, 0.0f);  // beyond the count: untouched
    // 12 * 100 + 2, the ID the builder gives marker 2 of body 12. Its size is 0.01 * 3.
    EXPECT_EQ(frame->RigidBodies[1].Markers[2].ID, 1202);
    EXPECT_EQ(frame->RigidBodies[1].Markers[2].size, 0.03f);
    EXPECT_EQ(frame->RigidBodies[2].Markers[1].ID, 1301);
    // IDs and sizes are judged separately: this body sent its IDs but no sizes.
    EXPECT_EQ(frame->RigidBodies[2].Markers[1].size, -1.0f);
}

// Entries beyond the new counts keep what the earlier frame left.
TEST_F(FrameConversion, EntriesBeyondTheCountsKeepEarlierValues) {
    auto& r = native.frame();
    r.nRigidBodies = 5;
    // Gives bodies 0 to 4 the IDs 20 to 24, with marker IDs such as 2001 for marker 1 of the
    // first.
    for (int i = 0; i < 5; ++i) native.FrameRigidBody(i, 20 + i, 3, true, true);
    r.nMarkerSets = 1;
    native.MarkerSet(0, "first", 5, 5, 1.0f);
    ConvertFrame(r, *frame);

    // A second builder plays the next native frame, while the converted frame is reused. That
    // reuse is what the test is about.
    NativeFrameBuilder next;
    auto& r2 = next.frame();
    r2.nRigidBodies = 2;
    next.FrameRigidBody(0, 30, 1, true, true);
    next.FrameRigidBody(1, 31, 1, true, true);
    r2.nMarkerSets = 1;
    next.MarkerSet(0, "second", 2, 2, 50.0f);
    ConvertFrame(r2, *frame);

    EXPECT_EQ(frame->nRigidBodies, 2);
    EXPECT_EQ(frame->RigidBodies[0].ID, 30);
    EXPECT_EQ(frame->RigidBodies[0].nMarkers, 1);
    // Body 0 was ID 20 with three markers and is now ID 30 with one. Only marker 0 was rewritten,
    // so marker 1 keeps 20 * 100 + 1. Readers must therefore stop at nMarkers.
    EXPECT_EQ(frame->RigidBodies[0].Markers[1].ID, 2001);  // beyond the new marker count
    for (int i = 2; i < 5; ++i) EXPECT_EQ(frame->RigidBodies[i].ID, 20 + i);
    EXPECT_EQ(frame->MarkerSets[0].MarkerSetName, "second");
    EXPECT_EQ(frame->MarkerSets[0].nMarkers, 2);
    EXPECT_EQ(frame->MarkerSets[0].Markers[1].x, 51.0f);
    // Left by the first frame, whose positions began at 1: marker 4 was at x = 1 + 4.
    EXPECT_EQ(frame->MarkerSets[0].Markers[4].x, 5.0f);
}

// count is sent and also stored, so a positive count never claims more than exists; expectCopied
// is how many elements should arrive.
struct ClipCase {
    const char* name;
    int count;
    int expectCopied;
};
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

// FrameConversion already derives from Test, so the parameter comes in through WithParamInterface.
// Deriving from TestWithParam as well would bring in Test twice.
class OtherMarkerCounts : public FrameConversion, public ::testing::WithParamInterface<ClipCase> {};

// Counts are copied unchanged, copying stops at the capacity, and a negative
// count copies nothing.
TEST_P(OtherMarkerCounts, CopiedUpToTheCapacity) {
    const ClipCase& c = GetParam();
    // For -5 the builder stores a null array, so any attempt to read a position would crash the
    // test.
    native.OtherMarkers(c.count, c.count, 3.0f);
    ConvertFrame(native.frame(), *frame);
    EXPECT_EQ(frame->nOtherMarkers, c.count);
    // Runs over the whole capacity, not just the count, so that a write too many is seen as well
    // as one too few.
    for (int i = 0; i < 200; ++i) {
        const Marker& m = frame->OtherMarkers[i];
        if (i < c.expectCopied) {
            EXPECT_EQ(m.x, 3.0f + i) << i;
            EXPECT_EQ(m.y, 3.25f + i) << i;
        } else {
            EXPECT_EQ(m.x, 0.0f) << i;
        }
        // Other markers arrive as bare positions, so the ID keeps its default even for the copied
        // elements.
        EXPECT_EQ(m.ID, -1);  // never written
        EXPECT_EQ(m.size, 0.0f);
    }
}

// 200 is the length of OtherMarkers. For 300 the count itself still arrives as 300, so a reader
// has to limit it by the array's size.
INSTANTIATE_TEST_SUITE_P(Counts, OtherMarkerCounts,
                         ::testing::Values(ClipCase{"Some", 5, 5}, ClipCase{"AtCapacity", 200, 200},
                                           ClipCase{"AboveCapacity", 300, 200},
                                           ClipCase{"Negative", -5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameConversion, CountsAboveEveryCapacityAreClipped) {
    auto& r = native.frame();
    // The outer counts here equal the object model's array sizes: 200 sets, 1000 bodies, 100
    // skeletons and 1000 labeled markers. The inner ones go beyond: 250 markers in a set and 250
    // bodies in a skeleton, against room for 200 each.
    r.nMarkerSets = 200;
    native.MarkerSet(0, "big", 250, 250, 1.0f);
    r.nRigidBodies = 1000;
    r.nSkeletons = 100;
    native.Skeleton(0, 9, 250, 250, 3);
    r.nMarkers = 1000;
    for (int i = 0; i < 1000; ++i) r.LabeledMarkers[i].ID = i;
    ConvertFrame(r, *frame);
    EXPECT_EQ(frame->MarkerSets[0].nMarkers, 250);
    // The last element that fits: positions start at 1, so marker 199 is at x = 200.
    EXPECT_EQ(frame->MarkerSets[0].Markers[199].x, 200.0f);
    EXPECT_EQ(frame->Skeletons[0].nRigidBodies, 250);
    // 9 * 1000 + 199, the builder's ID for body 199 of skeleton 9.
    EXPECT_EQ(frame->Skeletons[0].RigidBodies[199].ID, 9199);
    EXPECT_EQ(frame->LabeledMarkers[999].ID, 999);

    // Negative counts copy nothing and are kept as they are.
    NativeFrameBuilder negative;
    auto& n = negative.frame();
    n.nMarkerSets = -1;
    n.nRigidBodies = -2;
    n.nSkeletons = -3;
    n.nMarkers = -4;
    n.nOtherMarkers = -5;
    // Converted into the frame filled above rather than a fresh one, so an element touched by
    // mistake would lose its earlier value.
    ConvertFrame(n, *frame);
    EXPECT_EQ(frame->nMarkerSets, -1);
    EXPECT_EQ(frame->nRigidBodies, -2);
    EXPECT_EQ(frame->nSkeletons, -3);
    EXPECT_EQ(frame->nMarkers, -4);
    EXPECT_EQ(frame->nOtherMarkers, -5);
    // With an outer count of -1 no set is visited, so set 0 still has its own count from the frame
    // before.
    EXPECT_EQ(frame->MarkerSets[0].nMarkers, 250);
    EXPECT_EQ(frame->LabeledMarkers[999].ID, 999);
}

// Skeleton rigid bodies get the ten fields and marker positions; the markers'
// ID and size are never written and keep -1 and 0.0.
TEST_F(FrameConversion, SkeletonMarkersCarryPositionsOnly) {
    auto& r = native.frame();
    r.nSkeletons = 2;
    native.Skeleton(1, 4, 2, 2, 12);  // 12 markers: clipped at 10
    ConvertFrame(r, *frame);
    // Skeleton 0 was counted but not filled; the checks look at skeleton 1, to show that the index
    // carries through.
    const SkeletonData& s = frame->Skeletons[1];
    EXPECT_EQ(s.ID, 4);
    EXPECT_EQ(s.nRigidBodies, 2);
    const RigidBodyData& b = s.RigidBodies[1];
    EXPECT_EQ(b.ID, 4001);
    EXPECT_EQ(b.nMarkers, 12);
    EXPECT_EQ(b.qw, 0.9f);
    // Body 1 has base 1, so its markers start at x = 10 and the last one that fits, marker 9, is
    // at 19. Markers 10 and 11 are dropped, although nMarkers still says 12.
    EXPECT_EQ(b.Markers[9].x, 19.0f);
    for (const Marker& m : b.Markers) {
        // The builder did send IDs and sizes for these markers, so the defaults show that the
        // conversion passes them over.
        EXPECT_EQ(m.ID, -1);
        EXPECT_EQ(m.size, 0.0f);
    }
    // Past the two bodies sent, hence still the default ID.
    EXPECT_EQ(s.RigidBodies[2].ID, 0);
    // Marker-set markers keep their ID and size as well.
    NativeFrameBuilder sets;
    sets.frame().nMarkerSets = 1;
    sets.MarkerSet(0, "s", 3, 3, 1.0f);
    ConvertFrame(sets.frame(), *frame);
    EXPECT_EQ(frame->MarkerSets[0].Markers[2].ID, -1);
    EXPECT_EQ(frame->MarkerSets[0].Markers[2].size, 0.0f);
}

// A name is read up to its first zero, and never past its 256-byte field.
TEST_F(FrameConversion, MarkerSetNamesStayInsideTheirField) {
    auto& r = native.frame();
    r.nMarkerSets = 2;
    // An empty name is a name too: it must replace the 256 blanks of the default.
    native.MarkerSet(0, "", 0, 0, 0.0f);
    // Fills the field to its last byte, leaving no terminator. A plain C-string read would run on
    // into whatever follows the field.
    std::memset(r.MarkerSets[1].MarkerSetName, 'A', sizeof r.MarkerSets[1].MarkerSetName);
    ConvertFrame(r, *frame);
    EXPECT_EQ(frame->MarkerSets[0].MarkerSetName, "");
    EXPECT_EQ(frame->MarkerSets[1].MarkerSetName, std::string(256, 'A'));
}

// The object model's arrays are public; a shortened one is not written past its end.
TEST_F(FrameConversion, ShortenedArraysAreNotOverrun) {
    // Leaves room for two of the four bodies sent below, and for none of the ten other markers.
    frame->RigidBodies.resize(2);
    frame->OtherMarkers.clear();
    auto& r = native.frame();
    r.nRigidBodies = 4;
    for (int i = 0; i < 4; ++i) native.FrameRigidBody(i, i + 1, 2, true, true);
    native.OtherMarkers(10, 10, 1.0f);
    ConvertFrame(r, *frame);
    // The count tells what the server sent, not what fitted: four bodies were sent and the array
    // holds two.
    EXPECT_EQ(frame->nRigidBodies, 4);
    EXPECT_EQ(frame->RigidBodies[1].ID, 2);
}

// Two names sent one after the other for the same marker set; the first field only labels the
// case.
struct NameCase {
    const char* name;
    const char* first;
    const char* second;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class MarkerSetNameChanges : public FrameConversion, public ::testing::WithParamInterface<NameCase> {};

// Every frame leaves exactly its own name, whatever the one before it was.
TEST_P(MarkerSetNameChanges, EachFrameLeavesItsOwnName) {
    const NameCase& c = GetParam();
    // The second set is called the same in both frames, to show that a change in set 0 does not
    // spill into its neighbor.
    native.frame().nMarkerSets = 2;
    native.MarkerSet(0, c.first, 0, 0, 0.0f);
    native.MarkerSet(1, "steady", 0, 0, 0.0f);
    ConvertFrame(native.frame(), *frame);
    EXPECT_EQ(frame->MarkerSets[0].MarkerSetName, c.first);

    NativeFrameBuilder next;
    next.frame().nMarkerSets = 2;
    next.MarkerSet(0, c.second, 0, 0, 0.0f);
    next.MarkerSet(1, "steady", 0, 0, 0.0f);
    ConvertFrame(next.frame(), *frame);
    EXPECT_EQ(frame->MarkerSets[0].MarkerSetName, c.second);
    EXPECT_EQ(frame->MarkerSets[1].MarkerSetName, "steady");
}

// The pairs differ in length, in the last or first character, or not at all. A shortcut that
// compared only lengths, a prefix or the first letter to skip an unchanged name would fail at
// least one of them.
INSTANTIATE_TEST_SUITE_P(Names, MarkerSetNameChanges,
                         ::testing::Values(NameCase{"Same", "Actor0", "Actor0"},
                                           NameCase{"Longer", "Actor", "Actor0"},
                                           NameCase{"Shorter", "Actor0", "Actor"},
                                           NameCase{"LastCharacter", "Actor0", "Actor1"},
                                           NameCase{"FirstCharacter", "Actor0", "Bctor0"},
                                           NameCase{"ToEmpty", "Actor0", ""},
                                           NameCase{"FromEmpty", "", "Actor0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The names are public: one the application changed is set back by the next
// frame even when the server's name stayed the same.
TEST_F(FrameConversion, NamesChangedByTheApplicationAreSetBack) {
    native.frame().nMarkerSets = 1;
    native.MarkerSet(0, "Actor0", 0, 0, 0.0f);
    ConvertFrame(native.frame(), *frame);
    // Kept across the conversions below, which works because ConvertFrame writes into the existing
    // element. If it replaced the array, this reference would dangle.
    std::string& name = frame->MarkerSets[0].MarkerSetName;
    // Gives "Actor9": same length, one character changed, so the difference shows only when the
    // text itself is compared.
    name[5] = '9';
    ConvertFrame(native.frame(), *frame);
    EXPECT_EQ(name, "Actor0");
    name = "something else";
    ConvertFrame(native.frame(), *frame);
    EXPECT_EQ(name, "Actor0");
    name.clear();
    ConvertFrame(native.frame(), *frame);
    EXPECT_EQ(name, "Actor0");
}

// One frame that uses `count` elements of every array, its values told apart
// by `base`.
void FillEveryArray(NativeFrameBuilder& native, int count, float base) {
    // count must be from 1 to 10. Body 0 of the skeleton is used below, so it has to exist, and a
    // converted rigid body has room for ten markers.
    auto& r = native.frame();
    // base should be a whole number, so that IDs and positions of one frame stay in step: base 100
    // gives IDs from 100.
    const int id = static_cast<int>(base);
    r.nMarkers = count;
    for (int i = 0; i < count; ++i) {
        // Only ID and x change with i; y, z and size are equal within a frame and tell just the
        // frames apart.
        r.LabeledMarkers[i] = {id + i, base + static_cast<float>(i), base + 0.25f, base + 0.5f, base + 0.75f};
    }
    native.OtherMarkers(count, count, base);
    r.nMarkerSets = 1;
    native.MarkerSet(0, "set", count, count, base);
    r.nRigidBodies = count;
    // Body i gets ID id + i and base + i, so neighbors differ: with base 100, body 2 has ID 102
    // and its markers start at x = 1020.
    for (int i = 0; i < count; ++i) native.RigidBody(r.RigidBodies[i], id + i, count, true, true, base + i);
    r.nSkeletons = 1;
    native.Skeleton(0, id, count, count, count);
    // The builder places every skeleton's markers alike; these differ by frame.
    kinlume::sRigidBodyData& bone = r.Skeletons[0].RigidBodies[0];
    // Body 0 has base 0, so its markers start at 0 whichever frame it belongs to. Adding base 200
    // moves them to 200, 201 and so on. Only this body is shifted, and only its markers are
    // compared later.
    for (int j = 0; j < count; ++j) {
        for (float& coordinate : bone.Markers[j]) coordinate += base;
    }
}

// Element i of every array of frame holds what element i of source carries.
void ExpectElementFrom(const FrameOfMocapData& frame, const kinlume::sFrameOfMocapData& source, int i) {
    // The source must have at least i + 1 elements in each array, since its pointers are read
    // without a check. The trace adds i to failure messages, which would otherwise not tell which
    // element was wrong.
    SCOPED_TRACE(i);
    const Marker& labeled = frame.LabeledMarkers[i];
    const kinlume::sLabeledMarker& sentLabeled = source.LabeledMarkers[i];
    EXPECT_EQ(labeled.ID, sentLabeled.ID);
    EXPECT_EQ(labeled.x, sentLabeled.x);
    EXPECT_EQ(labeled.y, sentLabeled.y);
    EXPECT_EQ(labeled.z, sentLabeled.z);
    EXPECT_EQ(labeled.size, sentLabeled.size);
    // Compares a position only; it is used as it stands for the kinds of markers that receive no
    // ID or size.
    auto expectPosition = [](const Marker& m, const kinlume::MarkerPosition& p) {
        EXPECT_EQ(m.x, p[0]);
        EXPECT_EQ(m.y, p[1]);
        EXPECT_EQ(m.z, p[2]);
    };
    expectPosition(frame.OtherMarkers[i], source.OtherMarkers[i]);
    expectPosition(frame.MarkerSets[0].Markers[i], source.MarkerSets[0].Markers[i]);
    // Marker i of rigid body 0, and rigid body i itself.
    const kinlume::sRigidBodyData& sentBody = source.RigidBodies[0];
    expectPosition(frame.RigidBodies[0].Markers[i], sentBody.Markers[i]);
    // Needs a source body sent with both detail arrays, as FillEveryArray does; they are null when
    // a body is built without them.
    EXPECT_EQ(frame.RigidBodies[0].Markers[i].ID, sentBody.MarkerIdArray[i]);
    EXPECT_EQ(frame.RigidBodies[0].Markers[i].size, sentBody.MarkerSizeArray[i]);
    EXPECT_EQ(frame.RigidBodies[i].ID, source.RigidBodies[i].ID);
    EXPECT_EQ(frame.RigidBodies[i].x, source.RigidBodies[i].x);
    EXPECT_EQ(frame.RigidBodies[i].MeanError, source.RigidBodies[i].MeanError);
    const kinlume::sRigidBodyData& sentBone = source.Skeletons[0].RigidBodies[0];
    expectPosition(frame.Skeletons[0].RigidBodies[0].Markers[i], sentBone.Markers[i]);
    EXPECT_EQ(frame.Skeletons[0].RigidBodies[i].ID, source.Skeletons[0].RigidBodies[i].ID);
    // The body's own marker count is copied for each bone, so after a shorter frame the bones
    // above its count still tell the earlier number.
    EXPECT_EQ(frame.Skeletons[0].RigidBodies[i].nMarkers, source.Skeletons[0].RigidBodies[i].nMarkers);
}

// Counts shrink, then grow again: each frame writes exactly its own count of
// elements, and those above it keep whatever the frame that last reached them
// wrote.
TEST_F(FrameConversion, CountsShrinkingAndGrowing) {
    // Three frames with 6, 2 and 4 elements and bases 100, 200 and 300, so a value shows which
    // frame wrote it. The builders live to the end because the checks read the sources again.
    FillEveryArray(native, 6, 100.0f);
    NativeFrameBuilder fewer;
    FillEveryArray(fewer, 2, 200.0f);
    NativeFrameBuilder more;
    FillEveryArray(more, 4, 300.0f);

    ConvertFrame(native.frame(), *frame);
    ConvertFrame(fewer.frame(), *frame);
    EXPECT_EQ(frame->nMarkers, 2);
    EXPECT_EQ(frame->MarkerSets[0].nMarkers, 2);
    EXPECT_EQ(frame->RigidBodies[0].nMarkers, 2);
    for (int i = 0; i < 2; ++i) ExpectElementFrom(*frame, fewer.frame(), i);
    // Elements 2 to 5 were out of the second frame's reach. This includes markers 2 to 5 of body
    // 0, though the body itself was rewritten.
    for (int i = 2; i < 6; ++i) ExpectElementFrom(*frame, native.frame(), i);

    ConvertFrame(more.frame(), *frame);
    EXPECT_EQ(frame->nOtherMarkers, 4);
    EXPECT_EQ(frame->Skeletons[0].nRigidBodies, 4);
    // Elements 2 and 3, which the second frame skipped, must now come from the third and no longer
    // from the first.
    for (int i = 0; i < 4; ++i) ExpectElementFrom(*frame, more.frame(), i);
    // Last reached by the first frame, two conversions ago.
    for (int i = 4; i < 6; ++i) ExpectElementFrom(*frame, native.frame(), i);
    EXPECT_EQ(frame->LabeledMarkers[6].ID, -1);  // never reached
    // Still 0.0 and not -1.0: the value for a missing size is written only to markers within the
    // count.
    EXPECT_EQ(frame->RigidBodies[0].Markers[6].size, 0.0f);
}

// ids and sizes say whether the second frame sends that array or leaves its pointer null.
struct DetailCase {
    const char* name;
    bool ids;
    bool sizes;
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

class RigidBodyMarkerDetails : public FrameConversion, public ::testing::WithParamInterface<DetailCase> {};

// Every combination of sent and missing marker IDs and sizes, written over a
// body that earlier had all ten markers with both: up to the count, each
// detail is the sent one or its missing value; above the count, the earlier.
TEST_P(RigidBodyMarkerDetails, SentOrMissingUpToTheCount) {
    const DetailCase& c = GetParam();
    native.frame().nRigidBodies = 1;
    // Fills the body's ten markers with known details: IDs 700 to 709 and x from 70 to 79.
    native.FrameRigidBody(0, 7, 10, true, true);
    ConvertFrame(native.frame(), *frame);

    NativeFrameBuilder next;
    next.frame().nRigidBodies = 1;
    // The next frame sends three markers for the same slot: x from 80, and IDs 800 to 802 when
    // they are sent.
    next.FrameRigidBody(0, 8, 3, c.ids, c.sizes);
    ConvertFrame(next.frame(), *frame);
    const RigidBodyData& body = frame->RigidBodies[0];
    EXPECT_EQ(body.ID, 8);
    for (int j = 0; j < 10; ++j) {
        SCOPED_TRACE(j);
        const Marker& m = body.Markers[j];
        if (j < 3) {
            EXPECT_EQ(m.x, 80.0f + j);
            EXPECT_EQ(m.y, 80.25f + j);
            EXPECT_EQ(m.z, 80.5f + j);
            // A missing ID has to be written as -1. Merely skipping it would leave 700 + j, the ID
            // of a marker from the earlier frame.
            EXPECT_EQ(m.ID, c.ids ? 800 + j : -1);
            EXPECT_EQ(m.size, c.sizes ? 0.01f * static_cast<float>(j + 1) : -1.0f);
        } else {
            // From marker 3 on, position, ID and size all belong to body 7, even though the body
            // now says ID 8.
            EXPECT_EQ(m.x, 70.0f + j);
            EXPECT_EQ(m.ID, 700 + j);
            EXPECT_EQ(m.size, 0.01f * static_cast<float>(j + 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Details, RigidBodyMarkerDetails,
                         ::testing::Values(DetailCase{"Both", true, true}, DetailCase{"IdsOnly", true, false},
                                           DetailCase{"SizesOnly", false, true},
                                           DetailCase{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only positions are copied into marker-set, other and skeleton markers: an
// ID and size the application put there stay.
TEST_F(FrameConversion, PositionOnlyMarkersKeepTheirOtherFields) {
    FillEveryArray(native, 3, 10.0f);
    // Points into the frame's own arrays, so it is usable after the conversion only because the
    // arrays are filled in place.
    std::vector<Marker*> touched;
    for (int j = 0; j < 3; ++j) {
        touched.push_back(&frame->MarkerSets[0].Markers[j]);
        touched.push_back(&frame->OtherMarkers[j]);
        touched.push_back(&frame->Skeletons[0].RigidBodies[0].Markers[j]);
    }
    for (Marker* m : touched) {
        // Neither value is a default or one the source sends for these markers, so both a reset
        // and a copy would be noticed.
        m->ID = 42;
        m->size = 7.0f;
    }
    ConvertFrame(native.frame(), *frame);
    for (Marker* m : touched) {
        EXPECT_EQ(m->ID, 42);
        EXPECT_EQ(m->size, 7.0f);
        // Works for the first skeleton marker as well, because FillEveryArray adds base to it: it
        // arrives at x = 10, where the builder alone would have put it at 0.
        EXPECT_NE(m->x, 0.0f);  // the position did arrive
    }
    // Base 10, plus 2 for the marker's index, plus the 0.5 that the builder adds to z.
    EXPECT_EQ(frame->MarkerSets[0].Markers[2].z, 12.5f);
    EXPECT_EQ(frame->OtherMarkers[2].y, 12.25f);
}

// Replaced by shorter arrays, every array is written up to its own length only
// (the address sanitizer build catches a write past the end).
TEST_F(FrameConversion, ReplacedShorterArraysAreNotOverrun) {
    FillEveryArray(native, 6, 10.0f);
    // Six of each are sent, against room for three labeled markers, two other markers and four
    // bodies. The set and the skeleton keep one element each, which is just what the frame sends.
    frame->LabeledMarkers = std::vector<Marker>(3);
    frame->OtherMarkers = std::vector<Marker>(2);
    frame->MarkerSets = std::vector<MarkerSetData>(1);
    frame->RigidBodies = std::vector<RigidBodyData>(4);
    frame->Skeletons = std::vector<SkeletonData>(1);
    ConvertFrame(native.frame(), *frame);
    EXPECT_EQ(frame->nMarkers, 6);
    // The last element that fits is still written: ID 10 + 2.
    EXPECT_EQ(frame->LabeledMarkers[2].ID, 12);
    EXPECT_EQ(frame->OtherMarkers[1].x, 11.0f);
    EXPECT_EQ(frame->RigidBodies[3].ID, 13);
    // The new set has its own full marker array, so its six markers arrive uncut: 10 + 5.
    EXPECT_EQ(frame->MarkerSets[0].Markers[5].x, 15.0f);
}

TEST(ServerDescriptionConversion, CopiesTextsAndOctets) {
    kinlume::sServerDescription r;
    // Zeroes the record first, so the short texts copied into it are followed by zeros.
    std::memset(&r, 0, sizeof r);
    r.HostPresent = 1;
    std::strcpy(r.HostApp, "Tracker");
    std::strcpy(r.HostComputerName, "studio-pc");
    const uint8_t address[4] = {192, 168, 0, 5};
    std::memcpy(r.HostComputerAddress, address, 4);
    // 200 and 255 do not fit a signed byte; read as signed they would arrive as -56 and -1.
    const uint8_t app[4] = {3, 1, 200, 255};
    std::memcpy(r.HostAppVersion, app, 4);
    const uint8_t protocol[4] = {2, 5, 0, 0};
    std::memcpy(r.KinlumeVersion, protocol, 4);

    ServerDescription d;
    // Taken before the conversion, to find out later whether the vector kept its storage. Code
    // that holds on to the array's data depends on that.
    const auto* addressStorage = d.HostComputerAddress.data();
    ConvertServerDescription(r, d);
    EXPECT_TRUE(d.HostPresent);
    EXPECT_EQ(d.HostApp, "Tracker");
    EXPECT_EQ(d.HostComputerName, "studio-pc");
    EXPECT_EQ(d.HostComputerAddress, (std::vector<uint8_t>{192, 168, 0, 5}));
    EXPECT_EQ(d.HostAppVersion, (std::vector<int32_t>{3, 1, 200, 255}));  // bytes read as unsigned
    EXPECT_EQ(d.KinlumeVersion, (std::vector<int32_t>{2, 5, 0, 0}));
    EXPECT_EQ(d.HostComputerAddress.data(), addressStorage);  // filled in place

    // An unterminated name is cut at its field.
    std::memset(r.HostApp, 'x', sizeof r.HostApp);
    ConvertServerDescription(r, d);
    EXPECT_EQ(d.HostApp, std::string(256, 'x'));

    // A caller's array shortened below four elements fails instead of being overrun.
    d.KinlumeVersion.resize(2);
    EXPECT_THROW(ConvertServerDescription(r, d), std::out_of_range);
}

// Storage for a native description list with every kind of entry.
struct NativeDescriptions {
    // The list points at markerSet and rigidBody inside this same object, so an instance must stay
    // where it was built; after a move the pointers would still lead to the old one.
    kinlume::sDataDescriptions list{};
    kinlume::sMarkerSetDescription markerSet{};
    std::vector<std::string> names;
    std::vector<char*> namePointers;
    kinlume::sRigidBodyDescription rigidBody{};
    std::unique_ptr<kinlume::sSkeletonDescription> skeleton = std::make_unique<kinlume::sSkeletonDescription>();

    // markerCount names are really stored. skeletonBodies is only the claimed count: the loop
    // below fills the whole native array whatever it says.
    NativeDescriptions(int markerCount, int skeletonBodies) {
        std::strcpy(markerSet.Name, "hand");
        markerSet.nMarkers = markerCount;
        for (int j = 0; j < markerCount; ++j) names.push_back(std::string("m").append(std::to_string(j)));
        // Done only after the last name is in place. A growing vector moves its strings, and a
        // short string may keep its text inside itself, so pointers taken earlier could dangle.
        for (auto& n : names) namePointers.push_back(n.data());
        markerSet.MarkerNames = namePointers.data();

        std::strcpy(rigidBody.Name, "wand");
        rigidBody.ID = 5;
        rigidBody.parentID = -1;
        rigidBody.offsetx = 1.0f;
        rigidBody.offsety = 2.0f;
        rigidBody.offsetz = 3.0f;

        std::memset(skeleton.get(), 0, sizeof *skeleton);
        std::strcpy(skeleton->Name, "actor");
        skeleton->ID = 9;
        skeleton->nRigidBodies = skeletonBodies;
        for (int j = 0; j < kinlume::MAX_SKELETON_RIGIDBODIES; ++j) {
            auto& b = skeleton->RigidBodies[j];
            std::snprintf(b.Name, sizeof b.Name, "bone%d", j);
            b.ID = 100 + j;
            // Makes a chain: bone 0 has parent -1, and each later bone has the one before it.
            b.parentID = j - 1;
            b.offsetz = static_cast<float>(j);
        }

        list.nDescriptions = 4;
        list.Descriptions[0] = {kinlume::Descriptor_MarkerSet, &markerSet};
        list.Descriptions[1] = {kinlume::Descriptor_RigidBody, &rigidBody};
        list.Descriptions[2] = {kinlume::Descriptor_Skeleton, skeleton.get()};
        // A kind that matches none of the three descriptors, with no data behind it. The
        // conversion must not follow the pointer.
        list.Descriptions[3] = {7, nullptr};
    }
};

TEST(DescriptionConversion, EveryKindInOrder) {
    NativeDescriptions native(3, 2);
    std::vector<std::shared_ptr<DataDescriptor>> out;
    auto earlier = std::make_shared<DataDescriptor>();
    out.push_back(earlier);
    AppendDescriptions(native.list, out);
    // The earlier entry plus the four from the list; the unknown kind takes a place too, so
    // positions in the output match those in the list.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], earlier);  // appended to, never cleared

    // The raw pointers in this test are borrowed; out owns the objects and must keep them while
    // the pointers are used.
    auto* set = dynamic_cast<MarkerSet*>(out[1].get());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->type, 0);
    EXPECT_EQ(set->Name, "hand");
    EXPECT_EQ(set->nMarkers, 3);
    EXPECT_EQ(set->MarkerNames[2], std::optional<std::string>("m2"));
    // The array has room for more names than were sent; those past the count stay absent rather
    // than becoming empty strings.
    EXPECT_FALSE(set->MarkerNames[3].has_value());

    auto* body = dynamic_cast<RigidBody*>(out[2].get());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->type, 1);
    EXPECT_EQ(body->Name, "wand");
    EXPECT_EQ(body->ID, 5);
    EXPECT_EQ(body->parentID, -1);
    EXPECT_EQ(body->offsetx, 1.0f);
    EXPECT_EQ(body->offsety, 2.0f);
    EXPECT_EQ(body->offsetz, 3.0f);

    auto* skeleton = dynamic_cast<Skeleton*>(out[3].get());
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->type, 2);
    EXPECT_EQ(skeleton->Name, "actor");
    EXPECT_EQ(skeleton->ID, 9);
    EXPECT_EQ(skeleton->nRigidBodies, 2);
    // A new RigidBody has type 0, so the conversion has to set 1 on the nested bodies as well.
    // Body 2, past the count, still has 0.
    EXPECT_EQ(skeleton->RigidBodies[0].type, 1);
    EXPECT_EQ(skeleton->RigidBodies[1].type, 1);
    EXPECT_EQ(skeleton->RigidBodies[1].Name, "bone1");
    EXPECT_EQ(skeleton->RigidBodies[1].ID, 101);
    EXPECT_EQ(skeleton->RigidBodies[1].parentID, 0);
    EXPECT_EQ(skeleton->RigidBodies[1].offsetz, 1.0f);
    EXPECT_EQ(skeleton->RigidBodies[2].type, 0);
    EXPECT_EQ(skeleton->RigidBodies[2].Name, kSpaces);

    // The unknown kind becomes a plain DataDescriptor. Its type is -1, not the 7 that was sent,
    // and the casts below find none of the known classes.
    EXPECT_EQ(out[4]->type, -1);
    EXPECT_EQ(dynamic_cast<MarkerSet*>(out[4].get()), nullptr);
    EXPECT_EQ(dynamic_cast<RigidBody*>(out[4].get()), nullptr);
    EXPECT_EQ(dynamic_cast<Skeleton*>(out[4].get()), nullptr);

    // Every call builds new objects.
    std::vector<std::shared_ptr<DataDescriptor>> again;
    AppendDescriptions(native.list, again);
    ASSERT_EQ(again.size(), 4u);
    // Converting the same list twice shares no objects, so changing one result leaves the other as
    // it was.
    EXPECT_NE(again[0], out[1]);
}

TEST(DescriptionConversion, CountsAreClipped) {
    // Asks for 250 names and 250 bodies, where the object model has room for 200 of each.
    NativeDescriptions native(250, 250);
    auto set = std::dynamic_pointer_cast<MarkerSet>(ConvertDescription(native.list.Descriptions[0]));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->nMarkers, 250);
    EXPECT_EQ(set->MarkerNames.size(), 200u);
    // The last slot is filled, so clipping loses none of the names that fit.
    EXPECT_EQ(set->MarkerNames[199], std::optional<std::string>("m199"));

    auto skeleton = std::dynamic_pointer_cast<Skeleton>(ConvertDescription(native.list.Descriptions[2]));
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->nRigidBodies, 250);
    EXPECT_EQ(skeleton->RigidBodies.size(), 200u);
    EXPECT_EQ(skeleton->RigidBodies[199].type, 1);
    // 100 + 199, the ID given to the last bone in the native array.
    EXPECT_EQ(skeleton->RigidBodies[199].ID, 299);

    // A list count above 200 converts 200 entries; a negative one none.
    for (int i = 4; i < kinlume::MAX_DESCRIPTIONS; ++i) native.list.Descriptions[i] = {1, &native.rigidBody};
    // The slots after the first four were just pointed at the rigid body, so each of the 200
    // entries read has something valid behind it.
    native.list.nDescriptions = 500;
    std::vector<std::shared_ptr<DataDescriptor>> out;
    AppendDescriptions(native.list, out);
    EXPECT_EQ(out.size(), 200u);
    native.list.nDescriptions = -3;
    out.clear();
    AppendDescriptions(native.list, out);
    EXPECT_TRUE(out.empty());

    // A negative marker count leaves every name absent.
    native.markerSet.nMarkers = -1;
    set = std::dynamic_pointer_cast<MarkerSet>(ConvertDescription(native.list.Descriptions[0]));
    // The negative count is passed on as it is, so a loop over the names has to cope with a count
    // below zero.
    EXPECT_EQ(set->nMarkers, -1);
    for (const auto& name : set->MarkerNames) EXPECT_FALSE(name.has_value());
}

}  // namespace
}  // namespace kinlume::test
