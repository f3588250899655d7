/*
 * Pins down the axis-aligned box: how it is constructed, copied and printed, and how it answers
 * merging, containment, intersection and distance queries. The corners min and max are plain
 * public values, while center, size and radius are derived from them and go stale until Update
 * runs. Most queries are checked by tables of cases around the unit box, many of them exactly on a
 * boundary, where touching counts as a hit. NaN input follows one rule in the point and line
 * tests: a comparison with NaN never rejects.
 */
#include "core/AABB.h"
#include "ValueExpect.h"
#include "core/FloatBox.h"
#include "core/Plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

AABB UnitBox()
{
    return AABB(Vec3(0, 0, 0), Vec3(1, 1, 1));
}

TEST(AABBTest, ConstructorsKeepOrSortTheCorners)
{
    AABB empty;
    EXPECT_EQ(empty.min, Vec3());
    EXPECT_EQ(empty.max, Vec3());
    EXPECT_EQ(empty.center, Vec3());
    EXPECT_EQ(empty.size, Vec3());
    EXPECT_EQ(empty.radius, 0);
    EXPECT_EQ(empty.GetClass(), 0);
    EXPECT_EQ(empty.GetClassName(), "AABB");

    // Two vectors are taken as given: an inverted box contains no point, not even its corners.
    AABB inverted(Vec3(1, 1, 1), Vec3(0, 0, 0));
    EXPECT_EQ(inverted.min, Vec3(1, 1, 1));
    EXPECT_EQ(inverted.max, Vec3(0, 0, 0));
    EXPECT_EQ(inverted.size, Vec3(-1, -1, -1));
    // The radius is half the length of size, sqrt(3) / 2, so it stays positive although each part
    // of size is negative.
    EXPECT_NEAR(inverted.radius, 0.866025f, 1e-6f);
    for (Vec3 p : {Vec3(0.5f, 0.5f, 0.5f), Vec3(0, 0, 0), Vec3(1, 1, 1)})
        EXPECT_FALSE(inverted.IntersectsPoint(p)) << p.ToString();

    // Six numbers are sorted per axis.
    AABB sorted(1, 5, -2, 0, 7, -3);
    // The x and z pairs arrive in descending order and are swapped, 1 and 0 becoming 0 and 1,
    // while y is already in order. The derived values follow the sorted corners.
    EXPECT_EQ(sorted.min, Vec3(0, 5, -3));
    EXPECT_EQ(sorted.max, Vec3(1, 7, -2));
    EXPECT_EQ(sorted.center, Vec3(0.5f, 6, -2.5f));
    EXPECT_EQ(sorted.size, Vec3(1, 2, 1));
}

TEST(AABBTest, UpdateRefreshesTheDerivedValuesOnlyWhenCalled)
{
    AABB box = UnitBox();
    // Writing to a corner directly changes nothing else, so the old centre is still there until
    // Update. Code that edits corners must call it before reading center, size or radius.
    box.max = Vec3(3, 5, 7);
    EXPECT_EQ(box.center, Vec3(0.5f, 0.5f, 0.5f));
    box.Update();
    EXPECT_EQ(box.center, Vec3(1.5f, 2.5f, 3.5f));
    EXPECT_EQ(box.size, Vec3(3, 5, 7));
    EXPECT_EQ(box.radius, Vec3(3, 5, 7).Length() / 2);
}

TEST(AABBTest, ValueCopyTakesTheHeaderButNotTheHooks)
{
    AABB a(Vec3(-1, -2, -3), Vec3(1, 2, 3));
    int marker = 0;
    a.SetUserData(&marker);
    // The plus sign turns the lambda into a plain function pointer, which can then be cast to the
    // void pointer that AddHook takes.
    a.AddHook(1, reinterpret_cast<void*>(+[](Object*) {}));
    AABB b(a);
    // The user data is copied as a pointer, so both boxes refer to the same marker.
    EXPECT_EQ(b.GetUserData(), &marker);
    EXPECT_EQ(b.hooks, nullptr);
    EXPECT_EQ(b.min, a.min);
    EXPECT_EQ(b.radius, a.radius);
    // Assignment has to follow the same rule as the copy constructor.
    AABB c;
    c = a;
    EXPECT_EQ(c.hooks, nullptr);
    EXPECT_EQ(c.center, a.center);
}

