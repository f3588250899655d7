#pragma once

#include <cmath>
#include <cstdint>

namespace Tandrevel
{

// Repeatable value noise for the generators: an integer hash of the seed, the lattice point and a
// channel (no rand(), so the same seed gives the same bytes everywhere), summed over octaves from
// the largest cell size down to the smallest, each half the size and half the weight of the one
// before. From 0 to 1. Smooth octaves ease between lattice values; the others interpolate linearly.
//
// With a period (in texels, per axis; 0 for none) the noise repeats after it: a texture of that
// size meets itself seamlessly where it is drawn repeated. Each octave's lattice then wraps after
// the period over the cell size; where the cell does not divide the period it is stretched a little
// so that a whole number of cells, at least one, spans it.
class ValueNoise
{
public:
    static float Sample(uint32_t seed, int32_t x, int32_t y, int32_t channel, int32_t largestcell,
                        int32_t smallestcell, bool smooth = false, int32_t periodx = 0, int32_t periody = 0)
    {
        float sum = 0.0f, weight = 0.5f, total = 0.0f;
        for (int32_t cell = largestcell; cell >= smallestcell; cell /= 2, weight *= 0.5f)
        {
            const Axis ax = Place(x, cell, periodx), ay = Place(y, cell, periody);
            float tx = ax.t, ty = ay.t;
            if (smooth)
            {
                tx = tx * tx * (3.0f - 2.0f * tx);
                ty = ty * ty * (3.0f - 2.0f * ty);
            }
            float top =
                Hash(seed, ax.low, ay.low, channel) * (1 - tx) + Hash(seed, ax.high, ay.low, channel) * tx;
            float bottom =
                Hash(seed, ax.low, ay.high, channel) * (1 - tx) + Hash(seed, ax.high, ay.high, channel) * tx;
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

private:
    // Where a coordinate falls on one axis of an octave's lattice: the lattice points on either
    // side and the fraction of the way from the lower to the higher.
    struct Axis
    {
        int32_t low, high;
        float t;
    };

    static Axis Place(int32_t v, int32_t cell, int32_t period)
    {
        if (period <= 0)
        {
            const float f = float(v) / float(cell);
            const int32_t i = int32_t(std::floor(f));
            return {i, i + 1, f - float(i)};
        }
        const int32_t cells = period / cell > 0 ? period / cell : 1;
        const float f = float(double(v) * cells / period);
        const int32_t i = int32_t(std::floor(f));
        return {Wrap(i, cells), Wrap(i + 1, cells), f - float(i)};
    }

    static int32_t Wrap(int32_t i, int32_t cells) { return (i % cells + cells) % cells; }
};

} // namespace Tandrevel
