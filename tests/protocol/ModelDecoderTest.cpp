// Model-definition decoding: the entry kinds, the one-character-name and
// unknown-type rules, the caps, and malformed or truncated payloads.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "protocol/ModelDecoder.h"
#include "protocol/PayloadReader.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The flag stays optional, so tests that leave it out also run the decoder with a null pointer for
// it.
sDataDescriptions* Decode(const Bytes& payload, ProtocolVersion version, bool* truncated = nullptr) {
    return UnpackModelDefinitions(payload.data(), static_cast<int>(payload.size()), version, truncated);
}

// Description is an untyped pointer, so this cast and the two below hold only if the entry has the
// matching type and was decoded. An entry of unknown type has null there and must not be passed
// in.
const sMarkerSetDescription& MarkerSet(const sDataDescriptions& list, int i) {
    return *static_cast<const sMarkerSetDescription*>(list.Descriptions[i].Description);
}
const sRigidBodyDescription& RigidBody(const sDataDescriptions& list, int i) {
    return *static_cast<const sRigidBodyDescription*>(list.Descriptions[i].Description);
}
const sSkeletonDescription& Skeleton(const sDataDescriptions& list, int i) {
    return *static_cast<const sSkeletonDescription*>(list.Descriptions[i].Description);
}

TEST(ModelDecoder, ZeroCountGivesAnEmptyList) {
    // Starts at the opposite of the expected value, so the check below also proves that the
    // decoder writes the flag. The other tests set it up the same way.
    bool truncated = true;
    sDataDescriptions* list = Decode(wire::ByteWriter().I32(0).bytes(), {2, 5}, &truncated);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->nDescriptions, 0);
    // An announced count of zero is a whole reply, unlike a null payload, which gives an equally
    // empty list but sets the flag.
    EXPECT_FALSE(truncated);
}

TEST(ModelDecoder, MarkerNamesPointIntoTheListsOwnCopy) {
    Bytes payload = wire::EncodeModelDefinitions({wire::MarkerSetDef{"Body", {"A", "B"}}}, {2, 5});
    sDataDescriptions* list = Decode(payload, {2, 5});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->nDescriptions, 1);
    EXPECT_EQ(list->Descriptions[0].type, Descriptor_MarkerSet);
    const sMarkerSetDescription& set = MarkerSet(*list, 0);
    EXPECT_STREQ(set.Name, "Body");
    ASSERT_EQ(set.nMarkers, 2);
    EXPECT_STREQ(set.MarkerNames[0], "A");
    EXPECT_STREQ(set.MarkerNames[1], "B");
    EXPECT_EQ(set.MarkerNames[1], set.MarkerNames[0] + 2);  // one after the other, as in the payload
    // Looks for the name's address inside the payload vector; a pointer into it would dangle once
    // the caller frees its buffer.
    const auto* inPayload = reinterpret_cast<const char*>(payload.data());
    EXPECT_FALSE(set.MarkerNames[0] >= inPayload && set.MarkerNames[0] < inPayload + payload.size());
    std::fill(payload.begin(), payload.end(), 0);  // the list does not depend on the caller's buffer
    EXPECT_STREQ(set.MarkerNames[1], "B");
}

// One rigid-body block without the count and type words before it. `consumed` is the number of
// bytes the decoder must report, and a null `expectedName` stands for the 255-character name,
// which the loop builds itself.
struct BlockCase {
    const char* name;
    ProtocolVersion version;
    Bytes block;
    int consumed;
    const char* expectedName;
    int32_t id;
};

