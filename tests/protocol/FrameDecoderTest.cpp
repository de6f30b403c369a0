// Frame-of-data decoding: version conditions, range checks, reuse of the
// record between frames, and malformed payloads.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FrameSamples.h"
#include "support/LogCapture.h"
#include "protocol/FrameDecoder.h"
#include "protocol/PayloadReader.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Compared with the log entry as a whole string, so a change to the decoder's wording has to be
// made here too.
constexpr const char* kBytesExceeded = "[Client] Packet data bytes exceeded.";

// A rigid-body block whose values derive from id.
void RigidBlock(wire::ByteWriter& out, int32_t id, int32_t markers, ProtocolVersion version) {
    out.I32(id).F32(1.0f * id).F32(2.0f).F32(3.0f).F32(0).F32(0).F32(0).F32(1.0f);
    out.I32(markers);
    for (int m = 0; m < markers; ++m) out.F32(10.0f * id + m).F32(0.5f).F32(-0.5f);
    if (!CarriesMarkerDetails(version)) return;
    for (int m = 0; m < markers; ++m) out.I32(id * 100 + m);
    for (int m = 0; m < markers; ++m) out.F32(0.25f * m);
    out.F32(0.125f * id);
}

// Latency, timecode, subframe and a closing word, 16 bytes together. The decoder does not need the
// closing word to be there but counts its four bytes in the size it returns.
void Tail(wire::ByteWriter& out) { out.F32(1.5f).U32(0x0A0B0C0Du).U32(3).U32(0); }

// Uses the overload without a capacity table. The result is the frame's size in bytes, or 1 on
// failure, which is why tests check for success with a result greater than 1.
int Decode(const Bytes& payload, sFrameOfMocapData& frame, ProtocolVersion version) {
    return UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), &frame, version);
}

// Comparing against this list checks the severity and the text, and also that nothing else was
// logged.
std::vector<LogCapture::Entry> One(const char* text) { return {{Verbosity_Error, text}}; }

TEST(FrameDecoder, EmptyVersion20FrameYields32AndReadsNoLaterCounts) {
    LogCapture log;
    wire::ByteWriter out;
    out.I32(77).I32(0).I32(0).I32(0);
    Tail(out);
    ASSERT_EQ(out.size(), 32u);
    FramePtr frame = NewFrame();
    frame->nSkeletons = 42;  // not on the wire at 2.0: emptied
    frame->nMarkers = 43;
    EXPECT_EQ(Decode(out.bytes(), *frame, {2, 0}), 32);
    EXPECT_EQ(frame->iFrame, 77);
    EXPECT_EQ(frame->nMarkerSets, 0);
    EXPECT_EQ(frame->nOtherMarkers, 0);
    EXPECT_EQ(frame->nRigidBodies, 0);
    EXPECT_EQ(frame->nSkeletons, 0);
    EXPECT_EQ(frame->nMarkers, 0);
    EXPECT_EQ(frame->fLatency, 1.5f);
    EXPECT_EQ(frame->PackedTimecode, 0x0A0B0C0Du);
    EXPECT_EQ(frame->Subframe, 3u);
    EXPECT_TRUE(log.entries().empty());
}

struct VersionCase {
    ProtocolVersion version;
    bool details, skeletons, labeled;
};

