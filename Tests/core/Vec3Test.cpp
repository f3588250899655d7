/*
 * Checks float-vector operations that involve other types: sums with numbers and double vectors,
 * reflection, Euler angles taken through a quaternion, and the Math helpers. The angle tests come
 * in two kinds. Away from a vertical pitch the angles themselves must return; close to it
 * different angles can describe one rotation, so rotation matrices are compared.
 */
#include "core/Vec3.h"
#include "ValueExpect.h"
#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Math.h"
#include "core/Quat.h"
#include "core/dVec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Tandrevel
{
namespace
{

TEST(Vec3Test, NumbersAddAndSubtract)
{
    ExpectComponents(Vec3(1, 2, 3) + 1, 2, 3, 4);
    ExpectComponents(Vec3(1, 2, 3) - 1, 0, 1, 2);
}

TEST(Vec3Test, SumWithADoubleVectorKeepsDoublePrecision)
{
    // Floats near 1e10 are 1024 apart, so the added 1 would vanish in a float sum.
    dVec3 sum = Vec3(1, 0, 0) + dVec3(1e10, 0, 0);
    EXPECT_EQ(sum.x, 1e10 + 1);
}

TEST(Vec3Test, ReflectUsesTheNormalAsGiven)
{
    // The result is v - 2 * dot(v, n) * n. Here the dot product is -1, which adds (0, 2, 0); with
    // a normal of length 2 it is -2 and adds (0, 8, 0).
    ExpectComponents(Vec3(1, -1, 0).Reflect(Vec3(0, 1, 0)), 1, 1, 0);
    // A normal of length 2 reflects four times as far.
    ExpectComponents(Vec3(1, -1, 0).Reflect(Vec3(0, 2, 0)), 1, 7, 0);
}

// Euler angles (pitch, yaw, roll) into a quaternion and back.
TEST(Vec3Test, EulerAnglesSurviveTheQuaternionBelowTheThreshold)
{
    struct Case
    {
        Vec3 angles, expected;
    };
    // Yaw returns as its equivalent within half a turn of zero: 200 - 360 = -160 and 370 - 360 =
    // 10.
    for (const Case& c : std::vector<Case>{{Vec3(0, 0, 0), Vec3(0, 0, 0)},
                                           {Vec3(30, 40, 50), Vec3(30, 40, 50)},
                                           {Vec3(10, 200, -30), Vec3(10, -160, -30)},
                                           {Vec3(-45, 370, 0), Vec3(-45, 10, 0)},
                                           {Vec3(70, 20, 30), Vec3(70, 20, 30)},
                                           // Past the old threshold of 57.3 degrees, roll kept.
                                           {Vec3(80, -120, 45), Vec3(80, -120, 45)},
                                           {Vec3(-88.5f, 60, -100), Vec3(-88.5f, 60, -100)},
                                           {Vec3(89, 10, 20), Vec3(89, 10, 20)}})
    {
        SCOPED_TRACE(Vec3(c.angles).ToString());
        EXPECT_TRUE(Near(Vec3(Quat(c.angles)), c.expected, 0.02f));
    }
}

TEST(Vec3Test, EulerAnglesBeyondTheThresholdGiveTheSameRotation)
{
    for (Vec3 angles : {Vec3(90, 30, 40), Vec3(-90, -70, 10), Vec3(89.5f, 120, -60), Vec3(-89.9f, 0, 90)})
    {
        SCOPED_TRACE(angles.ToString());
        Quat q(angles);
        Vec3 back(q);
        // The roll folds into the yaw: compare the rotations, not the angles.
        EXPECT_EQ(back.z, 0);
        EXPECT_NEAR(std::fabs(back.x), std::fabs(angles.x), 1.0f);
        // Matrices suit this comparison because q and -q are the same rotation with different
        // components.
        Mat4 original;
        original.MakeRotation(q);
        Mat4 rebuilt;
        rebuilt.MakeRotation(Quat(back));
        EXPECT_TRUE(Near(original, rebuilt, 0.02f));
    }
}

TEST(Vec3Test, MathMinMaxAndTransformHelpers)
{
    ExpectComponents(Math::Min(Vec3(1, 5, -2), Vec3(3, 4, -2)), 1, 4, -2);
    ExpectComponents(Math::Max(Vec3(1, 5, -2), Vec3(3, 4, -1)), 3, 5, -1);

    Mat4 m;
    m.MakeRotationZ(90);
    // Row 3 holds the translation: (1, 0, 0) turns into (0, 1, 0) and then moves to (10, 21, 30).
    m[3] = Vec4(10, 20, 30, 1);
    Vec3 out(7, 7, 7);
    out.SetUserData(&out);
    Math::TransformPoint(m, Vec3(1, 0, 0), out);
    EXPECT_TRUE(Near(out, Vec3(10, 21, 30), 1e-5f));
    EXPECT_EQ(out.GetUserData(), &out);
    Math::TransformVector(Mat3(m), Vec3(1, 0, 0), out);
    EXPECT_TRUE(Near(out, Vec3(0, 1, 0), 1e-6f));
}

} // namespace
} // namespace Tandrevel
