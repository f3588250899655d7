/*
 * Turns polygon lists into Detour tile data without a Recast build. SetTile snaps corners to the
 * tile's cell grid, merges equal ones into shared vertices, finds each edge's neighbour or border
 * side, and hands the arrays to dtCreateNavMeshData; the result goes into the tile, which adds
 * itself to the mesh. Floor cuts a rectangle into squares, groups them by tile and calls SetTile
 * once per tile, because each call replaces what the tile held.
 */
#include "HandNavTiles.h"

#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"

#include <DetourNavMeshBuilder.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace Tandrevel
{

namespace HandNavTiles
{

namespace
{

constexpr uint16_t NoIndex = 0xffff;
// The polygon's corners counted against its neighbours and borders, as Recast's meshes are.
constexpr int32_t CornersPerPolygon = 6;

// Twice the polygon's signed area in X and Z.
float TurningOf(const Polygon& polygon)
{
    // A unit square listed as (0,0), (1,0), (1,1), (0,1) in X and Z sums to 0 + 1 + 1 + 0 = 2, so
    // the sign is positive for this order and negative for the reverse.
    float area = 0;
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const Vec3& a = polygon[i];
        const Vec3& b = polygon[(i + 1) % polygon.size()];
        area += a.x * b.z - b.x * a.z;
    }
    return area;
}

} // namespace

bool SetTile(NavMesh* mesh, int32_t x, int32_t z, const std::vector<Polygon>& polygons)
{
    NavTile* tile = mesh->tiles[x][z];
    const float cs = mesh->cellsize;
    const float ch = cs * (float(mesh->tilesize) / 128.0f);
    const int32_t side = mesh->tilesize;
    using Key = std::tuple<int32_t, int32_t, int32_t>;
    // Corners in the same cell get one index, which the edge search below relies on: it compares
    // indices, not positions.
    std::map<Key, uint16_t> index;
    std::vector<uint16_t> verts;
    std::vector<uint16_t> polys;
    const auto cell = [](float v, float origin, float size) { return int32_t(std::lround((v - origin) / size)); };
    for (Polygon polygon : polygons)
    {
        // Recast's polygons turn clockwise seen from above: Detour's funnel reads their edges so.
        if (TurningOf(polygon) > 0)
            std::reverse(polygon.begin(), polygon.end());
        // Six corner indices come first, then six neighbour slots, with NoIndex in what is unused;
        // a polygon may therefore have at most six corners.
        std::vector<uint16_t> entry(2 * CornersPerPolygon, NoIndex);
        for (size_t i = 0; i < polygon.size(); ++i)
        {
            const Key key{cell(polygon[i].x, tile->box.min.x, cs), cell(polygon[i].y, tile->box.min.y, ch),
                          cell(polygon[i].z, tile->box.min.z, cs)};
            auto found = index.find(key);
            if (found == index.end())
            {
                found = index.emplace(key, uint16_t(verts.size() / 3)).first;
                verts.insert(verts.end(), {uint16_t(std::get<0>(key)), uint16_t(std::get<1>(key)),
                                           uint16_t(std::get<2>(key))});
            }
            entry[i] = found->second;
        }
        polys.insert(polys.end(), entry.begin(), entry.end());
    }
    const int32_t count = int32_t(polygons.size());
    const auto corners = [&](int32_t p)
    {
        int32_t n = 0;
        while (n < CornersPerPolygon && polys[size_t(p * 2 * CornersPerPolygon + n)] != NoIndex)
            ++n;
        return n;
    };
    for (int32_t p = 0; p < count; ++p)
    {
        uint16_t* entry = &polys[size_t(p * 2 * CornersPerPolygon)];
        const int32_t n = corners(p);
        for (int32_t j = 0; j < n; ++j)
        {
            const uint16_t a = entry[j], b = entry[(j + 1) % n];
            const uint16_t* va = &verts[size_t(a) * 3];
            const uint16_t* vb = &verts[size_t(b) * 3];
            uint16_t& neighbour = entry[CornersPerPolygon + j];
            for (int32_t q = 0; q < count && neighbour == NoIndex; ++q)
            {
                const uint16_t* other = &polys[size_t(q * 2 * CornersPerPolygon)];
                const int32_t m = corners(q);
                // The polygons turn the same way by now, so a shared edge runs backwards in the
                // other one: 3 to 7 here is 7 to 3 there.
                for (int32_t k = 0; k < m && q != p; ++k)
                    if (other[k] == b && other[(k + 1) % m] == a)
                        neighbour = uint16_t(q);
            }
            if (neighbour != NoIndex)
                continue;
            // The high bit marks a link to the next tile and the low bits its side: 0 for low X, 1
            // for high Z, 2 for high X, 3 for low Z. An inner edge without a neighbour stays
            // NoIndex, which Detour treats as a wall.
            if (va[0] == 0 && vb[0] == 0)
                neighbour = 0x8000;
            else if (va[2] == side && vb[2] == side)
                neighbour = 0x8001;
            else if (va[0] == side && vb[0] == side)
                neighbour = 0x8002;
            else if (va[2] == 0 && vb[2] == 0)
                neighbour = 0x8003;
        }
    }
    std::vector<uint16_t> flags(size_t(count), 1);
    std::vector<uint8_t> areas(size_t(count), 63);
    dtNavMeshCreateParams params = {};
    params.verts = verts.data();
    params.vertCount = int32_t(verts.size() / 3);
    params.polys = polys.data();
    params.polyFlags = flags.data();
    params.polyAreas = areas.data();
    params.polyCount = count;
    params.nvp = CornersPerPolygon;
    params.walkableHeight = mesh->agentheight;
    params.walkableRadius = mesh->agentradius;
    params.walkableClimb = mesh->agentmaxclimb;
    params.tileX = x;
    params.tileY = z;
    params.bmin[0] = tile->box.min.x;
    params.bmin[1] = tile->box.min.y;
    params.bmin[2] = tile->box.min.z;
    params.bmax[0] = tile->box.max.x;
    params.bmax[1] = tile->box.max.y;
    params.bmax[2] = tile->box.max.z;
    params.cs = cs;
    params.ch = ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int32_t size = 0;
    if (count == 0 || !dtCreateNavMeshData(&params, &data, &size))
        return false;
    // Reached only with new data in hand, so a refusal above leaves the tile untouched.
    tile->FreeBuildData();
    tile->tiledata = data;
    tile->tiledatasize = size;
    return tile->AddToMesh();
}

bool Floor(NavMesh* mesh, float x0, float z0, float x1, float z1, float y, float cell)
{
    std::map<std::pair<int32_t, int32_t>, std::vector<Polygon>> tiles;
    const float width = mesh->bounds.size.x / float(NavMesh::TilesPerSide);
    // The half-cell margin keeps rounding in the running sum from adding an extra row of squares.
    for (float x = x0; x + cell * 0.5f < x1; x += cell)
        for (float z = z0; z + cell * 0.5f < z1; z += cell)
        {
            // The centre picks the tile, since a corner may lie on a tile border: with width 32
            // from 0, the square from 31 to 32 has centre 31.5 and goes to tile 0.
            const int32_t tx = int32_t(std::floor((x + cell * 0.5f - mesh->bounds.min.x) / width));
            const int32_t tz = int32_t(std::floor((z + cell * 0.5f - mesh->bounds.min.z) / width));
            tiles[{tx, tz}].push_back({Vec3(x, y, z), Vec3(x + cell, y, z), Vec3(x + cell, y, z + cell), Vec3(x, y, z + cell)});
        }
    for (const auto& [at, polygons] : tiles)
        if (!SetTile(mesh, at.first, at.second, polygons))
            return false;
    return true;
}

} // namespace HandNavTiles

} // namespace Tandrevel
