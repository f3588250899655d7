// Shape picks beside the Bullet queries they wrap, on the same Bullet shapes.
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "scene/PickInfo.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btMultiSphereShape.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int Segments = 1000;

// A wavy grid of 100,000 triangles over 100 x 100 (a 224 x 224 grid of cells, cut to 100,000).
std::vector<float> Terrain()
{
    std::vector<float> soup;
    const int cells = 224;
    const float step = 100.0f / cells;
    const auto h = [](float x, float z) { return std::sin(x * 0.3f) * std::cos(z * 0.2f) * 2.0f; };
    for (int j = 0; j < cells && soup.size() < 900000; ++j)
        for (int i = 0; i < cells && soup.size() < 900000; ++i)
        {
            const float x0 = i * step - 50, z0 = j * step - 50, x1 = x0 + step, z1 = z0 + step;
            soup.insert(soup.end(), {x0, h(x0, z0), z0, x0, h(x0, z1), z1, x1, h(x1, z0), z0});
            soup.insert(soup.end(), {x1, h(x1, z0), z0, x0, h(x0, z1), z1, x1, h(x1, z1), z1});
        }
    soup.resize(900000);
    return soup;
}

struct PickWorld
{
    BulletPhysicsDriver* driver = BulletPhysicsDriver::Create();
    BulletShape* mesh = static_cast<BulletShape*>(driver->CreateShape());
    Shape* box = driver->CreateBox(0, 0, 0, 0, 0, 0, 20, 20, 20);
    std::vector<std::pair<Vec3, Vec3>> segments;
    PickWorld()
    {
        driver->AppendPolyMesh(mesh, Terrain());
        mesh->Update();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> across(-50, 50);
        for (int i = 0; i < Segments; ++i)
            segments.emplace_back(Vec3(across(random), 10, across(random)), Vec3(across(random), -10, across(random)));
    }
    ~PickWorld()
    {
        mesh->Release();
        box->Release();
        driver->Release();
    }
};

PickWorld& ThePickWorld()
{
    static PickWorld fixture;
    return fixture;
}

void EngineRays(benchmark::State& state, Shape* shape)
{
    PickInfo pick;
    int hits = 0;
    for (auto _ : state)
        for (const auto& s : ThePickWorld().segments)
            hits += shape->Pick(s.first, s.second, pick, Vec3(0), true);
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * Segments);
}

void BulletRays(benchmark::State& state, const BulletCollisionShape& target)
{
    btCollisionObject object;
    object.setCollisionShape(target.GetShape());
    object.setWorldTransform(btTransform::getIdentity());
    int hits = 0;
    for (auto _ : state)
        for (const auto& s : ThePickWorld().segments)
        {
            const btVector3 a(s.first.x, s.first.y, s.first.z), b(s.second.x, s.second.y, s.second.z);
            btCollisionWorld::ClosestRayResultCallback result(a, b);
            btCollisionWorld::rayTestSingle(btTransform(btMatrix3x3::getIdentity(), a),
                                            btTransform(btMatrix3x3::getIdentity(), b), &object,
                                            object.getCollisionShape(), object.getWorldTransform(), result);
            hits += result.hasHit();
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * Segments);
}

void BM_ShapePick_MeshRay(benchmark::State& state)
{
    EngineRays(state, ThePickWorld().mesh);
}
void BM_Bullet_MeshRayTestSingle(benchmark::State& state)
{
    BulletRays(state, ThePickWorld().mesh->collisions[0]);
}
void BM_ShapePick_BoxRay(benchmark::State& state)
{
    EngineRays(state, ThePickWorld().box);
}
void BM_Bullet_BoxRayTestSingle(benchmark::State& state)
{
    BulletRays(state, static_cast<BulletShape*>(ThePickWorld().box)->collisions[0]);
}

void BM_ShapePick_MeshSphere(benchmark::State& state)
{
    PickInfo pick;
    int hits = 0;
    for (auto _ : state)
        for (const auto& s : ThePickWorld().segments)
            hits += ThePickWorld().mesh->Pick(s.first, s.second, pick, Vec3(0.5f), true);
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * Segments);
}

void BM_Bullet_MeshObjectQuerySingle(benchmark::State& state)
{
    btCollisionObject object;
    object.setCollisionShape(ThePickWorld().mesh->collisions[0].GetShape());
    object.setWorldTransform(btTransform::getIdentity());
    const btVector3 centre(0, 0, 0);
    const btScalar radius = 1;
    btMultiSphereShape sphere(&centre, &radius, 1);
    sphere.setLocalScaling(btVector3(0.5f, 0.5f, 0.5f));
    int hits = 0;
    for (auto _ : state)
        for (const auto& s : ThePickWorld().segments)
        {
            const btVector3 a(s.first.x, s.first.y, s.first.z), b(s.second.x, s.second.y, s.second.z);
            btCollisionWorld::ClosestConvexResultCallback result(a, b);
            btCollisionWorld::objectQuerySingle(&sphere, btTransform(btMatrix3x3::getIdentity(), a),
                                                btTransform(btMatrix3x3::getIdentity(), b), &object,
                                                object.getCollisionShape(), object.getWorldTransform(), result, 0);
            hits += result.hasHit();
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * Segments);
}

} // namespace

BENCHMARK(BM_ShapePick_MeshRay);
BENCHMARK(BM_Bullet_MeshRayTestSingle);
BENCHMARK(BM_ShapePick_BoxRay);
BENCHMARK(BM_Bullet_BoxRayTestSingle);
BENCHMARK(BM_ShapePick_MeshSphere);
BENCHMARK(BM_Bullet_MeshObjectQuerySingle);
