// The axis conversion against matrices built here from the documented
// directions of each convention's axes, and rotation matrices built from
// quaternions by the textbook formula: a position p must become M p and an
// orientation R must become M R M^T, for every pair of conventions.
#include <kinlume/Axes.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace kinlume::test {
namespace {

using Vector = std::array<double, 3>;
using Matrix = std::array<Vector, 3>;

constexpr Axes kAll[] = {Axes::YUpRightHanded, Axes::ZUpRightHanded, Axes::YUpLeftHanded, Axes::ZUpLeftHanded};

// Each convention's +X, +Y and +Z in the room's (forward, left, up), as the
// header documents them.
Matrix RoomAxes(Axes axes) {
    const Vector forward{1, 0, 0}, left{0, 1, 0}, up{0, 0, 1};
    const Vector right{0, -1, 0};
    switch (axes) {
        case Axes::YUpRightHanded: return {left, up, forward};
        case Axes::ZUpRightHanded: return {forward, left, up};
        case Axes::YUpLeftHanded: return {right, up, forward};
        case Axes::ZUpLeftHanded: return {forward, right, up};
    }
    return {};
}

double Dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The coordinates in `to` of a vector with coordinates v in `from`: the
// component along to's axis i is the projection of from's axes onto it.
Matrix Change(Axes from, Axes to) {
    const Matrix a = RoomAxes(from);
    const Matrix b = RoomAxes(to);
    Matrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = Dot(b[i], a[j]);
    return m;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

Matrix Transposed(const Matrix& m) {
    Matrix t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = m[j][i];
    return t;
}

Vector Apply(const Matrix& m, const Vector& v) { return {Dot(m[0], v), Dot(m[1], v), Dot(m[2], v)}; }

// The rotation matrix of a unit quaternion (x, y, z, w).
Matrix Rotation(double x, double y, double z, double w) {
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

std::array<float, 4> RandomQuaternion(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::array<float, 4> q{normal(random), normal(random), normal(random), normal(random)};
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& c : q) c /= n;
    return q;
}

TEST(AxisConversion, PositionsAndOrientationsMatchTheMatricesForEveryPair) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-5, 5);
    for (Axes from : kAll) {
        for (Axes to : kAll) {
            SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(from) << " to " << static_cast<int>(to));
            const AxisConversion conversion(from, to);
            const Matrix m = Change(from, to);
            float matrix[9];
            conversion.Matrix(matrix);
            for (int i = 0; i < 9; ++i) EXPECT_EQ(matrix[i], m[i / 3][i % 3]) << "entry " << i;
            const double det = Dot(m[0], {m[1][1] * m[2][2] - m[1][2] * m[2][1], m[1][2] * m[2][0] - m[1][0] * m[2][2],
                                          m[1][0] * m[2][1] - m[1][1] * m[2][0]});
            EXPECT_EQ(conversion.Mirrors(), det < 0);
            EXPECT_EQ(conversion.IsIdentity(), from == to);

            for (int trial = 0; trial < 50; ++trial) {
                float p[3] = {coordinate(random), coordinate(random), coordinate(random)};
                const Vector expected = Apply(m, {p[0], p[1], p[2]});
                conversion.Position(p);
                // Exact: every component is one of the inputs, perhaps negated.
                for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], static_cast<float>(expected[i]));

                std::array<float, 4> q = RandomQuaternion(random);
                const Matrix r = Rotation(q[0], q[1], q[2], q[3]);
                const Matrix wanted = Multiply(Multiply(m, r), Transposed(m));
                const float w = q[3];
                conversion.Orientation(q.data());
                EXPECT_EQ(q[3], w);
                const Matrix got = Rotation(q[0], q[1], q[2], q[3]);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], wanted[i][j], 1e-6) << i << "," << j;
            }
        }
    }
}

