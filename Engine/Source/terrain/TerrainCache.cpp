#include "terrain/TerrainCache.h"

#include "assets/Texture.h"
#include "core/Debug.h"
#include "graphics/Buffer.h"
#include "platform/System.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

namespace Tandrevel
{

namespace
{

// Attaches colour texture index of the level, size by size texels: the level's layer of the array
// when there are layers (the array is made by the first level that needs it), else a texture of
// its own; RGB, or RGBA when the buffer refuses RGB. The layers of an array share its format, so
// a later level takes the one the first level settled. A texture that cannot be made counts as a
// refused attachment.
void AttachLevelTexture(Buffer* level, int32_t size, int32_t index, const char* what, Texture*& array,
                        int32_t layer, int32_t layers)
{
    const bool first = !array;
    for (int32_t format : {Texture::RGB, Texture::RGBA})
    {
        // An array in RGBA: the buffer refused its RGB layers, this level's as much as the first.
        if (array && array->GetFormat() != format)
        {
            if (format == Texture::RGB)
                System::Print(std::string("Warning: Failed to set clipmap ") + what + " texture.");
            continue;
        }
        if (layers > 0 && !array)
            array = Texture::Array(size, size, layers, format);
        Texture* texture = array ? Texture::LayerView(array, layer) : Texture::Create(size, size, format, 0, 1, 0);
        const bool attached = texture && level->SetColorTexture(texture, index);
        if (texture)
            texture->Release();
        if (attached)
            return;
        if (format == Texture::RGB)
            System::Print(std::string("Warning: Failed to set clipmap ") + what + " texture.");
        if (first && array)
        {
            array->Release();
            array = nullptr;
        }
    }
    Debug::Error(std::string("Failed to set clipmap ") + what + " texture.");
}

} // namespace

TerrainCache::TerrainCache(int32_t size, int32_t levelcount, int32_t colourcount, Terrain* terrain)
{
    Debug::Assert(levelcount >= 1 && levelcount <= MaxLevels && terrain, "Assert failed.");
    levels.assign(size_t(levelcount), nullptr);
    dirty.assign(size_t(levelcount), false);
    refreshed.assign(size_t(levelcount), false);
    moving.assign(size_t(levelcount), false);
    rowsdone.assign(size_t(levelcount), 0);
    World* world = terrain->world;
    Buffer* previous = Buffer::GetCurrent();
    bool shared = false;
    try
    {
        for (int32_t i = 0; i < levelcount; ++i)
        {
            if (i == 0 && world && world->terraincache)
            {
                levels[0] = static_cast<Buffer*>(world->terraincache);
                levels[0]->AddRef();
                continue;
            }
            dirty[size_t(i)] = true;
            Buffer* level = Buffer::Create(64, 64, 1, 0, 0);
            if (!level)
                Debug::Error("Failed to set clipmap color texture.");
            levels[size_t(i)] = level;
            // Levels 1 and on are the layers of two arrays, when the driver has them: the terrain
            // shader then samples the finest level that holds a point with one fetch.
            const int32_t layers = i > 0 ? levelcount - 1 : 0;
            AttachLevelTexture(level, size, 0, "color", layerarrays[0], i - 1, layers);
            AttachLevelTexture(level, size, 1, "normal", layerarrays[1], i - 1, layers);
            for (int32_t c = 0; c < colourcount && c < 2; ++c)
                level->GetColorTexture(c)->SetFilter(Texture::Smooth);
            if (i == 0 && world)
            {
                world->terraincache = level;
                level->AddRef();
                shared = true;
            }
        }
        for (int32_t c = 0; c < colourcount && c < 2; ++c)
            if (layerarrays[c])
                layerarrays[c]->SetFilter(Texture::Smooth);
    }
    catch (...)
    {
        // A cache that cannot be made leaves nothing behind: the next frame tries again.
        if (shared && world->terraincache == levels[0])
        {
            world->terraincache = nullptr;
            levels[0]->Release();
        }
        ReleaseLevels();
        Buffer::SetCurrent(previous);
        throw;
    }
    Buffer::SetCurrent(previous);
}

TerrainCache::~TerrainCache()
{
    ReleaseLevels();
}

void TerrainCache::ReleaseLevels()
{
    for (Texture*& array : layerarrays)
    {
        if (Texture* held = array)
        {
            array = nullptr;
            held->Release();
        }
    }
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
