#include "physics/PointMerge.h"

#include <cmath>

namespace Tandrevel
{

bool PointMerge::Add(const Vec3& point)
{
    // Where a float is so large that one cell apart is not representable, points in neighbouring
    // cells are a float's step apart, far beyond the tolerance: only the point's own cell matters,
    // and visiting it more than once changes nothing.
    const Cell cell = {std::floor(double(point.x) / tolerance), std::floor(double(point.y) / tolerance),
                       std::floor(double(point.z) / tolerance)};
    // The three cells along z of each of the nine columns around the point's lie together in the
    // cells' order: one search a column.
    for (double dx = -1; dx <= 1; ++dx)
        for (double dy = -1; dy <= 1; ++dy)
        {
            const Cell last = {cell[0] + dx, cell[1] + dy, cell[2] + 1};
            for (auto kept = cells.lower_bound({cell[0] + dx, cell[1] + dy, cell[2] - 1});
                 kept != cells.end() && kept->first <= last; ++kept)
            {
                ++comparisons;
                const size_t i = kept->second;
                if (Vec3(points[i], points[i + 1], points[i + 2]).DistanceToPoint(point) < tolerance)
                    return false;
            }
        }
    cells.emplace(cell, points.size());
    points.insert(points.end(), {point.x, point.y, point.z});
    return true;
}

} // namespace Tandrevel
