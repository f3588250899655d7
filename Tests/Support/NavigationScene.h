#pragma once

#include "RecastOracle.h"

#include "assets/Surface.h"
#include "core/Bank.h"
#include "core/Mat4.h"
#include "navigation/Agent.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "physics/Body.h"
#include "physics/Shape.h"
#include "platform/BankStream.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{

// Scenes for the navigation tests and benchmarks: box obstacles are pivots with a body and a
// box shape, in navigation mode. A test graphics driver and a physics driver must be current.
namespace NavigationScene
{

// A box of the given size whose centre is at (x, y, z) (one reference, the caller's).
inline Pivot* AddBox(float x, float y, float z, float width, float height, float depth)
{
    Pivot* pivot = Pivot::Create();
    Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, width, height, depth);
    pivot->SetShape(shape);
    shape->Release();
    pivot->SetPosition(x, y, z);
    pivot->SetNavigationMode(true);
    return pivot;
}

// The world-space triangles, nine floats each, of the geometry the tile gathered.
inline std::vector<float> GatheredTriangles(const NavTile* tile)
{
    std::vector<float> corners;
    for (const NavGeom& entry : tile->geometry)
        for (int32_t t = 0; t < entry.surface->CountTriangles(); ++t)
            for (int32_t corner = 0; corner < 3; ++corner)
            {
                const Vec3 p = entry.matrix * entry.surface->GetVertexPosition(entry.surface->GetTriangleVertex(t, corner));
                corners.insert(corners.end(), {p.x, p.y, p.z});
            }
    return corners;
}

// The oracle's description of a prepared tile.
inline RecastOracleTile OracleTile(const NavTile* tile)
{
    RecastOracleTile oracle;
    oracle.config = *tile->config;
    oracle.x = tile->gridx;
    oracle.z = tile->gridz;
    oracle.boxmin[0] = tile->box.min.x;
    oracle.boxmin[1] = tile->box.min.y;
    oracle.boxmin[2] = tile->box.min.z;
    oracle.boxmax[0] = tile->box.max.x;
    oracle.boxmax[1] = tile->box.max.y;
    oracle.boxmax[2] = tile->box.max.z;
    oracle.agentheight = tile->mesh->agentheight;
    oracle.agentradius = tile->mesh->agentradius;
    oracle.agentclimb = tile->mesh->agentmaxclimb;
    return oracle;
}

// The Detour data of tile [x][z] in the mesh, empty when it has none. Detour writes the links to
// neighbouring tiles into the data as they arrive; those are zeroed, so that the bytes depend
// on the tile alone and not on the order in which its neighbours were added.
inline std::string TileBytes(NavMesh* mesh, int32_t x, int32_t z)
{
    const NavTile* tile = mesh->tiles[x][z];
    const dtMeshTile* detour = tile->tileref ? mesh->detourmesh->getTileByRef(tile->tileref) : nullptr;
    if (!detour || !detour->data)
        return std::string();
    std::string bytes(reinterpret_cast<const char*>(detour->data), size_t(detour->dataSize));
    const auto at = [&](const void* p) { return size_t(static_cast<const unsigned char*>(p) - detour->data); };
    for (int32_t i = 0; i < detour->header->polyCount; ++i)
        std::memset(&bytes[at(&detour->polys[i].firstLink)], 0, sizeof(detour->polys[i].firstLink));
    if (detour->header->maxLinkCount > 0)
        std::memset(&bytes[at(detour->links)], 0, sizeof(dtLink) * size_t(detour->header->maxLinkCount));
    return bytes;
}

// Every tile's Detour data, in x-then-z order.
inline std::vector<std::string> AllTileBytes(NavMesh* mesh)
{
    std::vector<std::string> all;
    for (int32_t x = 0; x < NavMesh::TilesPerSide; ++x)
        for (int32_t z = 0; z < NavMesh::TilesPerSide; ++z)
            all.push_back(TileBytes(mesh, x, z));
    return all;
}

// The bytes the tile's Serialize writes.
inline std::string Serialized(NavTile* tile)
{
    BankStream* stream = BankStream::Create(Bank::Create(0), true);
    tile->Serialize(stream);
    std::string bytes(stream->bank->buffer ? stream->bank->buffer : "", size_t(stream->bank->size));
    stream->Release();
    return bytes;
}

