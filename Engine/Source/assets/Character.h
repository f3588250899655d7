#pragma once

#include "core/Vec4.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// One rasterised glyph of a font: its metrics in whole pixels, its place in the font's atlas and
// its own pixels, one coverage byte a pixel, or three inverted sub-pixel bytes a pixel for LCD
// fonts.
class Character
{
public:
    int32_t code = 0;
    int32_t bearingx = 0;
    int32_t bearingy = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t advance = 0;
    int32_t atlasx = 0;
    int32_t atlasy = 0;
    // Texture rectangle in the atlas: u min, v min, u max, v max.
    Vec4 rectangle;
    std::vector<uint8_t> pixels;

    virtual ~Character() = default;
    virtual Character* Copy();
};

} // namespace Tandrevel
