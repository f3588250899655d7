#pragma once

#include "core/Vec2.h"
#include "core/Vec3.h"

#include <cstdint>

namespace Tandrevel
{

class Texture;

// One of a terrain's sixteen texture layers: its diffuse, normal and displacement textures and
// the values the clipmap shader uses to decide where and how the layer covers the ground.
class TerrainLayer
{
public:
    static constexpr int32_t TextureSlots = 3;

    // 0 diffuse, 1 normal, 2 displacement; one reference held per slot.
    Texture* textures[TextureSlots] = {};
    Vec2 scale = Vec2(2.0f, 2.0f);
    // Lower bound, upper bound and a blend value: slopes in degrees, heights in world units.
    Vec3 slopeconstraints = Vec3(0.0f, 90.0f, 5.0f);
    Vec3 heightconstraints = Vec3(0.0f, 10000.0f, 5.0f);
    float displacement = 0.1f;
    int32_t texturelookupmode = 1;
    int32_t texturemappingmode = 0;

    TerrainLayer() = default;
    TerrainLayer(const TerrainLayer&) = delete;
    TerrainLayer& operator=(const TerrainLayer&) = delete;
    virtual ~TerrainLayer();
};

} // namespace Tandrevel