TEST(AABBTest, TextForms)
{
    AABB box(Vec3(0, -0.5f, 0), Vec3(1, 2, 3));
    // This form has the two corners only, with six decimals. Debug adds the derived values in a
    // shorter number format: the size (1, 2.5, 3) has the length sqrt(16.25), and half of that is
    // 2.01556.
    EXPECT_EQ(box.ToString(), "0.000000, -0.500000, 0.000000; 1.000000, 2.000000, 3.000000");
    EXPECT_EQ(box.Debug(),
              "{min=_{0,-0.5,0},max=_{1,2,3},center=_{0.5,0.75,1.5},size=_{1,2.5,3},radius=2.01556}");
    // Called through the base class, the text must still be that of the box.
    Object& object = box;
    EXPECT_EQ(object.ToString(), box.ToString());
    EXPECT_EQ(AABB().Debug(), "{min=_{0,0,0},max=_{0,0,0},center=_{0,0,0},size=_{0,0,0},radius=0}");
}

TEST(AABBTest, IntersectsPointIsInclusiveAndNaNNeverRejects)
{
    struct Case
    {
        Vec3 p;
        float margin;
        bool expected;
    };
    AABB box = UnitBox();
    // The margin moves every side outwards, and the moved side still belongs to the box: x = 1.5
    // passes with margin 0.5, while y = -0.6 lies below -0.5. With margin -0.1 the upper side is
    // at 0.9, so 0.95 misses. A NaN coordinate cannot reject on its own axis, but z = 2 still does
    // on its own. A NaN margin makes every limit NaN, so nothing rejects.
    for (const Case& c : std::vector<Case>{{Vec3(0.5f, 0.5f, 0.5f), 0, true},
                                           {Vec3(1, 1, 1), 0, true},
                                           {Vec3(0, 0.5f, 1), 0, true},
                                           {Vec3(1.5f, 0.5f, 0.5f), 0, false},
                                           {Vec3(1.5f, 0.5f, 0.5f), 0.5f, true},
                                           {Vec3(0.5f, -0.6f, 0.5f), 0.5f, false},
                                           {Vec3(0.5f, 0.5f, 1.01f), 0, false},
                                           // A negative margin shrinks the box.
                                           {Vec3(0.95f, 0.5f, 0.5f), -0.1f, false},
                                           {Vec3(Nan, 0.5f, 0.5f), 0, true},
                                           {Vec3(Nan, Nan, 2), 0, false},
                                           {Vec3(0.5f, 0.5f, 0.5f), Nan, true}})
    {
        SCOPED_TRACE(Vec3(c.p).ToString());
        EXPECT_EQ(box.IntersectsPoint(c.p, c.margin), c.expected);
    }
}