// The table is the rules themselves; the decoder must follow it, and so must
// the predicates that the encoder, the simulator and the bindings ask.
TEST(FrameDecoder, VersionConditionsSelectTheFields) {
    const VersionCase cases[] = {
        {{0, 9}, false, false, false}, {{1, 0}, false, false, false}, {{1, 255}, false, false, false},
        {{2, 0}, true, false, false},  {{2, 1}, true, true, false},   {{2, 2}, true, true, false},
        {{2, 3}, true, true, true},    {{2, 9}, true, true, true},    {{3, 0}, true, true, true},
        {{3, 7}, true, true, true},    {{255, 0}, true, true, true},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(VersionName(c.version));
        EXPECT_EQ(CarriesMarkerDetails(c.version), c.details);
        EXPECT_EQ(CarriesSkeletons(c.version), c.skeletons);
        EXPECT_EQ(CarriesLabeledMarkers(c.version), c.labeled);
        // Rigid-body names in model definitions come with the same major version as the marker details.
        EXPECT_EQ(CarriesRigidBodyNames(c.version), c.details);
        wire::ByteWriter out;
        out.I32(5).I32(0).I32(0).I32(1);
        RigidBlock(out, 4, 2, c.version);
        if (c.skeletons) {
            out.I32(1).I32(30).I32(1);
            RigidBlock(out, 31, 1, c.version);
        }
        if (c.labeled) out.I32(1).I32(900).F32(1).F32(2).F32(3).F32(0.5f);
        Tail(out);

        FramePtr frame = NewFrame();
        frame->nSkeletons = 42;
        frame->nMarkers = 43;
        frame->RigidBodies[0].MeanError = 9.5f;
        ASSERT_EQ(Decode(out.bytes(), *frame, c.version), static_cast<int>(out.size()));
        const sRigidBodyData& body = frame->RigidBodies[0];
        EXPECT_EQ(body.ID, 4);
        ASSERT_EQ(body.nMarkers, 2);
        EXPECT_EQ(body.Markers[1][0], 41.0f);
        if (c.details) {
            ASSERT_NE(body.MarkerIdArray, nullptr);
            EXPECT_EQ(body.MarkerIdArray[1], 401);
            EXPECT_EQ(body.MarkerSizeArray[1], 0.25f);
            EXPECT_EQ(body.MeanError, 0.5f);
        } else {
            EXPECT_EQ(body.MarkerIdArray, nullptr);
            EXPECT_EQ(body.MarkerSizeArray, nullptr);
            EXPECT_EQ(body.MeanError, 9.5f);
        }
        if (c.skeletons) {
            ASSERT_EQ(frame->nSkeletons, 1);
            EXPECT_EQ(frame->Skeletons[0].ID, 30);
            ASSERT_EQ(frame->Skeletons[0].nRigidBodies, 1);
            EXPECT_EQ(frame->Skeletons[0].RigidBodies[0].ID, 31);
        } else {
            EXPECT_EQ(frame->nSkeletons, 0);
        }
        if (c.labeled) {
            ASSERT_EQ(frame->nMarkers, 1);
            EXPECT_EQ(frame->LabeledMarkers[0].ID, 900);
            EXPECT_EQ(frame->LabeledMarkers[0].size, 0.5f);
        } else {
            EXPECT_EQ(frame->nMarkers, 0);
        }
        EXPECT_EQ(frame->Subframe, 3u);
    }
}

// Counts written as given, each followed by as many (minimal) entries as it
// announces, so that a refused count is refused by its check and not by
// running out of bytes.
struct Counts {
    int32_t markerSets = 0;
    int32_t rigidBodies = 0;
    int32_t bodyMarkers = 0;  // of one rigid body, used when rigidBodies is 0
    int32_t skeletons = 0;
    int32_t labeled = 0;
};

// Writes the skeleton and labeled-marker counts whatever the version, so the version passed must
// be 2.3 or later.
Bytes BuildFrame(const Counts& c, ProtocolVersion version) {
    wire::ByteWriter out;
    out.I32(9).I32(c.markerSets);
    // A negative count makes the loop run zero times, so for -1 just the number itself is written.
    for (int32_t i = 0; i < c.markerSets; ++i) out.Str("m").I32(0);
    out.I32(0);
    if (c.rigidBodies != 0) {
        out.I32(c.rigidBodies);
        for (int32_t i = 0; i < c.rigidBodies; ++i) RigidBlock(out, i, 0, version);
    } else {
        // With rigidBodies 0 the frame still holds one body, to carry the marker count under test;
        // a default Counts therefore decodes to one rigid body, not none.
        out.I32(1);
        // With no marker sets the frame number and the three counts fill 16 bytes, so the marker
        // count of the body lies at byte 48.
        const size_t countAt = out.size() + 32;  // after the ID and the seven floats
        // A negative count cannot be written as entries, so the block is built for 0 markers and
        // the count replaced afterwards. For 11 the block really contains 11 markers.
        RigidBlock(out, 1, std::max(c.bodyMarkers, 0), version);
        // Patch the written marker count to what the case asks for.
        Bytes bytes = out.bytes();
        std::memcpy(bytes.data() + countAt, &c.bodyMarkers, 4);
        // The patch is made on a copy of the bytes, so the writer is started again from that copy
        // before the remaining sections are appended.
        out = wire::ByteWriter();
        out.Raw(bytes.data(), bytes.size());
    }
    out.I32(c.skeletons);
    for (int32_t i = 0; i < c.skeletons; ++i) out.I32(i).I32(0);
    out.I32(c.labeled);
    for (int32_t i = 0; i < c.labeled; ++i) out.I32(i).F32(0).F32(0).F32(0).F32(0);
    Tail(out);
    return out.bytes();
}

