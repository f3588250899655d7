// The vegetation layer's placement and box search on the processor beside plain code over the
// same variation data and height samples doing the same work, on the tests' graphics driver.
#include "../SameWork.h"
#include "BoxModel.h"
#include "PlainTerrain.h"
#include "TestGraphicsDriver.h"
#include "VegetationLayerSample.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t VegetationResolution = 256;
constexpr int Points = 10000;
constexpr float Spacing = 4.0f;

// A hilly terrain of cell 2 and height 60 with one layer of a 1 by 3 by 1 box model, grid points
// and body-sized boxes over it, and the samples in a vector.
struct VegetationStage
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    Terrain* terrain = Terrain::Create(VegetationResolution);
    VegetationLayerSample* layer = nullptr;
    std::vector<uint16_t> samples;
    std::vector<std::pair<int32_t, int32_t>> points;
    std::vector<AABB> boxes;

    VegetationStage()
    {
        terrain->SetScale(2, 60, 2);
        // Samples of 8000 to 32000 at a scale of 60 give ground between about 7.3 and 29.3. The
        // heights have to be in place before the boxes are made, since those take their y from
        // GetElevation.
        samples = HillSamples(VegetationResolution, 20000, 12000, 0.05, 0.04);
        std::copy(samples.begin(), samples.end(), terrain->heights);
        layer = new VegetationLayerSample(terrain);
        Model* box = MakeBoxModel(Vec3(-0.5f, 0.0f, -0.5f), Vec3(0.5f, 3.0f, 0.5f));
        layer->SetModel(box);
        // Drops the stage's own reference; from here on the model is reached through layer->model,
        // where GetPlainLayer reads its box.
        box->Release();
        layer->SetSpacing(Spacing);
        layer->SetSlopeRange(0, 30);
        std::mt19937 random(5);
        // Cells of -60 to 60 at a spacing of 4 put the grid points within 240 of the origin, like
        // the boxes, while the terrain reaches 256 * 2 / 2 = 256.
        std::uniform_int_distribution<int32_t> cell(-60, 60);
        std::uniform_real_distribution<float> across(-240.0f, 240.0f);
        for (int i = 0; i < Points; ++i)
        {
            points.emplace_back(cell(random), cell(random));
            const float x = across(random), z = across(random);
            const float y = terrain->GetElevation(x, z);
            boxes.emplace_back(Vec3(x - 0.5f, y, z - 0.5f), Vec3(x + 0.5f, y + 2.0f, z + 0.5f));
        }
    }
};

VegetationStage& GetVegetationStage()
{
    static VegetationStage* stage = new VegetationStage;
    return *stage;
}

// The placement rule and the search over plain arrays: the variation records, the samples.
struct PlainLayer
{
    // 16 floats per record, r x r records. The defaults below have to equal the layer's own
    // settings, among them the slope range 0 to 30 set by the stage, or the two searches can
    // select different instances.
    std::vector<float> variation;
    Plain ground;
    int32_t r = 16;
    Vec2 scale{0.75f, 1.25f};
    Vec2 slopes{0, 30};
    Vec2 heights{0, 10000};
    AABB shape{};

    // The % operator keeps the sign of a, so a negative remainder is moved up by r: -3 with r = 16
    // gives 13. The 64-bit argument keeps z + r / 2 from overflowing.
    static int32_t Wrap(int64_t a, int32_t r)
    {
        const int64_t m = a % r;
        return int32_t(m < 0 ? m + r : m);
    }

