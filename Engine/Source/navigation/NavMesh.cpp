#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"

#include <algorithm>
#include <cstdint>

namespace Tandrevel
{

NavMesh* NavMesh::Create(World* world, float sizex, float, float, float centerx, float centery, float centerz,
                         float agentradius, float agentheight, float maxclimb)
{
    NavMesh* mesh = new NavMesh;
    mesh->world = world;
    mesh->agentheight = agentheight;
    mesh->agentradius = agentradius;
    mesh->agentmaxclimb = maxclimb;
    // Any finite world size reaches here (a map file gives one): a huge one keeps the largest tile.
    mesh->tilesize = static_cast<int32_t>(
        std::clamp(static_cast<double>(sizex) / 1024.0 * 128.0, double(INT32_MIN), double(INT32_MAX)));
    double side = static_cast<double>(TilesPerSide * mesh->cellsize * static_cast<float>(mesh->tilesize));
    mesh->bounds = AABB(Vec3(static_cast<float>(centerx - side / 2), static_cast<float>(centery - side / 2),
                             static_cast<float>(centerz - side / 2)),
                        Vec3(static_cast<float>(centerx + side / 2), static_cast<float>(centery + side / 2),
                             static_cast<float>(centerz + side / 2)));
    const AABB& bounds = mesh->bounds;
    float extent = bounds.size.x;
    for (int32_t x = 0; x < TilesPerSide; ++x)
        for (int32_t z = 0; z < TilesPerSide; ++z)
        {
            NavTile* tile = new NavTile;
            tile->mesh = mesh;
            tile->gridx = x;
            tile->gridz = z;
            tile->box = AABB(Vec3(bounds.min.x + extent * (float(x) / TilesPerSide), bounds.min.y,
                                  bounds.min.z + extent * (float(z) / TilesPerSide)),
                             Vec3(bounds.min.x + extent * (float(x + 1) / TilesPerSide), bounds.max.y,
                                  bounds.min.z + extent * (float(z + 1) / TilesPerSide)));
            mesh->tiles[x][z] = tile;
        }
    return mesh;
}

NavMesh::~NavMesh() noexcept(false)
{
    for (auto& row : tiles)
        for (NavTile*& tile : row)
        {
            if (tile)
                tile->Release();
            tile = nullptr;
        }
}

std::string NavMesh::GetClassName()
{
    return "NavMesh";
}

void NavMesh::Clear()
{
    // No tile has been built yet, so there is nothing to empty.
}

void NavMesh::Update(float) {}

} // namespace Tandrevel
