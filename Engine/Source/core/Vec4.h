#pragma once

#include "core/Vector4.h"

#include <string>

namespace Tandrevel
{

class dVec4;

// Four floats: colours (red, green, blue, alpha), the rows of Mat4 and plane-like quadruples.
// Its conventions and most of its work are those of Vector4.
class Vec4 final : public Vector4<Vec4, float>
{
public:
    using Vector4::Vector4;

    Vec4() = default;
    explicit Vec4(const dVec4& v);

    std::string GetClassName() override;

    float operator%(const Vec4& b) const { return Dot(b); }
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
};

} // namespace Tandrevel
