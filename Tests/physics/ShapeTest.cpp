#include "FreshDriver.h"

#include "physics/BulletHeightfield.h"
#include "physics/BulletShape.h"
#include "scene/PickInfo.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Tandrevel;

namespace
{

struct ShapeRelease
{
    void operator()(Shape* shape) const { shape->Release(); }
};
using ShapeRef = std::unique_ptr<Shape, ShapeRelease>;

// Where a ray from a to b first meets the shape, or NaN when it misses.
Vec3 Hit(Shape* shape, const Vec3& a, const Vec3& b)
{
    PickInfo pick;
    if (!shape->Pick(a, b, pick, Vec3(0), true))
        return Vec3(NAN);
    return pick.position;
}

void ExpectNear(const Vec3& got, const Vec3& want, float tolerance, const std::string& name)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << name;
    EXPECT_NEAR(got.y, want.y, tolerance) << name;
    EXPECT_NEAR(got.z, want.z, tolerance) << name;
}

std::vector<float> CubePoints(float half, const Vec3& at = Vec3())
{
    std::vector<float> points;
    for (int i = 0; i < 8; ++i)
        points.insert(points.end(), {at.x + (i & 1 ? half : -half), at.y + (i & 2 ? half : -half),
                                     at.z + (i & 4 ? half : -half)});
    return points;
}

} // namespace

TEST(ShapeTest, PrimitivesAreHitWhereTheirGeometryIs)
{
    FreshDriver driver;
    struct Case
    {
        const char* name;
        ShapeRef shape;
        Vec3 from, to, hit;
    };
    Case cases[] = {
        {"box y", ShapeRef(Shape::Box(0, 0, 0, 0, 0, 0, 1, 2, 3)), Vec3(0, 5, 0), Vec3(0, -5, 0), Vec3(0, 1, 0)},
        {"box z", ShapeRef(Shape::Box(0, 0, 0, 0, 0, 0, 1, 2, 3)), Vec3(0, 0, 5), Vec3(0, 0, -5), Vec3(0, 0, 1.5f)},
        {"box offset", ShapeRef(Shape::Box(2, 0, 0, 0, 0, 0, 1, 1, 1)), Vec3(5, 0, 0), Vec3(-5, 0, 0),
         Vec3(2.5f, 0, 0)},
        {"box turned", ShapeRef(Shape::Box(0, 0, 0, 0, 90, 0, 1, 1, 3)), Vec3(5, 0, 0), Vec3(-5, 0, 0),
         Vec3(1.5f, 0, 0)},
        {"sphere", ShapeRef(Shape::Sphere(0, 0, 0, 0, 0, 0, 2, 5, 5)), Vec3(0, 5, 0), Vec3(0, -5, 0), Vec3(0, 1, 0)},
        {"cylinder down", ShapeRef(Shape::Cylinder(0, 0, 0, 0, 0, 0, 1, 2, 1)), Vec3(0, 5, 0), Vec3(0, -5, 0),
         Vec3(0, 1, 0)},
        {"cylinder across", ShapeRef(Shape::Cylinder(0, 0, 0, 0, 0, 0, 1, 2, 1)), Vec3(5, 0, 0), Vec3(-5, 0, 0),
         Vec3(0.5f, 0, 0)},
        {"capsule tip", ShapeRef(Shape::Capsule(0, 0, 0, 0, 0, 0, 1, 3, 1)), Vec3(0, 5, 0), Vec3(0, -5, 0),
         Vec3(0, 1.5f, 0)},
        {"capsule foot", ShapeRef(Shape::Capsule(0, 0, 0, 0, 0, 0, 1, 3, 1)), Vec3(0, -5, 0), Vec3(0, 5, 0),
         Vec3(0, -1.5f, 0)},
        {"capsule side", ShapeRef(Shape::Capsule(0, 0, 0, 0, 0, 0, 1, 3, 1)), Vec3(5, 0.5f, 0), Vec3(-5, 0.5f, 0),
         Vec3(0.5f, 0.5f, 0)},
    };
    for (Case& c : cases)
        ExpectNear(Hit(c.shape.get(), c.from, c.to), c.hit, 0.002f, c.name);
}