TEST(AABBTest, IntersectsAABBCountsTouchingAndGrowsOnlyThisBox)
{
    struct Case
    {
        AABB other;
        float margin;
        bool expected;
    };
    AABB box = UnitBox();
    // Boxes that share just a corner intersect. A gap of 0.01 separates them until the margin
    // covers it: with 0.01 the lower side moves to exactly -0.01 and touches the other box.
    // Overlap on two axes is not enough, as the last case shows, where only y is apart.
    for (const Case& c : std::vector<Case>{{AABB(1, 1, 1, 2, 2, 2), 0, true},
                                           {AABB(1.01f, 0, 0, 2, 2, 2), 0, false},
                                           {AABB(1.01f, 0, 0, 2, 2, 2), 0.1f, true},
                                           {AABB(0, 0, -2, 1, 1, -0.01f), 0, false},
                                           {AABB(0, 0, -2, 1, 1, -0.01f), 0.01f, true},
                                           {AABB(0.2f, 0.2f, 0.2f, 0.3f, 0.3f, 0.3f), 0, true},
                                           {AABB(-5, -5, -5, 5, 5, 5), 0, true},
                                           {AABB(0, 1.5f, 0, 1, 2, 1), 0, false}})
    {
        SCOPED_TRACE(AABB(c.other).ToString());
        EXPECT_EQ(box.IntersectsAABB(c.other, c.margin), c.expected);
        // Without a margin the test is symmetric.
        if (c.margin == 0)
        {
            EXPECT_EQ(c.other.IntersectsAABB(box), c.expected);
        }
    }
}

TEST(AABBTest, MergeSharesComponentAndContains)
{
    AABB box = UnitBox();
    // The result spans both boxes, including the gap from x = 1 to x = 2, and the derived values
    // are refreshed without a separate Update.
    box.Merge(AABB(2, 0, 0, 3, 1, 1));
    EXPECT_EQ(box.min, Vec3(0, 0, 0));
    EXPECT_EQ(box.max, Vec3(3, 1, 1));
    EXPECT_EQ(box.center, Vec3(1.5f, 0.5f, 0.5f));
    EXPECT_EQ(box.size, Vec3(3, 1, 1));
    // A NaN corner never wins.
    box.Merge(AABB(Vec3(Nan, -1, Nan), Vec3(Nan, Nan, 4)));
    // Only the real numbers of the other box take part, on their own axes: -1 lowers min.y and 4
    // raises max.z.
    EXPECT_EQ(box.min, Vec3(0, -1, 0));
    EXPECT_EQ(box.max, Vec3(3, 1, 4));

    // A fresh box is needed, since the one above has been grown by the merges.
    AABB unit = UnitBox();
    struct Case
    {
        AABB other;
        bool shares, contained;
    };
    // One equal corner value on the same axis is enough to share a component: the third case has
    // max.z = 1 in common. The fourth shares min.x = 0 although the boxes do not touch.
    // Containment includes the sides, so a box contains itself, but it does not work in reverse: a
    // box around the unit box is not contained in it.
    for (const Case& c : std::vector<Case>{{UnitBox(), true, true},
                                           {AABB(0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f), false, true},
                                           {AABB(0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 1), true, true},
                                           {AABB(0, 2, 2, 5, 5, 5), true, false},
                                           {AABB(0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f), false, false},
                                           {AABB(-1, -1, -1, 2, 2, 2), false, false}})
    {
        SCOPED_TRACE(AABB(c.other).ToString());
        EXPECT_EQ(unit.SharesComponent(c.other), c.shares);
        EXPECT_EQ(unit.Contains(c.other), c.contained);
    }
}

TEST(AABBTest, IntersectsPlaneClassifiesTheCorners)
{
    struct Case
    {
        AABB box;
        Plane plane;
        int expected;
    };
    // The result is 1 when the box lies in front of the plane, -1 when it lies behind and 0 when
    // corners fall on both sides. Corners exactly on the plane count for neither: for y = 1 the
    // top corners have distance 0 and the bottom ones -1, which gives -1. For the plane at 2.9 the
    // far corner has distance 0.1, and the next ones 2 - 2.9 = -0.9.
    for (const Case& c : std::vector<Case>{
             {UnitBox(), Plane(0, 1, 0, -0.5f), 0},
             {UnitBox(), Plane(0, 1, 0, -1), -1},
             {UnitBox(), Plane(0, 1, 0, 0), 1},
             {UnitBox(), Plane(0, 1, 0, 5), 1},
             {UnitBox(), Plane(0, -1, 0, -5), -1},
             // Only the far corner (1, 1, 1) lies in front of the diagonal plane x + y + z = 2.9.
             {UnitBox(), Plane(1, 1, 1, -2.9f), 0},
             {UnitBox(), Plane(1, 1, 1, -3), -1},
             // A flat box in the plane takes no side.
             {AABB(Vec3(0, 2, 0), Vec3(1, 2, 1)), Plane(0, 1, 0, -2), 0},
             // NaN distances take no side either.
             {UnitBox(), Plane(Nan, 0, 0, 0), 0}})
    {
        SCOPED_TRACE(AABB(c.box).ToString() + " / " + c.plane.ToString());
        EXPECT_EQ(c.box.IntersectsPlane(c.plane), c.expected);
    }
}

