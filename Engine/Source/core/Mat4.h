#pragma once

#include "core/Matrix4.h"
#include "core/Quat.h"
#include "core/Vec3.h"
#include "core/Vec4.h"

#include <string>

namespace Tandrevel
{

class dMat4;

// The single-precision 4 by 4 transformation matrix; its conventions and most of its work are
// those of Matrix4.
class Mat4 final : public Matrix4<Mat4, Vec4, Vec3, float>
{
public:
    using Matrix4::Matrix4;
    using Matrix4::Multiply;
    using Matrix4::GetQuaternion;

    Mat4() = default;
    // Each row narrowed to single precision.
    explicit Mat4(const dMat4& m);

    std::string GetClassName() override;

    virtual Vec3 GetTranslation() const { return rows[3].xyz(); }

    // The affine product a * b into out, for rows 0 to 2 and x, y, z; out's w column is not
    // written (fill it beforehand), and out must be neither a nor b.
    static void Multiply(const Mat4& a, const Mat4& b, Mat4& out) { MatrixAlgebra::AffineProduct(a, b, out); }

    void GetQuaternion(Quat& out) const
    {
        Quat q = GetQuaternion();
        out.x = q.x;
        out.y = q.y;
        out.z = q.z;
        out.w = q.w;
    }
};

} // namespace Tandrevel
