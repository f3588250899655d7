#pragma once

#include "core/Vec3.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// A point cloud merged within a tolerance, in the order the points come: a point nearer than the
// tolerance to a point already kept is dropped. Kept points are found again through a grid of
// cells of the tolerance's size, keyed by each cell's exact index (a float's index always fits a
// double), so that however far out the points lie, each new one is measured only against the
// kept points of the 27 cells around its own, at most 8 a cell since kept points lie the
// tolerance apart. The cells are a hash table whose hash is seeded anew in each process, so that
// no file can choose points whose cells share slots: n points take about n steps.
class PointMerge
{
public:
    explicit PointMerge(float tolerance);

    // Keeps the point unless a kept one is nearer than the tolerance; true when it was kept.
    bool Add(const Vec3& point);
    // The kept points, x, y and z each, in the order they came.
    const std::vector<float>& Points() const { return points; }
    // The distances measured so far: at most 216 a point.
    size_t Comparisons() const { return comparisons; }

private:
    static constexpr size_t None = SIZE_MAX;
    // A cell of the table: its index and its last kept point (a number in points / 3), whose
    // chain in earlier goes on to the cell's other kept points. Empty while last is None.
    struct Slot
    {
        double x = 0, y = 0, z = 0;
        size_t last = None;
    };

    // The hash of a column of cells, x and y, and the first slot of its cell z.
    uint64_t Column(double x, double y) const;
    size_t FirstSlot(uint64_t column, double z) const;
    // The number of the cell's slot, or of the empty slot where it would go.
    size_t Find(double x, double y, double z, uint64_t column) const;
    void Grow();

    float tolerance;
    // This process's random words (see the source).
    uint64_t seed;
    uint64_t multiplier;
    std::vector<float> points;
    // For each kept point, the kept point before it in its cell (None after the first).
    std::vector<size_t> earlier;
    // Open addressing with linear probing, 2^(64 - shift) long and at most half full.
    std::vector<Slot> slots;
    int shift;
    size_t cells = 0;
    size_t comparisons = 0;
};

} // namespace Tandrevel
