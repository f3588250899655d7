#include "terrain/TerrainCache.h"

#include "graphics/Buffer.h"

namespace Tandrevel
{

TerrainCache::~TerrainCache()
{
    for (Buffer*& level : levels)
    {
        if (Buffer* held = level)
        {
            level = nullptr;
            held->Release();
        }
    }
}

void TerrainCache::Invalidate()
{
    dirty.assign(levels.size(), true);
}

} // namespace Tandrevel
