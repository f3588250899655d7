// Shape picks beside the Bullet queries they wrap, on the same Bullet shapes.
#include "../SameWork.h"

#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "scene/PickInfo.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btMultiSphereShape.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// Both the fixture's segment count and the factor in SetItemsProcessed, so the reported item rate
// stays one per segment whatever the value.
constexpr int Segments = 1000;

// A wavy grid of 100,000 triangles over 100 x 100 (a 224 x 224 grid of cells, cut to 100,000).
std::vector<float> Terrain()
{
    std::vector<float> soup;
    const int cells = 224;
    const float step = 100.0f / cells;
    // Heights stay within -2 to 2, so segments running from y = 10 down to y = -10 pass from above
    // the surface to below it.
    const auto h = [](float x, float z) { return std::sin(x * 0.3f) * std::cos(z * 0.2f) * 2.0f; };
    // Each cell adds two triangles, 18 floats, so the size test stops the loops after 50,000 of
    // the 50,176 cells: 223 full rows and 48 cells of the last one.
    for (int j = 0; j < cells && soup.size() < 900000; ++j)
        for (int i = 0; i < cells && soup.size() < 900000; ++i)
        {
            const float x0 = i * step - 50, z0 = j * step - 50, x1 = x0 + step, z1 = z0 + step;
            soup.insert(soup.end(), {x0, h(x0, z0), z0, x0, h(x0, z1), z1, x1, h(x1, z0), z0});
            // The second triangle shares the x1,z0 to x0,z1 edge with the first and winds the same
            // way, so both face up.
            soup.insert(soup.end(), {x1, h(x1, z0), z0, x0, h(x0, z1), z1, x1, h(x1, z1), z1});
        }
    soup.resize(900000);
    return soup;
}

struct PickWorld
{
    // Members initialise in declaration order, so the driver has to stay above the shapes it
    // creates.
    BulletPhysicsDriver* driver = BulletPhysicsDriver::Create();
    BulletShape* mesh = static_cast<BulletShape*>(driver->CreateShape());
    Shape* box = driver->CreateBox(0, 0, 0, 0, 0, 0, 20, 20, 20);
    std::vector<std::pair<Vec3, Vec3>> segments;
    PickWorld()
    {
        driver->AppendPolyMesh(mesh, Terrain());
        mesh->Update();
        // The fixed seed repeats the same segments from run to run with a given standard library,
        // which keeps timings comparable.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> across(-50, 50);
        for (int i = 0; i < Segments; ++i)
            segments.emplace_back(Vec3(across(random), 10, across(random)), Vec3(across(random), -10, across(random)));
    }
    ~PickWorld()
    {
        // The shapes are released before the driver that made them.
        mesh->Release();
        box->Release();
        driver->Release();
    }
};

PickWorld& ThePickWorld()
{
    // Built on the first call and shared from then on, so both sides of every pair see the same
    // shapes and segments.
    static PickWorld fixture;
    return fixture;
}

// The segments one pass of the engine's picks hits: rays, or spheres of the radius.
int EnginePass(Shape* shape, float radius)
{
    PickInfo pick;
    int hits = 0;
    for (const auto& s : ThePickWorld().segments)
        hits += shape->Pick(s.first, s.second, pick, Vec3(radius), true);
    return hits;
}

// The same with Bullet's single-object queries on the shape's Bullet shape: rays, or the sphere's
// sweeps.
int BulletPass(const BulletCollisionShape& target, btConvexShape* sphere)
{
    // A temporary holder for the shape, which it points to without owning. The identity transform
    // leaves the shape in its own coordinates.
    btCollisionObject object;
    object.setCollisionShape(target.GetShape());
    object.setWorldTransform(btTransform::getIdentity());
    int hits = 0;
    for (const auto& s : ThePickWorld().segments)
    {
        const btVector3 a(s.first.x, s.first.y, s.first.z), b(s.second.x, s.second.y, s.second.z);
        const btTransform from(btMatrix3x3::getIdentity(), a), to(btMatrix3x3::getIdentity(), b);
        if (sphere)
        {
            // A new callback for each segment, since it keeps the closest hit fraction so far and
            // a reused one would carry an earlier hit over.
            btCollisionWorld::ClosestConvexResultCallback result(a, b);
            btCollisionWorld::objectQuerySingle(sphere, from, to, &object, object.getCollisionShape(),
                                                object.getWorldTransform(), result, 0);
            hits += result.hasHit();
        }
        else
        {
            btCollisionWorld::ClosestRayResultCallback result(a, b);
            btCollisionWorld::rayTestSingle(from, to, &object, object.getCollisionShape(),
                                            object.getWorldTransform(), result);
            hits += result.hasHit();
        }
    }
    return hits;
}

