#include "NavigationTest.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>

namespace Tandrevel
{

namespace
{

// An obstacle's footprint in X and Z.
struct Footprint
{
    float x0, z0, x1, z1;

    Footprint Grown(float by) const { return {x0 - by, z0 - by, x1 + by, z1 + by}; }
    float Distance(float x, float z) const
    {
        return std::hypot(std::max({x0 - x, 0.0f, x - x1}), std::max({z0 - z, 0.0f, z - z1}));
    }
    // Whether the segment passes through the footprint's inside (touching its edges or corners
    // does not count).
    bool Crosses(float ax, float az, float bx, float bz) const
    {
        float t0 = 0, t1 = 1;
        const float d[2] = {bx - ax, bz - az}, p[2] = {ax, az}, lo[2] = {x0, z0}, hi[2] = {x1, z1};
        for (int32_t i = 0; i < 2; ++i)
        {
            if (std::abs(d[i]) < 1e-9f)
            {
                if (p[i] <= lo[i] || p[i] >= hi[i])
                    return false;
                continue;
            }
            const float a = (lo[i] - p[i]) / d[i], b = (hi[i] - p[i]) / d[i];
            t0 = std::max(t0, std::min(a, b));
            t1 = std::min(t1, std::max(a, b));
        }
        return t1 - t0 > 1e-5f;
    }
};

// A room of 20 by 20 inside four walls, with two inner walls across it: at x = -3 one with a
// doorway 2 wide (z 2 to 4), at x = 4 one with a gap only 0.2 wide (z -0.1 to 0.1), which the
// agent's radius closes, so the space beyond it is cut off.
const Footprint Walls[] = {
    {-10.2f, -10.2f, -9.8f, 10.2f}, {9.8f, -10.2f, 10.2f, 10.2f}, {-10.2f, -10.2f, 10.2f, -9.8f},
    {-10.2f, 9.8f, 10.2f, 10.2f},   {-3.2f, -9.8f, -2.8f, 2},     {-3.2f, 4, -2.8f, 9.8f},
    {3.8f, -9.8f, 4.2f, -0.1f},     {3.8f, 0.1f, 4.2f, 9.8f},
};

// The shortest way between two points around the walls grown by the margin: Dijkstra over the
// visibility graph of the points and the grown corners. No path can be shorter while it keeps
// the margin.
float VisibilityLength(float margin, float ax, float az, float bx, float bz)
{
    std::vector<std::pair<float, float>> nodes = {{ax, az}, {bx, bz}};
    std::vector<Footprint> grown;
    for (const Footprint& wall : Walls)
    {
        const Footprint g = wall.Grown(margin);
        grown.push_back(g);
        nodes.insert(nodes.end(), {{g.x0, g.z0}, {g.x1, g.z0}, {g.x0, g.z1}, {g.x1, g.z1}});
    }
    const auto visible = [&](size_t i, size_t j)
    {
        return std::none_of(grown.begin(), grown.end(), [&](const Footprint& g)
                            { return g.Crosses(nodes[i].first, nodes[i].second, nodes[j].first, nodes[j].second); });
    };
    std::vector<float> best(nodes.size(), INFINITY);
    std::vector<bool> done(nodes.size(), false);
    best[0] = 0;
    for (;;)
    {
        size_t u = nodes.size();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!done[i] && std::isfinite(best[i]) && (u == nodes.size() || best[i] < best[u]))
                u = i;
        if (u == nodes.size() || u == 1)
            return best[1];
        done[u] = true;
        for (size_t v = 0; v < nodes.size(); ++v)
            if (!done[v] && visible(u, v))
                best[v] = std::min(best[v], best[u] + std::hypot(nodes[u].first - nodes[v].first,
                                                                 nodes[u].second - nodes[v].second));
    }
}

// Cells of 0.125 over the room, free where their centre lies outside every wall grown by the
// margin, 8-connected, with the free cells' connected parts labelled once.
class Grid
{
public:
    static constexpr int32_t Cells = 160;
    static constexpr float Cell = 0.125f;

