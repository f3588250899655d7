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

// Attaches a new size by size texture as colour texture index of the level: RGB, or RGBA when the
// buffer refuses RGB. A texture that cannot be made counts as a refused attachment.
void AttachLevelTexture(Buffer* level, int32_t size, int32_t index, const char* what)
{
    for (int32_t format : {Texture::RGB, Texture::RGBA})
    {
        Texture* texture = Texture::Create(size, size, format, 0, 1, 0);
        const bool attached = texture && level->SetColorTexture(texture, index);
        if (texture)
            texture->Release();
        if (attached)
            return;
        if (format == Texture::RGB)
            System::Print(std::string("Warning: Failed to set clipmap ") + what + " texture.");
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
            AttachLevelTexture(level, size, 0, "color");
            AttachLevelTexture(level, size, 1, "normal");
            for (int32_t c = 0; c < colourcount && c < 2; ++c)
                level->GetColorTexture(c)->SetFilter(Texture::Smooth);
            if (i == 0 && world)
            {
                world->terraincache = level;
                level->AddRef();
                shared = true;
            }
        }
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