// A name that matches none of the four tests falls through to the labeled-marker count. The body
// count is read from body 0, the one BuildFrame writes.
int32_t StoredCount(const sFrameOfMocapData& frame, const std::string& field) {
    if (field == "markerSets") return frame.nMarkerSets;
    if (field == "rigidBodies") return frame.nRigidBodies;
    if (field == "bodyMarkers") return frame.RigidBodies[0].nMarkers;
    if (field == "skeletons") return frame.nSkeletons;
    return frame.nMarkers;
}

TEST(FrameDecoder, RangeChecksAcceptTheLimitAndRefuseBeyondIt) {
    struct Case {
        std::string field;
        int32_t value;
        bool accepted;
        const char* message;
    };
    const char* models = "[Client] model count out of range error.";
    const char* bodies = "[Client] rigid body count out of range error.";
    const char* skeletons = "[Client] skeleton count out of range error.";
    const char* labeled = "[Client] labeled marker count out of range error.";
    const Case cases[] = {
        {"markerSets", 200, true, nullptr},  {"markerSets", 201, false, models},
        {"markerSets", -1, false, models},   {"markerSets", INT_MIN, false, models},
        {"rigidBodies", 1000, true, nullptr}, {"rigidBodies", 1001, false, bodies},
        {"rigidBodies", -1, false, bodies},  {"bodyMarkers", 10, true, nullptr},
        {"bodyMarkers", 11, false, nullptr}, {"bodyMarkers", -1, false, nullptr},
        {"skeletons", 100, true, nullptr},   {"skeletons", 101, false, skeletons},
        {"skeletons", -1, false, skeletons}, {"labeled", 1000, true, nullptr},
        {"labeled", 1001, false, labeled},   {"labeled", -1, false, labeled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + "=" + std::to_string(c.value));
        Counts counts;
        if (c.field == "markerSets") counts.markerSets = c.value;
        if (c.field == "rigidBodies") counts.rigidBodies = c.value;
        if (c.field == "bodyMarkers") counts.bodyMarkers = c.value;
        if (c.field == "skeletons") counts.skeletons = c.value;
        if (c.field == "labeled") counts.labeled = c.value;
        const Bytes payload = BuildFrame(counts, {3, 0});

        FramePtr frame = NewFrame();
        frame->nMarkerSets = frame->nRigidBodies = frame->nSkeletons = frame->nMarkers = 7;
        frame->RigidBodies[0].nMarkers = 0;
        LogCapture log;
        const int result = Decode(payload, *frame, {3, 0});
        EXPECT_EQ(frame->iFrame, 9);  // decoded before any check
        if (c.accepted) {
            EXPECT_EQ(result, static_cast<int>(payload.size()));
            EXPECT_EQ(StoredCount(*frame, c.field), c.value);
            EXPECT_TRUE(log.entries().empty());
        } else {
            EXPECT_EQ(result, 1);
            // A refused count is not stored.
            EXPECT_NE(StoredCount(*frame, c.field), c.value);
            EXPECT_EQ(log.entries(), c.message != nullptr ? One(c.message) : std::vector<LogCapture::Entry>{});
        }
    }
}

TEST(FrameDecoder, NullArgumentsFailSilently) {
    LogCapture log;
    const Bytes payload = BuildFrame({}, {3, 0});
    FramePtr frame = NewFrame();
    EXPECT_EQ(UnpackFrameOfData(nullptr, 100, frame.get(), {3, 0}), 1);
    EXPECT_EQ(UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), nullptr, {3, 0}), 1);
    EXPECT_TRUE(log.entries().empty());
}

