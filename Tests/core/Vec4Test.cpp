/*
 * Checks narrowing from the double vector and the in-place and dot-product operators of the float
 * one.
 */
#include "core/Vec4.h"
#include "ValueExpect.h"
#include "core/dVec4.h"

#include <gtest/gtest.h>

namespace Tandrevel
{
namespace
{

TEST(Vec4Test, FromDoublePrecision)
{
    ExpectComponents(Vec4(dVec4(0.1, 1, 2, 3)), 0.1f, 1, 2, 3);
}

TEST(Vec4Test, SingleOnlyOperators)
{
    Vec4 v(2, 4, 6, 8);
    v /= 2;
    ExpectComponents(v, 1, 2, 3, 4);
    // % is the dot product; against four ones it sums 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(v % Vec4(1), 10);
    EXPECT_EQ(v.Dot(v), 30);
    v *= 2;
    v += Vec4(1, 1, 1, 1);
    ExpectComponents(v, 3, 5, 7, 9);
    Vec4 a(0);
    EXPECT_TRUE(a.operator<(Vec4(0, 0, 0, 1)));
}

} // namespace
} // namespace Tandrevel
