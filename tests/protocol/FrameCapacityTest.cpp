// Decoding into a record whose arrays are kept between frames (a capacity
// table), the block reads of rigid bodies and labeled markers, and the
// sections that an older server does not send.
#include <gtest/gtest.h>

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

// A record decoded with a capacity table, released with it.
struct KeptFrame {
    FramePtr record = NewFrame();
    FrameCapacity capacity;
    ~KeptFrame() { ReleaseFrameArrays(*record, capacity); }
    int Decode(const Bytes& payload, ProtocolVersion version) {
        return UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), record.get(), version, capacity);
    }
};

TEST(KeptArrays, ChangingCountsDecodeExactlyAndReuseTheLargestArrays) {
    const ProtocolVersion version{3, 0};
    const Shape large{3, 9, 5, 10, 4, 20};
    const std::vector<Shape> shapes = {
        large, {2, 8, 5, 9, 3, 19}, {3, 0, 5, 0, 0, 0}, large, {1, 1, 1, 1, 1, 1}, large, {3, 9, 5, 6, 4, 20},
    };
    KeptFrame frame;
    ASSERT_GT(frame.Decode(wire::EncodeFrame(*ShapedFrame(large, 1), version), version), 1);
    const MarkerPosition* set0 = frame.record->MarkerSets[0].Markers;
    const MarkerPosition* other = frame.record->OtherMarkers;
    const int32_t* ids = frame.record->RigidBodies[4].MarkerIdArray;
    const sRigidBodyData* skeleton = frame.record->Skeletons[1].RigidBodies;
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        FramePtr expected = ShapedFrame(shapes[i], static_cast<int>(i) + 2);
        const Bytes payload = wire::EncodeFrame(*expected, version);
        ASSERT_EQ(frame.Decode(payload, version), static_cast<int>(payload.size()));
        ExpectFrameMatches(*expected, *frame.record, version);
        EXPECT_EQ(frame.record->MarkerSets[0].Markers, set0);
        EXPECT_EQ(frame.record->OtherMarkers, other);
        EXPECT_EQ(frame.record->RigidBodies[4].MarkerIdArray, ids);
        EXPECT_EQ(frame.record->Skeletons[1].RigidBodies, skeleton);
    }
}

TEST(KeptArrays, GrowingPastTheCapacityKeepsEveryEarlierBody) {
    const ProtocolVersion version{2, 5};
    KeptFrame frame;
    for (int bodies : {2, 1, 7, 3, 30}) {
        SCOPED_TRACE(bodies);
        FramePtr expected = ShapedFrame({1, 3, 2, 2, bodies, 0}, bodies);
        const Bytes payload = wire::EncodeFrame(*expected, version);
        ASSERT_EQ(frame.Decode(payload, version), static_cast<int>(payload.size()));
        ExpectFrameMatches(*expected, *frame.record, version);
        EXPECT_GE(frame.capacity.skeletonBodies[0], bodies);
    }
}

// Every prefix of a payload, each in a buffer of exactly its size, decoded
// into a record that holds larger arrays from an earlier frame.
TEST(KeptArrays, EveryCutShortPayloadFailsCleanlyAndTheNextFrameDecodes) {
    for (ProtocolVersion version : AllVersions()) {
        SCOPED_TRACE(VersionName(version));
        FramePtr sample = ShapedFrame({2, 3, 3, 4, 2, 3}, 5);
        const Bytes payload = wire::EncodeFrame(*sample, version);
        const Bytes larger = wire::EncodeFrame(*ShapedFrame({3, 6, 4, 10, 4, 9}, 6), version);
        KeptFrame frame;
        for (size_t cut = 0; cut + 4 < payload.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ASSERT_GT(frame.Decode(larger, version), 1);
            std::unique_ptr<unsigned char[]> exact(new unsigned char[cut]);
            std::memcpy(exact.get(), payload.data(), cut);
            LogCapture log;
            ASSERT_EQ(UnpackFrameOfData(exact.get(), static_cast<int>(cut), frame.record.get(), version,
                                        frame.capacity),
                      1);
            ASSERT_EQ(log.entries(), (std::vector<LogCapture::Entry>{{Verbosity_Error,
                                                                      "[Client] Packet data bytes exceeded."}}));
            ASSERT_EQ(frame.Decode(payload, version), static_cast<int>(payload.size()));
            ExpectFrameMatches(*sample, *frame.record, version);
        }
    }
}