// The bytes the tile's Serialize writes, its Detour data as TileBytes gives them: the same however
// often the tile was added, where Detour's links name polygons by references that change each time.
inline std::string StableRecord(NavTile* tile)
{
    std::string record = Serialized(tile);
    const std::string detour = TileBytes(tile->mesh, tile->gridx, tile->gridz);
    return record.replace(record.size() - detour.size(), detour.size(), detour);
}

// Reads one record into the tile.
inline NavTile::Record Read(NavTile* tile, const std::string& bytes)
{
    Bank* bank = Bank::Create(int32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(bank->buffer, bytes.data(), bytes.size());
    BankStream* stream = BankStream::Create(bank, true);
    const NavTile::Record record = tile->ReadRecord(stream);
    stream->Release();
    return record;
}

// Where each array of a Detour tile's data begins, from its header.
struct DetourLayout
{
    dtMeshHeader header;
    size_t verts, polys, links, details, detailverts, detailtris, bvtree, end;

    explicit DetourLayout(const std::string& data)
    {
        std::memcpy(&header, data.data(), sizeof(header));
        const auto align = [](size_t n) { return (n + 3) & ~size_t(3); };
        verts = align(sizeof(dtMeshHeader));
        polys = verts + align(12 * size_t(header.vertCount));
        links = polys + align(sizeof(dtPoly) * size_t(header.polyCount));
        details = links + align(sizeof(dtLink) * size_t(header.maxLinkCount));
        detailverts = details + align(sizeof(dtPolyDetail) * size_t(header.detailMeshCount));
        detailtris = detailverts + align(12 * size_t(header.detailVertCount));
        bvtree = detailtris + align(4 * size_t(header.detailTriCount));
        end = bvtree + align(sizeof(dtBVNode) * size_t(header.bvNodeCount));
    }
};

// A whole tile record as Serialize writes it, cut before its Detour data's size: the debug
// surfaces, then the data.
inline std::pair<std::string, std::string> SplitRecord(const std::string& record)
{
    const auto number = [&](size_t at)
    {
        int32_t value = 0;
        std::memcpy(&value, &record[at], 4);
        return size_t(value);
    };
    size_t at = 4;
    for (size_t surface = 0, count = number(0); surface < count; ++surface)
    {
        at += 8 + number(at + 4);
        at += 4 + number(at);
    }
    return {record.substr(0, at), record.substr(at + 4)};
}

// The record with its Detour header changed and its links cut to the first ones, the header's
// link count and the data's size written to fit: a tile whose counts all agree with its size.
inline std::string Relinked(const std::string& record, int32_t links,
                            const std::function<void(dtMeshHeader&)>& change = nullptr)
{
    const auto [surfaces, data] = SplitRecord(record);
    const DetourLayout layout(data);
    dtMeshHeader header = layout.header;
    header.maxLinkCount = links;
    if (change)
        change(header);
    std::string lying = data;
    std::memcpy(&lying[0], &header, sizeof(header));
    lying.erase(layout.links + sizeof(dtLink) * size_t(links),
                sizeof(dtLink) * size_t(layout.header.maxLinkCount - links));
    const int32_t size = int32_t(lying.size());
    return surfaces + std::string(reinterpret_cast<const char*>(&size), 4) + lying;
}

// Builds a floor, as the seed records' first, into the eight tiles around tile [32][32] of the
// current world, of size 128, so that a tile read there links to its neighbours.
inline void FloorAround(NavMesh* mesh)
{
    Pivot* floor = AddBox(0, -0.1f, 0, 8, 0.2f, 8);
    for (int32_t x = 31; x <= 33; ++x)
        for (int32_t z = 31; z <= 33; ++z)
            if (x != 32 || z != 32)
                mesh->BuildTile(x, z, 12, 1.3f);
    floor->Release();
}

// Reads a record into tile [32][32] of the mesh and uses what it gave: nearest polygons and paths
// at 16 points of the tile, a raycast, the engine's paths from each of the tiles around to the
// tile's centre and back, two agents walking across it, every debug surface's vertices and
// indices, and a second write and read. False when anything disagrees: a record read must write
// back the same record.
inline bool ExerciseTile(NavMesh* mesh, const std::string& record)
{
    NavTile* tile = mesh->tiles[32][32];
    if (Read(tile, record) == NavTile::RecordCorrupt)
        return true;
    dtQueryFilter filter;
    filter.setIncludeFlags(1);
    const float extents[3] = {2, 4, 2};
    dtPolyRef polygons[16] = {};
    float points[16][3] = {};
    for (int32_t i = 0; i < 16; ++i)
    {
        const float p[3] = {tile->box.min.x + (tile->box.size.x * float(i % 4) + 0.5f) / 4, 0,
                            tile->box.min.z + (tile->box.size.z * float(i / 4) + 0.5f) / 4};
        mesh->query->findNearestPoly(p, extents, &filter, &polygons[i], points[i]);
    }
    dtPolyRef path[64];
    int32_t count = 0;
    for (int32_t i = 1; i < 16; ++i)
        if (polygons[0] && polygons[i])
            mesh->query->findPath(polygons[0], polygons[i], points[0], points[i], &filter, path, &count, 64);
    if (polygons[0])
    {
        float t = 0, normal[3];
        mesh->query->raycast(polygons[0], points[0], points[15], &filter, &t, normal, path, &count, 64);
    }
    const Vec3 centre(tile->box.center.x, 0, tile->box.center.z);
    const float width = tile->box.size.x;
    std::vector<Vec3> corners;
    for (int32_t side = 0; side < 9; ++side)
    {
        const Vec3 around = centre + Vec3(width * float(side % 3 - 1), 0, width * float(side / 3 - 1));
        mesh->FindPath(around, centre, corners);
        mesh->FindPath(centre, around, corners);
    }
    {
        Agent across(mesh, centre - Vec3(width, 0, 0)), out(mesh, centre);
        across.GoToPoint(centre.x + width, 0, centre.z);
        out.GoToPoint(centre.x - width, 0, centre.z + width);
        for (int32_t step = 0; step < 20; ++step)
            mesh->Update(0.1f);
    }
    for (Surface* surface : tile->debugger->surfaces)
    {
        for (int32_t v = 0; v < surface->CountVertices(); ++v)
            surface->GetVertexPosition(v);
        for (int32_t n = 0; n < surface->CountIndices(); ++n)
            if (surface->GetIndiceVertex(n) >= surface->CountVertices())
                return false;
    }
    const std::string written = Serialized(tile), stable = StableRecord(tile);
    return Read(tile, written) == NavTile::RecordRead && StableRecord(tile) == stable;
}

// Records of tile [32][32] of a size-128 world, built by the engine: a floor, stairs, a floor with
// holes and a pillar forest. The graphics and physics drivers must be current; the world is
// current while it lives.
inline std::vector<std::string> SeedRecords()
{
    std::vector<std::string> records;
    World* world = World::Create();
    world->SetSize(128);
    const std::vector<std::vector<std::array<float, 6>>> scenes = {
        {{0, -0.1f, 0, 8, 0.2f, 8}},
        {{0, -0.1f, 0, 8, 0.2f, 8}, {0.5f, 0.2f, 1, 2, 0.4f, 1}, {0.5f, 0.4f, 1.5f, 2, 0.8f, 1}},
        {{-2, -0.1f, 0, 3.6f, 0.2f, 8}, {2, -0.1f, 0, 3.6f, 0.2f, 8}, {0, -0.1f, 2, 8, 0.2f, 1}},
        {{0, -0.1f, 0, 8, 0.2f, 8}, {0.5f, 1, 0.5f, 0.3f, 2, 0.3f}, {1.5f, 1, 1.5f, 0.3f, 2, 0.3f}},
    };
    for (const auto& scene : scenes)
    {
        std::vector<Pivot*> boxes;
        for (const auto& b : scene)
            boxes.push_back(AddBox(b[0], b[1], b[2], b[3], b[4], b[5]));
        world->navmesh->BuildTile(32, 32, 12, 1.3f);
        records.push_back(Serialized(world->navmesh->tiles[32][32]));
        for (Pivot* box : boxes)
            box->Release();
    }
    world->Release();
    return records;
}

} // namespace NavigationScene

} // namespace Tandrevel
