#include "core/Transform.h"
#include "ValueExpect.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace Tandrevel
{
namespace
{

constexpr float Infinity = std::numeric_limits<float>::infinity();
const Mat4 World;

// Scale acts first, then the rotation (Euler angles in degrees), then the translation.
Mat4 Space(const Vec3& position, const Vec3& angles = Vec3(), const Vec3& scale = Vec3(1))
{
    Mat4 m;
    m.MakeTransform(position, Quat(angles), scale);
    return m;
}

Mat4 Rotation(const Quat& q)
{
    Mat4 m;
    m.MakeRotation(q);
    return m;
}

// Spaces with turns, uneven scales and translations, for the properties that hold for all.
const std::vector<Mat4>& Spaces()
{
    static const std::vector<Mat4> spaces = {
        World,
        Space(Vec3(10, -20, 30)),
        Space(Vec3(), Vec3(0, 45, 0)),
        Space(Vec3(1, 2, 3), Vec3(30, 40, 50), Vec3(2, 2, 2)),
        Space(Vec3(-5, 0, 7), Vec3(-60, 170, 10), Vec3(0.5f, 3, 1.5f)),
        Space(Vec3(100, 50, -25), Vec3(89, -30, 0), Vec3(4, 0.25f, 1)),
    };
    return spaces;
}

bool ScaledEvenly(const Mat4& m)
{
    Vec3 scale = m.GetScale();
    return std::fabs(scale.x - scale.y) < 1e-5f * scale.x && std::fabs(scale.x - scale.z) < 1e-5f * scale.x;
}

TEST(TransformTest, WorldToWorldChangesNothing)
{
    Vec3 p(1.5f, -2, 1e6f);
    EXPECT_EQ(Transform::Point(p, World, World), p);
    EXPECT_EQ(Transform::Vector(p, World, World), p);
    // An identity side is skipped, not applied: infinity times zero would give NaN.
    Vec3 far(Infinity, 0, -Infinity);
    EXPECT_EQ(Transform::Vector(far, World, World), far);
    Vec3 applied = Transform::Vector(far, World, Space(Vec3(5, 5, 5)));
    EXPECT_TRUE(std::isnan(applied.y));
}

// Every element takes part in the identity test: a zero of either sign counts, anything else
// in any one place (a NaN included) makes the side be applied.
TEST(TransformTest, IdentityIsExactInEveryElement)
{
    Vec3 far(Infinity, 0, -Infinity);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            SCOPED_TRACE(testing::Message() << "element " << i << ", " << j);
            Mat4 m;
            if (i != j)
            {
                m[i][j] = -0.0f;
                EXPECT_EQ(Transform::Vector(far, m, World), far);
                EXPECT_EQ(Transform::Vector(far, World, m), far);
            }
            for (float other : {0.5f, Infinity, std::numeric_limits<float>::quiet_NaN()})
            {
                m[i][j] = other;
                Vec3 moved = Transform::Vector(far, m, World);
                EXPECT_FALSE(moved == far) << Vec3(moved).ToString();
            }
        }
}

// A skipped side hands every component through to the bit, -0 and a NaN's payload included;
// an applied side adds its +0 even when it only translates, so there a -0 comes out as +0.
TEST(TransformTest, SkippedSidesKeepEveryBit)
{
    auto bits = [](const Vec3& v)
    {
        return std::array<uint32_t, 3>{std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y),
                                       std::bit_cast<uint32_t>(v.z)};
    };
    const float payload = std::bit_cast<float>(uint32_t(0xffc01234));
    for (const Vec3& v :
         {Vec3(-0.0f, 2, -0.0f), Vec3(payload, -Infinity, -0.0f), Vec3(-0.0f, payload, Infinity)})
    {
        SCOPED_TRACE(Vec3(v).ToString());
        EXPECT_EQ(bits(Transform::Vector(v, World, World)), bits(v));
        EXPECT_EQ(bits(Transform::Vector(v.x, v.y, v.z, World, World)), bits(v));
    }
    EXPECT_EQ(bits(Transform::Normal(Vec3(-0.0f, 3, -0.0f), World, World)), bits(Vec3(-0.0f, 1, -0.0f)));

    Mat4 moved = Space(Vec3(5, 5, 5));
    EXPECT_EQ(bits(Transform::Vector(Vec3(-0.0f, 1, -0.0f), moved, World)), bits(Vec3(0.0f, 1, 0.0f)));
    EXPECT_EQ(bits(Transform::Vector(Vec3(-0.0f, 1, -0.0f), World, moved)), bits(Vec3(0.0f, 1, 0.0f)));
    EXPECT_EQ(bits(Transform::Normal(Vec3(-0.0f, 3, -0.0f), moved, World)), bits(Vec3(0.0f, 1, 0.0f)));
}