TEST(FrameDecoder, NonPositiveOtherMarkerCountIsStoredAndLeavesTheArray) {
    FramePtr frame = SampleFrame(1);
    const Bytes first = wire::EncodeFrame(*SampleFrame(1), {3, 0});
    ASSERT_GT(Decode(first, *frame, {3, 0}), 1);
    MarkerPosition* kept = frame->OtherMarkers;
    ASSERT_NE(kept, nullptr);
    const float x = kept[1][0];

    for (int32_t count : {-5, 0}) {
        SCOPED_TRACE(count);
        wire::ByteWriter out;
        out.I32(2).I32(0).I32(count).I32(1);
        RigidBlock(out, 8, 1, {3, 0});
        out.I32(0).I32(0);
        Tail(out);
        LogCapture log;
        EXPECT_EQ(Decode(out.bytes(), *frame, {3, 0}), static_cast<int>(out.size()));
        EXPECT_EQ(frame->nOtherMarkers, count);
        EXPECT_EQ(frame->OtherMarkers, kept);
        EXPECT_EQ(frame->OtherMarkers[1][0], x);
        ASSERT_EQ(frame->nRigidBodies, 1);  // decoding went on
        EXPECT_EQ(frame->RigidBodies[0].ID, 8);
        EXPECT_TRUE(log.entries().empty());
    }
}

TEST(FrameDecoder, EntriesBeyondTheNewCountKeepTheirArrays) {
    FramePtr sample = SampleFrame(1);
    FramePtr frame = NewFrame();
    ASSERT_GT(Decode(wire::EncodeFrame(*sample, {3, 0}), *frame, {3, 0}), 1);
    MarkerPosition* set2 = frame->MarkerSets[2].Markers;
    MarkerPosition* body2 = frame->RigidBodies[2].Markers;
    sRigidBodyData* skeleton1 = frame->Skeletons[1].RigidBodies;
    ASSERT_NE(set2, nullptr);
    ASSERT_NE(body2, nullptr);
    ASSERT_NE(skeleton1, nullptr);

    FramePtr smaller = NewFrame();
    smaller->nMarkerSets = 1;
    std::strcpy(smaller->MarkerSets[0].MarkerSetName, "Only");
    smaller->MarkerSets[0].nMarkers = 2;
    smaller->MarkerSets[0].Markers = new MarkerPosition[2]{{1, 2, 3}, {4, 5, 6}};
    smaller->nRigidBodies = 1;
    FillRigidBody(smaller->RigidBodies[0], 99, 4, 9);
    smaller->nSkeletons = 1;
    smaller->Skeletons[0].ID = 1;
    smaller->Skeletons[0].nRigidBodies = 3;
    smaller->Skeletons[0].RigidBodies = new sRigidBodyData[3];
    for (int j = 0; j < 3; ++j) FillRigidBody(smaller->Skeletons[0].RigidBodies[j], j, 1, j);
    const Bytes payload = wire::EncodeFrame(*smaller, {3, 0});
    ASSERT_EQ(Decode(payload, *frame, {3, 0}), static_cast<int>(payload.size()));
    ExpectFrameMatches(*smaller, *frame, {3, 0});

    EXPECT_EQ(frame->MarkerSets[2].Markers, set2);
    EXPECT_STREQ(frame->MarkerSets[2].MarkerSetName, sample->MarkerSets[2].MarkerSetName);
    EXPECT_EQ(frame->RigidBodies[2].Markers, body2);
    EXPECT_EQ(frame->RigidBodies[2].nMarkers, sample->RigidBodies[2].nMarkers);
    EXPECT_EQ(frame->Skeletons[1].RigidBodies, skeleton1);
}

TEST(FrameDecoder, SameCountsRefillTheArraysInPlace) {
    FramePtr frame = NewFrame();
    ASSERT_GT(Decode(wire::EncodeFrame(*SampleFrame(1), {3, 0}), *frame, {3, 0}), 1);
    const MarkerPosition* set0 = frame->MarkerSets[0].Markers;
    const MarkerPosition* other = frame->OtherMarkers;
    const int32_t* ids = frame->RigidBodies[2].MarkerIdArray;
    const sRigidBodyData* skeleton0 = frame->Skeletons[0].RigidBodies;

    FramePtr second = SampleFrame(2);
    ASSERT_GT(Decode(wire::EncodeFrame(*second, {3, 0}), *frame, {3, 0}), 1);
    ExpectFrameMatches(*second, *frame, {3, 0});
    EXPECT_EQ(frame->MarkerSets[0].Markers, set0);
    EXPECT_EQ(frame->OtherMarkers, other);
    EXPECT_EQ(frame->RigidBodies[2].MarkerIdArray, ids);
    EXPECT_EQ(frame->Skeletons[0].RigidBodies, skeleton0);
}

