#include "core/dVec4.h"
#include "ValueExpect.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace Tandrevel
{
namespace
{

TEST(dVec4Test, ArithmeticKeepsDoublePrecision)
{
    dVec4 v(2, 4, 6, 8);
    ExpectComponents(v / 2, 1, 2, 3, 4);
    ExpectComponents(v + dVec4(1e10), 1e10 + 2, 1e10 + 4, 1e10 + 6, 1e10 + 8);
    // The number is not narrowed.
    EXPECT_EQ((dVec4(1e10) * 0.1).x, 1e10 * 0.1);
    EXPECT_TRUE(dVec4(1, 2, 3, 4) != dVec4(1, 2, 3, 4 + 1e-12));
    EXPECT_EQ(dVec4(1e10, 0, 0, 0).DistanceToPoint(dVec4(1e10 + 1, 0, 0, 0)), 1);
}

TEST(dVec4Test, TextForms)
{
    EXPECT_EQ(dVec4(1e300, 0.1, -0.5, 123456789).Debug(), "_{1e+300,0.1,-0.5,1.23457e+08}");
    // Every digit of a large double, then the others.
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f, 0.000000, 0.000000, 0.000000", 1e300);
    EXPECT_EQ(dVec4(1e300, 0, 0, 0).ToString(), expected);
}

} // namespace
} // namespace Tandrevel
