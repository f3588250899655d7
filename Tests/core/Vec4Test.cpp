#include "core/Vec4.h"
#include "core/dVec4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Tandrevel
{
namespace
{

void ExpectVec4(const Vec4& v, float x, float y, float z, float w)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

TEST(Vec4Test, ConstructorsRepeatTheLastValueGiven)
{
    ExpectVec4(Vec4(), 0, 0, 0, 0);
    ExpectVec4(Vec4(2), 2, 2, 2, 2);
    ExpectVec4(Vec4(1, 2), 1, 2, 2, 2);
    ExpectVec4(Vec4(1, 2, 3), 1, 2, 3, 3);
    ExpectVec4(Vec4(1, 2, 3, 4), 1, 2, 3, 4);
    ExpectVec4(Vec4(Vec3(1, 2, 3), 4), 1, 2, 3, 4);
    ExpectVec4(Vec4(dVec4(0.1, 1, 2, 3)), 0.1f, 1, 2, 3);
    ExpectVec4(Vec4(std::string("1,2")), 1, 2, 2, 2);
    ExpectVec4(Vec4(std::string("")), 0, 0, 0, 0);
    ExpectVec4(Vec4(std::string("1,2,3,4,5")), 1, 2, 3, 4);
}

TEST(Vec4Test, IndexOutOfRangeFallsBackToW)
{
    Vec4 v(1, 2, 3, 4);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 4);
    EXPECT_EQ(v[9], 4);
    EXPECT_EQ(v[-1], 4);
    v[100] = 8;
    ExpectVec4(v, 1, 2, 3, 8);
}

TEST(Vec4Test, Arithmetic)
{
    Vec4 v(2, 4, 6, 8);
    v /= 2;
    ExpectVec4(v, 1, 2, 3, 4);
    ExpectVec4(v * 2, 2, 4, 6, 8);
    ExpectVec4(v + Vec4(1), 2, 3, 4, 5);
    EXPECT_EQ(v % Vec4(1), 10);
    EXPECT_EQ(v.Dot(v), 30);
    v *= 2;
    v += Vec4(1, 1, 1, 1);
    ExpectVec4(v, 3, 5, 7, 9);
    EXPECT_EQ(Vec4(1, 1, 1, 1).Length(), 2);
    EXPECT_EQ(Vec4(1, 1, 1, 1).DistanceToPoint(Vec4(2, 2, 2, 2)), 2);
    ExpectVec4(Vec4(2, 0, 0, 0).Normalize(), 1, 0, 0, 0);
    EXPECT_EQ(v.xy().y, 5);
    EXPECT_EQ(v.xyz().z, 7);
    EXPECT_TRUE(Vec4(1, 2, 3, 4) == Vec4(1, 2, 3, 4));
    EXPECT_TRUE(Vec4(1, 2, 3, 4) != Vec4(1, 2, 3, 5));
}

TEST(Vec4Test, NormalizeOfZeroIsNan)
{
    Vec4 n = Vec4().Normalize();
    EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z) && std::isnan(n.w));
}

TEST(Vec4Test, Order)
{
    EXPECT_TRUE(Vec4(1, 2, 3, 4) < Vec4(1, 2, 3, 5));
    EXPECT_FALSE(Vec4(1, 2, 3, 4) < Vec4(1, 2, 3, 4));
    EXPECT_TRUE(Vec4(1, 2, 4, 0) > Vec4(1, 2, 3, 9));
    Vec4 a(0);
    EXPECT_TRUE(a.operator<(Vec4(0, 0, 0, 1)));
}

TEST(Vec4Test, TextFormsAndTheObjectText)
{
    Vec4 v(1, 0.25f, -2, 1e-7f);
    EXPECT_EQ(v.ToString(), "1.000000, 0.250000, -2.000000, 0.000000");
    EXPECT_EQ(v.Debug(), "_{1,0.25,-2,1e-07}");
    EXPECT_EQ(v.GetClassName(), "Vec4");
    Object& object = v;
    EXPECT_EQ(object.ToString(), Object::GetAddress(&v));
}

} // namespace
} // namespace Tandrevel