TEST(ShapeTest, ConeApexLiesWhereTheOffsetPutsTheLibraryX)
{
    FreshDriver driver;
    ShapeRef cone(Shape::Cone(0, 0, 0, 0, 0, 0, 2, 2, 2));
    // The offset's row 0 is where the library's +X goes in shape space.
    Mat4 offset;
    offset.MakeRotation(0, 0, 90);
    const Vec3 apex = Vec3(offset.rows[0].x, offset.rows[0].y, offset.rows[0].z);
    ASSERT_NEAR(std::fabs(apex.y), 1.0f, 1e-5f);
    // A ray along the axis from the apex side hits the tip; one from the base side the base.
    const Vec3 tip = Hit(cone.get(), apex * 5.0f, apex * -5.0f);
    ExpectNear(tip, apex, 0.002f, "apex");
    const Vec3 base = Hit(cone.get(), apex * -5.0f, apex * 5.0f);
    ExpectNear(base, apex * -1.0f, 0.002f, "base");
    // Half way up, the cone is half as wide.
    const Vec3 side = Hit(cone.get(), Vec3(5, 0, 0), Vec3(-5, 0, 0));
    ExpectNear(side, Vec3(0.5f, 0, 0), 0.002f, "side");
}

TEST(ShapeTest, HullsAreHitAtTheirFacesAndCopiesKeepTheDriver)
{
    FreshDriver driver;
    ShapeRef hull(driver->CreateConvexHullFromPoints(CubePoints(0.5f), nullptr));
    ASSERT_TRUE(hull);
    EXPECT_EQ(hull->kind, Shape::ConvexHullKind);
    for (const Vec3& dir : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1), Vec3(0.3f, 1, 0.2f)})
    {
        const Vec3 hit = Hit(hull.get(), dir * 5.0f, dir * -5.0f);
        EXPECT_NEAR(std::max({std::fabs(hit.x), std::fabs(hit.y), std::fabs(hit.z)}), 0.5f, 0.002f);
    }
    ExpectNear(hull->aabb.max, Vec3(0.5f), 0.002f, "bounds");

    // A second hull on the same shape is hit too; both point lists are kept at their indexes.
    ASSERT_EQ(driver->CreateConvexHullFromPoints(CubePoints(0.5f, Vec3(5, 0, 0)), hull.get()), hull.get());
    auto* bullet = static_cast<BulletShape*>(hull.get());
    EXPECT_EQ(bullet->collisions.size(), 2u);
    EXPECT_EQ(bullet->hullPoints.size(), 2u);
    ExpectNear(Hit(hull.get(), Vec3(5, 5, 0), Vec3(5, -5, 0)), Vec3(5, 0.5f, 0), 0.002f, "second hull");

    // Fewer than 4 floats, or points without volume, give null and change nothing.
    EXPECT_EQ(driver->CreateConvexHullFromPoints({0, 0, 0}, hull.get()), nullptr);
    EXPECT_EQ(driver->CreateConvexHullFromPoints({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, hull.get()), nullptr);
    EXPECT_EQ(bullet->collisions.size(), 2u);
    // Coordinates far past any grid cell index, and past the bound of a hull's points, are refused
    // without overflowing anything.
    ShapeRef far(driver->CreateConvexHullFromPoints(CubePoints(1e30f), nullptr));

    ShapeRef copy(static_cast<Shape*>(hull->Copy()));
    EXPECT_EQ(copy->kind, Shape::ConvexHullKind);
    EXPECT_EQ(copy->driver, driver.get());
    EXPECT_TRUE(static_cast<BulletShape*>(copy.get())->collisions.empty());
    PickInfo pick;
    EXPECT_FALSE(copy->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(0), true));
    EXPECT_FALSE(copy->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(1), true));
}