TEST(TransformTest, PointGoesThroughTheSourceThenTheInverseDestination)
{
    Mat4 turned = Space(Vec3(10, 20, 30), Vec3(0, 0, 90));
    EXPECT_TRUE(Near(Transform::Point(Vec3(1, 0, 0), turned, World), Vec3(10, 21, 30), 1e-5f));
    // Into a space: the point in its local coordinates.
    Mat4 local = Space(Vec3(5, 0, 0), Vec3(), Vec3(2));
    EXPECT_EQ(Transform::Point(Vec3(7, 0, 0), World, local), Vec3(1, 0, 0));
    EXPECT_EQ(Transform::Point(7, 0, 0, World, local), Vec3(1, 0, 0));

    Vec3 p(3, -4, 5);
    for (const Mat4& s : Spaces())
    {
        // Out of a space it is the matrix's point transform, to the bit.
        EXPECT_EQ(Transform::Point(p, s, World), s * p);
        for (const Mat4& d : Spaces())
        {
            Vec3 moved = Transform::Point(p, s, d);
            EXPECT_TRUE(Near(moved, d.Inverse() * (s * p), 1e-3f));
            EXPECT_TRUE(Near(Transform::Point(moved, d, s), p, 2e-3f)) << "\n"
                                                                       << Mat4(s).ToString() << "\n"
                                                                       << Mat4(d).ToString();
        }
    }
}

TEST(TransformTest, VectorsKeepScalesAndNormalsAreUnit)
{
    Vec3 x(1, 0, 0);
    EXPECT_EQ(Transform::Vector(x, Space(Vec3(4, 5, 6)), World), x);
    Mat4 stretched = Space(Vec3(4, 5, 6), Vec3(), Vec3(2, 1, 1));
    EXPECT_EQ(Transform::Vector(x, stretched, World), Vec3(2, 0, 0));
    EXPECT_EQ(Transform::Vector(2, 0, 0, World, stretched), x);
    EXPECT_EQ(Transform::Normal(x, stretched, World), x);
    EXPECT_EQ(Transform::Normal(0, 0, 3, stretched, World), Vec3(0, 0, 1));
    // The direction made unit, not the inverse-transpose normal (1, 2, 0).
    EXPECT_TRUE(
        Near(Transform::Normal(Vec3(1, 1, 0), stretched, World), Vec3(2, 1, 0) / std::sqrt(5.0f), 1e-6f));

    Mat4 turned = Space(Vec3(), Vec3(0, 0, 90));
    EXPECT_TRUE(Near(Transform::Vector(x, turned, World), Vec3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(Near(Transform::Vector(x, World, turned), Vec3(0, -1, 0), 1e-6f));

    Vec3 zero = Transform::Normal(Vec3(), stretched, World);
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));

    Vec3 v(-2, 0.5f, 3);
    for (const Mat4& s : Spaces())
        for (const Mat4& d : Spaces())
        {
            Vec3 moved = Transform::Vector(v, s, d);
            // A direction is the difference of two moved points.
            EXPECT_TRUE(Near(moved, Transform::Point(v, s, d) - Transform::Point(Vec3(), s, d),
                             2e-3f * (1 + moved.Length())));
            EXPECT_NEAR(Transform::Normal(v, s, d).Length(), 1, 1e-6f);
        }
}

