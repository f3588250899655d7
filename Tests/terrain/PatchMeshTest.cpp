/*
 * Checks the five meshes that a terrain's patches share, first their shape and then the heights
 * written into them. The meshes get coarser inside but keep the same outline, so patches drawn at
 * different levels meet without gaps. The first test proves this by counting how many triangles
 * use each edge. The second updates one patch and compares the vertices with the terrain's
 * samples, including the column that lies beyond the map.
 */
#include "TerrainTest.h"

#include "assets/Surface.h"

#include <map>
#include <set>
#include <utility>

namespace Tandrevel
{

namespace
{

using PatchMeshTest = TerrainTest;
using Point = std::pair<int, int>;

// Reads a level's triangles as integer grid points.
std::vector<std::array<Point, 3>> Triangles(Surface* surface)
{
    // Height is dropped and x and z are cut to integers, which is exact only because the mesh
    // vertices lie on whole grid points.
    std::vector<std::array<Point, 3>> triangles;
    for (int32_t t = 0; t < surface->CountTriangles(); ++t)
    {
        std::array<Point, 3> corners;
        for (int32_t c = 0; c < 3; ++c)
        {
            const Vec3 p = surface->GetVertexPosition(surface->GetTriangleVertex(t, c));
            corners[size_t(c)] = {int(p.x), int(p.z)};
        }
        triangles.push_back(corners);
    }
    return triangles;
}

TEST_F(PatchMeshTest, FiveLevelsMeetAtTheirEdgesWithoutCracks)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    // All levels have the 256 border points of a 64 by 64 patch. Level 0 has 65 * 65 points in
    // all; the others add 32, 16, 8 or 4 squared inside, so level 1 has 256 + 1024 = 1280.
    const int32_t positions[5] = {4225, 1280, 512, 320, 272};
    // A triangulated patch without holes has 2 * points - border points - 2 triangles. For level 1
    // that is 2560 - 256 - 2 = 2302.
    const int32_t triangles[5] = {8192, 2302, 766, 382, 286};
    std::set<Point> edges[5];
    for (int32_t level = 0; level < 5; ++level)
    {
        SCOPED_TRACE(level);
        Surface* surface = terrain->lodsurfaces[level];
        ASSERT_EQ(surface->CountVertices(), positions[level]);
        ASSERT_EQ(surface->CountTriangles(), triangles[level]);
        // Two bytes are enough for an index, as the largest mesh has 4225 vertices.
        EXPECT_EQ(surface->bytesperindice, 2);
        std::set<Point> distinct;
        for (int32_t v = 0; v < surface->CountVertices(); ++v)
        {
            const Vec3 p = surface->GetVertexPosition(v);
            EXPECT_EQ(p.y, 0.0f);
            EXPECT_EQ(p.x, float(int(p.x)));
            distinct.insert({int(p.x), int(p.z)});
            if (p.x == 0 || p.z == 0 || p.x == 64 || p.z == 64)
                edges[level].insert({int(p.x), int(p.z)});
            if (v % 97 == 0)
            {
                ExpectVec3Near(surface->GetVertexNormal(v), Vec3(0, 0, 0), 0);
                EXPECT_EQ(surface->GetVertexTexCoords(v, 0).x, 0.0f);
                EXPECT_EQ(surface->GetVertexTexCoords(v, 1).y, 0.0f);
                EXPECT_EQ(surface->GetVertexColor(v).x, 1.0f);
                EXPECT_EQ(surface->GetVertexColor(v).w, 1.0f);
            }
        }
        // No two vertices may share a position; a duplicate would split an edge that looks joined.
        EXPECT_EQ(int32_t(distinct.size()), positions[level]);
        EXPECT_EQ(edges[level].size(), 256u);

        std::map<std::pair<Point, Point>, int> uses;
        for (const auto& t : Triangles(surface))
        {
            // With corners (0, 0), (0, 1) and (1, 1) this gives a = (0, 1), b = (1, 1) and 1 * 1 -
            // 0 * 1 = 1, facing up. Swapping two corners gives -1.
            const int ax = t[1].first - t[0].first, az = t[1].second - t[0].second;
            const int bx = t[2].first - t[0].first, bz = t[2].second - t[0].second;
            // y of (b - a) x (c - a): up, and never zero.
            EXPECT_GT(az * bx - ax * bz, 0) << t[0].first << "," << t[0].second;
            for (int c = 0; c < 3; ++c)
            {
                Point p = t[size_t(c)], q = t[size_t((c + 1) % 3)];
                // Sorting the ends gives both neighbours the same key, whichever way they run
                // along the edge. An inner edge then counts 2 and a border edge 1.
                ++uses[std::minmax(p, q)];
            }
        }
        int boundary = 0;
        for (const auto& [edge, count] : uses)
        {
            if (count == 1)
            {
                ++boundary;
                const Point &p = edge.first, &q = edge.second;
                const bool border = (p.first == q.first && (p.first == 0 || p.first == 64)) ||
                                    (p.second == q.second && (p.second == 0 || p.second == 64));
                EXPECT_TRUE(border) << p.first << "," << p.second << " " << q.first << "," << q.second;
                // Border edges are one cell long at all levels, so a coarse patch has a vertex
                // wherever a fine neighbour has one.
                EXPECT_EQ(std::abs(p.first - q.first) + std::abs(p.second - q.second), 1);
            }
            else
                EXPECT_EQ(count, 2);
        }
        EXPECT_EQ(boundary, 256);
    }
    EXPECT_EQ(edges[0], edges[4]);

