#pragma once

#include <Recast.h>

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// A navigation tile built with Recast and Detour alone, step by step as the engine's tile build
// documents it: the differential oracle of NavTile::Build and the plain side of its benchmarks.
// The triangles are world-space corners, nine floats each.
struct RecastOracleTile
{
    // The configuration with the heightfield's bounds (the tile and its border).
    rcConfig config;
    int32_t x = 0;
    int32_t z = 0;
    // The tile's own square, without the border, over the mesh's height.
    float boxmin[3] = {};
    float boxmax[3] = {};
    float agentheight = 1.8f;
    float agentradius = 0.4f;
    float agentclimb = 0.501f;
};

// The Detour tile data, empty when a step fails or nothing walkable remains.
std::vector<unsigned char> BuildRecastTile(const RecastOracleTile& tile, const std::vector<float>& triangles);

} // namespace Tandrevel
