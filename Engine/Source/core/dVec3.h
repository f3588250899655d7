#pragma once

#include "core/Vec3.h"
#include "core/Vector3.h"

#include <string>

namespace Tandrevel
{

class Quat;

// The double-precision three-component vector, for positions beyond a float's range, with the
// conventions of Vector3 (so Length, Dot and the number operators * and / go through floats).
class dVec3 final : public Vector3<dVec3, double>
{
public:
    using Vector3::Vector3;
    using Vector3::operator+;
    using Vector3::operator-;
    using Vector3::DistanceToPoint;

    dVec3() = default;
    explicit dVec3(const Vec3& v) : Vector3(v.x, v.y, v.z) {}
    // The rotation's Euler angles in degrees, in double precision for every pitch.
    explicit dVec3(const Quat& q);

    std::string GetClassName() override;

    virtual double DistanceToPoint(const Vec3& p) const { return DistanceToPoint(dVec3(p)); }

    dVec3 operator+(const Vec3& b) const { return dVec3(x + b.x, y + b.y, z + b.z); }
    dVec3 operator-(const Vec3& b) const { return dVec3(x - b.x, y - b.y, z - b.z); }
};

} // namespace Tandrevel
