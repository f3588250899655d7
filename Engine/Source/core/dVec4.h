#pragma once

#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

// The double-precision four-component vector; the rows of dMat4.
class dVec4 final : public Object
{
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;

    dVec4() = default;
    explicit dVec4(double x) : x(x), y(x), z(x), w(x) {}
    // The last value given repeats.
    dVec4(double x, double y) : x(x), y(y), z(y), w(y) {}
    dVec4(double x, double y, double z) : x(x), y(y), z(z), w(z) {}
    dVec4(double x, double y, double z, double w) : x(x), y(y), z(z), w(w) {}
    dVec4(const Vec3& v, double w) : x(v.x), y(v.y), z(v.z), w(w) {}
    // The numbers of a comma-separated text; a missing component repeats the one before it,
    // an empty text gives zeros.
    explicit dVec4(const std::string& text);

    std::string GetClassName() override;
    std::string Debug() override;
    void Serialize(Stream* stream) override;
    void Deserialize(Stream* stream) override;

    virtual Vec2 xy() const { return Vec2(static_cast<float>(x), static_cast<float>(y)); }
    virtual Vec3 xyz() const
    {
        return Vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
    // "%f, %f, %f, %f". A slot of its own: through an Object the address text stays.
    virtual std::string ToString() const;
    virtual double Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
    virtual double Dot(const dVec4& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
    // No zero test: a zero vector gives four NaN.
    virtual dVec4 Normalize() const
    {
        double l = Length();
        return dVec4(x / l, y / l, z / l, w / l);
    }
    virtual double DistanceToPoint(const dVec4& p) const
    {
        double dx = p.x - x;
        double dy = p.y - y;
        double dz = p.z - z;
        double dw = p.w - w;
        return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
    }

    bool operator==(const dVec4& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
    bool operator!=(const dVec4& b) const { return !(*this == b); }

    // 0 to 2 are x, y, z; any other index w.
    double& operator[](int index) { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
    double operator[](int index) const { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }

    dVec4 operator*(double n) const { return dVec4(x * n, y * n, z * n, w * n); }
    dVec4 operator/(double n) const { return dVec4(x / n, y / n, z / n, w / n); }
    dVec4 operator+(const dVec4& b) const { return dVec4(x + b.x, y + b.y, z + b.z, w + b.w); }
    dVec4& operator*=(double n)
    {
        x *= n;
        y *= n;
        z *= n;
        w *= n;
        return *this;
    }

    // Lexicographic, x first; equal or NaN components pass the decision on.
    static bool Before(const dVec4& a, const dVec4& b)
    {
        return b.x > a.x ||
               (!(b.x < a.x) && (b.y > a.y || (!(b.y < a.y) && (b.z > a.z || (!(b.z < a.z) && b.w > a.w)))));
    }
};

inline bool operator<(const dVec4& a, const dVec4& b)
{
    return dVec4::Before(a, b);
}

inline bool operator>(const dVec4& a, const dVec4& b)
{
    return dVec4::Before(b, a);
}

} // namespace Tandrevel