// The engine's pick sphere of the radius, as Bullet sweeps it.
struct PickSphere
{
    // The shape's constructor reads centre and one through pointers, so both must be declared
    // before it. The unit sphere is then scaled: a radius of 0.5 scales it by 0.5 on each axis.
    const btVector3 centre{0, 0, 0};
    const btScalar one = 1;
    btMultiSphereShape shape{&centre, &one, 1};
    explicit PickSphere(float radius) { shape.setLocalScaling(btVector3(radius, radius, radius)); }
};

// Both sides hit the same segments: a side that misses its shape skips the work.
bool SameHits(benchmark::State& state, Shape* shape, float radius)
{
    // At radius 0 the sphere is built but a null pointer is passed, which selects the ray test.
    // Only collisions[0] is queried on the Bullet side, so the counts compare like with like for a
    // shape of one collision.
    PickSphere sphere(radius);
    return SameWork(
        state, EnginePass(shape, radius),
        BulletPass(static_cast<BulletShape*>(shape)->collisions[0], radius > 0 ? &sphere.shape : nullptr),
        "segments hit");
}

// The comparison runs one pass of each side before the loop, which also builds the fixture outside
// the timing. If it fails, the timed loop never starts.
void EnginePicks(benchmark::State& state, Shape* shape, float radius)
{
    if (!SameHits(state, shape, radius))
        return;
    int hits = 0;
    for (auto _ : state)
        hits += EnginePass(shape, radius);
    // Uses the sum, so the compiler can't drop the passes as dead work.
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * Segments);
}

void BulletPicks(benchmark::State& state, Shape* shape, float radius)
{
    if (!SameHits(state, shape, radius))
        return;
    // The sphere and the target are set up once, ahead of the loop, so only the queries are timed.
    PickSphere sphere(radius);
    const BulletCollisionShape& target = static_cast<BulletShape*>(shape)->collisions[0];
    int hits = 0;
    for (auto _ : state)
        hits += BulletPass(target, radius > 0 ? &sphere.shape : nullptr);
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * Segments);
}

void BM_ShapePick_MeshRay(benchmark::State& state)
{
    EnginePicks(state, ThePickWorld().mesh, 0);
}
void BM_Bullet_MeshRayTestSingle(benchmark::State& state)
{
    BulletPicks(state, ThePickWorld().mesh, 0);
}
void BM_ShapePick_BoxRay(benchmark::State& state)
{
    EnginePicks(state, ThePickWorld().box, 0);
}
void BM_Bullet_BoxRayTestSingle(benchmark::State& state)
{
    BulletPicks(state, ThePickWorld().box, 0);
}
void BM_ShapePick_MeshSphere(benchmark::State& state)
{
    EnginePicks(state, ThePickWorld().mesh, 0.5f);
}
void BM_Bullet_MeshObjectQuerySingle(benchmark::State& state)
{
    BulletPicks(state, ThePickWorld().mesh, 0.5f);
}

} // namespace

// Each engine pick is registered just ahead of its Bullet counterpart. A reported time covers a
// whole pass, so divide by 1,000 for one pick.
BENCHMARK(BM_ShapePick_MeshRay);
BENCHMARK(BM_Bullet_MeshRayTestSingle);
BENCHMARK(BM_ShapePick_BoxRay);
BENCHMARK(BM_Bullet_BoxRayTestSingle);
BENCHMARK(BM_ShapePick_MeshSphere);
BENCHMARK(BM_Bullet_MeshObjectQuerySingle);
