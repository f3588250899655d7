#pragma once

#include <cmath>
#include <cstdint>

namespace Tandrevel
{

// Repeatable value noise for the generators: an integer hash of the seed, the lattice point and a
// channel (no rand(), so the same seed gives the same bytes everywhere), summed over octaves from
// the largest cell size down to the smallest, each half the size and half the weight of the one
// before. From 0 to 1. Smooth octaves ease between lattice values; the others interpolate linearly.
class ValueNoise
{
public:
    static float Sample(uint32_t seed, int32_t x, int32_t y, int32_t channel, int32_t largestcell,
                        int32_t smallestcell, bool smooth = false)
    {
        float sum = 0.0f, weight = 0.5f, total = 0.0f;
        for (int32_t cell = largestcell; cell >= smallestcell; cell /= 2, weight *= 0.5f)
        {
            float fx = float(x) / float(cell), fy = float(y) / float(cell);
            int32_t ix = int32_t(std::floor(fx)), iy = int32_t(std::floor(fy));
            float tx = fx - float(ix), ty = fy - float(iy);
            if (smooth)
            {
                tx = tx * tx * (3.0f - 2.0f * tx);
                ty = ty * ty * (3.0f - 2.0f * ty);
            }
            float top = Hash(seed, ix, iy, channel) * (1 - tx) + Hash(seed, ix + 1, iy, channel) * tx;
            float bottom =
                Hash(seed, ix, iy + 1, channel) * (1 - tx) + Hash(seed, ix + 1, iy + 1, channel) * tx;
            sum += (top * (1 - ty) + bottom * ty) * weight;
            total += weight;
        }
        return sum / total;
    }

    // The lattice value at (x, y), from 0 to 1.
    static float Hash(uint32_t seed, int32_t x, int32_t y, int32_t channel)
    {
        uint32_t h = seed * 374761393u + uint32_t(x) * 668265263u + uint32_t(y) * 2246822519u +
                     uint32_t(channel) * 3266489917u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h ^ (h >> 16)) & 0xffff) / 65535.0f;
    }
};

} // namespace Tandrevel
