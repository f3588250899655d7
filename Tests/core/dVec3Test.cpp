#include "core/dVec3.h"
#include "ValueExpect.h"
#include "core/Quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

namespace Tandrevel
{
namespace
{

TEST(dVec3Test, TextBeyondAFloatsRange)
{
    ExpectComponents(dVec3(std::string("1e300,-2.5")), 1e300, -2.5, -2.5);
}

TEST(dVec3Test, ArithmeticKeepsDoublePrecision)
{
    dVec3 big(1e10, 0, 0);
    EXPECT_EQ((big + Vec3(1, 0, 0)).x, 1e10 + 1);
    EXPECT_EQ((big - Vec3(1, 0, 0)).x, 1e10 - 1);
    EXPECT_EQ((big + dVec3(0.5, 0, 0)).x, 1e10 + 0.5);
    EXPECT_EQ((big - dVec3(0.5)).x, 1e10 - 0.5);

    dVec3 c(1, 2, 3);
    c += dVec3(1e10, 0, 0);
    EXPECT_EQ(c.x, 1e10 + 1);
    c -= dVec3(1e10, 0, 0);
    ExpectComponents(c, 1, 2, 3);

    // Order and equality tell apart values that a float could not.
    dVec3 a(1, 2, 3);
    EXPECT_TRUE(a.operator<(dVec3(1, 2, 3 + 1e-12)));
    EXPECT_TRUE(dVec3(1, 2, 3) != dVec3(1, 2, 3 + 1e-12));
}

TEST(dVec3Test, NumberOperatorsNarrowTheNumberButCompoundFormsKeepIt)
{
    const double tenth = 0.1;
    const double narrowed = double(float(tenth));
    dVec3 v(1e10, 1, 0);
    // * and / take the float nearest to the number.
    EXPECT_EQ((v * tenth).x, 1e10 * narrowed);
    EXPECT_NE((v * tenth).x, 1e10 * tenth);
    EXPECT_EQ((v / tenth).x, 1e10 / narrowed);
    EXPECT_EQ(v.Multiply(0.1f).y, narrowed);
    // *= and /= keep the double.
    dVec3 m = v;
    m *= tenth;
    EXPECT_EQ(m.x, 1e10 * tenth);
    dVec3 d = v;
    d /= tenth;
    EXPECT_EQ(d.x, 1e10 / tenth);
}

TEST(dVec3Test, LengthAndDotAreFloatsDistancesDoubles)
{
    static_assert(std::is_same_v<decltype(dVec3().Length()), float>);
    static_assert(std::is_same_v<decltype(dVec3().Dot(dVec3())), float>);
    static_assert(std::is_same_v<decltype(dVec3() % dVec3()), float>);
    EXPECT_EQ(dVec3(3, 4, 0).Length(), 5.0f);
    EXPECT_EQ(dVec3(1, 2, 3) % dVec3(4, -5, 6), 12.0f);
    // Computed in double, then rounded: 1e10 + 1 squared is no float, but its rounding is.
    EXPECT_EQ(dVec3(1e10 + 1, 0, 0).Dot(dVec3(1e10 + 1, 0, 0)), float((1e10 + 1) * (1e10 + 1)));
    // A distance a float could not tell.
    EXPECT_EQ(dVec3(1e10, 0, 0).DistanceToPoint(dVec3(1e10 + 1, 0, 0)), 1.0);
    EXPECT_EQ(dVec3(1e10, 0, 0.5).DistanceToPoint(Vec3(0, 0, 0.5f)), 1e10);
    EXPECT_EQ(dVec3(0.5, 0, 0).DistanceToPoint(Vec3(0, 0, 0)), 0.5);
}

TEST(dVec3Test, NormalizeDividesByTheFloatLength)
{
    // The length is rounded to a float before it divides.
    float l = float(std::sqrt(2.0));
    ExpectComponents(dVec3(1, 1, 0).Normalize(), 1 / double(l), 1 / double(l), 0);
}

// The double conversion keeps the general formula up to a pitch of 90 degrees, where the
// single-precision one folds the roll into the yaw.
TEST(dVec3Test, EulerAnglesFromAQuaternion)
{
    struct Case
    {
        Vec3 angles;
        dVec3 expected;
    };
    for (const Case& c : std::vector<Case>{{Vec3(0, 0, 0), dVec3(0, 0, 0)},
                                           {Vec3(70, 20, 30), dVec3(70, 20, 30)},
                                           {Vec3(30, 40, 50), dVec3(30, 40, 50)},
                                           {Vec3(10, 200, -30), dVec3(10, -160, -30)},
                                           {Vec3(89.5f, 10, 20), dVec3(89.5, 10, 20)},
                                           {Vec3(-89.5f, -120, 60), dVec3(-89.5, -120, 60)}})
    {
        SCOPED_TRACE(Vec3(c.angles).ToString());
        EXPECT_TRUE(Near(dVec3(Quat(c.angles)), c.expected, 0.02));
    }
    Quat steep(Vec3(89.5f, 10, 20));
    EXPECT_EQ(Vec3(steep).z, 0);
    EXPECT_NEAR(dVec3(steep).z, 20, 0.02);
}

// No length limit: every digit of a large double.
TEST(dVec3Test, TextHasEveryDigitOfALargeDouble)
{
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f, 0.000001, -0.000000", 1e300);
    EXPECT_EQ(dVec3(1e300, 0.0000005000001, -1e-9).ToString(), expected);
}

} // namespace
} // namespace Tandrevel
