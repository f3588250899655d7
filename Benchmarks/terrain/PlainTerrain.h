#pragma once

#include "core/Vec3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// Rolling hills: sample (x, z) = base + amplitude sin(x fx) cos(z fz), row by row.
inline std::vector<uint16_t> HillSamples(int32_t resolution, double base, double amplitude, double fx, double fz)
{
    std::vector<uint16_t> samples(size_t(resolution) * size_t(resolution));
    for (int32_t z = 0; z < resolution; ++z)
        for (int32_t x = 0; x < resolution; ++x)
            samples[size_t(z) * size_t(resolution) + size_t(x)] =
                uint16_t(base + amplitude * std::sin(x * fx) * std::cos(z * fz));
    return samples;
}

// The same formulas as the terrain's, over a plain vector.
struct Plain
{
    const std::vector<uint16_t>& samples;
    int32_t r;
    float sx, sy, sz;

    float Height(int32_t x, int32_t z) const
    {
        if (x < 0 || z < 0 || x >= r || z >= r)
            return 0.0f;
        return float(samples[size_t(z) * size_t(r) + size_t(x)]) / 65535.0f;
    }
    float Elevation(float x, float z) const
    {
        const double tx = double(x) / sx + r / 2, tz = double(z) / sz + r / 2;
        const int32_t x0 = int32_t(std::floor(tx)), x1 = int32_t(std::ceil(tx));
        const int32_t z0 = int32_t(std::floor(tz)), z1 = int32_t(std::ceil(tz));
        const double fx = tx - x0, fz = tz - z0;
        const double h00 = Height(x0, z0), h10 = Height(x1, z0), h01 = Height(x0, z1), h11 = Height(x1, z1);
        return float(((h00 * (1 - fx) + h10 * fx) * (1 - fz) + (h01 * (1 - fx) + h11 * fx) * fz) * sy);
    }
    Vec3 TexelNormal(int32_t x, int32_t z) const
    {
        const float w = 0.70710677f, d = 1.0f + 2.0f * w;
        auto h = [&](int32_t dx, int32_t dz) { return Height(x + dx, z + dz); };
        const float nx =
            (w * h(-1, -1) + h(-1, 0) + w * h(-1, 1)) / d - (w * h(1, -1) + h(1, 0) + w * h(1, 1)) / d;
        const float nz =
            (w * h(-1, -1) + h(0, -1) + w * h(1, -1)) / d - (w * h(-1, 1) + h(0, 1) + w * h(1, 1)) / d;
        const float u = std::clamp(nx * nx + nz * nz, 0.0f, 1.0f);
        const float ny = std::sqrt(1.0f - u) / (sy / sx);
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        return Vec3(nx / length, ny / length, nz / length);
    }
    float Slope(float x, float z) const
    {
        const double tx = double(x) / sx + r / 2, tz = double(z) / sz + r / 2;
        const int32_t x0 = int32_t(std::floor(tx)), x1 = int32_t(std::ceil(tx));
        const int32_t z0 = int32_t(std::floor(tz)), z1 = int32_t(std::ceil(tz));
        const float fx = float(tx - x0), fz = float(tz - z0);
        const Vec3 n = (TexelNormal(x0, z0) * (1 - fx) + TexelNormal(x1, z0) * fx) * (1 - fz) +
                       (TexelNormal(x0, z1) * (1 - fx) + TexelNormal(x1, z1) * fx) * fz;
        return 90.0f - std::asin(std::clamp(n.y, -1.0f, 1.0f)) * 57.2957795f;
    }
};

// A terrain patch as plain code keeps it: its global box and its corner in terrain units.
struct PlainPatch
{
    Vec3 min, max, centre;
    float x = 0.0f, z = 0.0f;
};

// The patch's level of detail by its distance from the eye (five levels over 640 cells at the
// terrain's x scale) and its 16-float instance record appended to that level's list.
inline void QueuePlainPatch(const PlainPatch& patch, const Vec3& eye, const Vec3& scale,
                            std::vector<float>* records)
{
    float d = (eye - patch.centre).Length() / (scale.x * 640.0f);
    d = d <= 1.0f ? std::max(d, 0.0f) : 1.0f;
    const int lod = std::min(int(std::floor(d * 5.0f + 0.5f)), 4);
    const float record[16] = {
        scale.x, 0, 0, 1, 0, scale.y, 0, 1, 0, 0, scale.z, 1, patch.x * scale.x, 0, patch.z * scale.z, 1};
    records[lod].insert(records[lod].end(), record, record + 16);
}

} // namespace Tandrevel
