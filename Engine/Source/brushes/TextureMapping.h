#pragma once

#include "core/Plane.h"

namespace Tandrevel
{

// A planar texture mapping: a texture coordinate is the u (or v) plane's a*x + b*y + c*z + d of a
// world-space point.
struct TextureMapping
{
    Plane u;
    Plane v;
};

} // namespace Tandrevel
