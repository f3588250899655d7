#pragma once

#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

class Quat;

// The double-precision three-component vector, for positions beyond a float's range. Its
// stream form is that of Vec3: three 32-bit floats.
class dVec3 final : public Object
{
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    dVec3() = default;
    explicit dVec3(double x) : x(x), y(x), z(x) {}
    // The last value given repeats.
    dVec3(double x, double y) : x(x), y(y), z(y) {}
    dVec3(double x, double y, double z) : x(x), y(y), z(z) {}
    explicit dVec3(const Vec3& v) : x(v.x), y(v.y), z(v.z) {}
    // The rotation's Euler angles in degrees, in double precision for every pitch.
    explicit dVec3(const Quat& q);
    // The numbers of a comma-separated text, read as Vec3 reads them.
    explicit dVec3(const std::string& text);

    std::string GetClassName() override;
    std::string Debug() override;
    std::string ToString() override;
    void Serialize(Stream* stream) override;
    void Deserialize(Stream* stream) override;

    virtual bool operator<(dVec3 other) { return Before(*this, other); }
    // Computed in double precision, returned as a float.
    virtual float Length() const { return static_cast<float>(std::sqrt(x * x + y * y + z * z)); }
    // Divides by the float length, so the result can miss unit length by a float's rounding.
    virtual dVec3 Normalize() const
    {
        float l = Length();
        return l != 0.0f ? dVec3(x / l, y / l, z / l) : dVec3();
    }
    virtual dVec3 Inverse() const { return Multiply(-1.0f); }
    virtual double DistanceToPoint(const Vec3& p) const { return DistanceToPoint(dVec3(p)); }
    virtual double DistanceToPoint(const dVec3& p) const
    {
        double dx = p.x - x;
        double dy = p.y - y;
        double dz = p.z - z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    virtual dVec3 Cross(const dVec3& b) const
    {
        return dVec3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
    }
    virtual dVec3 Add(const dVec3& b) const { return dVec3(x + b.x, y + b.y, z + b.z); }
    virtual dVec3 Subtract(const dVec3& b) const { return dVec3(x - b.x, y - b.y, z - b.z); }
    virtual dVec3 Multiply(float n) const { return dVec3(x * n, y * n, z * n); }
    virtual dVec3 Multiply(const dVec3& b) const { return dVec3(x * b.x, y * b.y, z * b.z); }
    virtual dVec3 Divide(float n) const { return dVec3(x / n, y / n, z / n); }
    virtual dVec3 Divide(const dVec3& b) const { return dVec3(x / b.x, y / b.y, z / b.z); }
    // Computed in double precision, returned as a float.
    virtual float Dot(const dVec3& b) const { return static_cast<float>(x * b.x + y * b.y + z * b.z); }
    // Onto the script stack without handing ownership to the script: values live on the
    // engine's side.
    virtual void Push() { Object::Push(false); }
    virtual Vec2 xy() const { return Vec2(static_cast<float>(x), static_cast<float>(y)); }
    virtual Vec2 zy() const { return Vec2(static_cast<float>(z), static_cast<float>(y)); }
    virtual Vec2 xz() const { return Vec2(static_cast<float>(x), static_cast<float>(z)); }

    bool operator==(const dVec3& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(const dVec3& b) const { return !(*this == b); }

    // 1 is y, 2 is z, any other index x.
    double& operator[](int index) { return index == 1 ? y : index == 2 ? z : x; }
    double operator[](int index) const { return index == 1 ? y : index == 2 ? z : x; }

    dVec3 operator+(const dVec3& b) const { return Add(b); }
    dVec3 operator-(const dVec3& b) const { return Subtract(b); }
    dVec3 operator*(const dVec3& b) const { return Multiply(b); }
    dVec3 operator/(const dVec3& b) const { return Divide(b); }
    dVec3 operator+(const Vec3& b) const { return dVec3(x + b.x, y + b.y, z + b.z); }
    dVec3 operator-(const Vec3& b) const { return dVec3(x - b.x, y - b.y, z - b.z); }
    // The number is narrowed to a float first, as Multiply and Divide take one.
    dVec3 operator*(double n) const { return Multiply(static_cast<float>(n)); }
    dVec3 operator/(double n) const { return Divide(static_cast<float>(n)); }
    dVec3 operator-() const { return dVec3(-x, -y, -z); }
    float operator%(const dVec3& b) const { return Dot(b); }
    dVec3 operator^(const dVec3& b) const { return Cross(b); }

    dVec3& operator+=(const dVec3& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    dVec3& operator-=(const dVec3& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    dVec3& operator*=(const dVec3& b)
    {
        x *= b.x;
        y *= b.y;
        z *= b.z;
        return *this;
    }
    dVec3& operator/=(const dVec3& b)
    {
        x /= b.x;
        y /= b.y;
        z /= b.z;
        return *this;
    }
    // Unlike * and /, these keep the double.
    dVec3& operator*=(double n)
    {
        x *= n;
        y *= n;
        z *= n;
        return *this;
    }
    dVec3& operator/=(double n)
    {
        x /= n;
        y /= n;
        z /= n;
        return *this;
    }

    operator std::string() { return ToString(); }

    // Lexicographic, x first; equal or NaN components pass the decision on.
    static bool Before(const dVec3& a, const dVec3& b)
    {
        return b.x > a.x || (!(b.x < a.x) && (b.y > a.y || (!(b.y < a.y) && b.z > a.z)));
    }
};

inline bool operator<(const dVec3& a, const dVec3& b)
{
    return dVec3::Before(a, b);
}

inline bool operator>(const dVec3& a, const dVec3& b)
{
    return dVec3::Before(b, a);
}

} // namespace Tandrevel