    explicit Grid(float margin) : part(size_t(Cells * Cells), -1)
    {
        std::vector<bool> free(part.size());
        for (int32_t i = 0; i < Cells; ++i)
            for (int32_t j = 0; j < Cells; ++j)
                free[size_t(i * Cells + j)] = std::all_of(std::begin(Walls), std::end(Walls), [&](const Footprint& wall)
                                                          { return wall.Grown(margin).Distance(Centre(i), Centre(j)) > 0; });
        int32_t parts = 0;
        for (int32_t start = 0; start < Cells * Cells; ++start)
        {
            if (!free[size_t(start)] || part[size_t(start)] >= 0)
                continue;
            std::vector<int32_t> stack = {start};
            part[size_t(start)] = parts;
            while (!stack.empty())
            {
                const int32_t cell = stack.back();
                stack.pop_back();
                ForNeighbours(cell, [&](int32_t next, float)
                {
                    if (free[size_t(next)] && part[size_t(next)] < 0)
                    {
                        part[size_t(next)] = parts;
                        stack.push_back(next);
                    }
                });
            }
            ++parts;
        }
    }

    bool Connected(float ax, float az, float bx, float bz) const
    {
        const int32_t a = part[size_t(At(ax, az))];
        return a >= 0 && a == part[size_t(At(bx, bz))];
    }

    // The shortest 8-connected way between the points' cells (A* under the octile distance),
    // plus the points' distances to their cells' centres. The points must be connected.
    float Length(float ax, float az, float bx, float bz) const
    {
        const int32_t from = At(ax, az), to = At(bx, bz);
        const auto octile = [&](int32_t cell)
        {
            const float di = float(std::abs(cell / Cells - to / Cells)), dj = float(std::abs(cell % Cells - to % Cells));
            return (std::max(di, dj) + (std::sqrt(2.0f) - 1) * std::min(di, dj)) * Cell;
        };
        std::vector<float> cost(part.size(), INFINITY);
        using Entry = std::pair<float, int32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        cost[size_t(from)] = 0;
        open.push({octile(from), from});
        while (!open.empty() && open.top().second != to)
        {
            const int32_t cell = open.top().second;
            open.pop();
            ForNeighbours(cell, [&](int32_t next, float step)
            {
                const float c = cost[size_t(cell)] + step;
                if (part[size_t(next)] >= 0 && c < cost[size_t(next)])
                {
                    cost[size_t(next)] = c;
                    open.push({c + octile(next), next});
                }
            });
        }
        const auto offset = [](int32_t cell, float x, float z) { return std::hypot(Centre(cell / Cells) - x, Centre(cell % Cells) - z); };
        return cost[size_t(to)] + offset(from, ax, az) + offset(to, bx, bz);
    }

private:
    // The connected part of each cell, -1 for a cell inside a grown wall.
    std::vector<int32_t> part;

    static float Centre(int32_t i) { return -10 + (float(i) + 0.5f) * Cell; }
    static int32_t At(float x, float z)
    {
        return std::clamp(int32_t((x + 10) / Cell), 0, Cells - 1) * Cells + std::clamp(int32_t((z + 10) / Cell), 0, Cells - 1);
    }
    template <class Visit> static void ForNeighbours(int32_t cell, Visit visit)
    {
        const int32_t i = cell / Cells, j = cell % Cells;
        for (int32_t di = -1; di <= 1; ++di)
            for (int32_t dj = -1; dj <= 1; ++dj)
                if ((di || dj) && i + di >= 0 && j + dj >= 0 && i + di < Cells && j + dj < Cells)
                    visit((i + di) * Cells + j + dj, (di && dj ? std::sqrt(2.0f) : 1.0f) * Cell);
    }
};

} // namespace

