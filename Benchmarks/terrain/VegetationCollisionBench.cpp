// Physics steps through vegetation: spheres rolling through the trunks of a layer, against a bare
// Bullet world holding the same trunks as static cylinders, the same ground and spheres.

#include "../physics/BareBulletWorld.h"
#include "../physics/EngineStepWorld.h"
#include "BoxModel.h"
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "physics/BulletShape.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// A flat 128 terrain of cell 1, 256 spheres 2.5 m apart launched along x at 3 m/s, 600 steps.
constexpr int32_t CollisionResolution = 128;
constexpr float Height = 20.0f;
constexpr int SphereRows = 16;
constexpr int Steps = 600;
constexpr float Speed = 3.0f;

// What both worlds share: the engine's sphere shape and the spheres' start points.
struct Shared
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    Shape* sphere = PhysicsDriver::GetCurrent()->CreateSphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
    std::vector<uint16_t> samples = std::vector<uint16_t>(size_t(CollisionResolution) * CollisionResolution, 0);
    std::vector<Vec3> starts;

    Shared()
    {
        for (int i = 0; i < SphereRows; ++i)
            for (int j = 0; j < SphereRows; ++j)
                starts.emplace_back(-45.0f + float(i) * 2.5f, 0.52f, -20.0f + float(j) * 2.5f);
    }
};

Shared& GetShared()
{
    static Shared* shared = new Shared;
    return *shared;
}

// A vegetation model: a box from min to max drawn, and as its physics shape either a trunk
// cylinder of the same size or the box itself.
Model* MakeModel(const Vec3& min, const Vec3& max, bool trunk)
{
    Model* model = MakeBoxModel(min, max);
    const Vec3 size = max - min, centre = (min + max) * 0.5f;
    Shape* shape = trunk ? Shape::Cylinder(centre.x, centre.y, centre.z, 0, 0, 0, size.x, size.y, size.z)
                         : Shape::Box(centre.x, centre.y, centre.z, 0, 0, 0, size.x, size.y, size.z);
    model->SetShape(shape);
    shape->Release();
    return model;
}

// A sphere's centre on the flat field after the steps: over it and not below its ground. One that
// rolled off it or fell through is metres below by then.
bool OnField(float x, float y, float z)
{
    const float half = CollisionResolution / 2.0f - 1;
    return std::abs(x) < half && std::abs(z) < half && y > -0.5f;
}

enum class Cover
{
    None,
    Pines,
    Grass
};

// The engine's scene: the terrain, the layer (pines: trunks 0.6 wide and 8 high 8 m apart;
// grass: tufts 0.4 wide and 0.6 high 2 m apart), the spheres moving.
struct EngineScene : EngineStepWorld
{
    Terrain* terrain = Terrain::Create(CollisionResolution);
    VegetationLayer* layer = nullptr;

    explicit EngineScene(Cover cover)
    {
        terrain->SetScale(1, Height, 1);
        if (cover != Cover::None)
        {
            layer = terrain->AddVegetationLayer();
            const bool pines = cover == Cover::Pines;
            Model* model = pines ? MakeModel(Vec3(-0.3f, 0, -0.3f), Vec3(0.3f, 8, 0.3f), true)
                                 : MakeModel(Vec3(-0.2f, 0, -0.2f), Vec3(0.2f, 0.6f, 0.2f), false);
            layer->SetModel(model);
            model->Release();
            layer->SetSpacing(pines ? 8.0f : 2.0f);
            layer->SetSlopeRange(0, 35);
        }
        for (const Vec3& start : GetShared().starts)
        {
            Add(GetShared().sphere, 1, start, Collision::Prop);
            entities.back()->SetVelocity(Vec3(Speed, 0, 0), true);
        }
        Begin();
    }
    ~EngineScene()
    {
        if (layer)
            layer->Release();
    }
    float MeanX() const
    {
        float sum = 0;
        for (Entity* sphere : entities)
            sum += sphere->GetPosition(true).x;
        return sum / float(entities.size());
    }
    // The faces of the last query on thread 0: the template's triangles at each instance found.
    double Faces() const
    {
        return layer ? double(layer->threadinstances[0].size() * (layer->collisionfaces.size() / 9)) : 0.0;
    }
    // Whether the spheres met the layer's shapes, given the faces of the run's queries.
    bool Met(double faces) const { return !layer || faces > 0; }
    int Fallen() const
    {
        int fallen = 0;
        for (Entity* sphere : entities)
        {
            const Vec3 p = sphere->GetPosition(true);
            fallen += !OnField(p.x, p.y, p.z);
        }
        return fallen;
    }
};

