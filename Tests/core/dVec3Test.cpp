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

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

void ExpectdVec3(const dVec3& v, double x, double y, double z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST(dVec3Test, Constructors)
{
    ExpectdVec3(dVec3(), 0, 0, 0);
    ExpectdVec3(dVec3(5), 5, 5, 5);
    ExpectdVec3(dVec3(1, 2), 1, 2, 2);
    ExpectdVec3(dVec3(1, 2, 3), 1, 2, 3);
    ExpectdVec3(dVec3(Vec3(0.1f, 2, 3)), double(0.1f), 2, 3);
    struct Case
    {
        const char* text;
        double x, y, z;
    };
    // The text is read in double precision.
    for (const Case& c : std::vector<Case>{{"1,2", 1, 2, 2},
                                           {"1, 2, 3, 4", 1, 2, 3},
                                           {"0.1", 0.1, 0.1, 0.1},
                                           {"a,b,c", 0, 0, 0},
                                           {"", 0, 0, 0},
                                           {"1e300,-2.5", 1e300, -2.5, -2.5}})
    {
        SCOPED_TRACE(c.text);
        ExpectdVec3(dVec3(std::string(c.text)), c.x, c.y, c.z);
    }
    dVec3 v(1, 2, 3);
    EXPECT_EQ(v.GetClass(), 0);
    EXPECT_EQ(v.GetClassName(), "dVec3");
}

TEST(dVec3Test, ArithmeticKeepsDoublePrecision)
{
    dVec3 big(1e10, 0, 0);
    EXPECT_EQ((big + Vec3(1, 0, 0)).x, 1e10 + 1);
    EXPECT_EQ((big - Vec3(1, 0, 0)).x, 1e10 - 1);
    EXPECT_EQ((big + dVec3(0.5, 0, 0)).x, 1e10 + 0.5);
    EXPECT_EQ((big - dVec3(0.5)).x, 1e10 - 0.5);
    ExpectdVec3(dVec3(1, 2, 3) * dVec3(4, -5, 6), 4, -10, 18);
    ExpectdVec3(dVec3(4, -5, 6) / dVec3(1, 2, 3), 4, -2.5, 2);
    ExpectdVec3(-dVec3(1, 2, 3), -1, -2, -3);
    ExpectdVec3(dVec3(1, 2, 3).Inverse(), -1, -2, -3);
    ExpectdVec3(dVec3(1, 2, 3) ^ dVec3(4, -5, 6), 27, 6, -13);
    ExpectdVec3(dVec3(1, 0, 0).Cross(dVec3(0, 1, 0)), 0, 0, 1);

    dVec3 c(1, 2, 3);
    c += dVec3(1e10, 0, 0);
    EXPECT_EQ(c.x, 1e10 + 1);
    c -= dVec3(1e10, 0, 0);
    ExpectdVec3(c, 1, 2, 3);
    c *= dVec3(2, 3, 4);
    ExpectdVec3(c, 2, 6, 12);
    c /= dVec3(2, 3, 4);
    ExpectdVec3(c, 1, 2, 3);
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
    ExpectdVec3(dVec3().Normalize(), 0, 0, 0);
    EXPECT_TRUE(Near(dVec3(3, 0, 4).Normalize(), dVec3(0.6, 0, 0.8), 1e-15));
    // The length is rounded to a float before it divides.
    float l = float(std::sqrt(2.0));
    ExpectdVec3(dVec3(1, 1, 0).Normalize(), 1 / double(l), 1 / double(l), 0);
    EXPECT_TRUE(std::isnan(dVec3(Nan, 0, 0).Normalize().y));
}

TEST(dVec3Test, IndexAndOrder)
{
    dVec3 v(1, 2, 3);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[7], 1);
    EXPECT_EQ(v[-1], 1);
    v[5] = 9;
    ExpectdVec3(v, 9, 2, 3);

    EXPECT_TRUE(dVec3(1, 2, 3) < dVec3(1, 2, 4));
    EXPECT_FALSE(dVec3(1, 2, 3) < dVec3(1, 2, 3));
    EXPECT_TRUE(dVec3(1, 2, 3) > dVec3(0, 9, 9));
    EXPECT_TRUE(dVec3(Nan, 1, 0) < dVec3(0, 2, 0));
    dVec3 a(1, 2, 3);
    EXPECT_TRUE(a.operator<(dVec3(1, 2, 3 + 1e-12)));
    EXPECT_TRUE(dVec3(1, 2, 3) == dVec3(1, 2, 3));
    EXPECT_TRUE(dVec3(1, 2, 3) != dVec3(1, 2, 3 + 1e-12));
}

TEST(dVec3Test, SwizzlesNarrowToFloat)
{
    dVec3 v(0.1, 0.2, 0.3);
    EXPECT_EQ(v.xy().x, 0.1f);
    EXPECT_EQ(v.xy().y, 0.2f);
    EXPECT_EQ(v.zy().x, 0.3f);
    EXPECT_EQ(v.zy().y, 0.2f);
    EXPECT_EQ(v.xz().x, 0.1f);
    EXPECT_EQ(v.xz().y, 0.3f);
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

TEST(dVec3Test, TextForms)
{
    dVec3 v(1, 2.5, -3);
    EXPECT_EQ(v.ToString(), "1.000000, 2.500000, -3.000000");
    EXPECT_EQ(static_cast<std::string>(v), "1.000000, 2.500000, -3.000000");
    EXPECT_EQ(v.Debug(), "_{1,2.5,-3}");
    EXPECT_EQ(dVec3(0.1, 1e7, 1234567).Debug(), "_{0.1,1e+07,1.23457e+06}");
    Object& object = v;
    EXPECT_EQ(object.ToString(), "1.000000, 2.500000, -3.000000");
    // No length limit: every digit of a large double.
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f, 0.000001, -0.000000", 1e300);
    EXPECT_EQ(dVec3(1e300, 0.0000005000001, -1e-9).ToString(), expected);
}

} // namespace
} // namespace Tandrevel
