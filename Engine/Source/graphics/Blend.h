#pragma once

#include <cstdint>

namespace Tandrevel
{

// The blend modes of materials and 2D drawing; scripts see them as class values.
class Blend
{
public:
    static constexpr int32_t Solid = 0;
    static constexpr int32_t Alpha = 1;
    static constexpr int32_t Shade = 2;
    static constexpr int32_t Light = 3;
    static constexpr int32_t Mod2X = 4;
    static constexpr int32_t Invisible = 5;
};

} // namespace Tandrevel