// The same scene in a bare Bullet world: the flat heightfield where the engine's stands, every
// trunk the engine's layer places over the spheres' area as a static cylinder of its instance's
// scale, and the spheres.
struct BulletScene : BareBulletWorld
{
    btHeightfieldTerrainShape field{
        CollisionResolution, CollisionResolution, GetShared().samples.data(), Height / 65535.0f, 0.0f, Height, 1,
        PHY_SHORT,  true};
    std::vector<std::unique_ptr<btCylinderShape>> trunks;

    BulletScene()
    {
        Add(&field, 0, btVector3(-0.5f, Height / 2, -0.5f));
        EngineScene planted(Cover::Pines);
        std::vector<Mat4> instances;
        planted.layer->GetInstancesInAABB(AABB(Vec3(-64, 0, -64), Vec3(64, 30, 64)), instances, 0);
        for (const Mat4& m : instances)
        {
            const float s = m.rows[1].y;
            trunks.push_back(std::make_unique<btCylinderShape>(btVector3(0.3f * s, 4 * s, 0.3f * s)));
            Add(trunks.back().get(), 0, btVector3(m.rows[3].x, m.rows[3].y + 4 * s, m.rows[3].z));
        }
        World::SetCurrent(nullptr);
        btCollisionShape* sphere = static_cast<BulletShape*>(GetShared().sphere)->collisions[0].GetShape();
        for (const Vec3& start : GetShared().starts)
        {
            Add(sphere, 1, btVector3(start.x, start.y, start.z));
            bodies.back()->setLinearVelocity(btVector3(Speed, 0, 0));
        }
    }
    float MeanX() const
    {
        float sum = 0;
        for (size_t i = 1 + trunks.size(); i < bodies.size(); ++i)
            sum += bodies[i]->getWorldTransform().getOrigin().x();
        return sum / float(bodies.size() - 1 - trunks.size());
    }
    double Faces() const { return 0; }
    bool Met(double) const { return !trunks.empty(); }
    int Fallen() const
    {
        int fallen = 0;
        for (size_t i = 1 + trunks.size(); i < bodies.size(); ++i)
        {
            const btVector3 p = bodies[i]->getWorldTransform().getOrigin();
            fallen += !OnField(p.x(), p.y(), p.z());
        }
        return fallen;
    }
};

template <class Scene, class... Args> void RunSteps(benchmark::State& state, Args... args)
{
    GetShared();
    double faces = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>(args...);
        state.ResumeTiming();
        const double before = faces;
        for (int i = 0; i < Steps; ++i)
        {
            scene->Step();
            faces += scene->Faces();
        }
        state.PauseTiming();
        // Where the spheres got to, so that the two scenes can be seen to do the same work.
        state.counters["mean_x"] = scene->MeanX();
        const int fallen = scene->Fallen();
        const bool met = scene->Met(faces - before);
        scene.reset();
        World::SetCurrent(nullptr);
        state.ResumeTiming();
        // Every sphere stays on the field, and where there is vegetation the spheres meet it.
        if (fallen || !met)
        {
            state.SkipWithError((std::to_string(fallen) + " of " + std::to_string(SphereRows * SphereRows) +
                                 " spheres off the field" + (met ? "" : ", and none met the vegetation"))
                                    .c_str());
            break;
        }
    }
    state.counters["faces_per_query"] = faces / double(state.iterations() * Steps);
    state.SetItemsProcessed(state.iterations() * Steps);
}

void VegetationSpheresStep(benchmark::State& state)
{
    RunSteps<EngineScene>(state, Cover::Pines);
}
BENCHMARK(VegetationSpheresStep)->Unit(benchmark::kMillisecond);

void BulletCylindersSpheresStep(benchmark::State& state)
{
    RunSteps<BulletScene>(state);
}
BENCHMARK(BulletCylindersSpheresStep)->Unit(benchmark::kMillisecond);

// Reported alone: the same spheres without vegetation, and through grass given a shape.
void BareTerrainSpheresStep(benchmark::State& state)
{
    RunSteps<EngineScene>(state, Cover::None);
}
BENCHMARK(BareTerrainSpheresStep)->Unit(benchmark::kMillisecond);

void GrassSpheresStep(benchmark::State& state)
{
    RunSteps<EngineScene>(state, Cover::Grass);
}
BENCHMARK(GrassSpheresStep)->Unit(benchmark::kMillisecond);

} // namespace
