#pragma once

#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

// What Vec4 and dVec4 share, written once over the final vector type V and its component
// type Real: lengths, dot products and numbers stay in Real, and the stream form is four
// Reals.
template <class V, class Real> class Vector4 : public Object
{
public:
    Real x = 0;
    Real y = 0;
    Real z = 0;
    Real w = 0;

    Vector4() = default;
    explicit Vector4(Real x) : x(x), y(x), z(x), w(x) {}
    // The last value given repeats.
    Vector4(Real x, Real y) : x(x), y(y), z(y), w(y) {}
    Vector4(Real x, Real y, Real z) : x(x), y(y), z(z), w(z) {}
    Vector4(Real x, Real y, Real z, Real w) : x(x), y(y), z(z), w(w) {}
    Vector4(const Vec3& v, Real w) : x(v.x), y(v.y), z(v.z), w(w) {}
    // The numbers of a comma-separated text, read in Real; a missing component repeats the one
    // before it, an empty text gives zeros.
    explicit Vector4(const std::string& text);

    std::string Debug() override;
    void Serialize(ByteStream* stream) override;
    void Deserialize(ByteStream* stream) override;

    virtual Vec2 xy() const { return Vec2(static_cast<float>(x), static_cast<float>(y)); }
    virtual Vec3 xyz() const
    {
        return Vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
    // "%f, %f, %f, %f". A slot of its own: through an Object the address text stays.
    virtual std::string ToString() const;
    virtual Real Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
    virtual Real Dot(const V& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
    // No zero test: a zero vector gives four NaN.
    virtual V Normalize() const
    {
        Real l = Length();
        return V(x / l, y / l, z / l, w / l);
    }
    virtual Real DistanceToPoint(const V& p) const
    {
        Real dx = p.x - x;
        Real dy = p.y - y;
        Real dz = p.z - z;
        Real dw = p.w - w;
        return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
    }

    bool operator==(const Vector4& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
    bool operator!=(const Vector4& b) const { return !(*this == b); }

    // 0 to 2 are x, y, z; any other index w.
    Real& operator[](int index) { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
    Real operator[](int index) const { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }

    V operator*(Real n) const { return V(x * n, y * n, z * n, w * n); }
    V operator+(const V& b) const { return V(x + b.x, y + b.y, z + b.z, w + b.w); }
    V& operator*=(Real n)
    {
        x *= n;
        y *= n;
        z *= n;
        w *= n;
        return static_cast<V&>(*this);
    }

    // Lexicographic, x first; equal or NaN components pass the decision on.
    static bool Before(const V& a, const V& b)
    {
        return b.x > a.x ||
               (!(b.x < a.x) && (b.y > a.y || (!(b.y < a.y) && (b.z > a.z || (!(b.z < a.z) && b.w > a.w)))));
    }
    friend bool operator<(const V& a, const V& b) { return Before(a, b); }
    friend bool operator>(const V& a, const V& b) { return Before(b, a); }
};

} // namespace Tandrevel
