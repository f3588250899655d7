#pragma once

#include "core/AABB.h"
#include "core/Object.h"

namespace Tandrevel
{

class NavTile;
class World;

// The world's navigation mesh over a cube centred on the world, cut into a square grid of tiles,
// 64 per side, over which agents find paths.
class NavMesh : public Object
{
public:
    static constexpr int32_t TilesPerSide = 64;

    // The owning world (not a reference).
    World* world = nullptr;
    float walkableslope = 45.0f;
    float agentheight = 0.0f;
    float agentmaxclimb = 0.0f;
    float agentradius = 0.0f;
    // The navigable cube.
    AABB bounds;
    int32_t tilesperside = TilesPerSide;
    // Cells along one side of a tile.
    int32_t tilesize = 0;
    float cellsize = 0.125f;
    // Owned, indexed [x][z]: tile [x][z] covers the x-th slice of the cube along X and the z-th
    // along Z, over its whole height.
    NavTile* tiles[TilesPerSide][TilesPerSide] = {};

    // A new mesh over the box of the given size around the centre, for agents of that radius,
    // height and climb (one reference, owned by the caller).
    static NavMesh* Create(World* world, float sizex, float sizey, float sizez, float centerx, float centery,
                           float centerz, float agentradius, float agentheight, float maxclimb);

    ~NavMesh() noexcept(false) override;
    std::string GetClassName() override;
    // Empties every tile.
    virtual void Clear();
    // Advances the crowd's agents by a physics step; there are no agents until navigation
    // builds its crowd.
    virtual void Update(float step);
    int32_t GetTilesPerSide() const { return tilesperside; }
};

} // namespace Tandrevel
