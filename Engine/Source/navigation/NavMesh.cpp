#include "navigation/NavMesh.h"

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
    mesh->tilesize = static_cast<int32_t>(static_cast<double>(sizex) / 1024.0 * 128.0);
    double side = static_cast<double>(TilesPerSide * mesh->cellsize * static_cast<float>(mesh->tilesize));
    mesh->bounds = AABB(Vec3(static_cast<float>(centerx - side / 2), static_cast<float>(centery - side / 2),
                             static_cast<float>(centerz - side / 2)),
                        Vec3(static_cast<float>(centerx + side / 2), static_cast<float>(centery + side / 2),
                             static_cast<float>(centerz + side / 2)));
    return mesh;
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
