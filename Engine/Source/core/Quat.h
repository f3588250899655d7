#pragma once

#include "core/Object.h"
#include "core/Vec3.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

// A rotation quaternion: (x, y, z) the vector part, w the scalar part; the default value is
// the identity. Operations do not keep it at unit length; Normalize does that on request.
class Quat final : public Object
{
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    Quat() = default;
    Quat(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    // Euler angles in degrees: roll about z acts first, then pitch about x, then yaw about y.
    explicit Quat(const Vec3& euler);
    // A turn by angle degrees about the axis, which is used as given (a longer axis gives a
    // longer quaternion).
    Quat(float angle, const Vec3& axis);
    // The numbers of a comma-separated text; a missing component repeats the one before it,
    // an empty text gives zeros.
    explicit Quat(const std::string& text);

    std::string GetClassName() override;
    // "%f,%f,%f,%f".
    std::string ToString() override;

    // The Hamilton product this * o.
    Quat Multiply(const Quat& o) const
    {
        return Quat(w * o.x + x * o.w + y * o.z - z * o.y, w * o.y + y * o.w + z * o.x - x * o.z,
                    w * o.z + z * o.w + x * o.y - y * o.x, w * o.w - x * o.x - y * o.y - z * o.z);
    }
    Quat operator*(const Quat& o) const { return Multiply(o); }
    // The conjugate: the inverse rotation of a unit quaternion.
    Quat Inverse() const { return Quat(-x, -y, -z, w); }
    // No zero test: the zero quaternion gives four NaN.
    Quat Normalize() const
    {
        float l = std::sqrt(x * x + y * y + z * z + w * w);
        return Quat(x / l, y / l, z / l, w / l);
    }
    float Dot(const Quat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    // Along the shorter arc; t outside [0, 1] extrapolates. The result is not normalized.
    Quat Slerp(const Quat& o, float t) const;
    // Degrees per unit of time that turn this rotation into target within the given time.
    Vec3 GetAngularVelocity(const Quat& target, double time) const;
    void ToAngleAxis(float& angle, Vec3& axis) const;

    // The vector part crossed with v, w kept.
    Quat operator^(const Vec3& v) const
    {
        return Quat(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x, w);
    }
    Quat operator*(const Vec3& v) const { return *this ^ v; }
};

} // namespace Tandrevel
