#pragma once

#include <vector>

namespace Tandrevel
{

class Buffer;

// A camera's stack of clipmap levels, level 0 first: one render target per level and the flags
// that say which levels must be rendered again. A camera owns at most one.
class TerrainCache
{
public:
    // One reference held to each.
    std::vector<Buffer*> levels;
    std::vector<bool> dirty;
    std::vector<bool> refreshed;

    TerrainCache() = default;
    TerrainCache(const TerrainCache&) = delete;
    TerrainCache& operator=(const TerrainCache&) = delete;
    virtual ~TerrainCache();

    // Every level must be rendered again.
    void Invalidate();
};

} // namespace Tandrevel
