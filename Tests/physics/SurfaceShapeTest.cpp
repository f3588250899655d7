#include "FreshDriver.h"
#include "TestGraphicsDriver.h"

#include "assets/Surface.h"
#include "physics/BulletShape.h"
#include "scene/PickInfo.h"

#include <gtest/gtest.h>

using namespace Tandrevel;

namespace
{

class SurfaceShapeTest : public ::testing::Test
{
protected:
    void TearDown() override { graphics->Release(); }
    FreshDriver driver;
    TestGraphicsDriver* graphics = new TestGraphicsDriver();
};

} // namespace

TEST_F(SurfaceShapeTest, MeshPicksReportTheTriangleOfTheSurface)
{
    // A strip of 10 triangles along x, each a unit wide.
    Surface* surface = Surface::Create();
    for (int i = 0; i <= 5; ++i)
    {
        surface->AddVertex(Vec3(float(i) * 2, 0, 0));
        surface->AddVertex(Vec3(float(i) * 2, 0, 2));
    }
    for (int i = 0; i < 5; ++i)
    {
        surface->AddTriangle(i * 2, i * 2 + 1, i * 2 + 2);
        surface->AddTriangle(i * 2 + 2, i * 2 + 1, i * 2 + 3);
    }
    Shape* mesh = Shape::PolyMesh(surface);
    ASSERT_NE(mesh, nullptr);
    auto* m = static_cast<BulletShape*>(mesh);
    EXPECT_EQ(m->triangleCount, 10);
    EXPECT_EQ(m->polyMeshTriangles.size(), 90u);
    for (int t = 0; t < 10; ++t)
    {
        // Triangle 2i has its right angle at x = 2i, z = 0; triangle 2i + 1 at x = 2i + 2, z = 2.
        const float x = float(t / 2) * 2 + (t % 2 ? 1.5f : 0.5f), z = t % 2 ? 1.5f : 0.5f;
        PickInfo pick;
        ASSERT_TRUE(mesh->Pick(Vec3(x, 1, z), Vec3(x, -1, z), pick, Vec3(0), true)) << t;
        EXPECT_EQ(pick.triangle, t);
        EXPECT_NEAR(pick.position.y, 0, 1e-5f);
    }
    // A surface of points makes no mesh.
    surface->primitivetype = 3;
    EXPECT_EQ(Shape::PolyMesh(surface), nullptr);
    mesh->Release();
    surface->Release();
}

TEST_F(SurfaceShapeTest, HullsOfSurfacesAppendOneCollisionEach)
{
    Surface* surface = Surface::Create();
    for (int i = 0; i < 8; ++i)
        surface->AddVertex(Vec3(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
    Shape* hull = Shape::ConvexHull(surface);
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(driver->CreateConvexHull(surface, hull), hull);
    auto* h = static_cast<BulletShape*>(hull);
    EXPECT_EQ(h->collisions.size(), 2u);
    EXPECT_EQ(h->hullPoints.size(), 2u);
    EXPECT_EQ(h->hullPoints[1].size(), 24u);
    EXPECT_EQ(Shape::ConvexDecomposition(surface), nullptr);
    // Flat points make no hull: an empty collision, still a shape.
    Surface* flat = Surface::Create();
    for (int i = 0; i < 4; ++i)
        flat->AddVertex(Vec3(float(i & 1), 0, float(i >> 1)));
    Shape* empty = Shape::ConvexHull(flat);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(static_cast<BulletShape*>(empty)->collisions[0].IsEmpty());
    empty->Release();
    flat->Release();
    hull->Release();
    surface->Release();
}