    // The variation grid repeats every 16 cells, with z shifted by half a grid and x not: x = -3,
    // z = 5 uses row 13, column 13, which is record 221.
    void Matrix(int32_t x, int32_t z, float m[16]) const
    {
        const float* e =
            &variation[(size_t(Wrap(int64_t(z) + r / 2, r)) * size_t(r) + size_t(Wrap(x, r))) * 16];
        // Slot 15 of a record is a scale fraction, so 0.5 gives 0.75 + 0.5 * 0.5 = 1. It is not
        // matrix data, which is why m[15] is set to 1 separately.
        const float s = scale.x + (scale.y - scale.x) * e[15];
        for (int32_t i = 0; i < 3; ++i)
        {
            m[4 * i] = e[4 * i] * s;
            m[4 * i + 1] = e[4 * i + 1] * s;
            m[4 * i + 2] = e[4 * i + 2] * s;
            m[4 * i + 3] = 0;
        }
        m[12] = float(x) * Spacing + e[12];
        m[14] = float(z) * Spacing + e[14];
        // Must follow the two lines above: the ground is sampled at the shifted position, not at
        // the cell's grid point.
        m[13] = ground.Elevation(m[12], m[14]);
        m[15] = 1;
    }

    // Appends the matches to found without clearing it and returns how many it added. An instance
    // rejected by one test skips the later, costlier ones.
    int32_t Search(const AABB& box, std::vector<Mat4>& found) const
    {
        // An upper estimate of how far an instance reaches sideways at the largest scale. For the
        // 1 by 3 by 1 box it is 1.414 * 1.25 = 1.77, so a box from x = 10 to 11 scans cells
        // floor(1.56) = 1 to ceil(3.69) = 4. The extra half cell leaves room for the offsets in
        // the records.
        const float reach =
            (std::hypot(shape.size.x, shape.size.z) + std::hypot(shape.center.x, shape.center.z)) * scale.y;
        const int32_t i0 = int32_t(std::floor((box.min.x - reach) / Spacing - 0.5));
        const int32_t k0 = int32_t(std::floor((box.min.z - reach) / Spacing - 0.5));
        const int32_t i1 = int32_t(std::ceil((box.max.x + reach) / Spacing + 0.5));
        const int32_t k1 = int32_t(std::ceil((box.max.z + reach) / Spacing + 0.5));
        int32_t count = 0;
        for (int32_t i = i0; i <= i1; ++i)
            for (int32_t k = k0; k <= k1; ++k)
            {
                float m[16];
                Matrix(i, k, m);
                // The cheap test: the box's sphere around its moved centre.
                const float radius = shape.radius * std::hypot(m[0], m[1], m[2]);
                const float cx =
                    shape.center.x * m[0] + shape.center.y * m[4] + shape.center.z * m[8] + m[12];
                const float cy =
                    shape.center.x * m[1] + shape.center.y * m[5] + shape.center.z * m[9] + m[13];
                const float cz =
                    shape.center.x * m[2] + shape.center.y * m[6] + shape.center.z * m[10] + m[14];
                // The comparisons are strict, so an instance that merely touches the box is kept.
                if (cx + radius < box.min.x || cx - radius > box.max.x || cy + radius < box.min.y ||
                    cy - radius > box.max.y || cz + radius < box.min.z || cz - radius > box.max.z)
                    continue;
                Vec3 lo(1e30f), hi(-1e30f);
                // The bits of c choose the corner: c = 5 takes max x, min y, max z. The result is
                // the axis-aligned box around the turned model box, which can be larger than that
                // box itself.
                for (int32_t c = 0; c < 8; ++c)
                {
                    const float px = c & 1 ? shape.max.x : shape.min.x,
                                py = c & 2 ? shape.max.y : shape.min.y,
                                pz = c & 4 ? shape.max.z : shape.min.z;
                    const Vec3 p(px * m[0] + py * m[4] + pz * m[8] + m[12],
                                 px * m[1] + py * m[5] + pz * m[9] + m[13],
                                 px * m[2] + py * m[6] + pz * m[10] + m[14]);
                    lo = Vec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                    hi = Vec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
                }
                if (hi.x < box.min.x || lo.x > box.max.x || hi.y < box.min.y || lo.y > box.max.y ||
                    hi.z < box.min.z || lo.z > box.max.z)
                    continue;
                // Left to the end because Slope makes 48 height lookups, twelve for each of four
                // normals. Both ends of the slope and height ranges are accepted.
                const float slope = ground.Slope(m[12], m[14]);
                if (slope < slopes.x || slope > slopes.y || m[13] < heights.x || m[13] > heights.y)
                    continue;
                found.push_back(Mat4(m));
                ++count;
            }
        return count;
    }
};

