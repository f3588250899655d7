#pragma once

#include "core/Mat4.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Shader;

// A named value that a material hands to its shader: a float, a vector or a matrix, kept in a
// matrix whose first row holds the components of the smaller kinds.
class MaterialValue
{
public:
    // Types.
    static constexpr int32_t None = 0;
    static constexpr int32_t Float = 1;
    static constexpr int32_t Vec2Type = 2;
    static constexpr int32_t Vec3Type = 3;
    static constexpr int32_t Vec4Type = 4;
    static constexpr int32_t Mat3Type = 9;
    static constexpr int32_t Mat4Type = 16;

    std::string name;
    Mat4 value;
    int32_t type = None;

    virtual ~MaterialValue() = default;
    // Sends the value to the shader under its name; matrices of 3 x 3 and empty values send
    // nothing.
    virtual void Apply(Shader* shader);
};

} // namespace Tandrevel