TEST(TransformTest, PlanesMoveTheirPointAndTurnTheirNormal)
{
    struct Case
    {
        Plane plane;
        Mat4 source, destination;
        Plane expected;
    };
    for (const Case& c : std::vector<Case>{
             {Plane(0, 1, 0, -5), Space(Vec3(0, 2, 0)), World, Plane(0, 1, 0, -7)},
             {Plane(0, 1, 0, -5), World, Space(Vec3(0, 2, 0)), Plane(0, 1, 0, -3)},
             // x = 3 turned a quarter about z becomes y = 3.
             {Plane(1, 0, 0, -3), Space(Vec3(), Vec3(0, 0, 90)), World, Plane(0, 1, 0, -3)},
             // A stretch along the normal moves the plane but keeps the normal unit.
             {Plane(0, 0, -1, 2), Space(Vec3(), Vec3(), Vec3(1, 1, 4)), World, Plane(0, 0, -1, 8)},
             {Plane(0, 0, 1, 0), Space(Vec3(1, 2, 3), Vec3(90, 0, 0)), World, Plane(0, -1, 0, 2)}})
    {
        SCOPED_TRACE(c.plane.ToString());
        Plane moved = Transform::Plane(c.plane, c.source, c.destination);
        EXPECT_NEAR(moved.a, c.expected.a, 1e-6f);
        EXPECT_NEAR(moved.b, c.expected.b, 1e-6f);
        EXPECT_NEAR(moved.c, c.expected.c, 1e-6f);
        EXPECT_NEAR(moved.d, c.expected.d, 1e-5f);
        Plane fromNumbers =
            Transform::Plane(c.plane.a, c.plane.b, c.plane.c, c.plane.d, c.source, c.destination);
        EXPECT_EQ(fromNumbers.ToString(), moved.ToString());
    }
}

TEST(TransformTest, RotationsComposeWithTheSpacesWithoutTheirScales)
{
    Quat q(Vec3(20, -35, 60));
    // World to world: the same rotation, perhaps with all four signs flipped.
    Quat same = Transform::Rotation(q, World, World);
    EXPECT_TRUE(Near(same, q, 1e-6f) || Near(same, Quat(-q.x, -q.y, -q.z, -q.w), 1e-6f));

    Mat4 turned = Space(Vec3(1, 2, 3), Vec3(0, 90, 0));
    Mat4 scaled = Space(Vec3(1, 2, 3), Vec3(0, 90, 0), Vec3(3, 3, 3));
    Quat out = Transform::Rotation(q, turned, World);
    Quat outScaled = Transform::Rotation(q, scaled, World);
    EXPECT_TRUE(Near(Rotation(out), Rotation(outScaled), 1e-6f));
    // Out of the space: the space's turn acts after q's.
    EXPECT_TRUE(Near(Rotation(out), Rotation(Quat(Vec3(0, 90, 0))) * Rotation(q), 1e-5f));
    // And back into it.
    EXPECT_TRUE(Near(Rotation(Transform::Rotation(out, World, scaled)), Rotation(q), 1e-5f));
}

