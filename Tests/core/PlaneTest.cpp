/*
 * Checks plane arithmetic against numbers worked out by hand: signed distance, normalizing,
 * flipping, and crossings with a segment or with two other planes. A plane holds a, b, c and d,
 * and a point lies on it where ax + by + cz + d is zero. Crossing tests fill the output vector
 * with sevens first, so a failed query that writes to it shows up. The last test pins which text
 * and stream forms a plane shares with its base class.
 */
#include "core/Plane.h"
#include "ValueExpect.h"
#include "core/Bank.h"
#include "platform/BankStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace Tandrevel
{
namespace
{

TEST(PlaneTest, ConstructorsAndDistance)
{
    ExpectPlane(Plane(), 0, 0, 0, 0);
    ExpectPlane(Plane(1, 2, 3, 4), 1, 2, 3, 4);
    // The normal is kept as given, so distances are scaled by its length.
    Plane p(Vec3(0, 5, 0), Vec3(0, 2, 0));
    // d is minus the dot product of point and normal: -(5 * 2) = -10.
    ExpectPlane(p, 0, 2, 0, -10);
    // 2 * 6 - 10 = 2, although the point is only 1 unit from the plane, because the normal has
    // length 2.
    EXPECT_EQ(p.DistanceToPoint(Vec3(0, 6, 0)), 2);
    EXPECT_EQ(p.DistanceToPoint(3, 4, 5), -2);
    EXPECT_EQ(p.GetNormal(), Vec3(0, 2, 0));
    EXPECT_EQ(p.GetClass(), 0);
    EXPECT_EQ(p.GetClassName(), "Plane");

    // Normalize divides the normal only, so this plane moves from y = 5 to y = 10.
    p.Normalize();
    ExpectPlane(p, 0, 1, 0, -10);
    Plane zero;
    zero.Normalize();
    // Dividing a zero normal by its zero length gives NaN, while d is not touched.
    EXPECT_TRUE(std::isnan(zero.a) && std::isnan(zero.b) && std::isnan(zero.c));
    EXPECT_EQ(zero.d, 0);
}

TEST(PlaneTest, InverseAndInvert)
{
    Plane p(1, 2, 3, 4);
    ExpectPlane(p.Inverse(), -1, -2, -3, -4);
    ExpectPlane(p, 1, 2, 3, 4);
    p.Invert();
    ExpectPlane(p, -1, -2, -3, -4);
}

TEST(PlaneTest, IntersectsLineOneSidedAndTwoSided)
{
    struct Case
    {
        Vec3 p0, p1;
        bool twosided, expected;
        Vec3 crossing;
    };
    Plane ground(0, 1, 0, 0);
    // One-sided queries accept only segments running against the normal. In the slanted row y
    // falls from 3 to -1, so t = 3/4 and the crossing is (1 + 3, 0, 2 - 3) = (4, 0, -1).
    for (const Case& c :
         std::vector<Case>{{Vec3(0, 1, 0), Vec3(0, -1, 0), false, true, Vec3(0, 0, 0)},
                           {Vec3(0, -1, 0), Vec3(0, 1, 0), false, false, Vec3()},
                           {Vec3(0, -1, 0), Vec3(0, 1, 0), true, true, Vec3(0, 0, 0)},
                           // The plane lies beyond the segment's end (t = 2).
                           {Vec3(0, 1, 0), Vec3(0, 0.5f, 0), false, false, Vec3()},
                           {Vec3(0, 1, 0), Vec3(0, 0.5f, 0), true, false, Vec3()},
                           // Starting on the plane: the crossing is the start.
                           {Vec3(0, 0, 0), Vec3(0, -1, 0), false, true, Vec3(0, 0, 0)},
                           {Vec3(2, 0, 3), Vec3(4, 0, 5), true, false, Vec3()},
                           {Vec3(1, 3, 2), Vec3(5, -1, -2), false, true, Vec3(4, 0, -1)},
                           // Nearly parallel: below the threshold on the normal's component of the direction.
                           {Vec3(0, 0.00004f, 0), Vec3(1, -0.00004f, 0), true, false, Vec3()},
                           {Vec3(0, 0.0001f, 0), Vec3(1, -0.0001f, 0), true, true, Vec3(0.5f, 0, 0)}})
    {
        SCOPED_TRACE(Vec3(c.p0).ToString() + " to " + Vec3(c.p1).ToString());
        Vec3 out(7, 7, 7);
        out.SetUserData(&out);
        EXPECT_EQ(ground.IntersectsLine(c.p0, c.p1, out, c.twosided), c.expected);
        if (c.expected)
            EXPECT_TRUE(Near(out, c.crossing, 1e-6f));
        else
            EXPECT_EQ(out, Vec3(7, 7, 7));
        // Only the components are written.
        EXPECT_EQ(out.GetUserData(), &out);
    }
}

TEST(PlaneTest, IntersectsPlanesFindsTheCommonPoint)
{
    Vec3 out(7, 7, 7);
    EXPECT_TRUE(Plane(1, 0, 0, -1).IntersectsPlanes(Plane(0, 1, 0, -2), Plane(0, 0, 1, -3), out));
    EXPECT_EQ(out, Vec3(1, 2, 3));

    // Three slanted planes through (2, -1, 4).
    Vec3 point(2, -1, 4);
    Plane p1(point, Vec3(1, 1, 0).Normalize());
    Plane p2(point, Vec3(0, 1, 1).Normalize());
    Plane p3(point, Vec3(1, 0, 1).Normalize());
    EXPECT_TRUE(p1.IntersectsPlanes(p2, p3, out));
    EXPECT_TRUE(Near(out, point, 1e-5f));

    // Parallel pairs leave out alone.
    out = Vec3(7, 7, 7);
    EXPECT_FALSE(Plane(0, 1, 0, 0).IntersectsPlanes(Plane(0, 1, 0, -5), Plane(1, 0, 0, 0), out));
    // The last two normals differ slightly, so the determinant is 0.0005 rather than zero; the
    // refusal must come from a tolerance, not from an exact comparison.
    EXPECT_FALSE(Plane(1, 0, 0, 0).IntersectsPlanes(Plane(0, 1, 0, 0), Plane(0, 0.9995f, 0.0005f, 1), out));
    EXPECT_EQ(out, Vec3(7, 7, 7));
}

TEST(PlaneTest, TextAndStreamFormsAreThoseOfObjectExceptItsOwnToString)
{
    Plane p(1, -2.5f, 0, 4);
    EXPECT_EQ(p.ToString(), "1.000000, -2.500000, 0.000000, 4.000000\n");
    Object& object = p;
    // Through a base reference the address form comes back, so Plane's ToString hides the base
    // method and does not override it.
    EXPECT_EQ(object.ToString(), Object::GetAddress(&p));
    EXPECT_EQ(object.Debug(), "{}");

    BankStream* stream = BankStream::Create(Bank::Create(), true);
    object.Serialize(stream);
    EXPECT_EQ(stream->GetSize(), 0);
    stream->Release();
}

} // namespace
} // namespace Tandrevel