TEST(AxisConversion, AYUpServerGivesTheDocumentedCoordinates) {
    struct Case {
        Axes to;
        float x, y, z;  // of the server's (1, 2, 3)
    };
    const Case cases[] = {
        {Axes::YUpRightHanded, 1, 2, 3},
        {Axes::ZUpRightHanded, 3, 1, 2},
        {Axes::YUpLeftHanded, -1, 2, 3},
        {Axes::ZUpLeftHanded, 3, -1, 2},
    };
    for (const Case& c : cases) {
        float p[3] = {1, 2, 3};
        AxisConversion(UpAxis::Y, c.to).Position(p);
        EXPECT_EQ(p[0], c.x);
        EXPECT_EQ(p[1], c.y);
        EXPECT_EQ(p[2], c.z);
    }
    // A Z-up server is read in the ROS axes as it is.
    EXPECT_TRUE(AxisConversion(UpAxis::Z, Axes::ZUpRightHanded).IsIdentity());

    // A quarter turn about the up axis turns forward into left in every
    // convention: about +Y for a Y-up server, about +Z once converted to Z up.
    const float s = std::sqrt(0.5f);
    float q[4] = {0, s, 0, s};
    AxisConversion(UpAxis::Y, Axes::ZUpRightHanded).Orientation(q);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], s);
    EXPECT_EQ(q[3], s);
    // In a left-handed convention the same turn has the opposite sense.
    float u[4] = {0, s, 0, s};
    AxisConversion(UpAxis::Y, Axes::YUpLeftHanded).Orientation(u);
    EXPECT_EQ(u[1], -s);
    EXPECT_EQ(u[3], s);
}

TEST(AxisConversion, ThereAndBackIsExact) {
    std::mt19937 random(3);
    for (Axes from : kAll) {
        for (Axes to : kAll) {
            std::array<float, 4> q = RandomQuaternion(random);
            const std::array<float, 4> original = q;
            float p[3] = {0.125f, -7.5f, 3.0e-7f};
            AxisConversion(from, to).Orientation(q.data());
            AxisConversion(from, to).Position(p);
            AxisConversion(to, from).Orientation(q.data());
            AxisConversion(to, from).Position(p);
            EXPECT_EQ(std::memcmp(q.data(), original.data(), sizeof q), 0);
            EXPECT_EQ(p[0], 0.125f);
            EXPECT_EQ(p[1], -7.5f);
            EXPECT_EQ(p[2], 3.0e-7f);
        }
    }
}

// A frame with something in every field that holds a position or an
// orientation, and counts that disagree with what is there.
struct FullFrame {
    std::unique_ptr<sFrameOfMocapData> frame = std::make_unique<sFrameOfMocapData>();
    std::vector<std::array<float, 3>> points;
    std::vector<sRigidBodyData> segments{2};

    FullFrame() {
        points.resize(64);
        for (size_t i = 0; i < points.size(); ++i) points[i] = {1.0f + i, 100.0f + i, 1000.0f + i};
        auto markers = [&](size_t first) { return reinterpret_cast<MarkerPosition*>(points[first].data()); };
        sFrameOfMocapData& f = *frame;
        f.nMarkerSets = 2;
        f.MarkerSets[0].nMarkers = 3;
        f.MarkerSets[0].Markers = markers(0);
        f.MarkerSets[1].nMarkers = 2;  // no array: skipped
        f.nOtherMarkers = 4;
        f.OtherMarkers = markers(3);
        f.nRigidBodies = 2;
        for (int b = 0; b < 2; ++b) {
            sRigidBodyData& body = f.RigidBodies[b];
            body = {};
            body.x = 1.5f + b, body.y = 2.5f, body.z = 3.5f;
            body.qx = 0.1f, body.qy = 0.2f, body.qz = 0.3f, body.qw = 0.927362f;
            body.nMarkers = 3;
            body.Markers = b == 0 ? markers(7) : nullptr;
        }
        f.nSkeletons = 1;
        f.Skeletons[0].nRigidBodies = 2;
        f.Skeletons[0].RigidBodies = segments.data();
        for (int s = 0; s < 2; ++s) {
            segments[s].x = 0.25f * s, segments[s].y = 1.0f, segments[s].z = -2.0f;
            segments[s].qx = 0.5f, segments[s].qy = -0.5f, segments[s].qz = 0.5f, segments[s].qw = 0.5f;
            segments[s].nMarkers = 2;
            segments[s].Markers = markers(10 + 2 * s);
        }
        f.nMarkers = 2;
        f.LabeledMarkers[0] = {7, 4.0f, 5.0f, 6.0f, 0.01f};
        f.LabeledMarkers[1] = {8, -4.0f, -5.0f, -6.0f, 0.02f};
        // Beyond the counts: must stay as they are.
        f.LabeledMarkers[2] = {9, 9.0f, 9.0f, 1.0f, 0.0f};
        f.RigidBodies[2].x = 42;
    }
    FullFrame(const FullFrame&) = delete;
};

