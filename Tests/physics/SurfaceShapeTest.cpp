#include "FreshDriver.h"
#include "PrintCapture.h"
#include "TestGraphicsDriver.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "physics/BulletShape.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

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
    // Picks from above at each triangle's inside: the first hit's height and triangle.
    const auto expectPicks = [&](float top, float height, bool ownIndex)
    {
        for (int t = 0; t < 10; ++t)
        {
            // Triangle 2i has its right angle at x = 2i, z = 0; triangle 2i + 1 at x = 2i + 2, z = 2.
            const float x = float(t / 2) * 2 + (t % 2 ? 1.5f : 0.5f), z = t % 2 ? 1.5f : 0.5f;
            PickInfo pick;
            ASSERT_TRUE(mesh->Pick(Vec3(x, top, z), Vec3(x, -1, z), pick, Vec3(0), true)) << t;
            EXPECT_EQ(pick.triangle, ownIndex ? t : 0);
            EXPECT_NEAR(pick.position.y, height, 1e-5f);
        }
    };
    expectPicks(1, 0, true);
    // A build at twice the size, made before the surface below is added, is not used after it.
    m->Build(Vec3(2), 0);
    // The surface again, moved up by 5 into the mesh: its triangles report triangle 0, the
    // mesh's own keep theirs, and the source triangles (rescaling, files) take them too.
    Mat4 up;
    up.rows[3] = Vec4(0, 5, 0, 1);
    m->AddPolyMeshSurface(surface, up, Mat4());
    EXPECT_EQ(m->triangleCount, 20);
    EXPECT_EQ(m->polyMeshTriangles.size(), 180u);
    EXPECT_NEAR(m->aabb.max.y, 5, 1e-5f);
    expectPicks(6, 5, false);
    expectPicks(1, 0, true);
    // Rescaled, the added triangles stand at twice their height.
    float fraction = 0;
    Vec3 normal;
    int32_t triangle = -1;
    ASSERT_TRUE(m->Build(Vec3(2), 0).RayCast(Vec3(1, 20, 1), Vec3(1, -1, 1), fraction, normal, triangle));
    EXPECT_NEAR(20 - 21 * fraction, 10, 1e-4f);
    // A surface of points makes no mesh and adds nothing; a shape without a mesh takes nothing.
    surface->primitivetype = 3;
    EXPECT_EQ(Shape::PolyMesh(surface), nullptr);
    m->AddPolyMeshSurface(surface, Mat4(), Mat4());
    EXPECT_EQ(m->triangleCount, 20);
    surface->primitivetype = Surface::Triangles;
    auto* box = static_cast<BulletShape*>(Shape::Box());
    box->AddPolyMeshSurface(surface, Mat4(), Mat4());
    EXPECT_EQ(box->collisions.size(), 1u);
    EXPECT_EQ(box->triangleCount, 0);
    box->Release();
    mesh->Release();
    surface->Release();
}

