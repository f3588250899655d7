#include "core/Vec3.h"
#include "ValueExpect.h"
#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Math.h"
#include "core/Quat.h"
#include "core/dVec3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Tandrevel
{
namespace
{

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

void ExpectVec3(const Vec3& v, float x, float y, float z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST(Vec3Test, ConstructorsRepeatTheLastValueGiven)
{
    ExpectVec3(Vec3(), 0, 0, 0);
    ExpectVec3(Vec3(5), 5, 5, 5);
    ExpectVec3(Vec3(1, 2), 1, 2, 2);
    ExpectVec3(Vec3(1, 2, 3), 1, 2, 3);
    ExpectVec3(Vec3(dVec3(0.1, 2, 3)), 0.1f, 2, 3);
}

TEST(Vec3Test, TextConstructorReadsCommaSeparatedNumbers)
{
    struct Case
    {
        const char* text;
        float x, y, z;
    };
    for (const Case& c : std::vector<Case>{{"1,2", 1, 2, 2},
                                           {"1, 2, 3, 4", 1, 2, 3},
                                           {"a,b,c", 0, 0, 0},
                                           {"", 0, 0, 0},
                                           {"7", 7, 7, 7},
                                           {" -1.5e1,+2.25x,.5", -15, 2.25f, 0.5f},
                                           {",4", 0, 4, 4}})
    {
        SCOPED_TRACE(c.text);
        ExpectVec3(Vec3(std::string(c.text)), c.x, c.y, c.z);
    }
}

TEST(Vec3Test, ValueCopyTakesTheHeaderButNotTheHooks)
{
    Vec3 a(1, 2, 3);
    int marker = 0;
    a.SetUserData(&marker);
    a.AddRef();
    a.AddHook(1, reinterpret_cast<void*>(+[](Object*) {}));
    Vec3 b(a);
    EXPECT_EQ(b.GetUserData(), &marker);
    EXPECT_EQ(b.GetRefCount(), 2);
    EXPECT_EQ(b.hooks, nullptr);
    EXPECT_EQ(b.GetClass(), 0);
    ExpectVec3(b, 1, 2, 3);
    Vec3 c;
    c = a;
    EXPECT_EQ(c.hooks, nullptr);
    ExpectVec3(c, 1, 2, 3);
    a.Release();
}

TEST(Vec3Test, IndexOutOfRangeFallsBackToX)
{
    Vec3 v(1, 2, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[7], 1);
    EXPECT_EQ(v[-1], 1);
    v[5] = 9;
    ExpectVec3(v, 9, 2, 3);
}

TEST(Vec3Test, OrderIsLexicographicAndStrict)
{
    EXPECT_TRUE(Vec3(1, 2, 3) < Vec3(1, 2, 4));
    EXPECT_FALSE(Vec3(1, 2, 3) < Vec3(1, 2, 3));
    EXPECT_TRUE(Vec3(1, 2, 3) > Vec3(0, 9, 9));
    EXPECT_FALSE(Vec3(0, 9, 9) > Vec3(1, 2, 3));
    // A NaN component passes the decision to the next one.
    EXPECT_TRUE(Vec3(Nan, 1, 0) < Vec3(0, 2, 0));
    Vec3 a(1, 2, 3);
    EXPECT_TRUE(a.operator<(Vec3(2, 0, 0)));
    std::vector<Vec3> sorted{Vec3(2, 0, 0), Vec3(1, 5, 0), Vec3(1, 2, 9), Vec3(1, 2, 3)};
    std::sort(sorted.begin(), sorted.end(), [](const Vec3& l, const Vec3& r) { return l < r; });
    EXPECT_EQ(sorted[0], Vec3(1, 2, 3));
    EXPECT_EQ(sorted[1], Vec3(1, 2, 9));
    EXPECT_EQ(sorted[2], Vec3(1, 5, 0));
    EXPECT_EQ(sorted[3], Vec3(2, 0, 0));
}

TEST(Vec3Test, Arithmetic)
{
    Vec3 a(1, 2, 3);
    Vec3 b(4, -5, 6);
    ExpectVec3(a + b, 5, -3, 9);
    ExpectVec3(a - b, -3, 7, -3);
    ExpectVec3(a * b, 4, -10, 18);
    ExpectVec3(b / a, 4, -2.5f, 2);
    ExpectVec3(a * 2, 2, 4, 6);
    ExpectVec3(a / 2, 0.5f, 1, 1.5f);
    ExpectVec3(a + 1, 2, 3, 4);
    ExpectVec3(a - 1, 0, 1, 2);
    ExpectVec3(-a, -1, -2, -3);
    ExpectVec3(a.Inverse(), -1, -2, -3);
    EXPECT_EQ(a % b, 12);
    ExpectVec3(a ^ b, 27, 6, -13);
    ExpectVec3(Vec3(1, 0, 0).Cross(Vec3(0, 1, 0)), 0, 0, 1);
    EXPECT_EQ(Vec3(3, 0, 4).Length(), 5);
    EXPECT_EQ(Vec3(1, 1, 1).DistanceToPoint(Vec3(4, 1, 5)), 5);
    EXPECT_EQ(a.xy().y, 2);
    EXPECT_EQ(a.zy().x, 3);
    EXPECT_EQ(a.xz().y, 3);

    Vec3 c = a;
    c += b;
    ExpectVec3(c, 5, -3, 9);
    c -= b;
    ExpectVec3(c, 1, 2, 3);
    c *= b;
    ExpectVec3(c, 4, -10, 18);
    c /= b;
    ExpectVec3(c, 1, 2, 3);
    c *= 3;
    ExpectVec3(c, 3, 6, 9);
    c /= 3;
    ExpectVec3(c, 1, 2, 3);
    // Division by zero follows IEEE arithmetic.
    EXPECT_TRUE(std::isinf((a / 0).x));
    EXPECT_TRUE(std::isnan((Vec3() / Vec3()).x));
}

TEST(Vec3Test, SumWithADoubleVectorKeepsDoublePrecision)
{
    dVec3 sum = Vec3(1, 0, 0) + dVec3(1e10, 0, 0);
    EXPECT_EQ(sum.x, 1e10 + 1);
}

TEST(Vec3Test, NormalizeKeepsZeroAndReflectUsesTheNormalAsGiven)
{
    ExpectVec3(Vec3().Normalize(), 0, 0, 0);
    EXPECT_TRUE(Near(Vec3(3, 0, 4).Normalize(), Vec3(0.6f, 0, 0.8f), 1e-7f));
    EXPECT_TRUE(std::isnan(Vec3(Nan, 0, 0).Normalize().y));
    ExpectVec3(Vec3(1, -1, 0).Reflect(Vec3(0, 1, 0)), 1, 1, 0);
    // A normal of length 2 reflects four times as far.
    ExpectVec3(Vec3(1, -1, 0).Reflect(Vec3(0, 2, 0)), 1, 7, 0);
}

TEST(Vec3Test, TextForms)
{
    Vec3 v(1, 2.5f, -3);
    EXPECT_EQ(v.ToString(), "1.000000, 2.500000, -3.000000");
    EXPECT_EQ(static_cast<std::string>(v), "1.000000, 2.500000, -3.000000");
    EXPECT_EQ(v.Debug(), "_{1,2.5,-3}");
    EXPECT_EQ(Vec3(0.1f, 1e7f, 1234567).Debug(), "_{0.1,1e+07,1.23457e+06}");
    EXPECT_EQ(Vec3(1e10f, -0.0000005f, Nan).ToString(), "10000000000.000000, -0.000000, nan");
    EXPECT_EQ(v.GetClassName(), "Vec3");
    Object& object = v;
    EXPECT_EQ(object.ToString(), "1.000000, 2.500000, -3.000000");
}

// Euler angles (pitch, yaw, roll) into a quaternion and back.
TEST(Vec3Test, EulerAnglesSurviveTheQuaternionBelowTheThreshold)
{
    struct Case
    {
        Vec3 angles, expected;
    };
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
        Mat4 original;
        original.MakeRotation(q);
        Mat4 rebuilt;
        rebuilt.MakeRotation(Quat(back));
        EXPECT_TRUE(Near(original, rebuilt, 0.02f));
    }
}

TEST(Vec3Test, MathMinMaxAndTransformHelpers)
{
    ExpectVec3(Math::Min(Vec3(1, 5, -2), Vec3(3, 4, -2)), 1, 4, -2);
    ExpectVec3(Math::Max(Vec3(1, 5, -2), Vec3(3, 4, -1)), 3, 5, -1);

    Mat4 m;
    m.MakeRotationZ(90);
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
