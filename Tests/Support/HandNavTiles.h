#pragma once

#include "core/Vec3.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class NavMesh;

// Navigation tiles made from hand-given convex polygons instead of a Recast build: Detour's own
// tile data of exactly those polygons, put into the mesh's tile slots through the tile's own
// path, so that tests of paths and agents know every walkable edge.
namespace HandNavTiles
{

// One polygon: its corners in world space, in either turning order, all inside one tile's
// square and on the mesh's grid of cells.
using Polygon = std::vector<Vec3>;

// Replaces tile [x][z]'s content with the polygons: edges two polygons share link them, edges on
// the tile's border lead to the neighbouring tile. False when Detour refuses the data.
bool SetTile(NavMesh* mesh, int32_t x, int32_t z, const std::vector<Polygon>& polygons);

// A floor at height y over the rectangle from (x0, z0) to (x1, z1), cut into squares of the cell
// size, each square inside one tile. The rectangle's sides and the tiles' sides must lie on
// the squares' grid.
bool Floor(NavMesh* mesh, float x0, float z0, float x1, float z1, float y, float cell);

} // namespace HandNavTiles

} // namespace Tandrevel
