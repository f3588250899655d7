#include "core/dVec4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace Tandrevel
{
namespace
{

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

void ExpectdVec4(const dVec4& v, double x, double y, double z, double w)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

TEST(dVec4Test, ConstructorsRepeatTheLastValueGiven)
{
    ExpectdVec4(dVec4(), 0, 0, 0, 0);
    ExpectdVec4(dVec4(2), 2, 2, 2, 2);
    ExpectdVec4(dVec4(1, 2), 1, 2, 2, 2);
    ExpectdVec4(dVec4(1, 2, 3), 1, 2, 3, 3);
    ExpectdVec4(dVec4(1, 2, 3, 4), 1, 2, 3, 4);
    ExpectdVec4(dVec4(Vec3(0.1f, 2, 3), 0.1), double(0.1f), 2, 3, 0.1);
    struct Case
    {
        const char* text;
        double x, y, z, w;
    };
    for (const Case& c : std::vector<Case>{{"1.5", 1.5, 1.5, 1.5, 1.5},
                                           {"1,2", 1, 2, 2, 2},
                                           {"1,2,3", 1, 2, 3, 3},
                                           {"1,2,3,4,5", 1, 2, 3, 4},
                                           {"0.1, x", 0.1, 0, 0, 0},
                                           {"", 0, 0, 0, 0}})
    {
        SCOPED_TRACE(c.text);
        ExpectdVec4(dVec4(std::string(c.text)), c.x, c.y, c.z, c.w);
    }
    EXPECT_EQ(dVec4().GetClass(), 0);
    EXPECT_EQ(dVec4().GetClassName(), "dVec4");
}

TEST(dVec4Test, IndexOutOfRangeFallsBackToW)
{
    dVec4 v(1, 2, 3, 4);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 4);
    EXPECT_EQ(v[7], 4);
    EXPECT_EQ(v[-1], 4);
    v[9] = 8;
    ExpectdVec4(v, 1, 2, 3, 8);
}

TEST(dVec4Test, Arithmetic)
{
    dVec4 v(2, 4, 6, 8);
    ExpectdVec4(v * 0.5, 1, 2, 3, 4);
    ExpectdVec4(v / 2, 1, 2, 3, 4);
    ExpectdVec4(v + dVec4(1e10), 1e10 + 2, 1e10 + 4, 1e10 + 6, 1e10 + 8);
    // The number is not narrowed.
    EXPECT_EQ((dVec4(1e10) * 0.1).x, 1e10 * 0.1);
    v *= 0.25;
    ExpectdVec4(v, 0.5, 1, 1.5, 2);
    EXPECT_TRUE(dVec4(1, 2, 3, 4) == dVec4(1, 2, 3, 4));
    EXPECT_TRUE(dVec4(1, 2, 3, 4) != dVec4(1, 2, 3, 4 + 1e-12));
    EXPECT_FALSE(dVec4(Nan) == dVec4(Nan));

    EXPECT_EQ(dVec4(1, 1, 1, 1).Length(), 2);
    EXPECT_EQ(dVec4(1, 2, 3, 4).Dot(dVec4(1, 1, 1, 1)), 10);
    EXPECT_EQ(dVec4(1e10, 0, 0, 0).DistanceToPoint(dVec4(1e10 + 1, 0, 0, 0)), 1);
    ExpectdVec4(dVec4(0, 0, 0, 2).Normalize(), 0, 0, 0, 1);
    dVec4 zero = dVec4().Normalize();
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z) && std::isnan(zero.w));

    dVec4 d(0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(d.xy().x, 0.1f);
    EXPECT_EQ(d.xy().y, 0.2f);
    EXPECT_EQ(d.xyz().z, 0.3f);
}

TEST(dVec4Test, Order)
{
    EXPECT_TRUE(dVec4(1, 2, 3, 4) < dVec4(1, 2, 3, 5));
    EXPECT_FALSE(dVec4(1, 2, 3, 4) < dVec4(1, 2, 3, 4));
    EXPECT_TRUE(dVec4(1, 2, 4, 0) > dVec4(1, 2, 3, 9));
    EXPECT_FALSE(dVec4(0, 9, 9, 9) > dVec4(1, 0, 0, 0));
    EXPECT_TRUE(dVec4(Nan, 1, 0, 0) < dVec4(0, 2, 0, 0));
}

TEST(dVec4Test, TextFormsAndTheObjectText)
{
    dVec4 v(1, 0.25, -2, 1e-7);
    EXPECT_EQ(v.ToString(), "1.000000, 0.250000, -2.000000, 0.000000");
    EXPECT_EQ(v.Debug(), "_{1,0.25,-2,1e-07}");
    EXPECT_EQ(dVec4(1e300, 0.1, -0.5, 123456789).Debug(), "_{1e+300,0.1,-0.5,1.23457e+08}");
    // Every digit of a large double, then the others.
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f, 0.000000, 0.000000, 0.000000", 1e300);
    EXPECT_EQ(dVec4(1e300, 0, 0, 0).ToString(), expected);
    Object& object = v;
    EXPECT_EQ(object.ToString(), Object::GetAddress(&v));
}

} // namespace
} // namespace Tandrevel
