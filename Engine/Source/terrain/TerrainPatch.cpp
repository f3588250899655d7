#include "terrain/TerrainPatch.h"

#include "assets/Surface.h"
#include "core/Math.h"
#include "terrain/Terrain.h"

#include <algorithm>

namespace Tandrevel
{

TerrainPatch::TerrainPatch()
{
    classcode = TerrainPatchClass;
    SetNavigationMode(true);
    // Counted from the start, so that the world's render walk reaches the patch.
    renderablecount = 1;
    drawable = true;
}

TerrainPatch::~TerrainPatch() noexcept(false)
{
    // The terrain must not release a destroyed patch later.
    if (terrain)
    {
        for (TerrainPatch*& slot : terrain->patches)
            if (slot == this)
                slot = nullptr;
        terrain = nullptr;
    }
    for (Surface*& surface : surfaces)
    {
        if (Surface* held = surface)
        {
            surface = nullptr;
            held->Release();
        }
    }
}

std::string TerrainPatch::GetClassName()
{
    return "TerrainPatch";
}

Entity* TerrainPatch::Copy(bool, bool)
{
    return nullptr;
}

Entity* TerrainPatch::Instance(bool, bool)
{
    return nullptr;
}

void TerrainPatch::UpdateAABB(int32_t flags)
{
    // A patch that outlived its terrain keeps the bounds it had.
    if ((flags & LocalAABB) && terrain)
    {
        boundsdirty = false;
        const int32_t size = terrain->patchsize;
        const int32_t r = terrain->resolution;
        const int32_t x0 = size * gridx, z0 = size * gridz;
        // The mesh reaches the next patch's first texel; the far edge repeats the last texel.
        const int32_t x1 = std::min(x0 + size, r - 1), z1 = std::min(z0 + size, r - 1);
        float low = terrain->GetHeight(x0, z0), high = low;
        for (int32_t z = z0; z <= z1; ++z)
        {
            for (int32_t x = x0; x <= x1; ++x)
            {
                const float h = terrain->GetHeight(x, z);
                low = std::min(low, h);
                high = std::max(high, h);
            }
        }
        const float lx = float(x0 - r / 2), lz = float(z0 - r / 2);
        localaabb.min = Vec3(lx, low, lz);
        localaabb.max = Vec3(lx + float(size), high, lz + float(size));
        localaabb.Update();
    }
    if ((flags & GlobalAABB) && terrain)
    {
        // The box as the patch is drawn: the terrain's scale, whatever its position or turn.
        InvalidateRecursiveAABB();
        const Vec3 s = terrain->scale;
        globalaabb.min = Vec3(localaabb.min.x * s.x, localaabb.min.y * s.y, localaabb.min.z * s.z);
        globalaabb.max = Vec3(localaabb.max.x * s.x, localaabb.max.y * s.y, localaabb.max.z * s.z);
        globalaabb.Update();
        MarkNavigationDirty();
    }
    if (flags & RecursiveAABB)
    {
        recursiveaabb = globalaabb;
        recursiveaabbdirty = false;
    }
    if (const int32_t rest = flags & ~(LocalAABB | GlobalAABB | RecursiveAABB))
        Entity::UpdateAABB(rest);
}

void TerrainPatch::UpdateVertexHeights()
{
    if (!terrain)
        return;
    const int32_t size = terrain->patchsize;
    for (Surface* surface : surfaces)
    {
        if (!surface)
            continue;
        const int32_t count = surface->CountVertices();
        for (int32_t i = 0; i < count; ++i)
        {
            Vec3 p = surface->GetVertexPosition(i);
            const int32_t x = int32_t(Math::Round(float(size * gridx) + p.x));
            const int32_t z = int32_t(Math::Round(float(size * gridz) + p.z));
            p.y = terrain->GetHeight(x, z);
            surface->SetVertexPosition(i, p);
        }
    }
}

} // namespace Tandrevel
