/*
 * Drops the reference a layer holds on each of its textures when it dies.
 */
#include "terrain/TerrainLayer.h"

#include "assets/Texture.h"

namespace Tandrevel
{

TerrainLayer::~TerrainLayer()
{
    for (Texture*& texture : textures)
    {
        if (Texture* held = texture)
        {
            texture = nullptr;
            held->Release();
        }
    }
}

} // namespace Tandrevel