TEST(ShapeTest, BuildScalesPrimitivesAndKeepsHullsPerScale)
{
    FreshDriver driver;
    ShapeRef box(Shape::Box(1, 2, 3, 0, 0, 0, 1, 2, 3));
    auto* b = static_cast<BulletShape*>(box.get());
    // Near scale 1 the geometry is shared.
    EXPECT_EQ(b->Build(Vec3(1.005f, 0.995f, 1), 0).GetShape(), b->collisions[0].GetShape());
    const BulletCollisionShape big = b->Build(Vec3(2), 0);
    const AABB bounds = big.GetAABB();
    ExpectNear(bounds.min, Vec3(1, 2, 3), 1e-4f, "scaled min");
    ExpectNear(bounds.max, Vec3(3, 6, 9), 1e-4f, "scaled max");

    // A capsule scales too: radius by x, height by y.
    ShapeRef capsule(Shape::Capsule(0, 0, 0, 0, 0, 0, 1, 3, 1));
    const AABB capsuleBox = static_cast<BulletShape*>(capsule.get())->Build(Vec3(2), 0).GetAABB();
    ExpectNear(capsuleBox.max, Vec3(1, 3, 1), 1e-4f, "capsule at 2");

    // A cylinder rebuilt at scale 2 keeps its axis along y.
    ShapeRef cylinder(Shape::Cylinder(0, 0, 0, 0, 0, 0, 1, 2, 1));
    ExpectNear(static_cast<BulletShape*>(cylinder.get())->Build(Vec3(2), 0).GetAABB().max, Vec3(1, 2, 1), 1e-4f,
               "cylinder at 2");

    ShapeRef hull(driver->CreateConvexHullFromPoints(CubePoints(0.5f), nullptr));
    auto* h = static_cast<BulletShape*>(hull.get());
    const BulletCollisionShape first = h->Build(Vec3(2, 1, 1), 0);
    EXPECT_EQ(h->Build(Vec3(2, 1, 1), 0).GetShape(), first.GetShape());
    ExpectNear(first.GetAABB().max, Vec3(1, 0.5f, 0.5f), 0.002f, "hull at 2");
}

TEST(ShapeTest, MassPropertiesFollowTheGeometry)
{
    FreshDriver driver;
    ShapeRef box(Shape::Box(0, 0, 0, 0, 0, 0, 1, 2, 3));
    Vec3 centre, inertia;
    float volume = 0;
    static_cast<BulletShape*>(box.get())->collisions[0].GetMassProperties(centre, inertia, volume);
    ExpectNear(inertia, Vec3(13, 10, 5) * (1.0f / 12.0f), 1e-5f, "box inertia");
    EXPECT_NEAR(volume, 6.0f, 1e-5f);
    // A hull of the same box has the same properties, by its tetrahedra.
    std::vector<float> points;
    for (int i = 0; i < 8; ++i)
        points.insert(points.end(), {i & 1 ? 0.5f : -0.5f, i & 2 ? 1.0f : -1.0f, (i & 4 ? 1.5f : -1.5f) + 2.0f});
    ShapeRef hull(driver->CreateConvexHullFromPoints(points, nullptr));
    static_cast<BulletShape*>(hull.get())->collisions[0].GetMassProperties(centre, inertia, volume);
    ExpectNear(inertia, Vec3(13, 10, 5) * (1.0f / 12.0f), 1e-4f, "hull inertia");
    ExpectNear(centre, Vec3(0, 0, 2), 1e-5f, "hull centre");
    EXPECT_NEAR(volume, 6.0f, 1e-4f);
    // A cylinder lying along y: the long axis has r^2 / 2.
    ShapeRef cylinder(Shape::Cylinder(0, 0, 0, 0, 0, 0, 2, 2, 2));
    static_cast<BulletShape*>(cylinder.get())->collisions[0].GetMassProperties(centre, inertia, volume);
    EXPECT_NEAR(inertia.y, 0.5f, 1e-5f);
    EXPECT_NEAR(inertia.x, (3.0f + 4.0f) / 12.0f, 1e-5f);
}

