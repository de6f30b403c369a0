// The definitions' names for the frames' IDs, and the same names made into
// MQTT topic levels and OSC address parts.
#include <gtest/gtest.h>

#include <map>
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

TEST(FrameNames, UniqueLevelsKeepTwoBodiesApart) {
    const std::map<int32_t, std::string> names{{1, "Wand"}, {2, "Wand"}, {3, "a/b"}, {4, "a_b"}, {5, ""}, {6, "Tool"}};
    const auto levels = UniqueLevels(names, TopicLevel);
    EXPECT_EQ(levels.at(1), "Wand_1");
    EXPECT_EQ(levels.at(2), "Wand_2");
    EXPECT_EQ(levels.at(3), "a_b_3");
    EXPECT_EQ(levels.at(4), "a_b_4");
    EXPECT_EQ(levels.at(5), "5");
    EXPECT_EQ(levels.at(6), "Tool");
}

}  // namespace
}  // namespace kinlume::tools
