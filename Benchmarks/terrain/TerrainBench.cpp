// The terrain's height queries, edits, bounds, picks and height-map loads beside plain code over a
// vector of samples (or the raw shape pick) doing the same work, and spheres settling on it beside
// a bare Bullet world with a stock heightfield, on the tests' graphics driver.
#include "../SameWork.h"
#include "../physics/BareBulletWorld.h"
#include "../physics/EngineStepWorld.h"
#include "PlainTerrain.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"

#include "assets/Surface.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"
#include "physics/BulletShape.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "scene/PickInfo.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainPatch.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Resolution = 1024;
constexpr int Positions = 1000000;
constexpr int Segments = 1000;

// One terrain of hills at scale (1, 300, 1) in its own world, with the same samples in a vector.
struct Stage
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    Terrain* terrain = Terrain::Create(Resolution);
    std::vector<uint16_t> samples;
    std::vector<std::pair<float, float>> positions;
    std::vector<std::pair<Vec3, Vec3>> segments;

    Stage()
    {
        // GetPlain and PlainPatchDraw repeat this scale as literals; changing it here alone would
        // leave the plain side computing a different terrain.
        terrain->SetScale(1, 300, 1);
        // The samples run from about 1000 to 31000, which the scale of 300 turns into heights of
        // about 4.6 to 142. Each segment below therefore starts above the hills at 400 and ends
        // under them at -10.
        samples = HillSamples(Resolution, 16000, 15000, 0.02, 0.015);
        std::copy(samples.begin(), samples.end(), terrain->heights);
        // The copy writes the heights array directly instead of through SetHeight, so the patch
        // bounds are recomputed here over samples 0 to 1023 on both axes.
        terrain->UpdatePatchBounds(0, 0, Resolution - 1, Resolution - 1);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> across(-Resolution / 2.0f, Resolution / 2.0f);
        for (int i = 0; i < Positions; ++i)
            positions.emplace_back(across(random), across(random));
        for (int i = 0; i < Segments; ++i)
        {
            const float x = across(random), z = across(random);
            // Odd segments drop straight down; even ones end at another random point and cross the
            // field at a slant.
            if (i % 2)
                segments.emplace_back(Vec3(x, 400, z), Vec3(x, -10, z));
            else
                segments.emplace_back(Vec3(x, 400, z), Vec3(across(random), -10, across(random)));
        }
    }
};

Stage& GetStage()
{
    // Built on the first call and never deleted, so references into it, such as the one Plain
    // holds to the samples, stay valid until the process ends.
    static Stage* stage = new Stage;
    return *stage;
}

Plain GetPlain()
{
    // Plain stores a reference to the samples, not a copy, so returning it by value is cheap. For
    // x = 10.25 its Elevation computes 10.25 + 512 = 522.25 and blends columns 522 and 523 with
    // weights 0.75 and 0.25.
    return Plain{GetStage().samples, Resolution, 1, 300, 1};
}

void TerrainGetElevation(benchmark::State& state)
{
    Stage& stage = GetStage();
    for (auto _ : state)
        for (const auto& p : stage.positions)
            benchmark::DoNotOptimize(stage.terrain->GetElevation(p.first, p.second));
    state.SetItemsProcessed(state.iterations() * Positions);
}
BENCHMARK(TerrainGetElevation)->Unit(benchmark::kMillisecond);

void PlainElevation(benchmark::State& state)
{
    Stage& stage = GetStage();
    const Plain plain = GetPlain();
    for (auto _ : state)
        for (const auto& p : stage.positions)
            benchmark::DoNotOptimize(plain.Elevation(p.first, p.second));
    state.SetItemsProcessed(state.iterations() * Positions);
}
BENCHMARK(PlainElevation)->Unit(benchmark::kMillisecond);

void TerrainGetSlope(benchmark::State& state)
{
    Stage& stage = GetStage();
    for (auto _ : state)
        for (const auto& p : stage.positions)
            benchmark::DoNotOptimize(stage.terrain->GetSlope(p.first, p.second));
    state.SetItemsProcessed(state.iterations() * Positions);
}
BENCHMARK(TerrainGetSlope)->Unit(benchmark::kMillisecond);

