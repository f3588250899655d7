/*
 * Checks that the integer pair starts at zero, orders by x and then y, and has the plain object
 * text forms.
 */
#include "core/iVec2.h"

#include <gtest/gtest.h>

namespace Tandrevel
{
namespace
{

TEST(iVec2Test, ValuesOrderAndObjectForms)
{
    iVec2 v;
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    // x decides first: (1, 5) is below (2, 0) although 5 exceeds 0.
    EXPECT_TRUE(iVec2(1, 5) < iVec2(2, 0));
    EXPECT_FALSE(iVec2(1, 5) < iVec2(1, 5));
    EXPECT_TRUE(iVec2(1, 6) > iVec2(1, 5));
    EXPECT_FALSE(iVec2(1, 5) > iVec2(2, 0));
    iVec2 a(-3, 0);
    EXPECT_TRUE(a.operator<(iVec2(-3, 1)));
    EXPECT_EQ(a.GetClassName(), "iVec2");
    EXPECT_EQ(a.Debug(), "{}");
    EXPECT_EQ(a.ToString(), Object::GetAddress(&a));
    EXPECT_EQ(a.GetClass(), 0);
}

} // namespace
} // namespace Tandrevel
