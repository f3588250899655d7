#pragma once

#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

class dVec4;

// Four floats: colours (red, green, blue, alpha), the rows of Mat4 and plane-like quadruples.
class Vec4 final : public Object
{
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    Vec4() = default;
    explicit Vec4(float x) : x(x), y(x), z(x), w(x) {}
    // The last value given repeats.
    Vec4(float x, float y) : x(x), y(y), z(y), w(y) {}
    Vec4(float x, float y, float z) : x(x), y(y), z(z), w(z) {}
    Vec4(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    Vec4(const Vec3& v, float w) : x(v.x), y(v.y), z(v.z), w(w) {}
    explicit Vec4(const dVec4& v);
    // The numbers of a comma-separated text; a missing component repeats the one before it,
    // an empty text gives zeros.
    explicit Vec4(const std::string& text);

    std::string GetClassName() override;
    std::string Debug() override;
    void Serialize(Stream* stream) override;
    void Deserialize(Stream* stream) override;

    virtual Vec2 xy() const { return Vec2(x, y); }
    virtual Vec3 xyz() const { return Vec3(x, y, z); }
    // "%f, %f, %f, %f". A slot of its own: through an Object the address text stays.
    virtual std::string ToString() const;
    virtual float Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
    virtual float Dot(const Vec4& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
    // No zero test: a zero vector gives four NaN.
    virtual Vec4 Normalize() const
    {
        float l = Length();
        return Vec4(x / l, y / l, z / l, w / l);
    }
    virtual float DistanceToPoint(const Vec4& p) const
    {
        float dx = p.x - x;
        float dy = p.y - y;
        float dz = p.z - z;
        float dw = p.w - w;
        return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
    }

    bool operator==(const Vec4& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
    bool operator!=(const Vec4& b) const { return !(*this == b); }

    // 0 to 2 are x, y, z; any other index w.
    float& operator[](int index) { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
    float operator[](int index) const { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }

    Vec4 operator*(float n) const { return Vec4(x * n, y * n, z * n, w * n); }
    Vec4 operator+(const Vec4& b) const { return Vec4(x + b.x, y + b.y, z + b.z, w + b.w); }
    float operator%(const Vec4& b) const { return Dot(b); }
    Vec4& operator*=(float n)
    {
        x *= n;
        y *= n;
        z *= n;
        w *= n;
        return *this;
    }
    Vec4& operator+=(const Vec4& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        w += b.w;
        return *this;
    }
    Vec4& operator/=(float n)
    {
        x /= n;
        y /= n;
        z /= n;
        w /= n;
        return *this;
    }

    bool operator<(Vec4 other) { return Before(*this, other); }

    // Lexicographic, x first; equal or NaN components pass the decision on.
    static bool Before(const Vec4& a, const Vec4& b)
    {
        return b.x > a.x ||
               (!(b.x < a.x) && (b.y > a.y || (!(b.y < a.y) && (b.z > a.z || (!(b.z < a.z) && b.w > a.w)))));
    }
};

inline bool operator<(const Vec4& a, const Vec4& b)
{
    return Vec4::Before(a, b);
}

inline bool operator>(const Vec4& a, const Vec4& b)
{
    return Vec4::Before(b, a);
}

} // namespace Tandrevel
