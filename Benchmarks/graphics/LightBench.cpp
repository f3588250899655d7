// A spot light gathering its shadow casters among many models against a plain loop over the same
// models with the same tests: the light's box against each model's, then the model's box against
// the planes of the light's frustum.
#include "../SameWork.h"
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Plane.h"
#include "graphics/SpotLight.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Side = 100;

// 100 x 100 unit boxes two units apart on the ground, all static casters, and a spot light above
// the middle looking down at them.
struct CasterScene
{
    World* world = nullptr;
    SpotLight* light = nullptr;
    std::vector<Model*> models;

    CasterScene()
    {
        // The scene needs no graphics interface.
        new TestGraphicsDriver;
        world = World::Create();
        Model* box = Model::Box();
        models.reserve(Side * Side);
        for (int32_t z = 0; z < Side; ++z)
            for (int32_t x = 0; x < Side; ++x)
            {
                Model* model = static_cast<Model*>(box->Instance());
                model->SetPosition(float(x - Side / 2) * 2, 0, float(z - Side / 2) * 2);
                model->SetShadowMode(Light::Static);
                models.push_back(model);
            }
        box->Release();
        light = SpotLight::Create();
        light->SetRange(0.1f, 40);
        light->SetPosition(0, 30, 0);
        light->SetRotation(90, 0, 0);
        world->FlushPendingOctree();
    }
};

CasterScene& TheScene()
{
    static CasterScene scene;
    return scene;
}

// Every model's box against the light's box and then against the frustum's planes (the corner
// nearest the inside of each), the casters collected in a list.
struct PlainCasters
{
    AABB bounds;
    std::vector<float> a, b, c, d;

    PlainCasters()
    {
        CasterScene& scene = TheScene();
        scene.light->RegisterShadowCaster();
        bounds = scene.light->globalaabb;
        for (Face* face : scene.light->frustum->faces)
        {
            a.push_back(face->plane.a);
            b.push_back(face->plane.b);
            c.push_back(face->plane.c);
            d.push_back(face->plane.d);
        }
        // The boxes as the last moves left them.
        for (Model* model : scene.models)
            model->SyncMove();
    }

    bool Casts(const AABB& box) const
    {
        if (box.min.x > bounds.max.x || box.max.x < bounds.min.x || box.min.y > bounds.max.y ||
            box.max.y < bounds.min.y || box.min.z > bounds.max.z || box.max.z < bounds.min.z)
            return false;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const float x = a[i] > 0 ? box.min.x : box.max.x;
            const float y = b[i] > 0 ? box.min.y : box.max.y;
            const float z = c[i] > 0 ? box.min.z : box.max.z;
            if (a[i] * x + b[i] * y + c[i] * z + d[i] > 0)
                return false;
        }
        return true;
    }

    void Gather(std::vector<Model*>& casters) const
    {
        casters.clear();
        for (Model* model : TheScene().models)
            if (Casts(model->globalaabb))
                casters.push_back(model);
    }
};

// Both sides gather the same casters.
bool SameCasters(benchmark::State& state)
{
    CasterScene& scene = TheScene();
    scene.light->RegisterShadowCaster();
    std::vector<Model*> casters;
    PlainCasters().Gather(casters);
    state.counters["casters"] = double(scene.light->staticcasters.size());
    return SameWork(state, int64_t(scene.light->staticcasters.size()), int64_t(casters.size()),
                    "casters gathered");
}

void SpotLightCasters(benchmark::State& state)
{
    CasterScene& scene = TheScene();
    if (!SameCasters(state))
        return;
    for (auto _ : state)
    {
        scene.light->RegisterShadowCaster();
        benchmark::DoNotOptimize(scene.light->staticcasters.size());
    }
}
BENCHMARK(SpotLightCasters)->Unit(benchmark::kMicrosecond);

void PlainSpotLightCasters(benchmark::State& state)
{
    if (!SameCasters(state))
        return;
    const PlainCasters plain;
    std::vector<Model*> casters;
    for (auto _ : state)
    {
        plain.Gather(casters);
        benchmark::DoNotOptimize(casters.data());
    }
}
BENCHMARK(PlainSpotLightCasters)->Unit(benchmark::kMicrosecond);

} // namespace
