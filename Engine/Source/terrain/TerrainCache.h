#pragma once

#include "core/Vec2.h"
#include "core/iVec2.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Buffer;
class Texture;
class Terrain;

// A camera's stack of clipmap levels, level 0 first: one render target per level, with the
// blended layer colours in colour texture 0 and the blended layer normals in colour texture 1,
// where each level was last rendered and which levels must be rendered again. Level 0 shows the
// whole terrain, the same for every camera, so the world keeps one and every cache made after it
// shares it. A camera owns at most one.
class TerrainCache
{
public:
    static constexpr int32_t MaxLevels = 7;

    // One reference held to each.
    std::vector<Buffer*> levels;
    // x and z of the camera's global position at the last clipmap pass.
    Vec2 cameraposition;
    // The grid position of each level, in steps of a quarter of its size.
    iVec2 levelpositions[8];
    std::vector<bool> dirty;
    std::vector<bool> refreshed;
    // A level whose grid position moved is rendered anew at its target a band of rows at a time
    // when the terrain's refresh budget is bounded: moving is set until every row is done, and the
    // rows done so far count from the top. While rows are done the level shows neither place and
    // is not sampled.
    std::vector<bool> moving;
    std::vector<int32_t> rowsdone;
    iVec2 targets[8];
    // The colour and the normal textures of levels 1 and on, level i as layer i - 1, when the
    // driver can show an array's layer as a texture of its own (one reference each); else null.
    Texture* layerarrays[2] = {};

    // Levels of size by size texels, 1 to 7 of them (another count fails "Assert failed."), for
    // the terrain's world; the filter of the first colourcount colour textures of each level
    // is Smooth. Raises "Failed to set clipmap color texture." (or its normal-texture twin)
    // when a level cannot be made in RGB or RGBA; nothing made is left behind then, and the
    // world's shared level is as it was.
    TerrainCache(int32_t size, int32_t levelcount, int32_t colourcount, Terrain* terrain);
    TerrainCache(const TerrainCache&) = delete;
    TerrainCache& operator=(const TerrainCache&) = delete;
    // Releases every level, the shared one included (the world keeps its own reference).
    virtual ~TerrainCache();

    // Every level must be rendered again.
    void Invalidate();

private:
    void ReleaseLevels();
};

} // namespace Tandrevel