TEST(ModelDecoder, RigidBodyDescriptionBlocks) {
    auto body = [](ProtocolVersion v, const std::string& name) {
        return wire::EncodeModelDefinitions({wire::RigidBodyDef{name, 5, 2, 1, 2, 3}}, v);
    };
    auto strip = [](Bytes b) { return Bytes(b.begin() + 8, b.end()); };  // count and type word
    // The fixed part is ID, parent and three floats, 20 bytes. From major 2 a terminated name
    // comes first: "RB" adds 3 bytes, the empty name 1, and 255 characters add 256, hence 23, 21
    // and 276. In the nameless block the ID 5 is stored as 5, 0, 0, 0, which looks like a
    // one-character text; the decoder takes that as no name and reads the ID from the same bytes.
    const BlockCase cases[] = {
        {"major 1 starts with the ID", {1, 9}, strip(body({1, 9}, "ignored")), 20, "", 5},
        {"major 2 two-character name", {2, 0}, strip(body({2, 0}, "RB")), 23, "RB", 5},
        {"major 2 empty name", {2, 0}, strip(body({2, 0}, "")), 21, "", 5},
        {"major 2 no name: ID 5 reads as a one-character text", {2, 0},
         wire::ByteWriter().I32(5).I32(2).F32(1).F32(2).F32(3).bytes(), 20, "", 5},
        {"major 2 name of 255 characters", {3, 0}, strip(body({3, 0}, std::string(255, 'r'))), 276,
         nullptr, 5},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadReader reader(c.block.data(), c.block.size());
        sRigidBodyDescription description{};
        ASSERT_EQ(UnpackRigidBodyDescription(reader, description, c.version), c.consumed);
        // The returned length and the reader's own position must agree, or whatever is read next
        // would start at the wrong byte.
        EXPECT_EQ(reader.consumed(), static_cast<size_t>(c.consumed));
        const std::string expectedName = c.expectedName != nullptr ? c.expectedName : std::string(255, 'r');
        EXPECT_EQ(std::string(description.Name), expectedName);
        EXPECT_EQ(description.ID, c.id);
        EXPECT_EQ(description.parentID, 2);
        EXPECT_EQ(description.offsetx, 1.0f);
        EXPECT_EQ(description.offsetz, 3.0f);
    }
}

TEST(ModelDecoder, MixedListRoundTrips) {
    for (ProtocolVersion version : {ProtocolVersion{1, 0}, ProtocolVersion{2, 0}, ProtocolVersion{3, 1}}) {
        SCOPED_TRACE(std::to_string(version.major) + "." + std::to_string(version.minor));
        const std::vector<wire::ModelDef> models = {
            wire::SkeletonDef{"Skel", 3, {wire::RigidBodyDef{"Hip", 1, 0, 0, 1, 0}, wire::RigidBodyDef{"Leg", 2, 1, 0, -1, 0}}},
            wire::SkeletonDef{"Empty", 4, {}},  // followed directly by the next type word
            wire::RigidBodyDef{"Wand", 7, -1, 0.5f, 0, 0},
            wire::MarkerSetDef{"Set", {}},
        };
        bool truncated = true;
        sDataDescriptions* list = Decode(wire::EncodeModelDefinitions(models, version), version, &truncated);
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(truncated);
        ASSERT_EQ(list->nDescriptions, 4);
        const bool names = CarriesRigidBodyNames(version);
        const sSkeletonDescription& skeleton = Skeleton(*list, 0);
        EXPECT_STREQ(skeleton.Name, "Skel");
        EXPECT_EQ(skeleton.ID, 3);
        ASSERT_EQ(skeleton.nRigidBodies, 2);
        EXPECT_STREQ(skeleton.RigidBodies[1].Name, names ? "Leg" : "");
        EXPECT_EQ(skeleton.RigidBodies[1].parentID, 1);
        EXPECT_EQ(skeleton.RigidBodies[1].offsety, -1.0f);
        EXPECT_EQ(Skeleton(*list, 1).nRigidBodies, 0);
        EXPECT_EQ(list->Descriptions[2].type, Descriptor_RigidBody);
        EXPECT_STREQ(RigidBody(*list, 2).Name, names ? "Wand" : "");
        EXPECT_EQ(RigidBody(*list, 2).ID, 7);
        EXPECT_EQ(list->Descriptions[3].type, Descriptor_MarkerSet);
        EXPECT_EQ(MarkerSet(*list, 3).nMarkers, 0);
    }
}

TEST(ModelDecoder, UnknownTypeRepeatsForEveryRemainingEntry) {
    wire::ByteWriter out;
    out.I32(5);
    out.I32(1).Str("AA").I32(1).I32(0).F32(0).F32(0).F32(0);
    out.I32(1).Str("BB").I32(2).I32(0).F32(0).F32(0).F32(0);
    // The size of an unknown entry can't be told, so decoding has to stop here. The well-formed
    // body "CC" behind it is not picked up: entries 2, 3 and 4 repeat type 7 with a null
    // description. The payload also holds fewer entries than the 5 announced, yet this does not
    // count as truncated.
    out.I32(7).I32(1).Str("CC").I32(3).I32(0).F32(0).F32(0).F32(0);
    bool truncated = true;
    sDataDescriptions* list = Decode(out.bytes(), {2, 0}, &truncated);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(list->nDescriptions, 5);
    ASSERT_NE(list->Descriptions[1].Description, nullptr);
    EXPECT_EQ(RigidBody(*list, 1).ID, 2);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(list->Descriptions[i].type, 7) << i;
        EXPECT_EQ(list->Descriptions[i].Description, nullptr) << i;
    }
}