TEST(FrameDecoder, OlderServerFramesCarryNoMarkerDetails) {
    FramePtr frame = NewFrame();
    auto decode = [&](int markers, ProtocolVersion version) {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(1);
        RigidBlock(out, 6, markers, version);
        Tail(out);
        return Decode(out.bytes(), *frame, version);
    };
    const sRigidBodyData& body = frame->RigidBodies[0];
    for (int markers : {2, 3}) {
        SCOPED_TRACE(markers);
        ASSERT_GT(decode(2, {2, 0}), 1);
        ASSERT_NE(body.MarkerIdArray, nullptr);
        // Whether or not the count holds, a 1.x frame has no IDs or sizes.
        ASSERT_GT(decode(markers, {1, 0}), 1);
        EXPECT_EQ(body.nMarkers, markers);
        EXPECT_EQ(body.MarkerIdArray, nullptr);
        EXPECT_EQ(body.MarkerSizeArray, nullptr);
        EXPECT_EQ(body.MeanError, 0.75f);  // not on the wire: left as it was
        EXPECT_EQ(body.Markers[1][0], 61.0f);
    }
}

TEST(FrameDecoder, SkeletonShrinkingFromThreeBodiesToOne) {
    FramePtr frame = NewFrame();
    auto decode = [&](int bodies) {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(0).I32(1).I32(70).I32(bodies);
        for (int j = 0; j < bodies; ++j) RigidBlock(out, 71 + j, j + 1, {2, 1});
        Tail(out);
        return Decode(out.bytes(), *frame, {2, 1});
    };
    ASSERT_GT(decode(3), 1);
    ASSERT_EQ(frame->Skeletons[0].nRigidBodies, 3);
    EXPECT_EQ(frame->Skeletons[0].RigidBodies[2].nMarkers, 3);
    ASSERT_GT(decode(1), 1);
    const sSkeletonSample& skeleton = frame->Skeletons[0];
    ASSERT_EQ(skeleton.nRigidBodies, 1);
    EXPECT_EQ(skeleton.RigidBodies[0].ID, 71);
    ASSERT_EQ(skeleton.RigidBodies[0].nMarkers, 1);
    EXPECT_EQ(skeleton.RigidBodies[0].MarkerIdArray[0], 7100);
}

TEST(FrameDecoder, SubDecodersReturnTheBytesTheyConsume) {
    wire::ByteWriter set;
    set.Str("Name").I32(2).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).U32(0xFFFFFFFFu);
    PayloadReader setReader(set.bytes().data(), set.size());
    sMarkerSetData entry{};
    EXPECT_EQ(UnpackMarkerSet(setReader, entry), 5 + 4 + 24);
    EXPECT_EQ(setReader.consumed(), 33u);
    EXPECT_STREQ(entry.MarkerSetName, "Name");
    EXPECT_EQ(entry.Markers[1][2], 6.0f);
    delete[] entry.Markers;

    for (ProtocolVersion version : {ProtocolVersion{1, 0}, ProtocolVersion{2, 0}}) {
        wire::ByteWriter block;
        RigidBlock(block, 3, 4, version);
        block.U32(0xFFFFFFFFu);
        PayloadReader reader(block.bytes().data(), block.size());
        sRigidBodyData body{};
        EXPECT_EQ(UnpackRigidBody(reader, body, version), CarriesMarkerDetails(version) ? 40 + 20 * 4 : 36 + 12 * 4);
        EXPECT_EQ(reader.consumed(), block.size() - 4);
        delete[] body.Markers;
        delete[] body.MarkerIdArray;
        delete[] body.MarkerSizeArray;
    }
}

TEST(FrameDecoder, NamesUpTo255CharactersAreTaken) {
    const std::string name(255, 'n');
    wire::ByteWriter out;
    out.I32(1).I32(1).Str(name).I32(0).I32(0).I32(0).I32(0).I32(0);
    Tail(out);
    FramePtr frame = NewFrame();
    ASSERT_EQ(Decode(out.bytes(), *frame, {3, 0}), static_cast<int>(out.size()));
    EXPECT_EQ(std::string(frame->MarkerSets[0].MarkerSetName), name);
}

