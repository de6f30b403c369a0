// The definitions' names for the frames' IDs, and the same names made into
// MQTT topic levels and OSC address parts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>

#include "tools/formats/FrameNames.h"

namespace kinlume::tools {
namespace {

// Names keep their bytes safe and lose their padding; a skeleton's segments
// are named and parented by (skeleton, segment); marker sets are found by
// the name the frames carry.
TEST(FrameNames, FromTheDefinitions) {
    KinlumeML::DataDescriptorList models;
    auto body = std::make_shared<KinlumeML::RigidBody>();
    body->type = KinlumeML::eRigidbodyData;
    body->ID = 7;
    body->Name = "Wand\x1b[2J" + std::string(20, ' ');
    models.push_back(body);
    auto skeleton = std::make_shared<KinlumeML::Skeleton>();
    skeleton->type = KinlumeML::eSkeletonData;
    skeleton->ID = 2;
    skeleton->Name = "Actor";
    skeleton->nRigidBodies = 2;
    skeleton->RigidBodies[0].ID = 1;
    skeleton->RigidBodies[0].Name = "Hip";
    skeleton->RigidBodies[1].ID = 2;
    skeleton->RigidBodies[1].Name = "Spine";
    skeleton->RigidBodies[1].parentID = 1;
    models.push_back(skeleton);
    auto set = std::make_shared<KinlumeML::MarkerSet>();
    set->type = KinlumeML::eMarkerSetData;
    set->Name = "Head  ";
    set->nMarkers = 3;
    set->MarkerNames[0] = "Front";
    set->MarkerNames[2] = "Back\n";
    models.push_back(set);
    models.push_back(nullptr);
    const FrameNames names = NamesFromModels(models);
    EXPECT_EQ(names.bodies, (std::map<int32_t, std::string>{{7, "Wand\\x1B[2J"}}));
    EXPECT_EQ(names.skeletons.at(2), "Actor");
    EXPECT_EQ(names.segments.at({2, 2}), "Spine");
    EXPECT_EQ(names.segmentParents.at({2, 2}), 1);
    EXPECT_EQ(names.setMarkers.at("Head"), (std::vector<std::string>{"Front", "", "Back\\x0A"}));
}

TEST(FrameNames, TopicLevelsAndOscPartsHoldOnlyWhatTheirSyntaxAllows) {
    struct Case {
        std::string name, topic, osc;
    };
    const Case cases[] = {
        {"Wand", "Wand", "Wand"},
        {"a/b", "a_b", "a_b"},                        // a level separator in either
        {"+#", "__", "+_"},                           // MQTT wildcards ("+" is plain in OSC)
        {"x*?,[]{}", "x*?,[]{}", "x_______"},         // OSC patterns, fine in a topic
        {"two words", "two_words", "two_words"},
        {std::string("nul\0in", 6), "nul_in", "nul_in"},
        {"\x1b[31mred", "_[31mred", "__31mred"},      // an escape sequence
        {"caf\xc3\xa9", "caf__", "caf__"},            // not ASCII
        {"", "_", "_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TopicLevel(c.name), c.topic) << c.name;
        EXPECT_EQ(OscPart(c.name), c.osc) << c.name;
    }
    EXPECT_EQ(TopicLevel(std::string(500, 'a')).size(), 64u);
}

// Names that collide, as the definitions give them and as an output spells
// them: every object under a name of its own, the first that wants a name
// keeps it, and an object the definitions do not name never takes a defined
// one's (keys are (skeleton, ID); "-" marks an undefined ID looked up).
TEST(FrameNames, UniqueNamesGiveEveryObjectItsOwn) {
    struct Case {
        const char* what;
        const Spelling* spelling;
        std::map<ObjectKey, std::string> defined;
        std::set<std::string> reserved;
        std::map<ObjectKey, std::string> expected;   // includes undefined keys
    };
    const Case cases[] = {
        {"two bodies of one name", &kTopicSpelling, {{{0, 1}, "Wand"}, {{0, 2}, "Wand"}, {{0, 6}, "Tool"}}, {},
         {{{0, 1}, "Wand"}, {{0, 2}, "Wand_2"}, {{0, 6}, "Tool"}}},
        {"a suffix that a third body has", &kTopicSpelling, {{{0, 1}, "Arm"}, {{0, 2}, "Arm"}, {{0, 3}, "Arm_2"}}, {},
         {{{0, 1}, "Arm"}, {{0, 2}, "Arm_2_2"}, {{0, 3}, "Arm_2"}}},
        {"the issue's Arm, Arm, Arm_1", &kTopicSpelling, {{{0, 1}, "Arm"}, {{0, 2}, "Arm"}, {{0, 3}, "Arm_1"}}, {},
         {{{0, 1}, "Arm"}, {{0, 2}, "Arm_2"}, {{0, 3}, "Arm_1"}}},
        {"names that differ only where the level cannot hold them", &kTopicSpelling, {{{0, 3}, "a/b"}, {{0, 4}, "a_b"}, {{0, 5}, "a+b"}}, {},
         {{{0, 3}, "a_b"}, {{0, 4}, "a_b_4"}, {{0, 5}, "a_b_5"}}},
        {"an empty name is its ID, and a body named 5 cannot have that", &kTopicSpelling, {{{0, 5}, ""}, {{0, 9}, "5"}}, {},
         {{{0, 5}, "5"}, {{0, 9}, "5_9"}}},
        {"an undefined ID whose number a body has as its name", &kTopicSpelling, {{{0, 3}, "7"}, {{0, 4}, "7_7"}}, {},
         {{{0, 3}, "7"}, {{0, 4}, "7_7"}, {{0, 7}, "7_7_2"}, {{0, 8}, "8"}}},
        {"OSC's pattern characters", &kOscSpelling, {{{0, 1}, "L*"}, {{0, 2}, "L?"}, {{0, 3}, "L_"}}, {},
         {{{0, 1}, "L_"}, {{0, 2}, "L__2"}, {{0, 3}, "L__3"}}},
        {"transform frames: world, a body and a segment of one name, fallbacks", &kFrameSpelling,
         {{{0, 1}, "Hip"}, {{2, 1}, "Hip"}, {{2, 2}, "world"}, {{0, 4}, "rigid_body_9"}, {{0, 5}, ""}}, {"world"},
         {{{0, 1}, "Hip"}, {{2, 1}, "Hip_2_1"}, {{2, 2}, "world_2_2"}, {{0, 4}, "rigid_body_9"}, {{0, 5}, "rigid_body_5"},
          {{0, 9}, "rigid_body_9_0_9"}, {{3, 4}, "skeleton_3_segment_4"}}},
    };
    for (const Case& c : cases) {
        const UniqueNames names(c.defined, *c.spelling, c.reserved);
        std::set<std::string> seen;
        for (const auto& [key, name] : c.expected) {
            EXPECT_EQ(names.For(key), name) << c.what << ": (" << key.first << ", " << key.second << ")";
            EXPECT_TRUE(seen.insert(names.For(key)).second) << c.what << ": " << name << " twice";
        }
        EXPECT_EQ(seen.count("world"), 0u) << c.what;
    }
}

// Two skeletons' segments may share names, each skeleton's OSC parts lose
// the skeleton's name in front, and a part that would be empty keeps it.
TEST(FrameNames, SegmentPartsAreUniqueWithinTheirSkeleton) {
    FrameNames names;
    names.skeletons = {{1, "Actor"}, {2, "Bob"}};
    names.segments = {{{1, 1}, "Actor_Hip"}, {{1, 2}, "Hip"}, {{1, 3}, "Actor:Spine"}, {{1, 4}, "Actor_"}, {{1, 5}, "ActorHead"},
                      {{2, 1}, "Bob_Hip"}};
    const UniqueNames actor = SegmentParts(names, 1);
    EXPECT_EQ(actor.For({1, 1}), "Hip");
    EXPECT_EQ(actor.For({1, 2}), "Hip_2");
    EXPECT_EQ(actor.For({1, 3}), "Spine");
    EXPECT_EQ(actor.For({1, 4}), "Actor_");
    EXPECT_EQ(actor.For({1, 5}), "ActorHead");
    EXPECT_EQ(actor.For({1, 9}), "9");
    EXPECT_EQ(SegmentParts(names, 2).For({2, 1}), "Hip");
}

}  // namespace
}  // namespace kinlume::tools
