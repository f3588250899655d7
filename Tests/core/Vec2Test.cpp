/*
 * Checks the two-component float vector: construction from numbers and text, indexing, arithmetic,
 * ordering and text forms. An index other than 0 or 1 throws, and the vector seen through its base
 * class prints an address instead of its numbers. Each test builds its own vectors, so the tests
 * can run in any order.
 */
#include "core/Vec2.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace Tandrevel
{
namespace
{

TEST(Vec2Test, ConstructorsAndText)
{
    struct Case
    {
        Vec2 v;
        float x, y;
    };
    // A single number fills both components. In the last text the first field is not a number and
    // gives 0, and the third field is ignored.
    for (const Case& c : std::vector<Case>{{Vec2(), 0, 0},
                                           {Vec2(3), 3, 3},
                                           {Vec2(1, 2), 1, 2},
                                           {Vec2(std::string("1,2")), 1, 2},
                                           {Vec2(std::string("7")), 7, 7},
                                           {Vec2(std::string("")), 0, 0},
                                           {Vec2(std::string("x,3,9")), 0, 3}})
    {
        EXPECT_EQ(c.v.x, c.x);
        EXPECT_EQ(c.v.y, c.y);
    }
}

TEST(Vec2Test, IndexOutOfRangeIsAnError)
{
    Vec2 v(1, 2);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    v[1] = 5;
    EXPECT_EQ(v.y, 5);
    for (int index : {2, -1, 100})
    {
        try
        {
            // The throw has to come before the assignment takes effect, which the component checks
            // after the loop confirm.
            v[index] = 9;
            ADD_FAILURE() << "index " << index << " was accepted";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "Error: Index out of range.");
        }
    }
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, 5);
}

TEST(Vec2Test, Arithmetic)
{
    Vec2 v = Vec2(1, 2) * 3;
    EXPECT_EQ(v.x, 3);
    EXPECT_EQ(v.y, 6);
    // (3, 6) * (2, 0.5) is (6, 3); adding 1 to each gives (7, 4), and halving gives (3.5, 2).
    v *= Vec2(2, 0.5f);
    EXPECT_EQ(v.x, 6);
    EXPECT_EQ(v.y, 3);
    v += Vec2(1, 1);
    v /= 2;
    EXPECT_EQ(v.x, 3.5f);
    EXPECT_EQ(v.y, 2);
    EXPECT_EQ(Vec2(3, 4).Length(), 5);
    EXPECT_EQ(Vec2(1, 1).DistanceToPoint(Vec2(4, 5)), 5);
    Vec2 zero = Vec2().Normalize();
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.y, 0);
    EXPECT_FLOAT_EQ(Vec2(3, 4).Normalize().y, 0.8f);
}

TEST(Vec2Test, Order)
{
    EXPECT_TRUE(Vec2(1, 2) < Vec2(1, 3));
    EXPECT_FALSE(Vec2(1, 2) < Vec2(1, 2));
    // x decides first, so 2 against 1 wins although y is 0 against 9.
    EXPECT_TRUE(Vec2(2, 0) > Vec2(1, 9));
    Vec2 a(0, 5);
    EXPECT_TRUE(a.operator<(Vec2(1, 0)));
}

TEST(Vec2Test, TextFormsAndTheObjectText)
{
    Vec2 v(0.5f, -1);
    EXPECT_EQ(v.ToString(), "0.500000, -1.000000");
    EXPECT_EQ(v.Debug(), "_{0.5,-1}");
    EXPECT_EQ(v.GetClassName(), "Vec2");
    // The numbers are not the virtual text: through an Object the address shows.
    Object& object = v;
    EXPECT_EQ(object.ToString(), Object::GetAddress(&v));
}

} // namespace
} // namespace Tandrevel
