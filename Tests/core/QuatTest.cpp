#include "core/Quat.h"
#include "ValueExpect.h"
#include "core/Mat4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace Tandrevel
{
namespace
{

constexpr float Half = 0.70710678f;

TEST(QuatTest, Constructors)
{
    EXPECT_TRUE(Near(Quat(), Quat(0, 0, 0, 1), 0));
    EXPECT_TRUE(Near(Quat(90, Vec3(0, 1, 0)), Quat(0, Half, 0, Half), 1e-6f));
    // The axis is used as given.
    EXPECT_TRUE(Near(Quat(90, Vec3(0, 2, 0)), Quat(0, 2 * Half, 0, Half), 1e-6f));
    EXPECT_TRUE(Near(Quat(Vec3(0, 0, 0)), Quat(), 0));
    EXPECT_TRUE(Near(Quat(Vec3(360, -360, 720)), Quat(), 1e-6f));
    EXPECT_TRUE(Near(Quat(std::string("1,2,3,4")), Quat(1, 2, 3, 4), 0));
    EXPECT_TRUE(Near(Quat(std::string("1,2")), Quat(1, 2, 2, 2), 0));
    EXPECT_TRUE(Near(Quat(std::string("")), Quat(0, 0, 0, 0), 0));
}

TEST(QuatTest, TextForms)
{
    Quat q;
    EXPECT_EQ(q.ToString(), "0.000000,0.000000,0.000000,1.000000");
    EXPECT_EQ(q.GetClassName(), "Quat");
    EXPECT_EQ(q.Debug(), "{}");
}

TEST(QuatTest, ProductInverseNormalize)
{
    Quat q = Quat(Vec3(30, 40, 50));
    EXPECT_TRUE(Near(Quat().Multiply(q), q, 0));
    EXPECT_TRUE(Near(q * q.Inverse(), Quat(), 1e-6f));
    EXPECT_TRUE(Near(Quat(1, 2, 3, 4).Inverse(), Quat(-1, -2, -3, 4), 0));
    EXPECT_TRUE(Near(Quat(0, 3, 0, 4).Normalize(), Quat(0, 0.6f, 0, 0.8f), 1e-7f));
    EXPECT_TRUE(std::isnan(Quat(0, 0, 0, 0).Normalize().w));
    EXPECT_EQ(Quat(1, 2, 3, 4).Dot(Quat(1, 1, 1, 1)), 10);
    // Two turns of 45 degrees about y make one of 90.
    Quat turn(45, Vec3(0, 1, 0));
    EXPECT_TRUE(Near(turn * turn, Quat(90, Vec3(0, 1, 0)), 1e-6f));
    // The vector product keeps w.
    EXPECT_TRUE(Near(Quat(1, 0, 0, 5) ^ Vec3(0, 1, 0), Quat(0, 0, 1, 5), 0));
    EXPECT_TRUE(Near(Quat(1, 0, 0, 5) * Vec3(0, 1, 0), Quat(0, 0, 1, 5), 0));
}

TEST(QuatTest, EulerQuaternionAgreesWithMakeRotationOfNegatedYaw)
{
    for (Vec3 angles : {Vec3(30, 40, 50), Vec3(-10, 200, 5), Vec3(0, 90, 0), Vec3(80, -30, 170)})
    {
        SCOPED_TRACE(angles.ToString());
        Mat4 fromQuat;
        fromQuat.MakeRotation(Quat(angles));
        Mat4 fromAngles;
        fromAngles.MakeRotation(angles.x, -angles.y, angles.z);
        EXPECT_TRUE(Near(fromQuat, fromAngles, 1e-5f));
    }
}

TEST(QuatTest, Slerp)
{
    Quat a;
    Quat b(90, Vec3(0, 1, 0));
    EXPECT_TRUE(Near(a.Slerp(b, 0), a, 1e-6f));
    EXPECT_TRUE(Near(a.Slerp(b, 1), b, 1e-6f));
    EXPECT_TRUE(Near(a.Slerp(b, 0.5f), Quat(45, Vec3(0, 1, 0)), 1e-6f));
    // The other sign of the same rotation is reached along the shorter arc.
    Quat negated(-b.x, -b.y, -b.z, -b.w);
    EXPECT_TRUE(Near(a.Slerp(negated, 0.5f), Quat(45, Vec3(0, 1, 0)), 1e-6f));
    // Against its own negation the flip gives this for every t.
    for (float t : {0.0f, 0.3f, 1.0f, 2.0f})
        EXPECT_TRUE(Near(b.Slerp(negated, t), b, 1e-6f)) << t;
    // Equal quaternions keep the linear weights.
    Quat same = b.Slerp(b, 0.25f);
    EXPECT_TRUE(Near(same, b, 1e-6f));
}

TEST(QuatTest, AngularVelocity)
{
    Quat q(Vec3(10, 20, 30));
    EXPECT_TRUE(Near(q.GetAngularVelocity(q, 1), Vec3(0, 0, 0), 0));
    EXPECT_TRUE(Near(Quat().GetAngularVelocity(Quat(90, Vec3(0, 1, 0)), 2), Vec3(0, 45, 0), 1e-4f));
    // The negated target is the same rotation: the shorter way still.
    EXPECT_TRUE(Near(Quat().GetAngularVelocity(Quat(0, -Half, 0, -Half), 2), Vec3(0, 45, 0), 1e-4f));
    EXPECT_TRUE(Near(Quat().GetAngularVelocity(Quat(-60, Vec3(1, 0, 0)), 0.5), Vec3(-120, 0, 0), 1e-3f));
}

TEST(QuatTest, ToAngleAxis)
{
    struct Case
    {
        Quat q;
        float angle;
        Vec3 axis;
    };
    for (const Case& c : std::vector<Case>{{Quat(), 0, Vec3(0, 0, 0)},
                                           {Quat(90, Vec3(0, 1, 0)), 90, Vec3(0, 1, 0)},
                                           {Quat(-120, Vec3(0, 0, 1)), 120, Vec3(0, 0, -1)},
                                           // w rounded just above 1 still reads as no turn.
                                           {Quat(0, 0, 0, std::nextafter(1.0f, 2.0f)), 0, Vec3(0, 0, 0)},
                                           {Quat(0, 0, 0, -std::nextafter(1.0f, 2.0f)), 360, Vec3(0, 0, 0)}})
    {
        SCOPED_TRACE(Quat(c.q).ToString());
        float angle = -1;
        Vec3 axis(9, 9, 9);
        c.q.ToAngleAxis(angle, axis);
        EXPECT_NEAR(angle, c.angle, 1e-3f);
        EXPECT_TRUE(Near(axis, c.axis, 1e-5f));
    }
    // A w plainly above 1 is no rotation at all.
    float angle = 0;
    Vec3 axis;
    Quat(0, 0, 0, 1.5f).ToAngleAxis(angle, axis);
    EXPECT_TRUE(std::isnan(angle));
}

} // namespace
} // namespace Tandrevel