TEST(ShapeTest, HeightfieldsPlaceGridPointsAndEditInPlace)
{
    FreshDriver driver;
    const int r = 5;
    std::vector<uint16_t> heights(r * r, 0);
    heights[0] = 100;
    heights[1] = 200;
    heights[2 * r + 3] = 65535; // grid point (3, 2)
    ShapeRef field(driver->CreateHeightfield(r, heights.data(), 2.0f, 10.0f, 0));
    ASSERT_TRUE(field);
    EXPECT_EQ(heights[0], 100);
    uint16_t* samples = field->GetHeightData(0);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples[0], 100);
    EXPECT_EQ(samples[1], 200);
    EXPECT_EQ(field->GetHeightData(1), nullptr);
    auto* f = static_cast<BulletShape*>(field.get());
    EXPECT_EQ(f->heightfieldSpacing, 2.0f);

    // Picks are given in the terrain's centred space: grid point (i, j) is at
    // (i * spacing - r * spacing / 2, h, j * spacing - r * spacing / 2).
    const float shift = r * 2.0f * 0.5f;
    const Vec3 peak = Hit(field.get(), Vec3(6 - shift, 20, 4 - shift), Vec3(6 - shift, -20, 4 - shift));
    ExpectNear(peak, Vec3(6 - shift, 10, 4 - shift), 1e-3f, "peak");
    const Vec3 flat = Hit(field.get(), Vec3(6 - shift, 20, 6 - shift), Vec3(6 - shift, -20, 6 - shift));
    ExpectNear(flat, Vec3(6 - shift, 0, 6 - shift), 1e-3f, "flat");
    // An edit of the samples moves the surface at once.
    samples[3 * r + 3] = 32768;
    const Vec3 raised = Hit(field.get(), Vec3(6 - shift, 20, 6 - shift), Vec3(6 - shift, -20, 6 - shift));
    EXPECT_NEAR(raised.y, 32768 * 10.0f / 65535, 1e-3f);

    EXPECT_EQ(driver->CreateHeightfield(1, nullptr, 1, 1, 0), nullptr);
    EXPECT_EQ(driver->CreateHeightfield(32768, nullptr, 1, 1, 0), nullptr);
    EXPECT_EQ(driver->CreateHeightfield(8, nullptr, NAN, 1, 0), nullptr);
    ShapeRef box(Shape::Box());
    EXPECT_EQ(box->GetHeightData(0), nullptr);
}