void PlainSlope(benchmark::State& state)
{
    Stage& stage = GetStage();
    const Plain plain = GetPlain();
    for (auto _ : state)
        for (const auto& p : stage.positions)
            benchmark::DoNotOptimize(plain.Slope(p.first, p.second));
    state.SetItemsProcessed(state.iterations() * Positions);
}
BENCHMARK(PlainSlope)->Unit(benchmark::kMillisecond);

// The segments one pass of the terrain's picks, or of its shape's, hits.
int TerrainPass()
{
    Stage& stage = GetStage();
    PickInfo info;
    int hits = 0;
    for (const auto& s : stage.segments)
        hits += stage.terrain->Pick(s.first, s.second, info, 0, true);
    return hits;
}

int ShapePass()
{
    Stage& stage = GetStage();
    PickInfo info;
    int hits = 0;
    for (const auto& s : stage.segments)
        hits += stage.terrain->heightfield->Pick(s.first, s.second, info, Vec3(0), true);
    return hits;
}

// Both picks hit the same segments: a pick that misses the terrain skips the work.
bool SameHits(benchmark::State& state)
{
    return SameWork(state, TerrainPass(), ShapePass(), "segments hit");
}

void TerrainPick(benchmark::State& state)
{
    if (!SameHits(state))
        return;
    int hits = 0;
    for (auto _ : state)
        hits += TerrainPass();
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(TerrainPick)->Unit(benchmark::kMillisecond);

void ShapePick(benchmark::State& state)
{
    if (!SameHits(state))
        return;
    int hits = 0;
    for (auto _ : state)
        hits += ShapePass();
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(ShapePick)->Unit(benchmark::kMillisecond);

void TerrainUpdatePatchBounds(benchmark::State& state)
{
    Stage& stage = GetStage();
    for (auto _ : state)
        stage.terrain->UpdatePatchBounds(0, 0, Resolution - 1, Resolution - 1);
}
BENCHMARK(TerrainUpdatePatchBounds)->Unit(benchmark::kMillisecond);

void PlainPatchBounds(benchmark::State& state)
{
    const std::vector<uint16_t>& samples = GetStage().samples;
    std::vector<std::pair<float, float>> bounds(256);
    for (auto _ : state)
    {
        // 16 x 16 patches of 64 cells cover the 1024 samples; these literals must follow
        // Resolution if it changes. Index gx * 16 + gz puts patch (2, 3) at 35.
        for (int32_t gx = 0; gx < 16; ++gx)
            for (int32_t gz = 0; gz < 16; ++gz)
            {
                uint16_t low = samples[size_t(gz * 64) * Resolution + size_t(gx * 64)], high = low;
                // A patch includes the border samples it shares with the next one, 65 per side:
                // patch 0 reads 0 to 64 and patch 1 reads 64 to 128. The last starts at 960 and is
                // cut at 1023, as sample 1024 does not exist.
                for (int32_t z = gz * 64; z <= std::min(gz * 64 + 64, Resolution - 1); ++z)
                    for (int32_t x = gx * 64; x <= std::min(gx * 64 + 64, Resolution - 1); ++x)
                    {
                        low = std::min(low, samples[size_t(z) * Resolution + size_t(x)]);
                        high = std::max(high, samples[size_t(z) * Resolution + size_t(x)]);
                    }
                bounds[size_t(gx * 16 + gz)] = {float(low) / 65535.0f, float(high) / 65535.0f};
            }
        benchmark::DoNotOptimize(bounds.data());
    }
}
BENCHMARK(PlainPatchBounds)->Unit(benchmark::kMillisecond);

// Each pass splits i into column and row: i = 2053 gives x = 5, z = 2 and height 5 / 255. The
// edits go to the shared terrain while the stage's vector keeps the hills, so a benchmark that
// needs the two to agree has to run earlier.
void TerrainSetHeightDeferred(benchmark::State& state)
{
    Stage& stage = GetStage();
    for (auto _ : state)
        for (int i = 0; i < Positions; ++i)
            stage.terrain->SetHeight(i & 1023, (i >> 10) & 1023, float(i & 255) / 255.0f);
    state.SetItemsProcessed(state.iterations() * Positions);
}
BENCHMARK(TerrainSetHeightDeferred)->Unit(benchmark::kMillisecond);

void PlainSetHeight(benchmark::State& state)
{
    std::vector<uint16_t> samples(size_t(Resolution) * Resolution);
    for (auto _ : state)
    {
        for (int i = 0; i < Positions; ++i)
        {
            const int32_t x = i & 1023, z = (i >> 10) & 1023;
            const float h = std::clamp(float(i & 255) / 255.0f, 0.0f, 1.0f);
            // Rounds to the nearest step: 128 / 255 becomes 32896, since 65535 / 255 = 257. A
            // plain cast would truncate and could land one lower when the float product falls just
            // short.
            samples[size_t(z) * Resolution + size_t(x)] = uint16_t(std::lround(h * 65535.0f));
        }
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetItemsProcessed(state.iterations() * Positions);
}
BENCHMARK(PlainSetHeight)->Unit(benchmark::kMillisecond);

// Height-map files of the 1024 terrain in the two-byte and the float form.
const TempFolder& Files()
{
    static const TempFolder* folder = []
    {
        auto* made = new TempFolder;
        std::string two(size_t(Resolution) * Resolution * 2, '\0'),
            four(size_t(Resolution) * Resolution * 4, '\0');
        for (size_t i = 0; i < size_t(Resolution) * Resolution; ++i)
        {
            // The cast wraps modulo 65536, so i = 10000 stores 70000 - 65536 = 4464. The four-byte
            // file holds the same value divided by 65535, so both forms describe the same heights
            // up to rounding.
            const uint16_t v = uint16_t(i * 7);
            std::memcpy(&two[i * 2], &v, 2);
            const float f = float(v) / 65535.0f;
            std::memcpy(&four[i * 4], &f, 4);
        }
        made->Write("two.raw", two);
        made->Write("four.raw", four);
        return made;
    }();
    return *folder;
}

void TerrainLoadHeightmap(benchmark::State& state)
{
    Stage& stage = GetStage();
    const std::string path = Files().Path(state.range(0) == 2 ? "two.raw" : "four.raw");
    for (auto _ : state)
        if (!stage.terrain->LoadHeightmap(path))
        {
            // SkipWithError only records the failure, so the loop is left by hand.
            state.SkipWithError("the height map did not load");
            break;
        }
}
BENCHMARK(TerrainLoadHeightmap)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void PlainLoadHeightmap(benchmark::State& state)
{
    const std::string path = Files().Path(state.range(0) == 2 ? "two.raw" : "four.raw");
    std::vector<uint16_t> samples(size_t(Resolution) * Resolution);
    for (auto _ : state)
    {
        // Opening at the end makes tellg return the file size, so the position must go back to 0
        // before reading. The buffer is allocated in each iteration and counts towards the time.
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        std::vector<char> bytes(size_t(file.tellg()));
        file.seekg(0);
        file.read(bytes.data(), std::streamsize(bytes.size()));
        if (state.range(0) == 2)
            std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        else
            for (size_t i = 0; i < samples.size(); ++i)
            {
                float f;
                std::memcpy(&f, &bytes[i * 4], 4);
                const double v = double(f) * 65535.0;
                // Truncates and clamps: 0.5 gives 32767.5 and stores 32767, 1.0 and above store
                // 65535, and negative values store 0. NaN fails v > 0 and also stores 0, so no
                // out-of-range double is converted to an integer.
                samples[i] = v > 0 ? (v >= 65535 ? 65535 : uint16_t(v)) : 0;
            }
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(PlainLoadHeightmap)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// 256 spheres dropped in a 16 x 16 grid, 3 m apart and 2 m above the hills of the stage's
// samples (all below 32768), settling for 300 steps; each iteration starts from the same state.
constexpr int Spheres = 16;
constexpr int SphereSteps = 300;
// At this scale the samples give ground between about 1.5 and 47 m, so a sphere whose centre is
// below 0 has passed through the surface.
constexpr float HillHeight = 100.0f;

// The sphere shape both worlds use, made once by the engine, and the spheres' start points.
struct SphereShared
{
    Shape* sphere = PhysicsDriver::GetCurrent()->CreateSphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
    std::vector<Vec3> starts;

    SphereShared()
    {
        const Plain plain{GetStage().samples, Resolution, 1, HillHeight, 1};
        for (int i = 0; i < Spheres; ++i)
            for (int j = 0; j < Spheres; ++j)
            {
                // Subtracting 7.5 centres the grid on the origin: indices 0 to 15 give -22.5 to
                // 22.5.
                const float x = (float(i) - 7.5f) * 3.0f, z = (float(j) - 7.5f) * 3.0f;
                starts.emplace_back(x, plain.Elevation(x, z) + 2.0f, z);
            }
    }
};

SphereShared& GetSphereShared()
{
    static SphereShared* shared = new SphereShared;
    return *shared;
}

// The engine's scene: a 1024 terrain of the stage's samples and the spheres as pivots, its clock
// started and its first update taken.
struct EngineSphereScene : EngineStepWorld
{
    EngineSphereScene()
    {
        Terrain* terrain = Terrain::Create(Resolution);
        terrain->SetScale(1, HillHeight, 1);
        std::copy(GetStage().samples.begin(), GetStage().samples.end(), terrain->heights);
        for (const Vec3& start : GetSphereShared().starts)
            Add(GetSphereShared().sphere, 1, start, Collision::Prop);
        Begin();
    }
    float MeanHeight() const
    {
        float sum = 0;
        for (Entity* sphere : entities)
            sum += sphere->GetPosition(true).y;
        return sum / float(entities.size());
    }
    // The spheres below the terrain's lowest ground (0) after the steps.
    int Fallen() const
    {
        int fallen = 0;
        for (Entity* sphere : entities)
            fallen += sphere->GetPosition(true).y < 0;
        return fallen;
    }
};

// The same scene in a bare Bullet world: a stock heightfield reading the samples as signed
// shorts, split along the engine's diagonal and placed where the engine's stands.
struct BulletSphereScene : BareBulletWorld
{
    // The shape keeps the pointer to the samples instead of copying them, so the stage's vector
    // must outlive it and not reallocate. The height scale turns sample 31000 into 31000 * 100 /
    // 65535 = 47.3, and the 1 makes y the up axis.
    btHeightfieldTerrainShape field{Resolution,
                                    Resolution,
                                    GetStage().samples.data(),
                                    HillHeight / 65535.0f,
                                    0.0f,
                                    HillHeight,
                                    1,
                                    PHY_SHORT,
                                    true};

    // 1024 points one unit apart span 1023, so Bullet's centred grid would start at -511.5; the
    // shift of -0.5 moves that to -512. Raising the field by half its height puts sample 0 back at
    // y = 0. The field must be added first, because MeanHeight and Fallen skip body 0.
    BulletSphereScene()
    {
        // Bullet centres the field on its box; the engine's grid point (0, 0) stands at -R / 2.
        Add(&field, 0, btVector3(-0.5f, HillHeight / 2, -0.5f));
        // Takes the Bullet shape out of the engine's wrapper, so both worlds collide the very same
        // object. The static_cast is unchecked and relies on the physics driver making BulletShape
        // objects.
        btCollisionShape* sphere =
            static_cast<BulletShape*>(GetSphereShared().sphere)->collisions[0].GetShape();
        for (const Vec3& start : GetSphereShared().starts)
            Add(sphere, 1, btVector3(start.x, start.y, start.z));
    }
    // Body 0 is the heightfield, so the sum starts at 1 and the divisor is one less than the body
    // count.
    float MeanHeight() const
    {
        float sum = 0;
        for (size_t i = 1; i < bodies.size(); ++i)
            sum += bodies[i]->getWorldTransform().getOrigin().y();
        return sum / float(bodies.size() - 1);
    }
    int Fallen() const
    {
        int fallen = 0;
        for (size_t i = 1; i < bodies.size(); ++i)
            fallen += bodies[i]->getWorldTransform().getOrigin().y() < 0;
        return fallen;
    }
};

// Scene must be default constructible and offer Step, MeanHeight and Fallen. Building, reading and
// destroying the scene happen while the clock is paused, which leaves the steps as the timed work.
template <class Scene> void RunSphereSteps(benchmark::State& state)
{
    // Called for its side effect: it builds the stage and the shared sphere before the first scene
    // is constructed, not in the middle of that constructor.
    GetSphereShared();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>();
        state.ResumeTiming();
        for (int i = 0; i < SphereSteps; ++i)
            scene->Step();
        state.PauseTiming();
        // Where the spheres came to rest, so that the two scenes can be seen to do the same work.
        state.counters["mean_y"] = scene->MeanHeight();
        const int fallen = scene->Fallen();
        scene.reset();
        // The stage's world is made current again once the scene is destroyed, because later
        // benchmarks in the same process work on the stage.
        World::SetCurrent(GetStage().world);
        // The clock is resumed before the break can be reached, so both ways out of the iteration
        // leave it running.
        state.ResumeTiming();
        if (fallen)
        {
            state.SkipWithError((std::to_string(fallen) + " of " + std::to_string(Spheres * Spheres) +
                                 " spheres fell through the terrain")
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * SphereSteps);
}

void TerrainSpheresStep(benchmark::State& state)
{
    RunSphereSteps<EngineSphereScene>(state);
}
BENCHMARK(TerrainSpheresStep)->Unit(benchmark::kMillisecond);

void BulletHeightfieldSpheresStep(benchmark::State& state)
{
    RunSphereSteps<BulletSphereScene>(state);
}
BENCHMARK(BulletHeightfieldSpheresStep)->Unit(benchmark::kMillisecond);

// Creation has no raw counterpart: the times are reported alone.
void TerrainCreate(benchmark::State& state)
{
    // Static because the library can call this function more than once while it settles the
    // iteration count; one driver serves all the calls.
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    for (auto _ : state)
    {
        Terrain* terrain = Terrain::Create(int32_t(state.range(0)));
        benchmark::DoNotOptimize(terrain);
        // The release is inside the loop, so the reported time covers both making and dropping the
        // terrain.
        terrain->Release();
    }
    world->Release();
    World::SetCurrent(GetStage().world);
    (void)driver;
}
BENCHMARK(TerrainCreate)->Arg(1024)->Unit(benchmark::kMillisecond);
// 8192 has 64 times the samples of 1024, so it is run just once.
BENCHMARK(TerrainCreate)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);

// The 256 patches of the terrain queued for a camera 300 units above its middle, the batches
// emptied after each pass, beside a plain loop computing the same distance, level and 16-float
// record of each patch into a vector.
void TerrainPatchDraw(benchmark::State& state)
{
    Stage& stage = GetStage();
    Camera* camera = Camera::Create();
    camera->SetPosition(10.0f, 300.0f, -20.0f, true);
    // Every patch queues its record, as the plain side does, or the benchmark is refused.
    for (TerrainPatch* patch : stage.terrain->patches)
        patch->Draw(camera, false, false);
    int32_t queued = 0;
    for (Surface* surface : stage.terrain->lodsurfaces)
    {
        queued += surface->batches[0]->count;
        surface->batches[0]->Clear();
    }
    // After SkipWithError the loop below runs no iterations, while the camera is still released at
    // the end.
    if (queued != int32_t(stage.terrain->patches.size()))
        state.SkipWithError(("queued " + std::to_string(queued) + " of " +
                             std::to_string(stage.terrain->patches.size()) + " patches")
                                .c_str());
    for (auto _ : state)
    {
        for (TerrainPatch* patch : stage.terrain->patches)
            patch->Draw(camera, false, false);
        for (Surface* surface : stage.terrain->lodsurfaces)
            surface->batches[0]->Clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(stage.terrain->patches.size()));
    camera->Release();
}
BENCHMARK(TerrainPatchDraw)->Unit(benchmark::kMicrosecond);

void PlainPatchDraw(benchmark::State& state)
{
    Stage& stage = GetStage();
    std::vector<PlainPatch> patches;
    for (TerrainPatch* patch : stage.terrain->patches)
    {
        const AABB box = patch->GetAABB(Entity::GlobalAABB);
        patches.push_back({box.min, box.max, box.center, patch->origin.x, patch->origin.z});
    }
    // One list per level of detail, each with room for the 16 floats of every patch, so no insert
    // reallocates even if all patches fall in one level.
    std::vector<float> records[5];
    for (auto& list : records)
        list.reserve(patches.size() * 16);
    // Must match the camera position in TerrainPatchDraw. QueuePlainPatch turns a centre 300 units
    // away into 300 / 640 = 0.469, then 0.469 * 5 + 0.5 = 2.84, which is level 2.
    const Vec3 eye(10.0f, 300.0f, -20.0f);
    const Vec3 scale(1, 300, 1);
    for (auto _ : state)
    {
        for (const PlainPatch& patch : patches)
            QueuePlainPatch(patch, eye, scale, records);
        for (auto& list : records)
        {
            benchmark::DoNotOptimize(list.data());
            list.clear();
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(patches.size()));
}
BENCHMARK(PlainPatchDraw)->Unit(benchmark::kMicrosecond);

} // namespace