TEST(TransformTest, EulerRotationsPassThroughAnglesAfterEachSpace)
{
    EXPECT_TRUE(Near(Transform::Rotation(Vec3(0, 370, 0), World, World), Vec3(0, 10, 0), 1e-4f));
    EXPECT_TRUE(Near(Transform::Rotation(0, 370, 0, World, World), Vec3(0, 10, 0), 1e-4f));
    EXPECT_TRUE(Near(Transform::Rotation(Vec3(10, 200, -30), World, World), Vec3(10, -160, -30), 1e-3f));

    // The same rotation as the quaternion form, read as angles. Only spaces scaled evenly have
    // a rotation of their own: an uneven scale shears a turned child, and dropping the row
    // lengths then leaves no rotation behind.
    Vec3 angles(20, -35, 60);
    for (const Mat4& s : Spaces())
        for (const Mat4& d : Spaces())
        {
            if (!ScaledEvenly(s) || !ScaledEvenly(d))
                continue;
            Quat viaQuat = Transform::Rotation(Quat(angles), s, d);
            Vec3 viaAngles = Transform::Rotation(angles, s, d);
            EXPECT_TRUE(Near(Rotation(Quat(viaAngles)), Rotation(viaQuat), 2e-4f));
        }
}

TEST(TransformTest, ExactBoxEnclosesTheMovedCorners)
{
    AABB cube(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    float r2 = std::sqrt(2.0f);
    AABB turned = Transform::AABB(cube, World, Space(Vec3(), Vec3(0, 45, 0)), true);
    EXPECT_TRUE(Near(turned.min, Vec3(-r2, -1, -r2), 1e-6f));
    EXPECT_TRUE(Near(turned.max, Vec3(r2, 1, r2), 1e-6f));
    EXPECT_TRUE(Near(turned.center, Vec3(), 1e-6f));
    EXPECT_NEAR(turned.radius, std::sqrt(5.0f), 1e-6f);

    AABB unit(Vec3(0, 0, 0), Vec3(1, 1, 1));
    AABB placed = Transform::AABB(unit, Space(Vec3(1, 1, 1), Vec3(), Vec3(2, 3, 4)), World, true);
    EXPECT_EQ(placed.min, Vec3(1, 1, 1));
    EXPECT_EQ(placed.max, Vec3(3, 4, 5));
    EXPECT_EQ(placed.center, Vec3(2, 2.5f, 3));
}

// The exact box into world space, a turned and scaled space and one whose inverse is the
// identity but for the signs of its zeros, against the box around the eight moved corners taken
// one by one (a NaN never replacing a coordinate), bit for bit in every field. Values are drawn
// so that coordinates of zero of either sign, overflows, infinities, NaNs and inverted boxes
// come up often.
TEST(TransformTest, ExactBoxIsTheBoxOfTheMovedCornersToTheBit)
{
    std::mt19937 random(25);
    auto value = [&random]()
    {
        const float specials[] = {0.0f,      -0.0f, 1.0f,  -1.0f,  0.5f,  Infinity,
                                  -Infinity, Nan,   3e38f, -3e38f, 1e-40f};
        switch (random() % 8)
        {
        case 0:
            return specials[random() % std::size(specials)];
        case 1:
            return static_cast<float>(static_cast<int>(random() % 9) - 4);
        case 2:
            return std::ldexp(std::uniform_real_distribution<float>(-1, 1)(random),
                              static_cast<int>(random() % 260) - 130);
        default:
            return std::uniform_real_distribution<float>(-100, 100)(random);
        }
    };
    auto bits = [](const AABB& box)
    {
        std::array<uint32_t, 13> out;
        const Vec3* fields[] = {&box.min, &box.max, &box.center, &box.size};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                out[static_cast<size_t>(i * 3 + j)] = std::bit_cast<uint32_t>((*fields[i])[j]);
        out[12] = std::bit_cast<uint32_t>(box.radius);
        return out;
    };
    Mat4 signedzeros;
    signedzeros[0][1] = -0.0f;
    signedzeros[3][2] = -0.0f;
    const Mat4 destinations[] = {World, signedzeros,
                                 Space(Vec3(3, -1, 2), Vec3(20, 0, -70), Vec3(2, 1, 0.5f))};
    int zeros = 0;
    for (int round = 0; round < 5000; ++round)
    {
        AABB box;
        for (int i = 0; i < 3; ++i)
        {
            box.min[i] = value();
            box.max[i] = random() % 4 == 0 ? value() : box.min[i] + std::fabs(value());
        }
        Mat4 source;
        if (random() % 2)
            source = Space(Vec3(value(), value(), value()), Vec3(value(), value(), value()) * 90,
                           Vec3(value(), value(), value()));
        else
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 3; ++j)
                    source[i][j] = random() % 3 == 0 ? value() : source[i][j];
        for (const Mat4& destination : destinations)
        {
            const Mat4 inverse = destination.Inverse();
            Vec3 lo = inverse * (source * box.min);
            Vec3 hi = lo;
            for (int c = 1; c < 8; ++c)
            {
                Vec3 corner(c & 1 ? box.max.x : box.min.x, c & 2 ? box.max.y : box.min.y,
                            c & 4 ? box.max.z : box.min.z);
                Vec3 p = inverse * (source * corner);
                for (int j = 0; j < 3; ++j)
                {
                    lo[j] = p[j] < lo[j] ? p[j] : lo[j];
                    hi[j] = p[j] > hi[j] ? p[j] : hi[j];
                }
            }
            for (int j = 0; j < 3; ++j)
                zeros += lo[j] == 0 || hi[j] == 0;
            AABB moved = Transform::AABB(box, source, destination, true);
            SCOPED_TRACE(AABB(box).ToString() + "\n" + Mat4(source).ToString() + "\n" +
                         Mat4(destination).ToString());
            ASSERT_EQ(bits(moved), bits(AABB(lo, hi)));
        }
    }
    // The draws reach the cases where the corners' order decides a zero's sign.
    EXPECT_GT(zeros, 200);
}