struct MalformedCase {
    const char* name;
    Bytes payload;
    int declaredBytes;  // payloadBytes handed to the decoder; -2 means the payload's size
    const char* message;
};

std::vector<MalformedCase> MalformedCases() {
    const ProtocolVersion v{3, 0};
    std::vector<MalformedCase> cases;
    // The payload is copied, but name and message are stored as pointers, so pass string literals.
    // The default is -2 because -1 is itself a byte count under test.
    auto add = [&](const char* name, const wire::ByteWriter& out, const char* message, int declared = -2) {
        cases.push_back({name, out.bytes(), declared, message});
    };
    {
        wire::ByteWriter out;
        // The 12 letters go out without a terminator and end the payload, so a search for the end
        // of the name has to stop at the last byte.
        out.I32(1).I32(1).Raw("unterminated", 12);
        add("name without terminator", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(1).Str(std::string(256, 'n')).I32(0).I32(0).I32(0).I32(0).I32(0);
        Tail(out);
        add("name of 256 characters", out, "[Client] marker set name length out of range error.");
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(1).Str("m").I32(-1).I32(0).I32(0).I32(0).I32(0);
        Tail(out);
        add("negative marker count of a marker set", out, "[Client] marker count out of range error.");
    }
    {
        wire::ByteWriter out;
        // INT_MAX markers of 12 bytes come to -12 when multiplied in 32 bits, so a length check
        // done that way would pass. The count is not negative, so the failure is reported as
        // missing bytes and not as a range error.
        out.I32(1).I32(1).Str("m").I32(INT_MAX).I32(0).I32(0).I32(0).I32(0);
        Tail(out);
        add("huge marker count of a marker set", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(INT_MAX).I32(0).I32(0).I32(0);
        Tail(out);
        add("huge other-marker count", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        // Stops after 8 of the marker's 12 bytes.
        out.I32(1).I32(0).I32(1).F32(1).F32(2);
        add("other markers cut short", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(0).I32(1).I32(5).I32(-1);
        Tail(out);
        add("negative rigid-body count of a skeleton", out, "[Client] skeleton rigid body count out of range error.");
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(0).I32(1).I32(5).I32(INT_MAX);
        Tail(out);
        add("huge rigid-body count of a skeleton", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(0).I32(0).I32(3);
        // Two of the three announced entries, 40 of 60 bytes. The tail is left out, as its 16
        // bytes would otherwise be taken for part of the third entry.
        for (int i = 0; i < 2; ++i) out.I32(i).F32(0).F32(0).F32(0).F32(0);
        add("labeled markers cut short", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(2);
        RigidBlock(out, 1, 0, v);
        RigidBlock(out, 2, 0, v);
        out.I32(0).I32(0);
        Tail(out);
        // The header takes 16 bytes and a body without markers 40. A count of 36 ends after 20
        // bytes of the first body; 56 ends exactly where the ID of the second one should start.
        add("byte count ends inside the first rigid body", out, kBytesExceeded, 16 + 20);
        add("byte count ends after the first rigid body", out, kBytesExceeded, 16 + 40);
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(0).I32(0).I32(0).F32(1).U32(2);
        add("subframe missing", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        // The frame number is complete, but three of the four bytes of the marker-set count are
        // there.
        out.I32(1).U16(0).U8(0);
        add("seven bytes", out, kBytesExceeded);
    }
    {
        wire::ByteWriter out;
        out.I32(1).I32(0).I32(0).I32(0).I32(0).I32(0);
        Tail(out);
        add("empty payload", out, kBytesExceeded, 0);
        // Must be treated like an empty payload; converted to an unsigned size, -1 would become a
        // huge length.
        add("negative byte count", out, kBytesExceeded, -1);
    }
    return cases;
}

TEST(FrameDecoder, MalformedPayloadsFailWithOneMessage) {
    for (const MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        const int declared = c.declaredBytes == -2 ? static_cast<int>(c.payload.size()) : c.declaredBytes;
        // An exactly sized heap copy, so that the sanitizer sees any read past it.
        const size_t size = static_cast<size_t>(std::max(declared, 0));
        std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
        std::memcpy(exact.get(), c.payload.data(), size);
        for (bool reused : {false, true}) {
            FramePtr frame = reused ? SampleFrame(4) : NewFrame();
            LogCapture log;
            EXPECT_EQ(UnpackFrameOfData(exact.get(), declared, frame.get(), {3, 0}), 1);
            EXPECT_EQ(log.entries(), One(c.message));
        }
    }
}

class FrameTruncation : public ::testing::TestWithParam<ProtocolVersion> {};

// Every prefix of a valid payload: either the frame is refused with one
// message, or (when only the unread end-of-frame bytes are missing) decoded
// in full. The record stays usable for the next frame either way.
TEST_P(FrameTruncation, EveryPrefixFailsCleanlyOrDecodes) {
    const ProtocolVersion version = GetParam();
    FramePtr sample = SampleFrame(6);
    const Bytes payload = wire::EncodeFrame(*sample, version);
    const size_t needed = payload.size() - 4;
    for (size_t cut = 0; cut < payload.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::unique_ptr<unsigned char[]> exact(new unsigned char[cut]);
        std::memcpy(exact.get(), payload.data(), cut);
        FramePtr fresh = NewFrame();
        FramePtr reused = NewFrame();
        ASSERT_GT(Decode(wire::EncodeFrame(*SampleFrame(2), version), *reused, version), 1);
        for (sFrameOfMocapData* frame : {fresh.get(), reused.get()}) {
            LogCapture log;
            const int result = UnpackFrameOfData(exact.get(), static_cast<int>(cut), frame, version);
            if (cut < needed) {
                ASSERT_EQ(result, 1);
                ASSERT_EQ(log.entries(), One(kBytesExceeded));
            } else {
                ASSERT_EQ(result, static_cast<int>(payload.size()));
                ExpectFrameMatches(*sample, *frame, version);
            }
        }
        ASSERT_EQ(Decode(payload, *reused, version), static_cast<int>(payload.size()));
        ExpectFrameMatches(*sample, *reused, version);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, FrameTruncation, ::testing::ValuesIn(AllVersions()),
                         [](const auto& info) { return VersionName(info.param); });

TEST(FrameRecord, ReleaseFrameArraysNullsEveryArrayOfEveryEntry) {
    FramePtr frame = NewFrame();
    ASSERT_GT(Decode(wire::EncodeFrame(*SampleFrame(1), {3, 0}), *frame, {3, 0}), 1);
    // A smaller frame: earlier entries beyond its counts keep their arrays.
    ASSERT_GT(Decode(BuildFrame({}, {3, 0}), *frame, {3, 0}), 1);
    ASSERT_NE(frame->MarkerSets[2].Markers, nullptr);
    ASSERT_NE(frame->Skeletons[1].RigidBodies, nullptr);

    ReleaseFrameArrays(*frame);
    EXPECT_EQ(frame->OtherMarkers, nullptr);
    for (const sMarkerSetData& set : frame->MarkerSets) ASSERT_EQ(set.Markers, nullptr);
    for (const sRigidBodyData& body : frame->RigidBodies) {
        ASSERT_EQ(body.Markers, nullptr);
        ASSERT_EQ(body.MarkerIdArray, nullptr);
        ASSERT_EQ(body.MarkerSizeArray, nullptr);
    }
    for (const sSkeletonSample& skeleton : frame->Skeletons) ASSERT_EQ(skeleton.RigidBodies, nullptr);
    EXPECT_EQ(frame->nRigidBodies, 1);  // counts are left alone
    EXPECT_EQ(frame->iFrame, 9);
}

TEST(FrameRecord, ClearFrameZeroFillsTheRecord) {
    FramePtr frame = SampleFrame(1);
    ClearFrame(*frame);
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.get());
    for (size_t i = 0; i < sizeof(sFrameOfMocapData); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    // And it decodes again from scratch.
    FramePtr sample = SampleFrame(3);
    ASSERT_GT(Decode(wire::EncodeFrame(*sample, {2, 3}), *frame, {2, 3}), 1);
    ExpectFrameMatches(*sample, *frame, {2, 3});
}

}  // namespace
}  // namespace kinlume::test