TEST(ModelDecoder, CapsAtTwoHundred) {
    // 250 announced, 250 present: the first 200 are decoded.
    wire::ByteWriter many;
    many.I32(250);
    // Version 1.0 entries have no name, so the ID follows the type word directly. The last entry
    // kept is number 199, with ID 1000 + 199 = 1199.
    for (int i = 0; i < 250; ++i) many.I32(1).I32(1000 + i).I32(0).F32(0).F32(0).F32(0);
    sDataDescriptions* list = Decode(many.bytes(), {1, 0});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->nDescriptions, MAX_DESCRIPTIONS);
    EXPECT_EQ(RigidBody(*list, 199).ID, 1199);

    // The count is unsigned: 0xFFFFFFFF is a huge count, capped like 250, not
    // a negative one meaning none. An unknown type then fills every entry.
    wire::ByteWriter huge;
    // One real body and then type 9, which fills the other 199 entries. Read as signed, the count
    // would be -1 and the list would come out empty.
    huge.U32(0xFFFFFFFFu).I32(1).I32(3).I32(0).F32(0).F32(0).F32(0).I32(9);
    bool truncated = true;
    list = Decode(huge.bytes(), {1, 0}, &truncated);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(list->nDescriptions, MAX_DESCRIPTIONS);
    EXPECT_EQ(RigidBody(*list, 0).ID, 3);
    EXPECT_EQ(list->Descriptions[1].type, 9);
    EXPECT_EQ(list->Descriptions[MAX_DESCRIPTIONS - 1].type, 9);
    EXPECT_EQ(list->Descriptions[MAX_DESCRIPTIONS - 1].Description, nullptr);

    // A skeleton of 201 bodies keeps 200, and the list ends with it.
    for (int32_t bodies : {200, 201}) {
        // Both passes expect 200 bodies and differ in what follows. With exactly 200 the reader
        // stands at the next type word and "After" is decoded. With 201 one body is left unread,
        // so the list stops at the skeleton with one entry instead of two, and the flag still
        // stays false.
        SCOPED_TRACE(bodies);
        wire::ByteWriter out;
        out.I32(2).I32(2).Str("Big").I32(1).I32(bodies);
        for (int j = 0; j < bodies; ++j) out.Str("RB").I32(j).I32(j - 1).F32(0).F32(0).F32(0);
        out.I32(1).Str("After").I32(9).I32(0).F32(0).F32(0).F32(0);
        bool truncated = true;
        sDataDescriptions* capped = Decode(out.bytes(), {2, 0}, &truncated);
        ASSERT_NE(capped, nullptr);
        EXPECT_FALSE(truncated);
        EXPECT_EQ(Skeleton(*capped, 0).nRigidBodies, 200);
        EXPECT_EQ(Skeleton(*capped, 0).RigidBodies[199].ID, 199);
        if (bodies == 200) {
            ASSERT_EQ(capped->nDescriptions, 2);
            EXPECT_STREQ(RigidBody(*capped, 1).Name, "After");
        } else {
            EXPECT_EQ(capped->nDescriptions, 1);
        }
    }
}

TEST(ModelDecoder, OneCharacterNameIsMisreadAsTheEncoderWarns) {
    const Bytes payload = wire::EncodeModelDefinitions({wire::RigidBodyDef{"X", 5, 2, 0, 0, 0}}, {2, 0});
    sDataDescriptions* list = Decode(payload, {2, 0});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->nDescriptions, 1);
    EXPECT_STREQ(RigidBody(*list, 0).Name, "");
    // The name and ID are stored as 0x58, 0, 5, 0, 0, 0. Since "X" passes for no name, the first
    // four bytes become the ID 0x00050058, or 327768. The parent then starts two bytes early and
    // reads as 0x00020000 instead of 2.
    EXPECT_EQ(RigidBody(*list, 0).ID, 'X' | (5 << 16));  // 'X', 0, then the low bytes of the real ID
    EXPECT_NE(RigidBody(*list, 0).parentID, 2);
}

