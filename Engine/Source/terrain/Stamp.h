#pragma once

#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec4.h"

namespace Tandrevel
{

// A placed mark on the terrain: where it stands, its angle, size and colour. Stamps are kept in
// the terrain's stamp layers and live as long as the terrain; nothing draws them yet.
class Stamp
{
public:
    Vec2 position = Vec2(0.0f, 0.0f);
    float angle = 0.0f;
    Vec2 size = Vec2(1.0f, 1.0f);
    Vec4 color = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
    Mat4 matrix;
    // Half the length of the size.
    float radius = 0.0f;

    Stamp() = default;
    Stamp(const Stamp&) = delete;
    Stamp& operator=(const Stamp&) = delete;
    virtual ~Stamp() = default;
};

} // namespace Tandrevel
