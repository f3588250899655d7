// A physics step of the engine's simulation beside the same scene in a bare Bullet world. Each
// iteration runs the first 300 steps from the same start. Scene P: 512 unit boxes in an 8 x 8 x 8
// block dropped 1 m onto a static box. Scene M: boxes, spheres, cylinders and two-hull shapes, 128
// of each, dropped onto a static mesh of 64 x 64 cells.
#include "BareBulletWorld.h"
#include "EngineStepWorld.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "scene/World.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int Steps = 300;
constexpr int Side = 8;
constexpr float Spacing = 1.1f;


// The kinds of the dropped bodies: all boxes in scene P, the four kinds in turn in scene M.
enum Kind
{
    BoxBody,
    SphereBody,
    CylinderBody,
    TwoHullBody
};

std::vector<float> GroundMesh()
{
    std::vector<float> soup;
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i)
        {
            const float x0 = float(i - 32), z0 = float(j - 32), x1 = x0 + 1, z1 = z0 + 1;
            soup.insert(soup.end(), {x0, 0, z0, x0, 0, z1, x1, 0, z0, x1, 0, z0, x0, 0, z1, x1, 0, z1});
        }
    return soup;
}

std::vector<float> HalfCube(float x0)
{
    std::vector<float> points;
    for (int c = 0; c < 8; ++c)
        points.insert(points.end(), {c & 1 ? x0 + 0.5f : x0, c & 2 ? 0.5f : -0.5f, c & 4 ? 0.5f : -0.5f});
    return points;
}

Vec3 Start(int n)
{
    const int i = n % Side, j = (n / Side) % Side, k = n / (Side * Side);
    return Vec3((float(i) - 3.5f) * Spacing, 1.5f + float(k) * Spacing, (float(j) - 3.5f) * Spacing);
}

Kind KindOf(bool mixed, int n)
{
    return mixed ? Kind(n % 4) : BoxBody;
}

// The shapes both worlds use, made once by the engine.
struct Shapes
{
    BulletPhysicsDriver* driver = static_cast<BulletPhysicsDriver*>(PhysicsDriver::GetCurrent());
    Shape* groundBox = driver->CreateBox(0, 0, 0, 0, 0, 0, 60, 1, 60);
    BulletShape* groundMesh = static_cast<BulletShape*>(driver->CreateShape());
    Shape* kinds[4] = {driver->CreateBox(0, 0, 0, 0, 0, 0, 1, 1, 1), driver->CreateSphere(0, 0, 0, 0, 0, 0, 1, 1, 1),
                       driver->CreateCylinder(0, 0, 0, 0, 0, 0, 1, 1, 1), nullptr};
    Shapes()
    {
        driver->AppendPolyMesh(groundMesh, GroundMesh());
        groundMesh->Update();
        kinds[TwoHullBody] = driver->CreateConvexHullFromPoints(HalfCube(-0.5f), nullptr);
        driver->CreateConvexHullFromPoints(HalfCube(0), kinds[TwoHullBody]);
        kinds[TwoHullBody]->Update();
    }
};

Shapes& Shared()
{
    static Shapes* shapes = new Shapes;
    return *shapes;
}

// A dropped body's centre over the ground after the steps (both grounds reach 30 m from the
// middle): one placed or pushed beside it falls through nothing. Below the mesh of scene M are a
// few cylinders of the lowest layers that the stack presses through it, in both worlds alike
// (Bullet's cylinder against triangles), after their contacts' work.
bool OnGround(float x, float z)
{
    return std::abs(x) < 30 && std::abs(z) < 30;
}

// The engine's scene, its clock started and its first update taken.
struct EngineScene : EngineStepWorld
{
    explicit EngineScene(bool mixed)
    {
        Add(mixed ? static_cast<Shape*>(Shared().groundMesh) : Shared().groundBox, 0,
            Vec3(0, mixed ? 0.0f : -0.5f, 0), Collision::Scene);
        for (int n = 0; n < Side * Side * Side; ++n)
            Add(Shared().kinds[KindOf(mixed, n)], 1, Start(n), Collision::Prop);
        Begin();
    }
    int Fallen()
    {
        int fallen = 0;
        for (size_t n = 1; n < entities.size(); ++n)
        {
            const Vec3 p = entities[n]->GetPosition(true);
            fallen += !OnGround(p.x, p.z);
        }
        return fallen;
    }
};

