/*
 * Pairs two integers with a strict ordering that every comparison operator here takes from Before.
 */
#pragma once

#include "core/Object.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

// Two 32-bit integers: window sizes, display modes and integer keys.
class iVec2 final : public Object
{
public:
    int32_t x = 0;
    int32_t y = 0;

    iVec2() = default;
    iVec2(int32_t x, int32_t y) : x(x), y(y) {}

    std::string GetClassName() override;

    bool operator<(iVec2 other) { return Before(*this, other); }

    // x decides and y breaks ties: (1, 9) comes before (2, 0), and (1, 5) before (1, 7). Equal
    // pairs give false both ways.
    static bool Before(const iVec2& a, const iVec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }
};

inline bool operator<(const iVec2& a, const iVec2& b)
{
    return iVec2::Before(a, b);
}

inline bool operator>(const iVec2& a, const iVec2& b)
{
    return iVec2::Before(b, a);
}

} // namespace Tandrevel