// The scale 2, 60, 2 repeats the stage's SetScale. The ground refers to the stage's samples, which
// are never freed, so the returned layer may be kept.
PlainLayer GetPlainLayer()
{
    VegetationStage& stage = GetVegetationStage();
    PlainLayer plain{.variation = stage.layer->variationdata,
                     .ground = Plain{stage.samples, VegetationResolution, 2, 60, 2}};
    plain.shape = stage.layer->model->GetAABB(Entity::RecursiveAABB);
    return plain;
}

void VegetationGetInstanceMatrix(benchmark::State& state)
{
    VegetationStage& stage = GetVegetationStage();
    for (auto _ : state)
        for (const auto& p : stage.points)
            benchmark::DoNotOptimize(stage.layer->GetInstanceMatrix(p.first, p.second));
    state.SetItemsProcessed(state.iterations() * Points);
}
BENCHMARK(VegetationGetInstanceMatrix)->Unit(benchmark::kMillisecond);

void PlainInstanceMatrix(benchmark::State& state)
{
    VegetationStage& stage = GetVegetationStage();
    const PlainLayer plain = GetPlainLayer();
    float m[16];
    for (auto _ : state)
        for (const auto& p : stage.points)
        {
            plain.Matrix(p.first, p.second, m);
            benchmark::DoNotOptimize(m);
        }
    state.SetItemsProcessed(state.iterations() * Points);
}
BENCHMARK(PlainInstanceMatrix)->Unit(benchmark::kMillisecond);

// The instances one pass over the boxes finds, by the layer or the plain search.
int64_t LayerFinds()
{
    std::vector<Mat4> found;
    int64_t total = 0;
    for (const AABB& box : GetVegetationStage().boxes)
    {
        found.clear();
        // The margin 0.1 must agree with PlainFinds, which grows the box by hand because Search
        // takes no margin, and with both timed loops.
        total += GetVegetationStage().layer->GetInstancesInAABB(box, found, 0.1f);
    }
    return total;
}

int64_t PlainFinds()
{
    const PlainLayer plain = GetPlainLayer();
    std::vector<Mat4> found;
    int64_t total = 0;
    for (const AABB& box : GetVegetationStage().boxes)
    {
        found.clear();
        total += plain.Search(AABB(box.min - Vec3(0.1f), box.max + Vec3(0.1f)), found);
    }
    return total;
}

// Both searches find the same instances.
bool SameFinds(benchmark::State& state)
{
    // Runs both searches over all 10000 boxes before any timing; on false the calling benchmark
    // returns without entering its loop.
    return SameWork(state, LayerFinds(), PlainFinds(), "instances found");
}

void VegetationGetInstancesInAABB(benchmark::State& state)
{
    VegetationStage& stage = GetVegetationStage();
    if (!SameFinds(state))
        return;
    std::vector<Mat4> found;
    for (auto _ : state)
        for (const AABB& box : stage.boxes)
        {
            found.clear();
            benchmark::DoNotOptimize(stage.layer->GetInstancesInAABB(box, found, 0.1f));
        }
    state.SetItemsProcessed(state.iterations() * Points);
}
BENCHMARK(VegetationGetInstancesInAABB)->Unit(benchmark::kMillisecond);

void PlainInstancesInAABB(benchmark::State& state)
{
    VegetationStage& stage = GetVegetationStage();
    if (!SameFinds(state))
        return;
    const PlainLayer plain = GetPlainLayer();
    std::vector<Mat4> found;
    for (auto _ : state)
        for (const AABB& box : stage.boxes)
        {
            found.clear();
            AABB grown(box.min - Vec3(0.1f), box.max + Vec3(0.1f));
            benchmark::DoNotOptimize(plain.Search(grown, found));
        }
    state.SetItemsProcessed(state.iterations() * Points);
}
BENCHMARK(PlainInstancesInAABB)->Unit(benchmark::kMillisecond);

} // namespace
