#pragma once

#include "TestTexture.h"

#include <cstdint>
#include <cstdlib>

namespace Tandrevel
{

// How much an 8-bit RGBA texture changes from one texel to the next, averaged over its channels:
// inside the image (each texel and its right and lower neighbour) and across the wrap (the last
// column to the first, the last row to the first), where a repeated copy meets the next. A texture
// that tiles changes no more across the wrap than inside.
struct TileSteps
{
    double inside = 0.0;
    double wrap = 0.0;

    // Level 0 of the first face of a texture loaded on the test graphics driver.
    static TileSteps Measure(Texture* texture)
    {
        const std::vector<char>& texels = static_cast<TestTexture*>(texture)->Level(0);
        const int32_t width = texture->GetWidth(), height = texture->GetHeight();
        auto step = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1)
        {
            int32_t sum = 0;
            for (size_t c = 0; c < 4; ++c)
                sum += std::abs(int32_t(uint8_t(texels[size_t(y0 * width + x0) * 4 + c])) -
                                int32_t(uint8_t(texels[size_t(y1 * width + x1) * 4 + c])));
            return sum / 4.0;
        };
        TileSteps steps;
        double insidecount = 0.0, wrapcount = 0.0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                const bool lastcolumn = x == width - 1, lastrow = y == height - 1;
                (lastcolumn ? steps.wrap : steps.inside) += step(x, y, lastcolumn ? 0 : x + 1, y);
                (lastrow ? steps.wrap : steps.inside) += step(x, y, x, lastrow ? 0 : y + 1);
                insidecount += !lastcolumn + !lastrow;
                wrapcount += lastcolumn + lastrow;
            }
        steps.inside /= insidecount;
        steps.wrap /= wrapcount;
        return steps;
    }
};

} // namespace Tandrevel
