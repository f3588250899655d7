#pragma once

#include <cstdint>

namespace Tandrevel
{

// Which of an entity's or a material's colours a colour function addresses; scripts see them as
// class values.
class Color
{
public:
    static constexpr int32_t Diffuse = 0;
    static constexpr int32_t Specular = 1;
};

} // namespace Tandrevel
