// Merging a hull's points within the tolerance (PointMerge) beside the grid the engine merged them
// through before it: a map of cells keyed by a hash of their indices clamped to 1e15, a list of
// points a cell. The hull is 2,000 points over a sphere of radius 2, given once (argument 1,
// 2,000 points kept) or ten times over (argument 10, 20,000 points, the same 2,000 kept), and 20,000
// points over the sphere (argument 0). HullFromPoints, run by hand, builds the whole hull.
#include "physics/BulletCollisionShape.h"
#include "physics/PointMerge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr float MergeTolerance = 0.01f;

// Points spread evenly over a sphere of radius 2 (a golden-angle spiral), x, y and z each.
std::vector<float> SpherePoints(int32_t count)
{
    std::vector<float> points;
    for (int32_t i = 0; i < count; ++i)
    {
        const float y = 1 - (float(i) + 0.5f) * 2 / float(count), r = std::sqrt(1 - y * y);
        const float turn = float(i) * 2.39996323f;
        points.insert(points.end(), {std::cos(turn) * r * 2, y * 2, std::sin(turn) * r * 2});
    }
    return points;
}

// The benchmark's points: 20,000 distinct ones for argument 0, else 2,000 repeated that many times.
std::vector<float> HullPoints(int64_t repeats)
{
    if (repeats == 0)
        return SpherePoints(20000);
    const std::vector<float> once = SpherePoints(2000);
    std::vector<float> points;
    for (int64_t n = 0; n < repeats; ++n)
        points.insert(points.end(), once.begin(), once.end());
    return points;
}

// The points a merge keeps: all 20,000 of argument 0 (0.05 m apart), the 2,000 of the others.
// A side that keeps another count merged other points, or none, and is refused.
void CheckKept(benchmark::State& state, size_t kept)
{
    const size_t expected = state.range(0) == 0 ? 20000 : 2000;
    state.counters["kept"] = double(kept);
    if (kept != expected)
        state.SkipWithError(
            ("kept " + std::to_string(kept) + " points of " + std::to_string(expected)).c_str());
}

void HullPointMerge(benchmark::State& state)
{
    const std::vector<float> points = HullPoints(state.range(0));
    size_t kept = 0;
    for (auto _ : state)
    {
        PointMerge merge(MergeTolerance);
        for (size_t i = 0; i < points.size(); i += 3)
            merge.Add(Vec3(points[i], points[i + 1], points[i + 2]));
        kept = merge.Points().size() / 3;
        benchmark::DoNotOptimize(merge.Points().data());
    }
    CheckKept(state, kept);
}
BENCHMARK(HullPointMerge)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// The same merge through the grid before PointMerge (which far points defeated: past 1e13 their
// clamped indices fell into one cell).
void PlainGridMerge(benchmark::State& state)
{
    const std::vector<float> points = HullPoints(state.range(0));
    size_t kept = 0;
    const auto cell = [](float v)
    { return int64_t(std::clamp(std::floor(double(v) / MergeTolerance), -1e15, 1e15)); };
    const auto key = [](int64_t x, int64_t y, int64_t z)
    { return (uint64_t(x) * 73856093u) ^ (uint64_t(y) * 19349663u) ^ (uint64_t(z) * 83492791u); };
    for (auto _ : state)
    {
        std::vector<float> merged;
        std::unordered_map<uint64_t, std::vector<size_t>> cells;
        for (size_t i = 0; i < points.size(); i += 3)
        {
            const Vec3 p(points[i], points[i + 1], points[i + 2]);
            const int64_t cx = cell(p.x), cy = cell(p.y), cz = cell(p.z);
            bool near = false;
            for (int64_t dx = -1; dx <= 1 && !near; ++dx)
                for (int64_t dy = -1; dy <= 1 && !near; ++dy)
                    for (int64_t dz = -1; dz <= 1 && !near; ++dz)
                    {
                        const auto found = cells.find(key(cx + dx, cy + dy, cz + dz));
                        if (found == cells.end())
                            continue;
                        for (size_t index : found->second)
                            if (Vec3(merged[index], merged[index + 1], merged[index + 2]).DistanceToPoint(p) <
                                MergeTolerance)
                                near = true;
                    }
            if (near)
                continue;
            cells[key(cx, cy, cz)].push_back(merged.size());
            merged.insert(merged.end(), {p.x, p.y, p.z});
        }
        kept = merged.size() / 3;
        benchmark::DoNotOptimize(merged.data());
    }
    CheckKept(state, kept);
}
BENCHMARK(PlainGridMerge)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// The whole hull of the same points: the merge, the library's hull, its mass and its shrinking.
void HullFromPoints(benchmark::State& state)
{
    const std::vector<float> points = HullPoints(state.range(0));
    for (auto _ : state)
    {
        bool ok = false;
        BulletCollisionShape hull = BulletCollisionShape::Hull(points.data(), points.size() / 3, ok);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(HullFromPoints)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
