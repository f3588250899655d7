#pragma once

#include "core/Vec3.h"

#include <array>
#include <cstddef>
#include <map>
#include <vector>

namespace Tandrevel
{

// A point cloud merged within a tolerance, in the order the points come: a point nearer than the
// tolerance to a point already kept is dropped. Kept points are found again through a grid of
// cells of the tolerance's size, keyed by each cell's exact index (a float's index always fits a
// double), so that however far out the points lie, each new one is measured only against the
// kept points of the 27 cells around its own, at most 8 a cell since kept points lie the
// tolerance apart: n points take n log n steps.
class PointMerge
{
public:
    explicit PointMerge(float tolerance) : tolerance(tolerance) {}

    // Keeps the point unless a kept one is nearer than the tolerance; true when it was kept.
    bool Add(const Vec3& point);
    // The kept points, x, y and z each, in the order they came.
    const std::vector<float>& Points() const { return points; }
    // The distances measured so far: at most 216 a point.
    size_t Comparisons() const { return comparisons; }

private:
    using Cell = std::array<double, 3>;

    float tolerance;
    std::vector<float> points;
    // The index in points of every kept point's x, by its cell.
    std::multimap<Cell, size_t> cells;
    size_t comparisons = 0;
};

} // namespace Tandrevel
