#pragma once

#include "core/AABB.h"
#include "core/Object.h"

#include <cstdint>

namespace Tandrevel
{

class NavMesh;
class NavMeshDebugger;

// One square of a navigation mesh's grid, spanning the mesh's whole height, with the debug
// surfaces that show its polygons.
class NavTile : public Object
{
public:
    // The tile's column and row in the mesh.
    int32_t gridx = 0;
    int32_t gridz = 0;
    AABB box;
    // The owning mesh (not a reference).
    NavMesh* mesh = nullptr;
    // Owned, made with the tile.
    NavMeshDebugger* debugger;

    NavTile();
    ~NavTile() noexcept(false) override;
    std::string GetClassName() override;
};

} // namespace Tandrevel