struct MalformedModelCase {
    const char* name;
    Bytes payload;
    int complete;  // entries decoded whole before the fault
};

TEST(ModelDecoder, MalformedPayloadsKeepTheCompleteEntries) {
    const ProtocolVersion v{2, 0};
    auto good = [](wire::ByteWriter& out) { out.I32(1).Str("Good").I32(1).I32(0).F32(0).F32(0).F32(0); };
    std::vector<MalformedModelCase> cases;
    auto add = [&](const char* name, const std::function<void(wire::ByteWriter&)>& bad) {
        wire::ByteWriter out;
        out.I32(3);
        good(out);
        bad(out);
        good(out);
        cases.push_back({name, out.bytes(), 1});
    };
    add("negative marker count", [](wire::ByteWriter& out) { out.I32(0).Str("S").I32(-1); });
    add("marker count beyond the payload", [](wire::ByteWriter& out) { out.I32(0).Str("S").I32(INT_MAX); });
    add("marker-set name of 256 characters", [](wire::ByteWriter& out) { out.I32(0).Str(std::string(256, 's')).I32(0); });
    add("marker name of 256 characters", [](wire::ByteWriter& out) { out.I32(0).Str("S").I32(1).Str(std::string(256, 'm')); });
    add("rigid-body name of 256 characters", [](wire::ByteWriter& out) { out.I32(1).Str(std::string(256, 'r')); });
    add("skeleton name of 256 characters", [](wire::ByteWriter& out) { out.I32(2).Str(std::string(256, 'k')); });
    {
        wire::ByteWriter out;
        out.I32(2);
        good(out);
        out.I32(0).Str("S").I32(2).Str("m1").Raw("m2", 2);  // last name lacks its terminator
        cases.push_back({"unterminated marker name at the end", out.bytes(), 1});
    }
    {
        wire::ByteWriter out;
        out.I32(2);
        good(out);
        out.I32(2).Str("Skel").I32(1).I32(3);
        out.Str("B0").I32(0).I32(0).F32(0).F32(0).F32(0);
        out.Str("B1").I32(0).I32(0).F32(0).F32(0).F32(0);
        cases.push_back({"skeleton with a missing rigid body", out.bytes(), 1});
    }
    cases.push_back({"count cut short", Bytes{1, 0}, 0});

    for (const MalformedModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.payload.size()]);
        std::memcpy(exact.get(), c.payload.data(), c.payload.size());
        bool truncated = false;
        sDataDescriptions* list =
            UnpackModelDefinitions(exact.get(), static_cast<int>(c.payload.size()), v, &truncated);
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(truncated);
        ASSERT_EQ(list->nDescriptions, c.complete);
        if (c.complete > 0) {
            EXPECT_STREQ(RigidBody(*list, 0).Name, "Good");
        }
        EXPECT_TRUE(log.entries().empty());  // the model decoder never logs
        // Without the flag pointer the same payload still decodes.
        ASSERT_NE(UnpackModelDefinitions(exact.get(), static_cast<int>(c.payload.size()), v), nullptr);
    }
}

