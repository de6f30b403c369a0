// The server-side encoders: byte-exact output for small cases, and round
// trips through the decoders for every payload layout.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "FrameSamples.h"
#include "protocol/FrameDecoder.h"
#include "protocol/PacketHeader.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteWriter, AppendsLittleEndianWithoutPadding) {
    wire::ByteWriter out;
    const uint8_t raw[2] = {0xAB, 0xCD};
    // Each value starts right where the last one ended, so the float sits at the odd offset 7. -2
    // goes out as FE FF FF FF, and 1.0f, bit pattern 0x3F800000, as 00 00 80 3F. Str("") still
    // adds its terminator, hence the two zeros after 'b', while Raw with size 0 adds nothing,
    // which makes 21 bytes.
    out.I32(-2).U16(0x1234).U8(7).F32(1.0f).U32(0x01020304u).Str("Ab").Str("").Raw(raw, 2).Raw(nullptr, 0);
    const Bytes expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0x07, 0x00, 0x00, 0x80, 0x3F,
                            0x04, 0x03, 0x02, 0x01, 'A',  'b',  0x00, 0x00, 0xAB, 0xCD};
    EXPECT_EQ(out.bytes(), expected);
    EXPECT_EQ(out.size(), expected.size());
}

TEST(PacketEncoder, HeaderCarriesCommandAndLength) {
    EXPECT_EQ(wire::MakePacket(KIN_MODELS_REQUEST, {}), (Bytes{4, 0, 0, 0}));
    // The length field counts the payload alone, terminator included: 4 here, not 8 for the whole
    // datagram.
    EXPECT_EQ(wire::MakePacket(KIN_TEXT_REQUEST, {'a', 'b', 'c', 0}), (Bytes{2, 0, 4, 0, 'a', 'b', 'c', 0}));
    // 300 is 0x012C, so it takes both bytes of the length field: 0x2C first, then 0x01.
    const Bytes big(300, 9);
    const Bytes packet = wire::MakePacket(KIN_FRAME, big);
    ASSERT_EQ(packet.size(), 304u);
    EXPECT_EQ(packet[0], 7);
    EXPECT_EQ(packet[2], 300 & 0xFF);
    EXPECT_EQ(packet[3], 300 >> 8);
}

TEST(PacketHeader, ReadsWhatItWritesLittleEndian) {
    uint8_t bytes[PACKET_HEADER_SIZE];
    WritePacketHeader({KIN_UNRECOGNIZED_REQUEST, 0xFEDC}, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + sizeof bytes), (Bytes{100, 0, 0xDC, 0xFE}));
    const std::optional<PacketHeader> header = ReadPacketHeader(bytes, sizeof bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->command, KIN_UNRECOGNIZED_REQUEST);
    EXPECT_EQ(header->payloadBytes, 0xFEDC);
    EXPECT_EQ(PacketCommand(bytes, sizeof bytes), KIN_UNRECOGNIZED_REQUEST);

    // A datagram shorter than a header has none.
    const Bytes frame = wire::MakePacket(KIN_FRAME, {1, 2, 3});
    for (size_t size = 0; size < PACKET_HEADER_SIZE; ++size) {
        EXPECT_FALSE(ReadPacketHeader(frame.data(), size).has_value()) << size;
        EXPECT_EQ(PacketCommand(frame.data(), size), -1) << size;
    }
    EXPECT_FALSE(ReadPacketHeader(nullptr, 8).has_value());
    // The declared length is read as it stands, whatever arrived.
    EXPECT_EQ(ReadPacketHeader(frame.data(), PACKET_HEADER_SIZE)->payloadBytes, 3);
}

TEST(PacketEncoder, SenderInfoIs264BytesWithNameAndVersions) {
    const uint8_t app[4] = {3, 1, 4, 1};
    const uint8_t protocol[4] = {2, 5, 0, 0};
    const Bytes info = wire::MakeSenderInfo("KinlumeLib", app, protocol);
    ASSERT_EQ(info.size(), sizeof(sSenderInfo));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data())), "KinlumeLib");
    // The name takes bytes 0 to 9, and the rest of its 256-byte field must be zero up to the
    // versions at 256.
    for (size_t i = 10; i < 256; ++i) ASSERT_EQ(info[i], 0) << i;
    EXPECT_EQ(Bytes(info.begin() + 256, info.end()), (Bytes{3, 1, 4, 1, 2, 5, 0, 0}));

    const Bytes longName = wire::MakeSenderInfo(std::string(400, 'x'), app, protocol);
    ASSERT_EQ(longName.size(), sizeof(sSenderInfo));
    EXPECT_EQ(longName[254], 'x');
    EXPECT_EQ(longName[255], 0);  // cut to 255 characters, still terminated
}

struct EmptyFrameCase {
    ProtocolVersion version;
    size_t bytes;  // header fields, counts of the version, latency, timecode, subframe, end of frame
};

