/*
 * Checks the collision shapes that brushes carry themselves and those a parent entity builds from
 * its brush children. Hull points are read back from the Bullet shape and compared with box
 * corners worked out by hand. Both lists are sorted first, so the order in which a hull stores its
 * points doesn't matter.
 */
#include "PhysicsWorld.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "physics/BulletShape.h"
#include "physics/Collision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace Tandrevel
{
namespace
{

class BrushShapeTest : public PhysicsWorld
{
protected:
    // Brushes don't come from the fixture's Make, so they are added to its list of entities here.
    Brush* Keep(Brush* brush)
    {
        entities.push_back(brush);
        return brush;
    }

    // The shape's hull points, sorted, three to a point.
    static std::vector<std::array<float, 3>> HullPoints(Shape* shape, size_t hull)
    {
        // Asking for a hull the shape doesn't have throws here instead of reading past the end.
        const std::vector<float>& flat = static_cast<BulletShape*>(shape)->hullPoints.at(hull);
        std::vector<std::array<float, 3>> points;
        for (size_t i = 0; i + 2 < flat.size(); i += 3)
            points.push_back({flat[i], flat[i + 1], flat[i + 2]});
        std::sort(points.begin(), points.end());
        return points;
    }

    // Takes half the box's size on each axis. The three low bits of i choose the signs, so i = 5
    // gives (+x, -y, +z) about the given centre.
    static std::vector<std::array<float, 3>> Corners(float x, float y, float z, const Vec3& at = Vec3())
    {
        std::vector<std::array<float, 3>> points;
        for (int32_t i = 0; i < 8; ++i)
            points.push_back({at.x + (i & 1 ? x : -x), at.y + (i & 2 ? y : -y), at.z + (i & 4 ? z : -z)});
        std::sort(points.begin(), points.end());
        return points;
    }
};

TEST_F(BrushShapeTest, ABoxCarriesAHullOfItsCorners)
{
    Brush* box = Keep(Brush::Box(2, 3, 4));
    ASSERT_NE(box->GetShape(), nullptr);
    EXPECT_EQ(box->GetShape()->kind, Shape::ConvexHullKind);
    EXPECT_EQ(HullPoints(box->GetShape(), 0), Corners(1, 1.5f, 2));
    // The arguments are ignored.
    EXPECT_TRUE(box->BuildShape(true, false));
    // Whatever is asked for, the brush's own shape remains a convex hull.
    EXPECT_TRUE(box->BuildShape(false, true));
    EXPECT_EQ(box->GetShape()->kind, Shape::ConvexHullKind);
}

TEST_F(BrushShapeTest, ASphereRestsOnABrushFloor)
{
    // One unit thick and lowered by half, the floor has its top at height 0, so the ball comes to
    // rest at its radius of 0.5.
    Brush* floor = Keep(Brush::Box(20, 1, 20));
    floor->SetPosition(0, -0.5f, 0);
    Pivot* ball = Make(Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1), 1, Vec3(0, 2, 0));
    Step(240);
    EXPECT_NEAR(ball->GetPosition(true).y, 0.5f, 0.02f);
}

// Brushes under a parent: one hull each, in the parent's space, for a dynamic shape; one mesh of
// their faces otherwise; and hulls of their points when they were collapsed into it.
TEST_F(BrushShapeTest, ShapesOfBrushChildren)
{
    // The parent stands away from the origin so that hulls in world space would show: the first
    // child's must be centred on x = 2, not 12.
    Pivot* parent = Make(nullptr, 0, Vec3(10, 0, 0));
    Brush* a = Brush::Box(1, 1, 1, parent);
    a->SetPosition(2, 0, 0);
    Brush* b = Brush::Box(1, 1, 1, parent);
    b->SetPosition(0, 3, 0);
    ASSERT_TRUE(parent->BuildShape(true, true));
    ASSERT_EQ(static_cast<BulletShape*>(parent->GetShape())->hullPoints.size(), 2u);
    std::vector<std::vector<std::array<float, 3>>> hulls = {HullPoints(parent->GetShape(), 0),
                                                            HullPoints(parent->GetShape(), 1)};
    // Whichever child's hull comes first is not tested here, so both lists are sorted before they
    // are compared.
    std::sort(hulls.begin(), hulls.end());
    std::vector<std::vector<std::array<float, 3>>> expected = {Corners(0.5f, 0.5f, 0.5f, Vec3(2, 0, 0)),
                                                               Corners(0.5f, 0.5f, 0.5f, Vec3(0, 3, 0))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hulls, expected);
    ASSERT_TRUE(parent->BuildShape(false, true));
    EXPECT_EQ(parent->GetShape()->kind, Shape::PolyMeshKind);
    // Two boxes of six faces, two triangles to a face.
    EXPECT_EQ(static_cast<BulletShape*>(parent->GetShape())->triangleCount, 24);
    // Marks both children as collapsed into the parent, which the build from collapsed children
    // relies on.
    a->collapse = true;
    b->collapse = true;
    ASSERT_TRUE(parent->BuildShapeFromCollapsedChildren());
    ASSERT_EQ(static_cast<BulletShape*>(parent->GetShape())->hullPoints.size(), 2u);
    // The order does count here: the child added last, at (0, 3, 0), supplies the first hull.
    EXPECT_EQ(HullPoints(parent->GetShape(), 0), Corners(0.5f, 0.5f, 0.5f, Vec3(0, 3, 0)));
}

} // namespace
} // namespace Tandrevel
