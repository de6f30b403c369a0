#include "FrameSamples.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace kinlume::test {

std::vector<ProtocolVersion> AllVersions() {
    // The list straddles the version checks in ExpectFrameMatches: 1.5 and 2.0 for marker IDs, 2.0
    // and 2.1 for skeletons, 2.2 and 2.3 for labeled markers.
    return {{1, 0}, {1, 5}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 5}, {3, 0}, {3, 1}};
}

std::string VersionName(ProtocolVersion version) {
    return std::to_string(version.major) + "_" + std::to_string(version.minor);
}

namespace {

// The caller owns the array; a count of zero gives null instead of an empty allocation.
// Coordinates climb by 0.25 through the whole array: with base 2, axis 2 of marker 1 is 2 + 5 *
// 0.25 = 3.25, so a shifted or swapped coordinate shows up.
MarkerPosition* Positions(int count, float base) {
    if (count == 0) return nullptr;
    auto* markers = new MarkerPosition[count];
    for (int i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) markers[i][axis] = base + static_cast<float>(i * 3 + axis) * 0.25f;
    }
    return markers;
}

void ExpectRigidBody(const sRigidBodyData& e, const sRigidBodyData& a, ProtocolVersion version,
                     const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(e.ID, a.ID);
    EXPECT_EQ(e.x, a.x);
    EXPECT_EQ(e.y, a.y);
    EXPECT_EQ(e.z, a.z);
    EXPECT_EQ(e.qx, a.qx);
    EXPECT_EQ(e.qy, a.qy);
    EXPECT_EQ(e.qz, a.qz);
    EXPECT_EQ(e.qw, a.qw);
    ASSERT_EQ(e.nMarkers, a.nMarkers);
    for (int m = 0; m < e.nMarkers; ++m) {
        ASSERT_NE(a.Markers, nullptr);
        EXPECT_EQ(0, std::memcmp(e.Markers[m], a.Markers[m], sizeof(MarkerPosition))) << "marker " << m;
    }
    if (CarriesMarkerDetails(version)) {
        for (int m = 0; m < e.nMarkers; ++m) {
            ASSERT_NE(a.MarkerIdArray, nullptr);
            ASSERT_NE(a.MarkerSizeArray, nullptr);
            EXPECT_EQ(e.MarkerIdArray[m], a.MarkerIdArray[m]);
            EXPECT_EQ(e.MarkerSizeArray[m], a.MarkerSizeArray[m]);
        }
        EXPECT_EQ(e.MeanError, a.MeanError);
    }
}

}  // namespace

// Overwrites the three array pointers without freeing them, so `entry` must not own arrays yet;
// whoever frees the frame frees the new ones. With id 11, count 2 and seed 2 the positions start
// at 31, the marker IDs are 1102 and 1103, and the sizes 0.02 and 0.03.
void FillRigidBody(sRigidBodyData& entry, int id, int count, int seed) {
    const float f = static_cast<float>(seed);
    entry.ID = id;
    entry.x = f + 0.5f;
    entry.y = f + 1.5f;
    entry.z = -f;
    entry.qx = 0.1f * f;
    entry.qy = 0.2f;
    entry.qz = 0.3f;
    entry.qw = 0.9f;
    entry.nMarkers = count;
    entry.Markers = Positions(count, f * 10.0f + static_cast<float>(id));
    entry.MarkerIdArray = count != 0 ? new int32_t[count] : nullptr;
    entry.MarkerSizeArray = count != 0 ? new float[count] : nullptr;
    for (int m = 0; m < count; ++m) {
        entry.MarkerIdArray[m] = id * 100 + m + seed;
        entry.MarkerSizeArray[m] = 0.01f * static_cast<float>(m + seed);
    }
    entry.MeanError = 0.001f * f;
}

FramePtr SampleFrame(int seed) {
    FramePtr frame = NewFrame();
    const float f = static_cast<float>(seed);
    frame->iFrame = 1000 + seed;

    frame->nMarkerSets = 3;
    // The empty set stands between two filled ones, so mishandling a zero count also disturbs the
    // set after it.
    const int setMarkers[3] = {3, 0, 1};
    for (int i = 0; i < 3; ++i) {
        sMarkerSetData& set = frame->MarkerSets[i];
        std::snprintf(set.MarkerSetName, sizeof set.MarkerSetName, "Set%d_%d", i, seed);
        set.nMarkers = setMarkers[i];
        set.Markers = Positions(setMarkers[i], f + static_cast<float>(i));
    }

    frame->nOtherMarkers = 2;
    frame->OtherMarkers = Positions(2, -f);

    frame->nRigidBodies = 3;
    const int bodyMarkers[3] = {0, 2, MAX_RIGIDBODY_MARKERS};
    for (int i = 0; i < 3; ++i) FillRigidBody(frame->RigidBodies[i], 10 + i, bodyMarkers[i], seed + i);

    frame->nSkeletons = 2;
    const int skeletonBodies[2] = {3, 1};
    for (int s = 0; s < 2; ++s) {
        sSkeletonSample& skeleton = frame->Skeletons[s];
        skeleton.ID = 50 + s;
        skeleton.nRigidBodies = skeletonBodies[s];
        skeleton.RigidBodies = new sRigidBodyData[skeletonBodies[s]];
        for (int j = 0; j < skeletonBodies[s]; ++j) {
            // Bodies get 1, 2 and 3 markers in the first skeleton and 1 in the second. Both
            // skeletons have a body with ID 60, but the step of 7 keeps their values apart: with
            // seed 1 they are filled from seeds 1 and 8.
            FillRigidBody(skeleton.RigidBodies[j], 60 + j, j + 1, seed + s * 7 + j);
        }
    }

    frame->nMarkers = 4;
    for (int i = 0; i < 4; ++i) {
        frame->LabeledMarkers[i] = sLabeledMarker{200 + i, f + 1, f + 2, f + 3, 0.02f * static_cast<float>(i)};
    }
    frame->fLatency = 4.25f + f;
    frame->PackedTimecode = 0x01020304u + static_cast<uint32_t>(seed);
    frame->Subframe = 7u + static_cast<uint32_t>(seed);
    return frame;
}

