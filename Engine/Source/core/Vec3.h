#pragma once

#include "core/Vec2.h"
#include "core/Vector3.h"

#include <string>

namespace Tandrevel
{

class dVec3;
class Quat;

// The single-precision three-component vector: positions, directions, normals, scales, Euler
// angles in degrees (x pitch, y yaw, z roll) and colours without alpha. Its conventions and
// most of its work are those of Vector3.
class Vec3 final : public Vector3<Vec3, float>
{
public:
    using Vector3::Vector3;
    using Vector3::operator+;
    using Vector3::operator-;

    Vec3() = default;
    explicit Vec3(const dVec3& v);
    // The rotation's Euler angles in degrees.
    explicit Vec3(const Quat& q);

    std::string GetClassName() override;

    virtual Vec3 Reflect(const Vec3& normal) const
    {
        return Subtract(normal.Multiply(2.0f).Multiply(Dot(normal)));
    }

    Vec3 operator+(float n) const { return Vec3(x + n, y + n, z + n); }
    Vec3 operator-(float n) const { return Vec3(x - n, y - n, z - n); }
    // Summed in double precision.
    dVec3 operator+(const dVec3& b) const;
};

} // namespace Tandrevel
