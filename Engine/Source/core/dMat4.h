#pragma once

#include "core/Matrix4.h"
#include "core/Quat.h"
#include "core/dVec3.h"
#include "core/dVec4.h"

#include <string>

namespace Tandrevel
{

// The double-precision twin of Mat4, with the same conventions (those of Matrix4). Rotations
// stay Quat values.
class dMat4 final : public Matrix4<dMat4, dVec4, dVec3, double>
{
public:
    using Matrix4::Matrix4;

    dMat4() = default;

    std::string GetClassName() override;

    // Passed through single precision, as the translation of Mat4 is.
    virtual dVec3 GetTranslation() const { return dVec3(rows[3].xyz()); }
};

} // namespace Tandrevel
