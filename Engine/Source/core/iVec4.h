#pragma once

#include <cstdint>

namespace Tandrevel
{

// A plain record of four integers (no Object header); widget rectangles are kept in it.
class iVec4
{
public:
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t w = 0;

    constexpr iVec4() = default;
    constexpr iVec4(int32_t x, int32_t y, int32_t z, int32_t w) : x(x), y(y), z(z), w(w) {}
};

// True when any component of a is less than the same one of b. Both a < b and b < a can hold
// at once, so these are no ordering: never sort with them.
constexpr bool operator<(const iVec4& a, const iVec4& b)
{
    return a.x < b.x || a.y < b.y || a.z < b.z || a.w < b.w;
}

// True when any component of b is less than the same one of a.
constexpr bool operator>(const iVec4& a, const iVec4& b)
{
    return b < a;
}

} // namespace Tandrevel