// Cutting a valid reply anywhere keeps exactly the entries that end at or
// before the cut.
TEST(ModelDecoder, EveryPrefixYieldsTheEntriesBeforeTheCut) {
    for (ProtocolVersion version : {ProtocolVersion{1, 0}, ProtocolVersion{2, 5}}) {
        const std::vector<wire::ModelDef> models = {
            wire::MarkerSetDef{"Body", {"A", "BB", "CCC"}},
            wire::RigidBodyDef{"Wand", 7, -1, 1, 2, 3},
            wire::SkeletonDef{"Skel", 3, {wire::RigidBodyDef{"Hip", 1, 0, 0, 1, 0}, wire::RigidBodyDef{"Leg", 2, 1, 0, -1, 0}}},
            wire::MarkerSetDef{"Tail", {"Z"}},
        };
        const Bytes payload = wire::EncodeModelDefinitions(models, version);
        std::vector<size_t> ends;  // where each entry ends
        for (size_t k = 1; k <= models.size(); ++k) {
            // Encoding the first k models gives the offset where entry k ends, because the count
            // word takes four bytes whatever its value and the entries follow one another.
            ends.push_back(wire::EncodeModelDefinitions({models.begin(), models.begin() + k}, version).size());
        }
        // Runs from no bytes at all to the full payload, the one length at which the flag must
        // stay false.
        for (size_t cut = 0; cut <= payload.size(); ++cut) {
            SCOPED_TRACE("major " + std::to_string(version.major) + " cut at " + std::to_string(cut));
            std::unique_ptr<unsigned char[]> exact(new unsigned char[cut]);
            std::memcpy(exact.get(), payload.data(), cut);
            bool truncated = false;
            sDataDescriptions* list = UnpackModelDefinitions(exact.get(), static_cast<int>(cut), version, &truncated);
            ASSERT_NE(list, nullptr);
            // Counts the entries that fit before the cut. At 2.5 the first ends at byte 26: 4 for
            // the count, 4 for the type, 5 for "Body", 4 for the marker count and 9 for the three
            // names. A cut at 25 therefore expects none and a cut at 26 expects one.
            int expected = 0;
            while (expected < static_cast<int>(ends.size()) && ends[expected] <= cut) ++expected;
            ASSERT_EQ(list->nDescriptions, expected);
            ASSERT_EQ(truncated, cut < payload.size());
            if (expected >= 1) {
                // The last name of the first entry and, below, the last body of the skeleton are
                // the parts a cut would damage first.
                EXPECT_STREQ(MarkerSet(*list, 0).MarkerNames[2], "CCC");
            }
            if (expected >= 3) {
                EXPECT_EQ(Skeleton(*list, 2).RigidBodies[1].offsety, -1.0f);
            }
        }
    }
}

// A decoded list costs what it holds: the payload copy, the entries its
// count names and records sized by their own counts, not the capacities (a
// skeleton record of full capacity alone is over 50 KB).
TEST(ModelDecoder, ListCostsWhatItHolds) {
    const std::vector<wire::ModelDef> models = {
        wire::MarkerSetDef{"Body", {"AA", "BB"}},
        wire::SkeletonDef{"Skel", 3, {wire::RigidBodyDef{"Hip", 1, 0, 0, 1, 0}, wire::RigidBodyDef{"Leg", 2, 1, 0, -1, 0}}},
    };
    const Bytes payload = wire::EncodeModelDefinitions(models, {2, 5});
    std::unique_ptr<DecodedDescriptions> decoded =
        DecodeModelDefinitions(payload.data(), static_cast<int>(payload.size()), {2, 5});
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->list()->nDescriptions, 2);
    const auto* skeleton = static_cast<const sSkeletonDescription*>(decoded->list()->Descriptions[1].Description);
    EXPECT_STREQ(skeleton->RigidBodies[1].Name, "Leg");
    // The payload copy is counted once and covers the marker names, so the marker set adds just
    // its record and two pointers. Taking offsetof up to the trailing arrays leaves out their full
    // capacity; the two elements in use are then added by size. A change to how the decoder
    // allocates has to be matched here.
    const size_t held = payload.size() + offsetof(sDataDescriptions, Descriptions) + 2 * sizeof(sDescriptionEntry) +
                        sizeof(sMarkerSetDescription) + 2 * sizeof(char*) +
                        offsetof(sSkeletonDescription, RigidBodies) + 2 * sizeof(sRigidBodyDescription);
    EXPECT_EQ(decoded->bytes(), held);
    EXPECT_LT(decoded->bytes(), sizeof(sSkeletonDescription) / 10);
    // Kept, the list is the registry's: the object lets go of it.
    ASSERT_TRUE(decoded->Keep());
    EXPECT_EQ(decoded->bytes(), 0u);
    // `skeleton` was taken before Keep, so this read also shows that keeping the list neither
    // moves nor frees it.
    EXPECT_STREQ(skeleton->Name, "Skel");
}

// A null pointer with a positive size and a valid pointer with a negative size both count as no
// payload. The result is still a list and not null, so callers can read its count without a check.
TEST(ModelDecoder, NullOrEmptyPayloadGivesAnEmptyTruncatedList) {
    bool truncated = false;
    sDataDescriptions* list = UnpackModelDefinitions(nullptr, 40, {2, 0}, &truncated);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->nDescriptions, 0);
    EXPECT_TRUE(truncated);
    // Reset so that the second call has to set the flag itself.
    truncated = false;
    const unsigned char byte = 0;
    list = UnpackModelDefinitions(&byte, -3, {2, 0}, &truncated);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->nDescriptions, 0);
    EXPECT_TRUE(truncated);
}

}  // namespace
}  // namespace kinlume::test
