#pragma once

#include "core/Object.h"
#include "core/Vec2.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

// What Vec3 and dVec3 share, written once over the final vector type V and its component
// type Real. In both precisions lengths and dot products come back as floats (computed in
// Real), Multiply and Divide take a float, and the stream form is three 32-bit floats.
template <class V, class Real> class Vector3 : public Object
{
public:
    Real x = 0;
    Real y = 0;
    Real z = 0;

    Vector3() = default;
    explicit Vector3(Real x) : x(x), y(x), z(x) {}
    // The last value given repeats.
    Vector3(Real x, Real y) : x(x), y(y), z(y) {}
    Vector3(Real x, Real y, Real z) : x(x), y(y), z(z) {}
    // The numbers of a comma-separated text, read in Real; a missing component repeats the one
    // before it, an empty text gives zeros.
    explicit Vector3(const std::string& text);

    std::string Debug() override;
    std::string ToString() override;
    void Serialize(ByteStream* stream) override;
    void Deserialize(ByteStream* stream) override;

    virtual bool operator<(V other) { return Before(Self(), other); }
    virtual Vec2 xy() const { return Vec2(static_cast<float>(x), static_cast<float>(y)); }
    virtual Vec2 zy() const { return Vec2(static_cast<float>(z), static_cast<float>(y)); }
    virtual Vec2 xz() const { return Vec2(static_cast<float>(x), static_cast<float>(z)); }
    virtual float Length() const { return static_cast<float>(std::sqrt(x * x + y * y + z * z)); }
    // A zero vector stays zero; a NaN length still divides. The length divides as a float.
    virtual V Normalize() const
    {
        float l = Length();
        return l != 0.0f ? V(x / l, y / l, z / l) : V();
    }
    virtual V Inverse() const { return Multiply(-1.0f); }
    virtual Real DistanceToPoint(const V& p) const
    {
        Real dx = p.x - x;
        Real dy = p.y - y;
        Real dz = p.z - z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    virtual V Cross(const V& b) const { return V(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x); }
    virtual V Add(const V& b) const { return V(x + b.x, y + b.y, z + b.z); }
    virtual V Subtract(const V& b) const { return V(x - b.x, y - b.y, z - b.z); }
    virtual V Multiply(float n) const { return V(x * n, y * n, z * n); }
    virtual V Multiply(const V& b) const { return V(x * b.x, y * b.y, z * b.z); }
    virtual V Divide(float n) const { return V(x / n, y / n, z / n); }
    virtual V Divide(const V& b) const { return V(x / b.x, y / b.y, z / b.z); }
    virtual float Dot(const V& b) const { return static_cast<float>(x * b.x + y * b.y + z * b.z); }
    // Onto the script stack without handing ownership to the script: values live on the
    // engine's side.
    virtual void Push() { Object::Push(false); }

    bool operator==(const Vector3& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(const Vector3& b) const { return !(*this == b); }

    // 1 is y, 2 is z, any other index x.
    Real& operator[](int index) { return index == 1 ? y : index == 2 ? z : x; }
    Real operator[](int index) const { return index == 1 ? y : index == 2 ? z : x; }

    // The operators call this class's own functions without the virtual dispatch: V is final and
    // overrides none of them, so the answers are the same, and inline the temporaries a chain of
    // operators makes need never be built in memory.
    V operator+(const V& b) const { return Vector3::Add(b); }
    V operator-(const V& b) const { return Vector3::Subtract(b); }
    V operator*(const V& b) const { return Vector3::Multiply(b); }
    V operator/(const V& b) const { return Vector3::Divide(b); }
    // The number is narrowed to a float first, as Multiply and Divide take one.
    V operator*(Real n) const { return Vector3::Multiply(static_cast<float>(n)); }
    V operator/(Real n) const { return Vector3::Divide(static_cast<float>(n)); }
    V operator-() const { return V(-x, -y, -z); }
    float operator%(const V& b) const { return Vector3::Dot(b); }
    V operator^(const V& b) const { return Vector3::Cross(b); }

    V& operator+=(const V& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return Self();
    }
    V& operator-=(const V& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return Self();
    }
    V& operator*=(const V& b)
    {
        x *= b.x;
        y *= b.y;
        z *= b.z;
        return Self();
    }
    V& operator/=(const V& b)
    {
        x /= b.x;
        y /= b.y;
        z /= b.z;
        return Self();
    }
    // Unlike * and /, these keep the number in Real.
    V& operator*=(Real n)
    {
        x *= n;
        y *= n;
        z *= n;
        return Self();
    }
    V& operator/=(Real n)
    {
        x /= n;
        y /= n;
        z /= n;
        return Self();
    }

    operator std::string() { return ToString(); }

    // Lexicographic, x first; equal or NaN components pass the decision on.
    static bool Before(const V& a, const V& b)
    {
        return b.x > a.x || (!(b.x < a.x) && (b.y > a.y || (!(b.y < a.y) && b.z > a.z)));
    }
    friend bool operator<(const V& a, const V& b) { return Before(a, b); }
    friend bool operator>(const V& a, const V& b) { return Before(b, a); }

private:
    V& Self() { return static_cast<V&>(*this); }
    const V& Self() const { return static_cast<const V&>(*this); }
};

} // namespace Tandrevel
