#pragma once

#include "core/Vec3.h"
#include "scene/Entity.h"

#include <cstdint>

namespace Tandrevel
{

class Surface;
class Terrain;

// One 64 by 64-cell piece of a terrain, an ordinary entity of the world so that the octree culls
// each piece on its own. Every patch draws with its terrain's five shared meshes; its bounds come
// from the heights it covers.
class TerrainPatch : public Entity
{
public:
    static constexpr int32_t LevelCount = 5;

    // Column and row in the terrain's patch grid.
    int32_t gridx = 0;
    int32_t gridz = 0;
    // The owning terrain (no reference); null once the terrain is gone.
    Terrain* terrain = nullptr;
    // Minimum corner in terrain units.
    Vec3 origin;
    bool boundsdirty = true;
    // The terrain's patch meshes, one reference each.
    Surface* surfaces[LevelCount] = {};

    TerrainPatch();
    ~TerrainPatch() noexcept(false) override;

    std::string GetClassName() override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    // Local: the box of the heights under the patch's mesh, in terrain units. Global and
    // recursive: that box at the terrain's scale, as the patch is drawn.
    void UpdateAABB(int32_t flags) override;
    // Writes the patch's normalised heights into the y of every vertex of its five meshes.
    virtual void UpdateVertexHeights();
    // Queues the patch into the batch of the shared mesh of its level of detail for the camera:
    // level 0 below 64 cells from the camera, one level more every 128 cells, at most 4
    // (orthographic views by zoom). Its matrix scales the mesh to the terrain; the terrain's own
    // position plays no part. A patch that outlived its terrain draws nothing.
    void Draw(Camera* camera, bool recursive, bool passflag) override;
};

} // namespace Tandrevel