TEST(AxisConversion, AFrameHasEveryPositionAndOrientationConverted) {
    const AxisConversion conversion(UpAxis::Y, Axes::ZUpRightHanded);
    FullFrame converted;
    FullFrame original;
    conversion.Frame(*converted.frame);
    auto expectPoint = [&](const float* got, const float* was) {
        float p[3] = {was[0], was[1], was[2]};
        conversion.Position(p);
        EXPECT_EQ(got[0], p[0]);
        EXPECT_EQ(got[1], p[1]);
        EXPECT_EQ(got[2], p[2]);
        EXPECT_EQ(got[0], was[2]);  // (z, x, y)
    };
    auto expectBody = [&](const sRigidBodyData& got, const sRigidBodyData& was) {
        const float p[3] = {was.x, was.y, was.z};
        const float g[3] = {got.x, got.y, got.z};
        expectPoint(g, p);
        float q[4] = {was.qx, was.qy, was.qz, was.qw};
        conversion.Orientation(q);
        EXPECT_EQ(got.qx, q[0]);
        EXPECT_EQ(got.qy, q[1]);
        EXPECT_EQ(got.qz, q[2]);
        EXPECT_EQ(got.qw, q[3]);
    };
    const sFrameOfMocapData& g = *converted.frame;
    const sFrameOfMocapData& w = *original.frame;
    // Marker-set markers, unidentified markers, the first body's markers and
    // the segments' markers: points 0..13 of the shared array.
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        expectPoint(converted.points[i].data(), original.points[i].data());
    }
    EXPECT_EQ(converted.points[14], original.points[14]);
    for (int b = 0; b < 2; ++b) expectBody(g.RigidBodies[b], w.RigidBodies[b]);
    for (int s = 0; s < 2; ++s) expectBody(converted.segments[s], original.segments[s]);
    for (int m = 0; m < 2; ++m) {
        const float got[3] = {g.LabeledMarkers[m].x, g.LabeledMarkers[m].y, g.LabeledMarkers[m].z};
        const float was[3] = {w.LabeledMarkers[m].x, w.LabeledMarkers[m].y, w.LabeledMarkers[m].z};
        expectPoint(got, was);
        EXPECT_EQ(g.LabeledMarkers[m].size, w.LabeledMarkers[m].size);
        EXPECT_EQ(g.LabeledMarkers[m].ID, w.LabeledMarkers[m].ID);
    }
    EXPECT_EQ(g.LabeledMarkers[2].x, 9.0f);
    EXPECT_EQ(g.LabeledMarkers[2].z, 1.0f);
    EXPECT_EQ(g.RigidBodies[2].x, 42);

    // Counts beyond the capacities are bounded, not followed.
    converted.frame->nRigidBodies = MAX_RIGIDBODIES + 5;
    converted.frame->nMarkers = -3;
    converted.frame->nMarkerSets = 1 << 30;
    converted.frame->RigidBodies[0].nMarkers = 1 << 20;
    conversion.Frame(*converted.frame);
}

TEST(AxisConversion, ModelDefinitionsHaveTheirOffsetsConverted) {
    auto body = std::make_unique<sRigidBodyDescription>();
    *body = {};
    body->offsetx = 1, body->offsety = 2, body->offsetz = 3;
    auto skeleton = std::make_unique<sSkeletonDescription>();
    std::memset(skeleton.get(), 0, sizeof *skeleton);
    skeleton->nRigidBodies = 2;
    skeleton->RigidBodies[0].offsety = 0.25f;
    skeleton->RigidBodies[1].offsetx = -1, skeleton->RigidBodies[1].offsety = 0.5f;
    skeleton->RigidBodies[2].offsety = 7;  // beyond the count
    auto list = std::make_unique<sDataDescriptions>();
    std::memset(list.get(), 0, sizeof *list);
    list->nDescriptions = 3;
    list->Descriptions[0] = {Descriptor_RigidBody, body.get()};
    list->Descriptions[1] = {Descriptor_Skeleton, skeleton.get()};
    list->Descriptions[2] = {Descriptor_RigidBody, nullptr};

    AxisConversion(UpAxis::Y, Axes::ZUpLeftHanded).Descriptions(*list);  // (z, -x, y)
    EXPECT_EQ(body->offsetx, 3);
    EXPECT_EQ(body->offsety, -1);
    EXPECT_EQ(body->offsetz, 2);
    // A bone along +Y (up) now points along +Z.
    EXPECT_EQ(skeleton->RigidBodies[0].offsetz, 0.25f);
    EXPECT_EQ(skeleton->RigidBodies[0].offsetx, 0);
    EXPECT_EQ(skeleton->RigidBodies[1].offsety, 1);
    EXPECT_EQ(skeleton->RigidBodies[1].offsetz, 0.5f);
    EXPECT_EQ(skeleton->RigidBodies[2].offsety, 7);
}

}  // namespace
}  // namespace kinlume::test
