#pragma once

#include "core/Object.h"
#include "core/Vec2.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

class dVec3;
class Quat;

// The single-precision three-component vector: positions, directions, normals, scales, Euler
// angles in degrees (x pitch, y yaw, z roll) and colours without alpha.
class Vec3 final : public Object
{
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vec3() = default;
    explicit Vec3(float x) : x(x), y(x), z(x) {}
    // The last value given repeats.
    Vec3(float x, float y) : x(x), y(y), z(y) {}
    Vec3(float x, float y, float z) : x(x), y(y), z(z) {}
    explicit Vec3(const dVec3& v);
    // The rotation's Euler angles in degrees.
    explicit Vec3(const Quat& q);
    // The numbers of a comma-separated text; a missing component repeats the one before it,
    // an empty text gives zeros.
    explicit Vec3(const std::string& text);

    std::string GetClassName() override;
    std::string Debug() override;
    std::string ToString() override;
    void Serialize(Stream* stream) override;
    void Deserialize(Stream* stream) override;

    virtual bool operator<(Vec3 other) { return Before(*this, other); }
    virtual Vec3 Reflect(const Vec3& normal) const
    {
        return Subtract(normal.Multiply(2.0f).Multiply(Dot(normal)));
    }
    virtual Vec2 xy() const { return Vec2(x, y); }
    virtual Vec2 zy() const { return Vec2(z, y); }
    virtual Vec2 xz() const { return Vec2(x, z); }
    virtual float Length() const { return std::sqrt(x * x + y * y + z * z); }
    // A zero vector stays zero; a NaN length still divides.
    virtual Vec3 Normalize() const
    {
        float l = Length();
        return l != 0.0f ? Vec3(x / l, y / l, z / l) : Vec3();
    }
    virtual Vec3 Inverse() const { return Multiply(-1.0f); }
    virtual float DistanceToPoint(const Vec3& p) const
    {
        float dx = p.x - x;
        float dy = p.y - y;
        float dz = p.z - z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    virtual Vec3 Cross(const Vec3& b) const
    {
        return Vec3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
    }
    virtual Vec3 Add(const Vec3& b) const { return Vec3(x + b.x, y + b.y, z + b.z); }
    virtual Vec3 Subtract(const Vec3& b) const { return Vec3(x - b.x, y - b.y, z - b.z); }
    virtual Vec3 Multiply(float n) const { return Vec3(x * n, y * n, z * n); }
    virtual Vec3 Multiply(const Vec3& b) const { return Vec3(x * b.x, y * b.y, z * b.z); }
    virtual Vec3 Divide(float n) const { return Vec3(x / n, y / n, z / n); }
    virtual Vec3 Divide(const Vec3& b) const { return Vec3(x / b.x, y / b.y, z / b.z); }
    virtual float Dot(const Vec3& b) const { return x * b.x + y * b.y + z * b.z; }
    // Onto the script stack without handing ownership to the script: values live on the
    // engine's side.
    virtual void Push() { Object::Push(false); }

    bool operator==(const Vec3& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(const Vec3& b) const { return !(*this == b); }

    // 1 is y, 2 is z, any other index x.
    float& operator[](int index) { return index == 1 ? y : index == 2 ? z : x; }
    float operator[](int index) const { return index == 1 ? y : index == 2 ? z : x; }

    Vec3 operator+(const Vec3& b) const { return Add(b); }
    Vec3 operator-(const Vec3& b) const { return Subtract(b); }
    Vec3 operator*(const Vec3& b) const { return Multiply(b); }
    Vec3 operator/(const Vec3& b) const { return Divide(b); }
    Vec3 operator*(float n) const { return Multiply(n); }
    Vec3 operator/(float n) const { return Divide(n); }
    Vec3 operator+(float n) const { return Vec3(x + n, y + n, z + n); }
    Vec3 operator-(float n) const { return Vec3(x - n, y - n, z - n); }
    // Summed in double precision.
    dVec3 operator+(const dVec3& b) const;
    Vec3 operator-() const { return Vec3(-x, -y, -z); }
    float operator%(const Vec3& b) const { return Dot(b); }
    Vec3 operator^(const Vec3& b) const { return Cross(b); }

    Vec3& operator+=(const Vec3& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    Vec3& operator-=(const Vec3& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    Vec3& operator*=(const Vec3& b)
    {
        x *= b.x;
        y *= b.y;
        z *= b.z;
        return *this;
    }
    Vec3& operator/=(const Vec3& b)
    {
        x /= b.x;
        y /= b.y;
        z /= b.z;
        return *this;
    }
    Vec3& operator*=(float n)
    {
        x *= n;
        y *= n;
        z *= n;
        return *this;
    }
    Vec3& operator/=(float n)
    {
        x /= n;
        y /= n;
        z /= n;
        return *this;
    }

    operator std::string() { return ToString(); }

    // Lexicographic, x first; equal or NaN components pass the decision on.
    static bool Before(const Vec3& a, const Vec3& b)
    {
        return b.x > a.x || (!(b.x < a.x) && (b.y > a.y || (!(b.y < a.y) && b.z > a.z)));
    }
};

inline bool operator<(const Vec3& a, const Vec3& b)
{
    return Vec3::Before(a, b);
}

inline bool operator>(const Vec3& a, const Vec3& b)
{
    return Vec3::Before(b, a);
}

} // namespace Tandrevel
