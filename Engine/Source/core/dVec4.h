#pragma once

#include "core/Vector4.h"

#include <string>

namespace Tandrevel
{

// The double-precision four-component vector; the rows of dMat4. Its conventions and most of
// its work are those of Vector4.
class dVec4 final : public Vector4<dVec4, double>
{
public:
    using Vector4::Vector4;

    dVec4() = default;

    std::string GetClassName() override;

    dVec4 operator/(double n) const { return dVec4(x / n, y / n, z / n, w / n); }
};

} // namespace Tandrevel