// Paths through the mesh's Detour query, against two oracles of the room: the straight path is
// never shorter than the shortest way around the walls grown by 0.12, nor more than 5% longer
// than a grid search kept 0.8 clear of them (Recast erodes 0.5, and voxels and simplification
// move that edge by up to about 0.3 either way); and a complete path exists exactly when the grid
// search finds one, pairs across the doorway and the gap included.
TEST_F(NavigationTest, PathsAroundWalls)
{
    world->SetSize(128);
    Box(0, -0.1f, 0, 20.4f, 0.2f, 20.4f);
    for (const Footprint& wall : Walls)
        Box((wall.x0 + wall.x1) / 2, 1, (wall.z0 + wall.z1) / 2, wall.x1 - wall.x0, 2, wall.z1 - wall.z0);
    ASSERT_TRUE(world->BuildNavMesh());
    const Grid clear(0.8f), tight(0.12f);

    dtQueryFilter filter;
    filter.setIncludeFlags(1);
    const float extents[3] = {0.8f, 2, 0.8f};
    // The straight path's length in X and Z; -1 without a complete path, -2 without polygons
    // near both ends.
    const auto pathLength = [&](float ax, float az, float bx, float bz)
    {
        const float start[3] = {ax, 0, az}, end[3] = {bx, 0, bz};
        dtPolyRef from = 0, to = 0;
        float a[3], b[3];
        Mesh()->query->findNearestPoly(start, extents, &filter, &from, a);
        Mesh()->query->findNearestPoly(end, extents, &filter, &to, b);
        if (!from || !to)
            return -2.0f;
        dtPolyRef polygons[256];
        int32_t count = 0;
        Mesh()->query->findPath(from, to, a, b, &filter, polygons, &count, 256);
        if (count == 0 || polygons[count - 1] != to)
            return -1.0f;
        float corners[256 * 3];
        int32_t corner = 0;
        Mesh()->query->findStraightPath(a, b, polygons, count, corners, nullptr, nullptr, &corner, 256);
        float length = 0;
        for (int32_t i = 1; i < corner; ++i)
            length += std::hypot(corners[i * 3] - corners[i * 3 - 3], corners[i * 3 + 2] - corners[i * 3 - 1]);
        return length;
    };

    std::mt19937 random(2024);
    std::uniform_real_distribution<float> across(-9.5f, 9.5f);
    const auto endpoint = [&]
    {
        for (;;)
        {
            const float x = across(random), z = across(random);
            if (std::all_of(std::begin(Walls), std::end(Walls), [&](const Footprint& wall) { return wall.Distance(x, z) >= 1; }))
                return std::pair(x, z);
        }
    };
    int32_t measured = 0, compared = 0, doorway = 0, gap = 0;
    for (int32_t pair = 0; pair < 200; ++pair)
    {
        const auto [ax, az] = endpoint();
        const auto [bx, bz] = endpoint();
        const bool connected = clear.Connected(ax, az, bx, bz);
        if (connected != tight.Connected(ax, az, bx, bz))
            continue;
        const std::string name = "pair " + std::to_string(pair) + ": (" + std::to_string(ax) + ", " + std::to_string(az) +
                                 ") to (" + std::to_string(bx) + ", " + std::to_string(bz) + ")";
        const float length = pathLength(ax, az, bx, bz);
        ASSERT_NE(length, -2.0f) << name;
        EXPECT_EQ(length >= 0, connected) << name;
        ++compared;
        doorway += (ax < -3) != (bx < -3) && connected;
        gap += (ax > 4) != (bx > 4);
        if (!connected || length < 0 || measured == 50)
            continue;
        ++measured;
        EXPECT_GE(length, VisibilityLength(0.12f, ax, az, bx, bz) - 1e-3f) << name;
        EXPECT_LE(length, 1.05f * clear.Length(ax, az, bx, bz)) << name;
    }
    EXPECT_EQ(measured, 50);
    EXPECT_GT(compared, 150);
    EXPECT_GT(doorway, 10) << "pairs through the doorway";
    EXPECT_GT(gap, 10) << "pairs across the gap";
}

} // namespace Tandrevel
