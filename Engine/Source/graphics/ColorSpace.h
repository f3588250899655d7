#pragma once

#include "core/Math.h"
#include "core/Vec3.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

// Hue in degrees, saturation 0 to 1 and value on the 0 to 255 scale of the inputs. Ties between
// equal largest components go to the later one: green before red, blue before green.
inline Vec3 RGBToHSV(float r, float g, float b)
{
    float max = 0, chroma = 0, h = 0;
    if (r > g && r > b)
    {
        max = r;
        chroma = r - std::min(g, b);
        if (chroma != 0)
        {
            h = (g - b) / chroma;
            h -= std::floor(h / 6) * 6;
        }
    }
    else if (g > b)
    {
        max = g;
        chroma = g - std::min(r, b);
        if (chroma != 0)
            h = (b - r) / chroma + 2;
    }
    else
    {
        max = b;
        chroma = b - std::min(r, g);
        if (chroma != 0)
            h = (r - g) / chroma + 4;
    }
    if (chroma == 0)
        return Vec3(0, 0, max);
    return Vec3(60 * h, chroma / max, max);
}

// Red, green and blue from 0 to 1 of a value on the 0 to 255 scale. The hue is taken modulo 360
// first: interpolated hues reach exactly 360, which would otherwise fall outside every sextant.
inline Vec3 HSVToRGB(float hue, float saturation, float value)
{
    const float c = value * saturation;
    // A hue already in range is its own remainder (the division's rounding never reaches a float's
    // precision), so only others pay for it.
    const float h = (hue >= 0 && hue < 360 ? hue : static_cast<float>(Math::Mod(hue, 360.0))) / 60;
    const float x = c * (1 - std::fabs(h - std::floor(h / 2) * 2 - 1));
    Vec3 rgb;
    if (h >= 0 && h < 1)
        rgb = Vec3(c, x, 0);
    else if (h >= 1 && h < 2)
        rgb = Vec3(x, c, 0);
    else if (h >= 2 && h < 3)
        rgb = Vec3(0, c, x);
    else if (h >= 3 && h < 4)
        rgb = Vec3(0, x, c);
    else if (h >= 4 && h < 5)
        rgb = Vec3(x, 0, c);
    else if (h >= 5 && h < 6)
        rgb = Vec3(c, 0, x);
    const float m = value - c;
    return Vec3((rgb.x + m) / 255, (rgb.y + m) / 255, (rgb.z + m) / 255);
}

} // namespace Tandrevel
