/*
 * Checks how a triangle keeps its corners, its cached plane and box, its winding, and the pieces a
 * plane cuts it into. Constructors fill the caches; writing a corner or calling Invert leaves them
 * stale until Update, while GetNormal works from the current corners. The slicing tests go from
 * exact pieces, through planes that leave the triangle whole, to patterns of corner sides and
 * crossings that are hard to compute. Unit is shared and const, so a test that changes or slices
 * it takes a copy.
 */
#include "core/Triangle.h"
#include "ValueExpect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// Corners are compared slot by slot, so the same triangle listed from another starting corner
// fails.
void ExpectCorners(const Triangle& t, const Vec3& c0, const Vec3& c1, const Vec3& c2, float tolerance = 0)
{
    EXPECT_TRUE(Near(t.c0, c0, tolerance));
    EXPECT_TRUE(Near(t.c1, c1, tolerance));
    EXPECT_TRUE(Near(t.c2, c2, tolerance));
}

// Half the length of the cross product of two edges: for Unit() that is |(0, 0, 1)| / 2 = 0.5.
float Area(const Triangle& t)
{
    return (t.c1 - t.c0).Cross(t.c2 - t.c0).Length() / 2;
}

const Triangle& Unit()
{
    static const Triangle unit(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    return unit;
}

TEST(TriangleTest, ConstructorsFillThePlaneAndTheBox)
{
    Triangle empty;
    EXPECT_EQ(empty.tag, 0);
    EXPECT_EQ(empty.GetClass(), 0);
    ExpectCorners(empty, Vec3(), Vec3(), Vec3());
    ExpectPlane(empty.plane, 0, 0, 0, 0);
    EXPECT_EQ(empty.box.min, Vec3());
    EXPECT_EQ(empty.box.max, Vec3());
    EXPECT_EQ(empty.box.radius, 0);

    const Triangle& t = Unit();
    ExpectPlane(t.plane, 0, 0, 1, 0);
    EXPECT_EQ(t.box.min, Vec3(0, 0, 0));
    EXPECT_EQ(t.box.max, Vec3(1, 1, 0));
    EXPECT_EQ(t.box.center, Vec3(0.5f, 0.5f, 0));

    // Off the axes: a unit normal by the right-hand rule, and every corner on the plane.
    Triangle tilted(Vec3(1, 2, 3), Vec3(4, -1, 2), Vec3(0, 5, -2));
    EXPECT_NEAR(tilted.plane.GetNormal().Length(), 1, 1e-6);
    // The edges are (3, -3, -1) and (-1, 3, -5), whose cross product (18, 16, 6) fixes the sign as
    // well as the direction of the normal.
    EXPECT_TRUE(Near(tilted.plane.GetNormal(), (tilted.c1 - tilted.c0).Cross(tilted.c2 - tilted.c0).Normalize(), 1e-6f));
    for (const Vec3& c : {tilted.c0, tilted.c1, tilted.c2})
        EXPECT_NEAR(tilted.plane.DistanceToPoint(c), 0, 1e-5);
    EXPECT_EQ(tilted.box.min, Vec3(0, -1, -2));
    EXPECT_EQ(tilted.box.max, Vec3(4, 5, 3));
}

TEST(TriangleTest, IndexSelectsACornerAndFallsBackToTheFirst)
{
    Triangle t = Unit();
    EXPECT_EQ(&t[1], &t.c1);
    EXPECT_EQ(&t[2], &t.c2);
    for (int index : {0, 3, -1, 1000})
        EXPECT_EQ(&t[index], &t.c0) << index;
    // Writing a corner leaves the caches as they were until Update.
    t[2] = Vec3(0, 0, 1);
    ExpectPlane(t.plane, 0, 0, 1, 0);
    EXPECT_EQ(t.box.max, Vec3(1, 1, 0));
    t.Update();
    ExpectPlane(t.plane, 0, -1, 0, 0);
    EXPECT_EQ(t.box.max, Vec3(1, 0, 1));
}

TEST(TriangleTest, InvertReversesTheWindingAndLeavesTheCaches)
{
    Triangle t = Unit();
    t.Invert();
    // Invert swaps c0 and c1. The edges from c0 become (-1, 0, 0) and (-1, 1, 0), so their cross
    // product points to -z.
    ExpectCorners(t, Vec3(1, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
    ExpectPlane(t.plane, 0, 0, 1, 0);
    EXPECT_EQ(t.GetNormal(), Vec3(0, 0, -1));
    t.Update();
    ExpectPlane(t.plane, 0, 0, -1, 0);
}

TEST(TriangleTest, NormalOfADegenerateTriangleIsZero)
{
    // Three equal corners and three corners on one line both give a zero cross product, which must
    // stay zero instead of becoming NaN.
    for (const Triangle& t : {Triangle(Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1)),
                              Triangle(Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(2, 2, 2))})
    {
        EXPECT_EQ(t.GetNormal(), Vec3());
        ExpectPlane(t.plane, 0, 0, 0, 0);
    }
}

TEST(TriangleTest, CopiesCarryTheTagAndNotTheHooks)
{
    Triangle a = Unit();
    a.tag = 7;
    a.AddHook(1, reinterpret_cast<void*>(+[](Object*) {}));
    Triangle b(a);
    Triangle c;
    c = a;
    for (const Triangle* t : {&b, &c})
    {
        EXPECT_EQ(t->tag, 7);
        EXPECT_EQ(t->hooks, nullptr);
        ExpectCorners(*t, a.c0, a.c1, a.c2);
        ExpectPlane(t->plane, 0, 0, 1, 0);
        EXPECT_EQ(t->box.max, Vec3(1, 1, 0));
    }
    // The corners constructor does not touch the tag beyond its default.
    EXPECT_EQ(Triangle(Vec3(), Vec3(1, 0, 0), Vec3(0, 1, 0)).tag, 0);
}

TEST(TriangleTest, SliceCutsIntoPiecesByTheTable)
{
    Triangle tri = Unit();
    Triangle t1, t2, t3;
    // The distances to x = 0.5 are -0.5, 0.5 and -0.5: two corners behind give -1. The quad behind
    // is split into t1 and t2, and the lone corner c1 goes to t3.
    EXPECT_EQ(tri.Slice(Plane(1, 0, 0, -0.5f), t1, t2, t3, 0.001f), -1);
    ExpectCorners(t1, Vec3(0, 1, 0), Vec3(0, 0, 0), Vec3(0.5f, 0, 0));
    ExpectCorners(t2, Vec3(0, 1, 0), Vec3(0.5f, 0, 0), Vec3(0.5f, 0.5f, 0));
    ExpectCorners(t3, Vec3(0.5f, 0, 0), Vec3(1, 0, 0), Vec3(0.5f, 0.5f, 0));

    Triangle h1, h2, h3;
    // The plane x = y passes through c0, with c1 in front and c2 behind. The edge from c1 to c2 is
    // crossed at (0.5, 0.5, 0), giving two pieces.
    EXPECT_EQ(tri.Slice(Plane(0.7071f, -0.7071f, 0, 0), h1, h2, h3, 0.001f), 0);
    ExpectCorners(h1, Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0.5f, 0.5f, 0));
    ExpectCorners(h2, Vec3(0, 1, 0), Vec3(0, 0, 0), Vec3(0.5f, 0.5f, 0));
}

TEST(TriangleTest, SliceOfATriangleOnOneSideWritesNothing)
{
    struct Case
    {
        const char* name;
        Plane plane;
        int result;
    };
    // The plane (1, 0, 0, 0) sees distances 0, 1 and 0, so c1 alone decides the 2. In the last
    // case every distance is 0.0005, under the epsilon of 0.001, and the answer is still 2.
    for (const Case& c : std::vector<Case>{{"touches c0, rest in front", Plane(1, 0, 0, 0), 2},
                                           {"touches c0, rest behind", Plane(-1, 0, 0, 0), -2},
                                           {"wholly in front", Plane(0, 0, 1, 5), 2},
                                           {"wholly behind", Plane(0, 0, 1, -5), -2},
                                           {"within epsilon of every corner", Plane(0, 0, 1, 0.0005f), 2}})
    {
        SCOPED_TRACE(c.name);
        Triangle tri = Unit();
        Triangle marker(Vec3(7, 7, 7), Vec3(8, 7, 7), Vec3(7, 8, 7));
        // The outputs start with recognisable corners, so a write of zeros would show as well.
        Triangle t1 = marker, t2 = marker, t3 = marker;
        EXPECT_EQ(tri.Slice(c.plane, t1, t2, t3, 0.001f), c.result);
        for (const Triangle* t : {&t1, &t2, &t3})
            ExpectCorners(*t, marker.c0, marker.c1, marker.c2);
    }
}

// Every sign pattern of the corners: the pieces lie on the sides the result names, face the
// way the triangle does and cover it exactly.
TEST(TriangleTest, SlicePiecesCoverTheTriangleOnTheirSides)
{
    struct Case
    {
        const char* name;
        Triangle tri;
        int result;
        int pieces;
    };
    Vec3 a(-1, -1, 0.5f), b(2, -0.5f, -0.25f), c(0.5f, 2, 0.75f);
    // The cutting plane is x = 0.2; each case puts the corners on its sides differently.
    Vec3 on(0.2f, 3, 0);
    // A result of -1 or 1 names the side holding two corners; 0 means one corner lies on the
    // plane. For a, b and c the distances are -1.2, 1.8 and 0.3, which gives 1.
    std::vector<Case> cases{{"c0 c1 behind", Triangle(a, Vec3(-2, 1, 0), Vec3(1, 1, 0)), -1, 3},
                            {"c0 c1 in front", Triangle(b, Vec3(1, 2, 0), a), 1, 3},
                            {"c0 c2 behind", Triangle(a, b, Vec3(-1, 2, 0)), -1, 3},
                            {"c0 c2 in front", Triangle(b, a, Vec3(2, 1, 0)), 1, 3},
                            {"c1 c2 behind", Triangle(b, Vec3(0, 1, 1), a), -1, 3},
                            {"c1 c2 in front", Triangle(a, b, c), 1, 3},
                            {"c0 on the plane", Triangle(on, a, b), 0, 2},
                            {"c1 on the plane", Triangle(a, on, b), 0, 2},
                            {"c2 on the plane", Triangle(b, a, on), 0, 2}};
    Plane cut(1, 0, 0, -0.2f);
    for (Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Triangle t1, t2, t3;
        ASSERT_EQ(k.tri.Slice(cut, t1, t2, t3, 0.001f), k.result);
        Vec3 n = k.tri.GetNormal();
        std::vector<Triangle*> pieces{&t1, &t2, &t3};
        pieces.resize(k.pieces);
        float area = 0;
        for (Triangle* t : pieces)
        {
            EXPECT_GT(t->GetNormal().Dot(n), 0.99f);
            area += Area(*t);
        }
        EXPECT_NEAR(area, Area(k.tri), 1e-4);
        auto side = [&](const Triangle& t) {
            // Corners on the cut add about 0, so the sign of the sum comes from the corners off
            // it.
            float sum = cut.DistanceToPoint(t.c0) + cut.DistanceToPoint(t.c1) + cut.DistanceToPoint(t.c2);
            return sum > 0 ? 1 : -1;
        };
        if (k.pieces == 3)
        {
            // t1 is behind and t3 in front whichever side holds two corners; t2 is the other half
            // of the quad and follows the result.
            EXPECT_EQ(side(t1), -1);
            EXPECT_EQ(side(t2), k.result);
            EXPECT_EQ(side(t3), 1);
        }
        else
            EXPECT_NE(side(t1), side(t2));
    }
}

// A plane whose normal is short, or a small triangle, defeats the plane's own crossing test
// (it takes the segment for parallel); the crossing is then interpolated, never left at the
// origin.
TEST(TriangleTest, SliceFindsTheCrossingWhenThePlaneTestGivesUp)
{
    struct Case
    {
        const char* name;
        Triangle tri;
        Plane cut;
        float epsilon;
        Vec3 x0, x1;
    };
    // The distances are about 5e-6 in size in the first case and 2.5e-5 in the second. Epsilon has
    // to be smaller, here 1e-7, or the corners would count as lying on the plane.
    std::vector<Case> cases{
        {"short normal", Triangle(Vec3(2, 2, 0), Vec3(3, 2, 0), Vec3(2, 3, 0)), Plane(1e-5f, 0, 0, -2.5e-5f), 1e-7f,
         Vec3(2.5f, 2, 0), Vec3(2.5f, 2.5f, 0)},
        {"small triangle", Triangle(Vec3(4, 4, 1), Vec3(4.00005f, 4, 1), Vec3(4, 4.00005f, 1)),
         Plane(1, 0, 0, -4.000025f), 1e-7f, Vec3(4.000025f, 4, 1), Vec3(4.000025f, 4.000025f, 1)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Triangle tri = c.tri;
        Triangle t1, t2, t3;
        ASSERT_EQ(tri.Slice(c.cut, t1, t2, t3, c.epsilon), -1);
        // The lone corner c1 is cut off as t3, (X0, c1, X1).
        ExpectCorners(t3, c.x0, tri.c1, c.x1, 2e-6f);
        // A crossing left at the origin would be at least 2.5 away in x alone, outside the 1.5
        // allowed, while the real corners lie within it.
        for (const Triangle* t : {&t1, &t2, &t3})
            for (const Vec3& corner : {t->c0, t->c1, t->c2})
                EXPECT_TRUE(Near(corner, c.x0, 1.5f)) << Vec3(corner).ToString();
    }
}

} // namespace
} // namespace Tandrevel
