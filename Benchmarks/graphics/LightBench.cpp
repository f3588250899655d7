// A spot light gathering its shadow casters among many models against a plain loop over the same
// models with the same tests: the light's box against each model's, then the model's box against
// the planes of the light's frustum.
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Plane.h"
#include "graphics/SpotLight.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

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

void SpotLightCasters(benchmark::State& state)
{
    CasterScene& scene = TheScene();
    for (auto _ : state)
    {
        scene.light->RegisterShadowCaster();
        benchmark::DoNotOptimize(scene.light->staticcasters.size());
    }
    state.counters["casters"] = static_cast<double>(scene.light->staticcasters.size());
}
BENCHMARK(SpotLightCasters)->Unit(benchmark::kMicrosecond);

// Every model's box against the light's box and then against the frustum's planes (the corner
// nearest the inside of each), the casters collected in a list.
void PlainSpotLightCasters(benchmark::State& state)
{
    CasterScene& scene = TheScene();
    scene.light->RegisterShadowCaster();
    const AABB& bounds = scene.light->globalaabb;
    const std::vector<Face*>& faces = scene.light->frustum->faces;
    const size_t planes = faces.size();
    std::vector<float> a(planes), b(planes), c(planes), d(planes);
    for (size_t i = 0; i < planes; ++i)
    {
        a[i] = faces[i]->plane.a;
        b[i] = faces[i]->plane.b;
        c[i] = faces[i]->plane.c;
        d[i] = faces[i]->plane.d;
    }
    auto casts = [&](const AABB& box)
    {
        if (box.min.x > bounds.max.x || box.max.x < bounds.min.x || box.min.y > bounds.max.y ||
            box.max.y < bounds.min.y || box.min.z > bounds.max.z || box.max.z < bounds.min.z)
            return false;
        for (size_t i = 0; i < planes; ++i)
        {
            const float x = a[i] > 0 ? box.min.x : box.max.x;
            const float y = b[i] > 0 ? box.min.y : box.max.y;
            const float z = c[i] > 0 ? box.min.z : box.max.z;
            if (a[i] * x + b[i] * y + c[i] * z + d[i] > 0)
                return false;
        }
        return true;
    };
    // The boxes as the last moves left them.
    for (Model* model : scene.models)
        model->SyncMove();
    std::vector<Model*> casters;
    for (auto _ : state)
    {
        casters.clear();
        for (Model* model : scene.models)
            if (casts(model->globalaabb))
                casters.push_back(model);
        benchmark::DoNotOptimize(casters.data());
    }
    state.counters["casters"] = static_cast<double>(casters.size());
}
BENCHMARK(PlainSpotLightCasters)->Unit(benchmark::kMicrosecond);

} // namespace
