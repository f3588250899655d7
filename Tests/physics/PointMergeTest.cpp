#include "physics/PointMerge.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr float Tolerance = 0.01f;

// The merge by its rule alone: each point measured against every point kept before it.
std::vector<float> Pairwise(const std::vector<Vec3>& cloud)
{
    std::vector<float> kept;
    for (const Vec3& p : cloud)
    {
        bool near = false;
        for (size_t i = 0; i < kept.size() && !near; i += 3)
            near = Vec3(kept[i], kept[i + 1], kept[i + 2]).DistanceToPoint(p) < Tolerance;
        if (!near)
            kept.insert(kept.end(), {p.x, p.y, p.z});
    }
    return kept;
}

} // namespace

// The grid keeps what the rule keeps, near the origin, across cell borders and far out, where a
// cell's index no longer fits 64 bits: points a nudge apart merge, the rest stay in their order.
TEST(PointMergeTest, KeepsWhatMeasuringEveryPairKeeps)
{
    const struct
    {
        const char* name;
        float centre;
        float spread;
    } clouds[] = {
        {"at the origin", 0, 0.05f},         {"across cell borders", 0.005f, 0.03f},
        {"a kilometre out", -1000.5f, 0.2f}, {"a thousand kilometres out", 1e6f, 2},
        {"past 64-bit cells", 3e16f, 1e12f},
    };
    std::mt19937 random(81);
    for (const auto& c : clouds)
    {
        std::uniform_real_distribution<float> coordinate(c.centre - c.spread, c.centre + c.spread);
        std::uniform_real_distribution<float> nudge(-0.006f, 0.006f);
        std::vector<Vec3> cloud;
        for (int i = 0; i < 2000; ++i)
        {
            cloud.emplace_back(coordinate(random), coordinate(random), coordinate(random));
            if (i % 4 == 0)
                cloud.push_back(cloud.back() + Vec3(nudge(random), nudge(random), nudge(random)));
        }
        PointMerge merge(Tolerance);
        for (const Vec3& p : cloud)
            merge.Add(p);
        const std::vector<float> expected = Pairwise(cloud);
        EXPECT_EQ(merge.Points(), expected) << c.name;
        EXPECT_LT(expected.size(), cloud.size() * 3) << c.name;
    }
    // -0 and +0 are one place, in one cell.
    PointMerge zeros(Tolerance);
    EXPECT_TRUE(zeros.Add(Vec3(0, 0, 0)));
    EXPECT_FALSE(zeros.Add(Vec3(-0.0f, -0.0f, -0.0f)));
}

// Far points spread over cells as near ones do: each of 40,000 distinct points between 1e16 and
// 1e17 is measured against the few kept points around it, not against every one kept before it
// (800 million distances, minutes of loading, when the cells' indices were clamped into one).
TEST(PointMergeTest, FarPointsAreMeasuredOnlyAgainstTheirNeighbours)
{
    std::mt19937 random(40000);
    std::uniform_real_distribution<float> coordinate(1e16f, 1e17f);
    PointMerge merge(Tolerance);
    const size_t count = 40000;
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(merge.Add(Vec3(coordinate(random), coordinate(random), coordinate(random))));
    EXPECT_EQ(merge.Points().size(), count * 3);
    EXPECT_LE(merge.Comparisons(), 216 * count);
    // A point again is found in its own cell.
    EXPECT_FALSE(merge.Add(Vec3(merge.Points()[3], merge.Points()[4], merge.Points()[5])));
}
