#pragma once

#include "core/Object.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

// Two floats: screen and texture coordinates, touch positions, two-dimensional sizes.
class Vec2 final : public Object
{
public:
    float x = 0.0f;
    float y = 0.0f;

    Vec2() = default;
    explicit Vec2(float x) : x(x), y(x) {}
    Vec2(float x, float y) : x(x), y(y) {}
    // The numbers of a comma-separated text; a missing y repeats x, an empty text gives zeros.
    explicit Vec2(const std::string& text);

    std::string GetClassName() override;
    std::string Debug() override;
    void Serialize(ByteStream* stream) override;
    void Deserialize(ByteStream* stream) override;

    // Any index but 0 and 1 reports "Index out of range.".
    float& operator[](int index);
    float operator[](int index) const;

    Vec2 operator*(float n) const { return Vec2(x * n, y * n); }
    Vec2& operator*=(const Vec2& other)
    {
        x *= other.x;
        y *= other.y;
        return *this;
    }
    Vec2& operator+=(const Vec2& other)
    {
        x += other.x;
        y += other.y;
        return *this;
    }
    Vec2& operator/=(float n)
    {
        x /= n;
        y /= n;
        return *this;
    }

    bool operator<(Vec2 other) { return Before(*this, other); }

    float Length() const { return std::sqrt(x * x + y * y); }
    float DistanceToPoint(const Vec2& p) const
    {
        float dx = p.x - x;
        float dy = p.y - y;
        return std::sqrt(dx * dx + dy * dy);
    }
    // A zero vector stays zero.
    Vec2 Normalize() const
    {
        float l = Length();
        return l != 0.0f ? Vec2(x / l, y / l) : Vec2();
    }

    // "%f, %f". Not virtual: through an Object the address text stays.
    std::string ToString() const;

    // Lexicographic, x first; equal or NaN components pass the decision on.
    static bool Before(const Vec2& a, const Vec2& b) { return b.x > a.x || (!(b.x < a.x) && b.y > a.y); }
};

inline bool operator<(const Vec2& a, const Vec2& b)
{
    return Vec2::Before(a, b);
}

inline bool operator>(const Vec2& a, const Vec2& b)
{
    return Vec2::Before(b, a);
}

} // namespace Tandrevel