TEST(AABBTest, IntersectsLineIsASegmentTest)
{
    struct Case
    {
        Vec3 p0, p1;
        float margin;
        bool expected;
    };
    AABB box = UnitBox();
    // The diagonal from (0.2, 2) to (2, 0.2) keeps x + y = 2.2, beyond the box edge at 1 + 1 = 2,
    // so it misses although its extent overlaps the box on each axis. The one from (-1, 2.5) keeps
    // x + y = 1.5 and would enter the box if it went on, but it stops at y = 1.3.
    for (const Case& c :
         std::vector<Case>{{Vec3(-1, 0.5f, 0.5f), Vec3(2, 0.5f, 0.5f), 0, true},
                           {Vec3(-1, 2, 0.5f), Vec3(2, 2, 0.5f), 0, false},
                           // Along the top face: 0 times infinity gives a NaN, which never rejects.
                           {Vec3(-1, 1, 0.5f), Vec3(2, 1, 0.5f), 0, true},
                           // Just above the top face, caught by the margin only.
                           {Vec3(-1, 1.05f, 0.5f), Vec3(2, 1.05f, 0.5f), 0, false},
                           {Vec3(-1, 1.05f, 0.5f), Vec3(2, 1.05f, 0.5f), 0.1f, true},
                           // Diagonal through the box, and a diagonal line that passes beside an edge.
                           {Vec3(-1, -1, -1), Vec3(2, 2, 2), 0, true},
                           {Vec3(0.2f, 2, 0.5f), Vec3(2, 0.2f, 0.5f), 0, false},
                           {Vec3(-0.5f, 1.5f, 0.5f), Vec3(1.5f, -0.5f, 0.5f), 0, true},
                           // Segments that stop short of the box, or start beyond it.
                           {Vec3(-3, 0.5f, 0.5f), Vec3(-0.1f, 0.5f, 0.5f), 0, false},
                           {Vec3(-1, 2.5f, 0.5f), Vec3(0.2f, 1.3f, 0.5f), 0, false},
                           {Vec3(1.1f, 1.1f, 0.5f), Vec3(3, 3, 0.5f), 0, false},
                           // Ending on a face, and lying wholly inside.
                           {Vec3(-3, 0.5f, 0.5f), Vec3(0, 0.5f, 0.5f), 0, true},
                           {Vec3(0.25f, 0.25f, 0.25f), Vec3(0.75f, 0.5f, 0.5f), 0, true},
                           // No length at all: a point inside hits, outside misses.
                           {Vec3(0.5f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f), 0, true},
                           {Vec3(0.5f, 0.5f, 1.5f), Vec3(0.5f, 0.5f, 1.5f), 0, false},
                           // Vertical through, and vertical beside.
                           {Vec3(0.5f, -5, 0.5f), Vec3(0.5f, 5, 0.5f), 0, true},
                           {Vec3(0.5f, -5, 1.2f), Vec3(0.5f, 5, 1.2f), 0, false}})
    {
        SCOPED_TRACE(Vec3(c.p0).ToString() + " to " + Vec3(c.p1).ToString());
        EXPECT_EQ(box.IntersectsLine(c.p0, c.p1, c.margin), c.expected);
        // The direction of travel does not matter.
        EXPECT_EQ(box.IntersectsLine(c.p1, c.p0, c.margin), c.expected);
    }
}