// Meshes appended to one shape, as a model's collision surfaces are, each read their triangles
// where the shape's soup keeps them: appending a mesh copies none of the triangles before it, so
// a shape of many meshes holds each triangle once rather than every earlier mesh again.
TEST_F(SurfaceShapeTest, AppendedMeshesReadTheirTrianglesInTheShapesOwnSoup)
{
    Surface* surface = Surface::Create();
    surface->AddVertex(Vec3(0, 0, 0));
    surface->AddVertex(Vec3(1, 0, 0));
    surface->AddVertex(Vec3(0, 0, 1));
    surface->AddTriangle(0, 1, 2);
    auto* shape = static_cast<BulletShape*>(driver->CreateShape());
    constexpr size_t Meshes = 4;
    for (size_t i = 0; i < Meshes; ++i)
        ASSERT_EQ(driver->CreatePolyMesh(surface, shape), shape);
    shape->Update();
    std::vector<const float*> held;
    shape->polyMeshTriangles.ForEachTriangle([&](const float* triangle) { held.push_back(triangle); });
    ASSERT_EQ(held.size(), Meshes);
    ASSERT_EQ(shape->collisions.size(), Meshes);
    for (size_t i = 0; i < Meshes; ++i)
    {
        btStridingMeshInterface* soup =
            static_cast<btBvhTriangleMeshShape*>(shape->collisions[i].GetShape())->getMeshInterface();
        const unsigned char* vertices = nullptr;
        const unsigned char* indices = nullptr;
        int vertexCount = 0, stride = 0, indexStride = 0, faces = 0;
        PHY_ScalarType vertexType, indexType;
        soup->getLockedReadOnlyVertexIndexBase(&vertices, vertexCount, vertexType, stride, &indices, indexStride,
                                               faces, indexType, 0);
        EXPECT_EQ(reinterpret_cast<const float*>(vertices), held[i]) << i;
        soup->unLockReadOnlyVertexBase(0);
    }
    PickInfo pick;
    EXPECT_TRUE(shape->Pick(Vec3(0.25f, 1, 0.25f), Vec3(0.25f, -1, 0.25f), pick, Vec3(0), true));
    shape->Release();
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
    // A third, moved 10 along x into the shape's space, is kept and picked where it went.
    Mat4 along;
    along.rows[3] = Vec4(10, 0, 0, 1);
    h->AddHullSurface(surface, along, Mat4());
    ASSERT_EQ(h->collisions.size(), 3u);
    ASSERT_EQ(h->hullPoints.size(), 3u);
    EXPECT_FLOAT_EQ(h->hullPoints[2][0], 9.0f);
    EXPECT_NEAR(h->aabb.max.x, 11, 1e-3f);
    PickInfo pick;
    ASSERT_TRUE(hull->Pick(Vec3(20, 0, 0), Vec3(0, 0, 0), pick, Vec3(0), true));
    EXPECT_NEAR(pick.position.x, 11, 1e-3f);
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

TEST_F(SurfaceShapeTest, EntityHierarchiesAddTheirModelsInTheRootsSpace)
{
    // A turned and moved root box; a child box 3 along the root's x, stretched to 4 high; a pivot
    // 5 above the root carrying a box of its own. Seen from the root: unit boxes at (0, 0, 0) and
    // (0, 5, 0), and a 1 x 4 x 1 box at (3, 0, 0).
    Model* root = Model::Box(1.0f);
    root->SetPosition(100, 0, 0);
    root->SetRotation(0, 90, 0);
    Model* side = Model::Box(1.0f, root);
    side->SetPosition(3, 0, 0);
    side->SetScale(1, 4, 1);
    Pivot* pivot = Pivot::Create(root);
    pivot->SetPosition(0, 5, 0);
    Model::Box(1.0f, pivot);
    const auto expectTop = [](Shape* shape, float x, float z, float top, const char* what)
    {
        PickInfo pick;
        ASSERT_TRUE(shape->Pick(Vec3(x, 10, z), Vec3(x, -10, z), pick, Vec3(0), true)) << what;
        EXPECT_NEAR(pick.position.y, top, 1e-3f) << what;
    };

    auto* hulls = static_cast<BulletShape*>(driver->CreateShape());
    hulls->AddHullEntity(root);
    EXPECT_EQ(hulls->kind, Shape::ConvexHullKind);
    ASSERT_EQ(hulls->collisions.size(), 3u);
    ASSERT_EQ(hulls->hullPoints.size(), 3u);
    EXPECT_NEAR(hulls->aabb.min.x, -0.5f, 1e-3f);
    EXPECT_NEAR(hulls->aabb.max.x, 3.5f, 1e-3f);
    EXPECT_NEAR(hulls->aabb.max.y, 5.5f, 1e-3f);
    EXPECT_NEAR(hulls->aabb.max.z, 0.5f, 1e-3f);
    expectTop(hulls, 3, 0, 2, "stretched child");
    expectTop(hulls, 0, 0, 5.5f, "box under the pivot");
    // A subtree taken into another entity's space: the child alone, where the root sees it.
    auto* sideHull = static_cast<BulletShape*>(driver->CreateShape());
    sideHull->AddHullEntity(side, root);
    ASSERT_EQ(sideHull->collisions.size(), 1u);
    expectTop(sideHull, 3, 0, 2, "child in the root's space");
    // Its own space by default: centred on the origin.
    sideHull->AddHullEntity(side);
    ASSERT_EQ(sideHull->collisions.size(), 2u);
    expectTop(sideHull, 0, 0, 0.5f, "child in its own space");
    // An entity without models adds nothing.
    Pivot* bare = Pivot::Create();
    sideHull->AddHullEntity(bare);
    sideHull->AddHullEntity(nullptr);
    EXPECT_EQ(sideHull->collisions.size(), 2u);

    // A mesh of one far triangle takes the 36 triangles of the three boxes; they report triangle
    // 0 and join the source triangles, as surfaces added to a mesh do.
    Surface* far = Surface::Create();
    far->AddVertex(Vec3(50, -10, 50));
    far->AddVertex(Vec3(51, -10, 50));
    far->AddVertex(Vec3(50, -10, 51));
    far->AddTriangle(0, 1, 2);
    auto* mesh = static_cast<BulletShape*>(Shape::PolyMesh(far));
    ASSERT_NE(mesh, nullptr);
    mesh->AddPolyMeshEntity(root);
    EXPECT_EQ(mesh->triangleCount, 37);
    EXPECT_EQ(mesh->polyMeshTriangles.size(), 37u * 9);
    expectTop(mesh, 3, 0, 2, "stretched child in the mesh");
    expectTop(mesh, 0, 0, 5.5f, "box under the pivot in the mesh");
    // A shape without a mesh takes no triangles.
    Shape* box = Shape::Box();
    static_cast<BulletShape*>(box)->AddPolyMeshEntity(root);
    EXPECT_EQ(static_cast<BulletShape*>(box)->triangleCount, 0);
    box->Release();
    mesh->Release();
    far->Release();
    bare->Release();
    sideHull->Release();
    hulls->Release();
    root->Release();
}

namespace
{

// Whether (x, z) lies inside the triangle's corners seen from above.
bool Covers(Surface* surface, int32_t triangle, float x, float z)
{
    Vec3 c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = surface->GetVertexPosition(surface->GetTriangleVertex(triangle, i));
    float sides[3];
    for (int i = 0; i < 3; ++i)
    {
        const Vec3& a = c[i];
        const Vec3& b = c[(i + 1) % 3];
        sides[i] = (b.x - a.x) * (z - a.z) - (b.z - a.z) * (x - a.x);
    }
    return (sides[0] >= 0 && sides[1] >= 0 && sides[2] >= 0) || (sides[0] <= 0 && sides[1] <= 0 && sides[2] <= 0);
}

} // namespace

TEST_F(SurfaceShapeTest, SurfacesPickAndExtractThroughTheirMesh)
{
    Surface* plane = Surface::Plane(2, 2);
    PickInfo pick;
    ASSERT_TRUE(plane->Pick(Vec3(0.3f, 1, 0.2f), Vec3(0.3f, -1, 0.2f), pick));
    EXPECT_NEAR(pick.position.x, 0.3f, 1e-5f);
    EXPECT_NEAR(pick.position.y, 0.0f, 1e-5f);
    EXPECT_NEAR(pick.position.z, 0.2f, 1e-5f);
    EXPECT_NEAR(pick.normal.y, 1.0f, 1e-5f);
    ASSERT_GE(pick.triangle, 0);
    ASSERT_LT(pick.triangle, plane->CountTriangles());
    EXPECT_TRUE(Covers(plane, pick.triangle, 0.3f, 0.2f));
    EXPECT_FALSE(plane->Pick(Vec3(2, 1, 0), Vec3(2, -1, 0), pick));
    PickInfo swept;
    EXPECT_TRUE(plane->Pick(Vec3(0, 1, 0), Vec3(0, -1, 0), swept, Vec3(0.1f, 0.1f, 0.1f), true));
    EXPECT_NEAR(swept.position.y, 0.1f, 1e-3f);

    // The triangles of the lower left cell, and none out of reach.
    Surface* cell = plane->Extract(AABB(Vec3(-0.45f, -1, -0.45f), Vec3(-0.05f, 1, -0.05f)));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->CountTriangles(), 2);
    for (int32_t v = 0; v < cell->CountVertices(); ++v)
    {
        Vec3 p = cell->GetVertexPosition(v);
        EXPECT_TRUE(p.x <= 0 && p.z <= 0 && p.y == 0) << v;
    }
    cell->Release();
    EXPECT_EQ(plane->Extract(AABB(Vec3(2, 2, 2), Vec3(3, 3, 3))), nullptr);

    // Every change of the positions or the indices drops the mesh, so picks see the change.
    const std::function<void()> changes[] = {
        [&] { plane->Translate(0, 2, 0); },
        [&] { plane->SetVertexPosition(0, -0.5f, 2, -0.5f); },
        [&] { plane->AddVertex(Vec3(9, 2, 9)); },
        [&] { plane->AddTriangle(0, 1, 2); },
        [&] { plane->SetTriangleVertex(0, 0, 0); },
        [&] { plane->Unweld(); },
    };
    for (size_t i = 0; i < std::size(changes); ++i)
    {
        ASSERT_TRUE(plane->Pick(Vec3(0.3f, 5, 0.2f), Vec3(0.3f, -5, 0.2f), pick)) << i;
        ASSERT_NE(plane->pickshape, nullptr) << i;
        changes[i]();
        EXPECT_EQ(plane->pickshape, nullptr) << i;
    }
    ASSERT_TRUE(plane->Pick(Vec3(0.3f, 5, 0.2f), Vec3(0.3f, -5, 0.2f), pick));
    EXPECT_NEAR(pick.position.y, 2.0f, 1e-5f);
    plane->Update();
    EXPECT_NE(plane->pickshape, nullptr);
    plane->Clear();
    EXPECT_EQ(plane->pickshape, nullptr);
    plane->Release();
}

