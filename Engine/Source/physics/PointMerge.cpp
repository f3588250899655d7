#include "physics/PointMerge.h"

#include <bit>
#include <cmath>
#include <random>
#include <utility>

namespace Tandrevel
{

namespace
{

// Two random words drawn once a process: the seed of a cell's column hash and the odd multiplier
// that places a cell of the column.
struct CellHashKeys
{
    uint64_t seed;
    uint64_t multiplier;
};

const CellHashKeys& ProcessCellHashKeys()
{
    static const CellHashKeys keys = []
    {
        std::random_device device;
        const auto word = [&] { return uint64_t(device()) << 32 | uint64_t(device()); };
        const uint64_t seed = word();
        return CellHashKeys{seed, word() | 1};
    }();
    return keys;
}

// A bijection of 64-bit words whose every output bit depends on every input bit.
uint64_t MixCellWord(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

constexpr int FirstSlotsShift = 64 - 6;

} // namespace

PointMerge::PointMerge(float tolerance)
    : tolerance(tolerance), seed(ProcessCellHashKeys().seed), multiplier(ProcessCellHashKeys().multiplier),
      slots(size_t(1) << (64 - FirstSlotsShift)), shift(FirstSlotsShift)
{
}

inline uint64_t PointMerge::Column(double x, double y) const
{
    return MixCellWord(MixCellWord(seed ^ std::bit_cast<uint64_t>(x)) ^ std::bit_cast<uint64_t>(y));
}

// The top bits of a random odd multiple.
inline size_t PointMerge::FirstSlot(uint64_t column, double z) const
{
    return size_t(((column ^ std::bit_cast<uint64_t>(z)) * multiplier) >> shift);
}

inline size_t PointMerge::Find(double x, double y, double z, uint64_t column) const
{
    const size_t mask = slots.size() - 1;
    size_t i = FirstSlot(column, z);
    for (;;)
    {
        const Slot& slot = slots[i];
        if (slot.last == None || (slot.z == z && slot.y == y && slot.x == x))
            return i;
        i = (i + 1) & mask;
    }
}

void PointMerge::Grow()
{
    const std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(slots.size() * 2));
    --shift;
    for (const Slot& slot : old)
        if (slot.last != None)
            slots[Find(slot.x, slot.y, slot.z, Column(slot.x, slot.y))] = slot;
}

bool PointMerge::Add(const Vec3& point)
{
    // Adding 0 makes the index of -0 the +0 it equals.
    const double size = tolerance;
    const double cell[3] = {std::floor(double(point.x) / size) + 0.0,
                            std::floor(double(point.y) / size) + 0.0,
                            std::floor(double(point.z) / size) + 0.0};
    // The indices of the cells around on each axis, the point's own first (a repeated point is
    // found at once). Where a float is so large that one cell apart is not representable, points
    // in neighbouring cells are a float's step apart, far beyond the tolerance: only the point's
    // own cell matters, and it is visited once.
    double around[3][3];
    int counts[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        int& n = counts[axis];
        around[axis][0] = cell[axis];
        n = 1;
        for (const double step : {-1.0, 1.0})
        {
            const double next = cell[axis] + step;
            if (next != around[axis][0] && next != around[axis][n - 1])
                around[axis][n++] = next;
        }
    }
    size_t own = None;
    for (int i = 0; i < counts[0]; ++i)
        for (int j = 0; j < counts[1]; ++j)
        {
            const double x = around[0][i], y = around[1][j];
            const uint64_t column = Column(x, y);
            for (int k = 0; k < counts[2]; ++k)
            {
                const size_t found = Find(x, y, around[2][k], column);
                // The point's own cell comes first.
                if (own == None)
                    own = found;
                for (size_t kept = slots[found].last; kept != None; kept = earlier[kept])
                {
                    ++comparisons;
                    const size_t at = kept * 3;
                    if (Vec3(points[at], points[at + 1], points[at + 2]).DistanceToPoint(point) < tolerance)
                        return false;
                }
            }
        }
    if (slots[own].last == None)
    {
        if (2 * (cells + 1) > slots.size())
        {
            Grow();
            own = Find(cell[0], cell[1], cell[2], Column(cell[0], cell[1]));
        }
        slots[own] = {cell[0], cell[1], cell[2], None};
        ++cells;
    }
    earlier.push_back(slots[own].last);
    slots[own].last = points.size() / 3;
    points.insert(points.end(), {point.x, point.y, point.z});
    return true;
}

} // namespace Tandrevel