// The octree's picks test the plain-float copy of an entity's box: it answers as the box does,
// also for NaN corners, points and margins, segments of no length and ends on a face.
TEST(AABBTest, FloatBoxLineTestAnswersAsTheBox)
{
    const float Inf = std::numeric_limits<float>::infinity();
    // Besides the unit box there are a box flat in z, one with a NaN corner, one with an infinite
    // and a NaN corner, and an inverted one.
    const std::vector<AABB> boxes{UnitBox(), AABB(Vec3(-2, 0, 1), Vec3(-1, 3, 1)),
                                  AABB(Vec3(Nan, 0, 0), Vec3(1, 1, 1)),
                                  AABB(Vec3(0, 0, 0), Vec3(Inf, 1, Nan)), AABB(Vec3(1, 1, 1), Vec3(0, 0, 0))};
    const std::vector<Vec3> points{Vec3(-1, 0.5f, 0.5f),  Vec3(2, 0.5f, 0.5f),    Vec3(0.5f, 2, 0.5f),
                                   Vec3(0, 0, 0),         Vec3(1, 1, 1),          Vec3(-1.5f, 1.5f, 1),
                                   Vec3(Nan, 0.5f, 0.5f), Vec3(0.5f, -Inf, 0.5f), Vec3(1.05f, 1.05f, 0.5f)};
    const std::vector<float> margins{0, 0.1f, -0.25f, Nan, Inf};
    for (const AABB& box : boxes)
        for (const Vec3& p0 : points)
            for (const Vec3& p1 : points)
                for (float margin : margins)
                {
                    SCOPED_TRACE(AABB(box).ToString() + ": " + Vec3(p0).ToString() + " to " +
                                 Vec3(p1).ToString() + " grown by " + std::to_string(margin));
                    // No answer is written down here: the box is the reference, so a change to
                    // either line test must be made in both.
                    EXPECT_EQ(FloatBox(box).IntersectsLine(p0, p1, margin),
                              box.IntersectsLine(p0, p1, margin));
                }
}

TEST(AABBTest, DistanceToPointUsesTheGrownBoxAsItsInsideTest)
{
    struct Case
    {
        Vec3 p;
        float radius, expected;
    };
    AABB box = UnitBox();
    // Outside the grown box the result is the distance to the original box less the radius: (-3,
    // 5) is 3 and 4 away on two axes, so 5 - 1 = 4. Inside the grown box it is 0. The point (1.4,
    // 1.4) is within 1.5 on both axes and gives 0, although 0.566 - 0.5 would leave 0.066. Results
    // are therefore not continuous near the grown corners.
    for (const Case& c : std::vector<Case>{{Vec3(2, 0.5f, 0.5f), 0, 1},
                                           {Vec3(2, 0.5f, 0.5f), 0.5f, 0.5f},
                                           {Vec3(0.5f, -3, 0.5f), 0, 3},
                                           {Vec3(0.5f, 0.5f, 0.5f), 0, 0},
                                           {Vec3(1, 1, 1), 0, 0},
                                           // 0.566 from the corner edge, yet inside the grown box.
                                           {Vec3(1.4f, 1.4f, 0.5f), 0.5f, 0},
                                           {Vec3(2, 2, 2), 0, std::sqrt(3.0f)},
                                           {Vec3(-3, 5, 0.5f), 1, 4},
                                           // Past the corner of the grown box: the true distance less r.
                                           {Vec3(2, 2, 0.5f), 0.5f, std::sqrt(2.0f) - 0.5f}})
    {
        SCOPED_TRACE(Vec3(c.p).ToString());
        EXPECT_NEAR(box.DistanceToPoint(c.p, c.radius), c.expected, 1e-6f);
    }
}

} // namespace
} // namespace Tandrevel