TEST_F(SurfaceShapeTest, ClosestPicksTheNearerOfTwoTriangles)
{
    // Two large triangles, at heights 0 and 1.
    Surface* surface = Surface::Create();
    for (float y : {0.0f, 1.0f})
    {
        int32_t a = surface->AddVertex(Vec3(-10, y, -10));
        surface->AddVertex(Vec3(-10, y, 10));
        surface->AddVertex(Vec3(10, y, -10));
        surface->AddTriangle(a, a + 1, a + 2);
    }
    PickInfo pick;
    ASSERT_TRUE(surface->Pick(Vec3(-1, 5, -1), Vec3(-1, -5, -1), pick, Vec3(), true));
    EXPECT_NEAR(pick.position.y, 1.0f, 1e-5f);
    EXPECT_EQ(pick.triangle, 1);
    ASSERT_TRUE(surface->Pick(Vec3(-1, -5, -1), Vec3(-1, 5, -1), pick, Vec3(), true));
    EXPECT_NEAR(pick.position.y, 0.0f, 1e-5f);
    EXPECT_EQ(pick.triangle, 0);
    // Lines have no mesh to pick.
    Surface* lines = surface->Copy();
    lines->primitivetype = Surface::Lines;
    EXPECT_FALSE(lines->Pick(Vec3(-1, 5, -1), Vec3(-1, -5, -1), pick));
    EXPECT_EQ(lines->Extract(AABB(Vec3(-10, -10, -10), Vec3(10, 10, 10))), nullptr);
    lines->Release();
    surface->Release();
}