// The counts are not checked against the capacity of the record's arrays, so the caller must keep
// them within it. PackedTimecode stays zero.
FramePtr ShapedFrame(const Shape& shape, int seed) {
    FramePtr frame = NewFrame();
    const float f = static_cast<float>(seed);
    frame->iFrame = seed;
    frame->nMarkerSets = shape.sets;
    for (int i = 0; i < shape.sets; ++i) {
        sMarkerSetData& set = frame->MarkerSets[i];
        std::snprintf(set.MarkerSetName, sizeof set.MarkerSetName, "S%d", i);
        set.nMarkers = shape.setMarkers;
        set.Markers = Positions(shape.setMarkers, f + static_cast<float>(i));
    }
    frame->nOtherMarkers = shape.setMarkers;
    frame->OtherMarkers = Positions(shape.setMarkers, -f);
    frame->nRigidBodies = shape.bodies;
    for (int i = 0; i < shape.bodies; ++i) FillRigidBody(frame->RigidBodies[i], i, shape.bodyMarkers, seed + i);
    frame->nSkeletons = 2;
    for (int s = 0; s < 2; ++s) {
        sSkeletonSample& skeleton = frame->Skeletons[s];
        skeleton.ID = s;
        skeleton.nRigidBodies = shape.skeletonBodies;
        skeleton.RigidBodies = shape.skeletonBodies != 0 ? new sRigidBodyData[shape.skeletonBodies] : nullptr;
        for (int j = 0; j < shape.skeletonBodies; ++j) FillRigidBody(skeleton.RigidBodies[j], j, 1, seed + j);
    }
    frame->nMarkers = shape.labeled;
    for (int i = 0; i < shape.labeled; ++i) frame->LabeledMarkers[i] = sLabeledMarker{i, f, f + 1, f + 2, 0.5f};
    frame->fLatency = f;
    frame->Subframe = static_cast<uint32_t>(seed);
    return frame;
}

void ExpectFrameMatches(const sFrameOfMocapData& e, const sFrameOfMocapData& a, ProtocolVersion version) {
    EXPECT_EQ(e.iFrame, a.iFrame);
    ASSERT_EQ(e.nMarkerSets, a.nMarkerSets);
    for (int i = 0; i < e.nMarkerSets; ++i) {
        SCOPED_TRACE("marker set " + std::to_string(i));
        EXPECT_STREQ(e.MarkerSets[i].MarkerSetName, a.MarkerSets[i].MarkerSetName);
        ASSERT_EQ(e.MarkerSets[i].nMarkers, a.MarkerSets[i].nMarkers);
        if (e.MarkerSets[i].nMarkers > 0) {
            ASSERT_NE(a.MarkerSets[i].Markers, nullptr);
            EXPECT_EQ(0, std::memcmp(e.MarkerSets[i].Markers, a.MarkerSets[i].Markers,
                                     sizeof(MarkerPosition) * e.MarkerSets[i].nMarkers));
        }
    }
    ASSERT_EQ(e.nOtherMarkers, a.nOtherMarkers);
    if (e.nOtherMarkers > 0) {
        ASSERT_NE(a.OtherMarkers, nullptr);
        EXPECT_EQ(0, std::memcmp(e.OtherMarkers, a.OtherMarkers, sizeof(MarkerPosition) * e.nOtherMarkers));
    }
    ASSERT_EQ(e.nRigidBodies, a.nRigidBodies);
    for (int i = 0; i < e.nRigidBodies; ++i) {
        ExpectRigidBody(e.RigidBodies[i], a.RigidBodies[i], version, "rigid body " + std::to_string(i));
    }
    if (CarriesSkeletons(version)) {
        ASSERT_EQ(e.nSkeletons, a.nSkeletons);
        for (int s = 0; s < e.nSkeletons; ++s) {
            EXPECT_EQ(e.Skeletons[s].ID, a.Skeletons[s].ID);
            ASSERT_EQ(e.Skeletons[s].nRigidBodies, a.Skeletons[s].nRigidBodies);
            for (int j = 0; j < e.Skeletons[s].nRigidBodies; ++j) {
                ExpectRigidBody(e.Skeletons[s].RigidBodies[j], a.Skeletons[s].RigidBodies[j], version,
                                "skeleton " + std::to_string(s) + " body " + std::to_string(j));
            }
        }
    }
    if (CarriesLabeledMarkers(version)) {
        ASSERT_EQ(e.nMarkers, a.nMarkers);
        for (int i = 0; i < e.nMarkers; ++i) {
            EXPECT_EQ(0, std::memcmp(&e.LabeledMarkers[i], &a.LabeledMarkers[i], sizeof(sLabeledMarker)));
        }
    }
    EXPECT_EQ(e.fLatency, a.fLatency);
    EXPECT_EQ(e.PackedTimecode, a.PackedTimecode);
    EXPECT_EQ(e.Subframe, a.Subframe);
}

}  // namespace kinlume::test