TEST(TransformTest, FastBoxIsACubeThatEnclosesTheExactBox)
{
    AABB cube(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    float r3 = std::sqrt(3.0f);
    AABB same = Transform::AABB(cube, World, World, false);
    EXPECT_EQ(same.min, Vec3(-r3));
    EXPECT_EQ(same.max, Vec3(r3));
    AABB moved = Transform::AABB(cube, Space(Vec3(5, 0, 0), Vec3(10, 20, 30)), World, false);
    EXPECT_TRUE(Near(moved.center, Vec3(5, 0, 0), 1e-6f));
    EXPECT_TRUE(Near(moved.size, Vec3(2 * r3), 1e-5f));
    // An uneven destination scale stretches the cube by its largest inverse column.
    AABB squeezed = Transform::AABB(cube, World, Space(Vec3(), Vec3(), Vec3(0.5f, 2, 1)), false);
    EXPECT_TRUE(Near(squeezed.max, Vec3(2 * r3), 1e-5f));

    for (const AABB& box :
         {cube, AABB(Vec3(2, -3, 0.5f), Vec3(2.5f, 7, 1)), AABB(Vec3(-4, 0, 0), Vec3(4, 0, 0))})
        for (const Mat4& s : Spaces())
            for (const Mat4& d : Spaces())
            {
                AABB exact = Transform::AABB(box, s, d, true);
                AABB fast = Transform::AABB(box, s, d, false);
                SCOPED_TRACE(AABB(box).ToString() + "\n" + Mat4(s).ToString() + "\n" + Mat4(d).ToString());
                EXPECT_TRUE(Near(fast.center, exact.center, 1e-3f));
                EXPECT_NEAR(fast.size.x, fast.size.y, 1e-3f * fast.size.x);
                EXPECT_NEAR(fast.size.x, fast.size.z, 1e-3f * fast.size.x);
                float slack = 1e-5f * (1 + exact.max.Length() + exact.min.Length());
                for (int i = 0; i < 3; ++i)
                {
                    EXPECT_LE(fast.min[i], exact.min[i] + slack) << "axis " << i;
                    EXPECT_GE(fast.max[i], exact.max[i] - slack) << "axis " << i;
                }
            }
}

} // namespace
} // namespace Tandrevel