TEST_F(SurfaceShapeTest, DebugModelsShowEveryFaceFilledAndOutlined)
{
    PrintCapture printed;
    Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 1, 2, 3);
    Surface* filled = box->BuildDebugModel(0);
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(filled->primitivetype, Surface::Triangles);
    EXPECT_EQ(filled->CountTriangles(), 12);
    // Each triangle faces out of the box, its normal the face's.
    for (int32_t t = 0; t < filled->CountTriangles(); ++t)
    {
        Vec3 c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = filled->GetVertexPosition(filled->GetTriangleVertex(t, i));
        const Vec3 normal = (c[1] - c[0]).Cross(c[2] - c[0]).Normalize();
        const Vec3 centre = (c[0] + c[1] + c[2]) * (1.0f / 3);
        EXPECT_GT(normal.Dot(centre), 0) << t;
        EXPECT_NEAR(normal.Dot(filled->GetVertexNormal(filled->GetTriangleVertex(t, 0))), 1, 1e-5f) << t;
    }
    EXPECT_EQ(box->BuildDebugModel(0), filled);

    Surface* outlines = box->BuildDebugModel(1);
    ASSERT_NE(outlines, nullptr);
    EXPECT_EQ(outlines->primitivetype, Surface::Lines);
    ASSERT_EQ(outlines->CountPrimitives(), 24);
    // Six closed loops: every corner of a face meets exactly two of that face's segments.
    ASSERT_EQ(outlines->CountVertices(), 24);
    std::vector<int> ends(24);
    for (int32_t i = 0; i < outlines->CountIndices(); i += 2)
    {
        const int32_t a = outlines->GetIndiceVertex(i), b = outlines->GetIndiceVertex(i + 1);
        EXPECT_EQ(a / 4, b / 4) << i;
        EXPECT_NE(a, b) << i;
        ++ends[size_t(a)];
        ++ends[size_t(b)];
    }
    for (int v = 0; v < 24; ++v)
        EXPECT_EQ(ends[size_t(v)], 2) << v;
    ASSERT_NE(filled->GetMaterial(), nullptr);
    EXPECT_EQ(outlines->GetMaterial(), filled->GetMaterial());

    // A mesh shows its own triangles.
    Surface* plane = Surface::Plane(2, 2);
    Shape* mesh = Shape::PolyMesh(plane);
    ASSERT_NE(mesh, nullptr);
    Surface* meshModel = mesh->BuildDebugModel(0);
    ASSERT_NE(meshModel, nullptr);
    EXPECT_EQ(meshModel->CountTriangles(), plane->CountTriangles());
    EXPECT_EQ(meshModel->GetMaterial(), filled->GetMaterial());

    // Other modes and heightfields have none; a reset drops the kept surfaces.
    for (int32_t mode : {-1, 2})
        EXPECT_EQ(box->BuildDebugModel(mode), nullptr) << mode;
    Shape* field = driver->CreateHeightfield(4, nullptr, 1, 1, 0);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->BuildDebugModel(0), nullptr);
    EXPECT_EQ(field->BuildDebugModel(1), nullptr);
    box->Reset();
    EXPECT_EQ(box->debugSurfaces[0], nullptr);
    EXPECT_EQ(box->debugSurfaces[1], nullptr);
    EXPECT_TRUE(printed.lines.empty()) << printed.lines.front();
    field->Release();
    mesh->Release();
    plane->Release();
    box->Release();
}
