#include "terrain/TerrainPatch.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// The smallest and largest sample of a block of rows. Each row is folded into per-column
// extremes, so nothing is reduced across lanes until the end; the samples with their top bit
// flipped order as signed words, which every x86-64 compares in one instruction.
void ScanRows(const uint16_t* first, size_t stride, int32_t width, int32_t rows, uint16_t& low, uint16_t& high)
{
    constexpr int32_t MaxWidth = 65;
    int16_t lows[MaxWidth], highs[MaxWidth];
    width = std::min(width, MaxWidth);
    for (int32_t x = 0; x < width; ++x)
        lows[x] = highs[x] = int16_t(first[x] ^ 0x8000);
    for (int32_t z = 1; z < rows; ++z)
    {
        const uint16_t* row = first + size_t(z) * stride;
        for (int32_t x = 0; x < width; ++x)
        {
            const int16_t v = int16_t(row[x] ^ 0x8000);
            lows[x] = std::min(lows[x], v);
            highs[x] = std::max(highs[x], v);
        }
    }
    const int16_t least = *std::min_element(lows, lows + width);
    const int16_t most = *std::max_element(highs, highs + width);
    low = uint16_t(least ^ 0x8000);
    high = uint16_t(most ^ 0x8000);
}

} // namespace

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
        uint16_t low = 0, high = 0;
        if (const uint16_t* heights = terrain->heights)
            ScanRows(heights + size_t(z0) * size_t(r) + size_t(x0), size_t(r), x1 - x0 + 1, z1 - z0 + 1, low,
                     high);
        const float lx = float(x0 - r / 2), lz = float(z0 - r / 2);
        localaabb.min = Vec3(lx, float(low) / 65535.0f, lz);
        localaabb.max = Vec3(lx + float(size), float(high) / 65535.0f, lz + float(size));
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
        StoreRecursiveBox();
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

void TerrainPatch::Draw(Camera* camera, bool, bool)
{
    // Only a driver with the terrain capability has a path that draws patches; a hidden terrain
    // draws none.
    if (!terrain || terrain->Hidden() || !camera || !camera->graphicsdriver ||
        !camera->graphicsdriver->terraincapability)
        return;
    // Plain floats throughout: this runs for every patch in view, and a vector copied or made
    // here would be an object built and torn down each time.
    const float sx = terrain->scale.x, sy = terrain->scale.y, sz = terrain->scale.z;
    mat.rows[0].x = sx;
    mat.rows[1].y = sy;
    mat.rows[2].z = sz;
    mat.rows[3].x = origin.x * sx;
    mat.rows[3].z = origin.z * sz;

    float d = 0.0f;
    if (camera->projectionmode == Camera::Perspective)
    {
        // The camera's global position and the global box as GetPosition and GetAABB give them,
        // read in place, and the length as Length computes it.
        const Vec4& eye = camera->mat.rows[3];
        const Vec3& centre = globalaabb.center;
        const float dx = eye.x - centre.x, dy = eye.y - centre.y, dz = eye.z - centre.z;
        d = std::sqrt(dx * dx + dy * dy + dz * dz) / (sx * 128.0f * 5.0f);
    }
    else
        d = 1.0f - camera->GetZoom() / 10.0f;
    // A NaN or infinite camera position or zoom draws the coarsest level.
    if (!(d <= 1.0f) || !std::isfinite(d))
        d = 1.0f;
    d = std::max(d, 0.0f);
    // Halves round up, as Math::Round rounds: for a value this small and never negative, adding a
    // half in double is exact, and truncating it is its floor.
    const int32_t lod = std::min(Math::ToInt(double(d * 5.0f) + 0.5), LevelCount - 1);

    Surface* surface = surfaces[lod];
    if (!surface)
        return;
    const bool low = camera->reflection;
    int32_t index = -1;
    switch (camera->rendermode)
    {
    case 3:
        index = low ? 4 : 0;
        break;
    case 2:
        index = low ? 5 : 1;
        break;
    case 1:
        index = 2;
        break;
    case 0:
        index = 3;
        break;
    default:
        break;
    }
    // A light draws the mesh through whichever terrain material the cameras left on it.
    if (index < 0 && camera->islight && !surface->material)
        index = 0;
    // Every patch of a level shares one mesh, which mostly has the material already: a reference
    // taken and dropped per patch would be wasted.
    if (index >= 0 && surface->material != terrain->materials[index])
        surface->SetMaterial(terrain->materials[index]);
    // Slot 0 always exists: read in place, as GetShader(0) would give it.
    if (surface->material)
        if (Shader* shader = surface->material->shaders[0])
            shader->SetFloat("terrainsize", float(terrain->resolution) * sx);
    Surface* shared = terrain->lodsurfaces[lod];
    if (surface != shared && shared && surface->material != shared->material)
        surface->SetMaterial(shared->material);
    if (Batch* batch = surface->batches[camera->islight ? 1 : 0])
        batch->Add(camera, mat, color[2], nullptr);
}

} // namespace Tandrevel