    // Level 1 cuts off every corner; level 0 splits its corner cell along (0, 0)-(1, 1).
    auto hasEdge = [](Surface* surface, Point p, Point q)
    {
        // Compares the ends in sorted order, so the direction of the edge doesn't matter.
        for (const auto& t : Triangles(surface))
            for (int c = 0; c < 3; ++c)
                if (std::minmax(t[size_t(c)], t[size_t((c + 1) % 3)]) == std::minmax(p, q))
                    return true;
        return false;
    };
    EXPECT_TRUE(hasEdge(terrain->lodsurfaces[1], {1, 0}, {0, 1}));
    EXPECT_FALSE(hasEdge(terrain->lodsurfaces[1], {0, 0}, {1, 1}));
    EXPECT_TRUE(hasEdge(terrain->lodsurfaces[1], {63, 0}, {64, 1}));
    EXPECT_TRUE(hasEdge(terrain->lodsurfaces[1], {64, 63}, {63, 64}));
    EXPECT_TRUE(hasEdge(terrain->lodsurfaces[1], {0, 63}, {1, 64}));
    EXPECT_TRUE(hasEdge(terrain->lodsurfaces[0], {0, 0}, {1, 1}));
}

TEST_F(PatchMeshTest, VertexHeightsFollowTheSamples)
{
    Terrain* terrain = Make(128);
    ASSERT_NE(terrain, nullptr);
    // Patch (1, 0) covers texels 64 to 127 along x, and its far column is texel 128: beyond the map.
    SampleAt(terrain, 64, 0) = 65535;
    SampleAt(terrain, 100, 30) = 32768;
    // Raised right beside the column beyond the map: clamping x = 128 to 127 would give height 1
    // at z = 10, where 0 is expected.
    SampleAt(terrain, 127, 10) = 65535;
    // With two patches a side, patch (1, 0) is entry 1 * 2 + 0 = 2.
    TerrainPatch* patch = terrain->patches[1 * 2 + 0];
    // Writes into the surfaces that all patches share, so they hold the heights of the patch
    // updated last.
    patch->UpdateVertexHeights();
    for (int32_t level = 0; level < 5; ++level)
    {
        Surface* surface = terrain->lodsurfaces[level];
        for (int32_t v = 0; v < surface->CountVertices(); ++v)
        {
            const Vec3 p = surface->GetVertexPosition(v);
            // Vertices are local to the patch, which starts at texel 64: local x 36 is texel 100.
            const int32_t x = 64 + int32_t(p.x), z = int32_t(p.z);
            EXPECT_EQ(p.y, terrain->GetHeight(x, z)) << level << " " << x << "," << z;
            if (x == 128)
            {
                EXPECT_EQ(p.y, 0.0f);
            }
        }
    }
    Surface* fine = terrain->lodsurfaces[0];
    // Stays -1, and so fails the check below, if no vertex lies at the patch's corner. That corner
    // is texel (64, 0), whose full sample 65535 reads as height 1.
    float corner = -1;
    for (int32_t v = 0; v < fine->CountVertices(); ++v)
        if (fine->GetVertexPosition(v).x == 0 && fine->GetVertexPosition(v).z == 0)
            corner = fine->GetVertexPosition(v).y;
    EXPECT_EQ(corner, 1.0f);
}

} // namespace

} // namespace Tandrevel