// The same scene in a bare Bullet world.
struct BulletScene : BareBulletWorld
{
    btCylinderShape cylinder{btVector3(0.5f, 0.5f, 0.5f)};
    btCompoundShape twoHulls;

    explicit BulletScene(bool mixed)
    {
        auto* hulls = static_cast<BulletShape*>(Shared().kinds[TwoHullBody]);
        for (const BulletCollisionShape& hull : hulls->collisions)
            twoHulls.addChildShape(btTransform::getIdentity(), hull.GetShape());
        btCollisionShape* ground = mixed ? Shared().groundMesh->collisions[0].GetShape()
                                         : static_cast<BulletShape*>(Shared().groundBox)->collisions[0].GetShape();
        Add(ground, 0, btVector3(0, mixed ? 0.0f : -0.5f, 0));
        for (int n = 0; n < Side * Side * Side; ++n)
        {
            const Kind kind = KindOf(mixed, n);
            btCollisionShape* shape = kind == CylinderBody  ? &cylinder
                                      : kind == TwoHullBody ? static_cast<btCollisionShape*>(&twoHulls)
                                                            : static_cast<BulletShape*>(Shared().kinds[kind])
                                                                  ->collisions[0]
                                                                  .GetShape();
            const Vec3 p = Start(n);
            Add(shape, 1, btVector3(p.x, p.y, p.z));
        }
    }
    int Fallen() const
    {
        int fallen = 0;
        for (size_t n = 1; n < bodies.size(); ++n)
        {
            const btVector3 p = bodies[n]->getWorldTransform().getOrigin();
            fallen += !OnGround(p.x(), p.z());
        }
        return fallen;
    }
};

// Refuses the benchmark unless every body of the run ends on the ground.
bool AllOnGround(benchmark::State& state, int fallen)
{
    if (fallen == 0)
        return true;
    state.SkipWithError(
        (std::to_string(fallen) + " of " + std::to_string(Side * Side * Side) + " bodies off the ground")
            .c_str());
    return false;
}

void EngineSteps(benchmark::State& state, bool mixed, bool step)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<EngineScene>(mixed);
        // Blending alone: bodies moved by one step, updates that take none.
        if (!step)
            scene->Update(true);
        state.ResumeTiming();
        for (int i = 0; i < Steps; ++i)
            scene->Update(step);
        state.PauseTiming();
        const int fallen = scene->Fallen();
        scene.reset();
        state.ResumeTiming();
        if (!AllOnGround(state, fallen))
            break;
    }
    state.SetItemsProcessed(state.iterations() * Steps);
}

void BulletSteps(benchmark::State& state, bool mixed)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<BulletScene>(mixed);
        state.ResumeTiming();
        for (int i = 0; i < Steps; ++i)
            scene->Step();
        state.PauseTiming();
        const int fallen = scene->Fallen();
        scene.reset();
        state.ResumeTiming();
        if (!AllOnGround(state, fallen))
            break;
    }
    state.SetItemsProcessed(state.iterations() * Steps);
}

void BM_SimulationStep_P(benchmark::State& state)
{
    EngineSteps(state, false, true);
}
void BM_SimulationBlend_P(benchmark::State& state)
{
    EngineSteps(state, false, false);
}
void BM_BulletStep_P(benchmark::State& state)
{
    BulletSteps(state, false);
}
void BM_SimulationStep_M(benchmark::State& state)
{
    EngineSteps(state, true, true);
}
void BM_SimulationBlend_M(benchmark::State& state)
{
    EngineSteps(state, true, false);
}
void BM_BulletStep_M(benchmark::State& state)
{
    BulletSteps(state, true);
}

} // namespace

BENCHMARK(BM_SimulationStep_P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulationBlend_P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletStep_P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulationStep_M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulationBlend_M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletStep_M)->Unit(benchmark::kMillisecond);
