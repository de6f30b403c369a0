// A frame copy in an output's axes: every position and orientation of every
// kind of element converted, against matrices written out here from where
// each convention's axes point (not from the library's table), and the
// names that the options and the outputs use.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tools/formats/FrameAxes.h"

namespace kinlume::test {

using namespace tools;

namespace {

using Matrix = std::array<std::array<float, 3>, 3>;

// From a Y-up server (+X left, +Y up, +Z forward) to each convention: row i
// says which of the server's axes the new axis i is, and its sign.
struct Case {
    Axes to;
    Matrix m;
    float det;
};
const Case kCases[] = {
    {Axes::YUpRightHanded, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1},
    {Axes::ZUpRightHanded, {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}, 1},    // X forward, Y left, Z up
    {Axes::YUpLeftHanded, {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, -1},   // X right
    {Axes::ZUpLeftHanded, {{{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}}, -1},   // X forward, Y right, Z up
};

std::array<float, 3> Apply(const Matrix& m, float x, float y, float z) {
    return {m[0][0] * x + m[0][1] * y + m[0][2] * z, m[1][0] * x + m[1][1] * y + m[1][2] * z, m[2][0] * x + m[2][1] * y + m[2][2] * z};
}

void ExpectMarker(const SnapshotMarker& got, const SnapshotMarker& from, const Matrix& m, const std::string& what) {
    const auto p = Apply(m, from.x, from.y, from.z);
    EXPECT_EQ(got.x, p[0]) << what;
    EXPECT_EQ(got.y, p[1]) << what;
    EXPECT_EQ(got.z, p[2]) << what;
    EXPECT_EQ(got.id, from.id) << what;
    EXPECT_EQ(got.size, from.size) << what;
}

FrameSnapshot Frame() {
    FrameSnapshot f;
    f.frame = 7;
    f.bodies.push_back({1, 0, 0.1f, 0.2f, 0.3f, 0.4f, -0.5f, 0.6f, 0.48f, 0.001f, {{11, 1, 2, 3, 0.01f}, {12, -4, 5, -6, 0.02f}}});
    f.bodies.push_back({2, 5, -1, 1.5f, 2, 0, 0.8f, 0, 0.6f, 0.002f, {{21, 7, 8, 9, 0.03f}}});
    f.bodies.push_back({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}});  // untracked
    f.sets.push_back({"Wand", {{0, 0.5f, 1.5f, 2.5f, 0}, {0, -1, -2, -3, 0}}});
    f.labeled.push_back({101, 3, 1.25f, -2, 0.014f});
    f.others.push_back({-1, 0.25f, 0.05f, 4, 0});
    return f;
}

TEST(FrameAxes, EveryPositionAndOrientationTurnsAsItsConventionsAxesPoint) {
    const FrameSnapshot from = Frame();
    for (const Case& c : kCases) {
        const std::string to = AxesName(c.to);
        FrameSnapshot f = from;
        ConvertFrame(f, AxisConversion(UpAxis::Y, c.to));
        ASSERT_EQ(f.bodies.size(), from.bodies.size());
        for (size_t i = 0; i < f.bodies.size(); ++i) {
            const SnapshotBody& b = f.bodies[i];
            const SnapshotBody& a = from.bodies[i];
            const std::string what = to + " body " + std::to_string(a.id);
            const auto p = Apply(c.m, a.x, a.y, a.z);
            EXPECT_EQ((std::array<float, 3>{b.x, b.y, b.z}), p) << what;
            // The rotation seen in the other axes: its vector part turns like
            // a position and, through a mirror, changes sign; w stays.
            auto v = Apply(c.m, a.qx, a.qy, a.qz);
            for (float& e : v) e *= c.det;
            EXPECT_EQ((std::array<float, 3>{b.qx, b.qy, b.qz}), v) << what;
            EXPECT_EQ(b.qw, a.qw) << what;
            EXPECT_EQ(b.id, a.id);
            EXPECT_EQ(b.skeleton, a.skeleton);
            EXPECT_EQ(b.meanError, a.meanError);
            ASSERT_EQ(b.markers.size(), a.markers.size());
            for (size_t j = 0; j < b.markers.size(); ++j) ExpectMarker(b.markers[j], a.markers[j], c.m, what + " marker");
        }
        // An untracked body stays untracked (all zero).
        EXPECT_EQ(f.bodies[2].qx + f.bodies[2].qy + f.bodies[2].qz + f.bodies[2].qw, 0.0f) << to;
        for (size_t j = 0; j < f.sets[0].markers.size(); ++j) ExpectMarker(f.sets[0].markers[j], from.sets[0].markers[j], c.m, to + " set");
        EXPECT_EQ(f.sets[0].name, "Wand");
        ExpectMarker(f.labeled[0], from.labeled[0], c.m, to + " labeled");
        ExpectMarker(f.others[0], from.others[0], c.m, to + " other");
        EXPECT_EQ(f.frame, 7);
    }
}

// A Z-up server is already in the Z-up convention; its Y-up view is the
// inverse of the Y-up server's Z-up one.
TEST(FrameAxes, AZUpServerIsConvertedFromItsOwnAxes) {
    FrameSnapshot f = Frame();
    ConvertFrame(f, AxisConversion(UpAxis::Z, Axes::ZUpRightHanded));
    EXPECT_EQ(f.labeled[0].x, 3);
    EXPECT_EQ(f.labeled[0].z, -2);
    ConvertFrame(f, AxisConversion(UpAxis::Z, Axes::YUpRightHanded));
    // Z-up (x, y, z) = (forward, left, up) -> Y-up (left, up, forward) = (y, z, x).
    EXPECT_EQ(f.labeled[0].x, 1.25f);
    EXPECT_EQ(f.labeled[0].y, -2);
    EXPECT_EQ(f.labeled[0].z, 3);
}

TEST(FrameAxes, AnOutputKeepsTheSharedFrameWhenItsAxesAreTheServers) {
    const FrameSnapshot shared = Frame();
    FrameInAxes same(AxisConversion(UpAxis::Z, Axes::ZUpRightHanded));
    EXPECT_EQ(&same(shared), &shared);
    EXPECT_EQ(same.Convention(), Axes::ZUpRightHanded);
    FrameInAxes up(AxisConversion(UpAxis::Y, Axes::ZUpRightHanded));
    const FrameSnapshot& first = up(shared);
    EXPECT_NE(&first, &shared);
    EXPECT_EQ(first.bodies[0].z, shared.bodies[0].y);
    // The next frame reuses the copy and is converted afresh, not twice.
    FrameSnapshot next = Frame();
    next.bodies[0].y = 9;
    const FrameSnapshot& second = up(next);
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(second.bodies[0].z, 9);
    EXPECT_EQ(second.labeled[0].z, shared.labeled[0].y);
}

TEST(FrameAxes, NamesAreTheConventionsWordsAndReadBack) {
    const std::pair<Axes, const char*> names[] = {{Axes::YUpRightHanded, "y_up_right_handed"},
                                                  {Axes::ZUpRightHanded, "z_up_right_handed"},
                                                  {Axes::YUpLeftHanded, "y_up_left_handed"},
                                                  {Axes::ZUpLeftHanded, "z_up_left_handed"}};
    for (const auto& [axes, name] : names) {
        EXPECT_STREQ(AxesName(axes), name);
        EXPECT_EQ(AxesFromName(name), axes);
    }
    for (const char* wrong : {"", "Y_UP_RIGHT_HANDED", "y_up", "z_up_right_handed ", "unity"}) EXPECT_FALSE(AxesFromName(wrong)) << wrong;
}

}  // namespace
}  // namespace kinlume::test