// A height field's own crossing (the vehicles' tires meet the ground by it) meets what the
// library's ray meets: the same first crossing and the same normal, turned toward the ray's start,
// for rays down and up, upright and slanted across many cells, on a field of unequal spacings,
// and none where the library's meets none (past the field's sides, or short of the surface).
TEST(ShapeTest, AHeightfieldsOwnCrossingMeetsWhatTheLibrarysRayMeets)
{
    FreshDriver driver;
    const int r = 17;
    std::vector<uint16_t> heights(size_t(r) * r);
    for (int k = 0; k < r; ++k)
        for (int i = 0; i < r; ++i)
            heights[size_t(k) * r + size_t(i)] = uint16_t(32767.5 + 32767.5 * std::sin(0.7 * i) * std::cos(0.45 * k));
    ShapeRef field(driver->CreateHeightfield(r, heights.data(), 1.5f, 12.0f, 0, 2.0f));
    const btCollisionShape* shape = static_cast<BulletShape*>(field.get())->collisions[0].GetShape();
    ASSERT_EQ(shape->getShapeType(), TERRAIN_SHAPE_PROXYTYPE);
    const auto* own = static_cast<const BulletHeightfield*>(shape);
    btCollisionObject object;
    object.setCollisionShape(const_cast<btCollisionShape*>(shape));
    struct Ray
    {
        btVector3 start, end;
    };
    std::vector<Ray> rays;
    // Starts across the field and past its sides, the rays down and up, upright and slanted.
    for (float x = -14.3f; x < 14.3f; x += 1.37f)
        for (float z = -18.1f; z < 18.1f; z += 1.81f)
            for (const btVector3& slant : {btVector3(0, 0, 0), btVector3(0.31f, 0, -0.17f), btVector3(-5.3f, 0, 9.1f)})
            {
                rays.push_back({btVector3(x, 9, z), btVector3(x, -9, z) + slant});
                rays.push_back({btVector3(x, -9, z) + slant, btVector3(x, 9, z)});
                rays.push_back({btVector3(x, 9, z), btVector3(x, 7, z) + slant});
            }
    int crossed = 0, up = 0;
    for (const Ray& ray : rays)
    {
        SCOPED_TRACE(testing::Message() << "from " << ray.start.x() << ", " << ray.start.y() << ", "
                                        << ray.start.z() << " to " << ray.end.x() << ", " << ray.end.y() << ", "
                                        << ray.end.z());
        btCollisionWorld::ClosestRayResultCallback library(ray.start, ray.end);
        btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), ray.start),
                                        btTransform(btQuaternion::getIdentity(), ray.end), &object, shape,
                                        btTransform::getIdentity(), library);
        btVector3 normal(0, 0, 0);
        const btScalar fraction = own->Cross(ray.start, ray.end, normal);
        ASSERT_EQ(fraction < 1, library.hasHit());
        if (!library.hasHit())
            continue;
        ++crossed;
        up += ray.end.y() > ray.start.y();
        EXPECT_NEAR(fraction, library.m_closestHitFraction, 1e-6f);
        EXPECT_NEAR(normal.distance(library.m_hitNormalWorld), 0, 1e-6f);
    }
    // The long rays over the field (two thirds of them) cross its surface, from above and below.
    EXPECT_GT(crossed, int(rays.size()) / 3);
    EXPECT_GT(up, crossed / 3);
}