TEST(FrameEncoder, EmptyFrameLayoutPerVersion) {
    const EmptyFrameCase cases[] = {{{1, 0}, 32}, {{2, 0}, 32}, {{2, 1}, 36}, {{2, 2}, 36}, {{2, 3}, 40}, {{3, 0}, 40}};
    for (const EmptyFrameCase& c : cases) {
        SCOPED_TRACE(VersionName(c.version));
        FramePtr frame = NewFrame();
        frame->iFrame = 0x11223344;
        frame->fLatency = 2.0f;
        frame->PackedTimecode = 0xA1B2C3D4u;
        frame->Subframe = 5;
        const Bytes payload = wire::EncodeFrame(*frame, c.version);
        ASSERT_EQ(payload.size(), c.bytes);
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
        for (size_t i = 4; i < c.bytes - 16; ++i) EXPECT_EQ(payload[i], 0) << "count byte " << i;
        const Bytes tail = {0x00, 0x00, 0x00, 0x40, 0xD4, 0xC3, 0xB2, 0xA1, 5, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(Bytes(payload.end() - 16, payload.end()), tail);
    }
}

TEST(FrameEncoder, RigidBlockSizeFollowsMajorVersion) {
    FramePtr frame = NewFrame();
    frame->nRigidBodies = 1;
    FillRigidBody(frame->RigidBodies[0], 3, 2, 1);
    // 36 + 12 n below major 2, 40 + 20 n from major 2 on.
    EXPECT_EQ(wire::EncodeFrame(*frame, {1, 9}).size(), 32u + 36 + 24);
    EXPECT_EQ(wire::EncodeFrame(*frame, {2, 0}).size(), 32u + 40 + 40);

    // Absent ID and size arrays go out as zeros.
    delete[] frame->RigidBodies[0].MarkerIdArray;
    delete[] frame->RigidBodies[0].MarkerSizeArray;
    frame->RigidBodies[0].MarkerIdArray = nullptr;
    frame->RigidBodies[0].MarkerSizeArray = nullptr;
    const Bytes payload = wire::EncodeFrame(*frame, {2, 0});
    const size_t details = 4 + 4 + 4 + 4 + 36 + 24;  // frame number, three counts, block head, positions
    for (size_t i = details; i < details + 16; ++i) EXPECT_EQ(payload[i], 0) << i;
}

class FrameRoundTrip : public ::testing::TestWithParam<ProtocolVersion> {};

// The sample frame, and the studio frame that the benchmarks measure.
TEST_P(FrameRoundTrip, DecodesWhatWasEncoded) {
    const ProtocolVersion version = GetParam();
    const FramePtr samples[] = {SampleFrame(3), StudioFrame(7)};
    for (const FramePtr& sample : samples) {
        SCOPED_TRACE(&sample == &samples[0] ? "sample frame" : "studio frame");
        const Bytes payload = wire::EncodeFrame(*sample, version);
        FramePtr decoded = NewFrame();
        EXPECT_EQ(UnpackFrameOfData(payload.data(), static_cast<int>(payload.size()), decoded.get(), version),
                  static_cast<int>(payload.size()));
        ExpectFrameMatches(*sample, *decoded, version);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, FrameRoundTrip, ::testing::ValuesIn(AllVersions()),
                         [](const auto& info) { return VersionName(info.param); });

TEST(ModelEncoder, ByteExactEntries) {
    const std::vector<wire::ModelDef> models = {
        wire::MarkerSetDef{"Body", {"A", "B"}},
        wire::RigidBodyDef{"RB", 5, -1, 1.0f, 0.0f, 0.0f},
        wire::SkeletonDef{"S", 9, {wire::RigidBodyDef{"Hip", 1, 0, 0, 0, 0}}},
    };
    // The expected bytes come from ByteWriter itself, so this test leans on the first one for the
    // primitive layout and checks the order and presence of fields.
    wire::ByteWriter expected;
    expected.I32(3);
    // Each entry opens with its type number, 0, 1 or 2, and the entries keep the order of the
    // vector.
    expected.I32(0).Str("Body").I32(2).Str("A").Str("B");
    expected.I32(1).Str("RB").I32(5).I32(-1).F32(1.0f).F32(0).F32(0);
    // The rigid body inside a skeleton has no type number of its own: its name follows the body
    // count directly.
    expected.I32(2).Str("S").I32(9).I32(1).Str("Hip").I32(1).I32(0).F32(0).F32(0).F32(0);
    EXPECT_EQ(wire::EncodeModelDefinitions(models, {2, 5}), expected.bytes());

    // Below major 2 the rigid-body names stay off the wire.
    wire::ByteWriter old;
    // Compared with the bytes above, "RB" and "Hip" are gone with their terminators, 7 bytes in
    // all, while the marker set, marker and skeleton names stay.
    old.I32(3);
    old.I32(0).Str("Body").I32(2).Str("A").Str("B");
    old.I32(1).I32(5).I32(-1).F32(1.0f).F32(0).F32(0);
    old.I32(2).Str("S").I32(9).I32(1).I32(1).I32(0).F32(0).F32(0).F32(0);
    EXPECT_EQ(wire::EncodeModelDefinitions(models, {1, 4}), old.bytes());
}

}  // namespace
}  // namespace kinlume::test