// A rigid-body block cut inside its fixed part keeps the fields it holds,
// one by one, and fails with one message.
TEST(RigidBodyBlock, CutInsideTheHeadKeepsTheFieldsThatArrived) {
    wire::ByteWriter block;
    // The ID, seven pose floats and the marker count make up the fixed part of 36 bytes; the final
    // float is the mean error of a body without markers.
    block.I32(21).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).I32(0).F32(0.5f);
    const float before = -9.0f;
    for (size_t cut = 0; cut < 36; ++cut) {
        SCOPED_TRACE(cut);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[cut]);
        std::memcpy(exact.get(), block.bytes().data(), cut);
        PayloadReader reader(exact.get(), cut);
        sRigidBodyData body{};
        // The ID and pose get values that the block does not contain, so a field that was not
        // written can be told from one that was.
        body.ID = -1;
        body.x = body.y = body.z = body.qx = body.qy = body.qz = body.qw = before;
        LogCapture log;
        // The sub-decoder reports failure as -1, while UnpackFrameOfData reports it as 1.
        EXPECT_EQ(UnpackRigidBody(reader, body, {3, 0}), -1);
        EXPECT_EQ(log.entries().size(), 1u);
        // A cut at 30 gives 7 fields: the reader has consumed 28 bytes, the ID and the first six
        // pose floats are set, and qw keeps -9. The two odd bytes are not consumed.
        const size_t fields = cut / 4;  // whole fields that arrived
        EXPECT_EQ(reader.consumed(), std::min<size_t>(fields, 8) * 4);
        EXPECT_EQ(body.ID, fields >= 1 ? 21 : -1);
        const float* pose[7] = {&body.x, &body.y, &body.z, &body.qx, &body.qy, &body.qz, &body.qw};
        // Pose float f is field f + 2 counted from one, since the ID comes first, and its value on
        // the wire is f + 1.
        for (size_t f = 0; f < 7; ++f) EXPECT_EQ(*pose[f], fields >= f + 2 ? float(f + 1) : before) << f;
        // The marker count ends at byte 36, so no cut in this loop delivers it whole.
        EXPECT_EQ(body.nMarkers, 0);
    }
}

// A server moving to an older protocol version: what the older version
// does not send is empty in every frame from then on, and the newer
// version's sections come back in full when it returns.
TEST(VersionChange, SectionsAnOlderVersionDoesNotSendAreEmpty) {
    struct Case {
        ProtocolVersion version;
        bool details, skeletons, labeled;
    };
    const Case cases[] = {
        {{1, 0}, false, false, false}, {{2, 0}, true, false, false}, {{2, 2}, true, true, false},
    };
    const ProtocolVersion newest{3, 0};
    for (bool kept : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(VersionName(c.version) + (kept ? " kept arrays" : " exact arrays"));
            FramePtr record = NewFrame();
            FrameCapacity capacity;
            auto decode = [&](const sFrameOfMocapData& source, ProtocolVersion version) {
                const Bytes payload = wire::EncodeFrame(source, version);
                const int size = static_cast<int>(payload.size());
                return kept ? UnpackFrameOfData(payload.data(), size, record.get(), version, capacity)
                            : UnpackFrameOfData(payload.data(), size, record.get(), version);
            };
            ASSERT_GT(decode(*SampleFrame(1), newest), 1);
            for (int seed : {2, 3}) {  // the same counts, then others
                FramePtr older = seed == 2 ? SampleFrame(2) : ShapedFrame({}, 3);
                ASSERT_GT(decode(*older, c.version), 1);
                ExpectFrameMatches(*older, *record, c.version);
                EXPECT_EQ(record->nSkeletons, c.skeletons ? older->nSkeletons : 0);
                EXPECT_EQ(record->nMarkers, c.labeled ? older->nMarkers : 0);
                for (int i = 0; i < record->nRigidBodies; ++i) {
                    const sRigidBodyData& body = record->RigidBodies[i];
                    EXPECT_EQ(body.MarkerIdArray != nullptr, c.details && body.nMarkers > 0) << i;
                    EXPECT_EQ(body.MarkerSizeArray != nullptr, c.details && body.nMarkers > 0) << i;
                }
            }
            FramePtr back = SampleFrame(4);
            ASSERT_GT(decode(*back, newest), 1);
            ExpectFrameMatches(*back, *record, newest);
            if (kept) ReleaseFrameArrays(*record, capacity);
        }
    }
}

}  // namespace
}  // namespace kinlume::test