// A crossing by a segment whose far end lies any distance off the field (a tilted tire's travel of
// 1e30 reaches that far) finds the surface where a short segment along the same line does: the
// field's cells are taken within the grid before they become integers. Ends that are no number or
// infinite cross nothing.
TEST(ShapeTest, AHeightfieldsCrossingTakesSegmentsOfAnyLength)
{
    FreshDriver driver;
    const int r = 17;
    std::vector<uint16_t> heights(size_t(r) * r);
    for (int k = 0; k < r; ++k)
        for (int i = 0; i < r; ++i)
            heights[size_t(k) * r + size_t(i)] = uint16_t(20000 + 300 * i + 500 * k);
    ShapeRef field(driver->CreateHeightfield(r, heights.data(), 1.0f, 12.0f, 0));
    const auto* own = static_cast<const BulletHeightfield*>(static_cast<BulletShape*>(field.get())->collisions[0].GetShape());
    const btVector3 start(1.3f, 9, -2.1f);
    for (const btVector3& way : {btVector3(0.5f, -1, 0.3f), btVector3(-0.4f, -1, -0.3f), btVector3(0.3f, -1, 0)})
    {
        SCOPED_TRACE(testing::Message() << "toward " << way.x() << ", " << way.y() << ", " << way.z());
        btVector3 shortNormal, longNormal;
        const btScalar near = own->Cross(start, start + way * 20, shortNormal);
        ASSERT_LT(near, 1);
        for (const float length : {1e10f, 1e30f, 1e38f})
        {
            SCOPED_TRACE(length);
            const btScalar far = own->Cross(start, start + way * length, longNormal);
            ASSERT_LT(far, 1);
            EXPECT_NEAR(far * length, near * 20, 1e-3f);
            EXPECT_NEAR(longNormal.distance(shortNormal), 0, 1e-5f);
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const btVector3& end : {btVector3(NAN, -9, 0), btVector3(inf, -inf, 0), btVector3(-inf, -9, inf)})
    {
        btVector3 normal(0, 0, 0);
        EXPECT_EQ(own->Cross(start, end, normal), 1);
        EXPECT_EQ(own->Cross(end, start, normal), 1);
    }
}

TEST(ShapeTest, LargeHeightfieldPicksShiftByHalfTheField)
{
    FreshDriver driver;
    for (float spacing : {1.0f, 2.0f})
    {
        ShapeRef field(driver->CreateHeightfield(1025, nullptr, spacing, 100, 0));
        // The corner grid point (0, 0) lies at -1025 * spacing / 2 in the caller's space.
        const float corner = -1025 * spacing * 0.5f;
        PickInfo pick;
        EXPECT_TRUE(field->Pick(Vec3(corner + 0.25f, 5, corner + 0.25f), Vec3(corner + 0.25f, -5, corner + 0.25f),
                                pick, Vec3(0), true))
            << spacing;
        EXPECT_NEAR(pick.position.x, corner + 0.25f, 1e-3f);
        EXPECT_NEAR(pick.position.y, 0, 1e-3f);
        EXPECT_FALSE(field->Pick(Vec3(corner - 0.25f, 5, corner + 0.25f), Vec3(corner - 0.25f, -5, corner + 0.25f),
                                 pick, Vec3(0), true))
            << spacing;
    }
}

TEST(ShapeTest, SpherePicksAndSweepsFindWhereTheMoverFirstTouches)
{
    FreshDriver driver;
    ShapeRef box(Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2));
    PickInfo pick;
    EXPECT_TRUE(box->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(0.5f), true));
    ExpectNear(pick.position, Vec3(0, 1.5f, 0), 0.01f, "sphere centre at contact");
    ExpectNear(pick.normal, Vec3(0, 1, 0), 1e-3f, "sphere normal");
    // Without closest the pick is left alone.
    PickInfo untouched;
    EXPECT_TRUE(box->Pick(Vec3(5, 0, 0), Vec3(-5, 0, 0), untouched, Vec3(0.5f), false));
    EXPECT_EQ(untouched.position.x, 0.0f);
    EXPECT_FALSE(box->Pick(Vec3(5, 5, 0), Vec3(-5, 5, 0), pick, Vec3(0.5f), true));

    ShapeRef ball(Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1));
    EXPECT_TRUE(box->Sweep(ball.get(), Vec3(5, 0, 0), Vec3(-5, 0, 0), pick, true));
    ExpectNear(pick.position, Vec3(1.5f, 0, 0), 0.01f, "sweep");
    ShapeRef empty(driver->CreateShape());
    ShapeRef field(driver->CreateHeightfield(4, nullptr, 1, 1, 0));
    for (Shape* mover : {empty.get(), field.get()})
        EXPECT_FALSE(box->Sweep(mover, Vec3(5, 0, 0), Vec3(-5, 0, 0), pick, true));
    EXPECT_FALSE(empty->Sweep(ball.get(), Vec3(5, 0, 0), Vec3(-5, 0, 0), pick, true));
}

TEST(ShapeTest, RayMissesLeaveThePickAlone)
{
    FreshDriver driver;
    ShapeRef box(Shape::Box());
    PickInfo pick;
    EXPECT_FALSE(box->Pick(Vec3(0, 5, 0), Vec3(0, 1, 0), pick, Vec3(0), true));
    EXPECT_EQ(pick.triangle, -1);
    EXPECT_TRUE(box->Pick(Vec3(0, 1, 0), Vec3(0, 0, 0), pick, Vec3(0), true));
    ExpectNear(pick.position, Vec3(0, 0.5f, 0), 1e-4f, "halfway");
}
