/*
 * Builds a 3 by 3 matrix from the upper part of a 4 by 4 one, and inverts, transposes and prints
 * it. Inverse and Transpose return a new matrix and leave the operand as it was. Inverse takes its
 * scale factor from GetDeterminant.
 */
#include "core/Mat3.h"

#include "core/Mat4.h"
#include "core/ValueText.h"

namespace Tandrevel
{

Mat3::Mat3(const Mat4& m) : rows{m.rows[0].xyz(), m.rows[1].xyz(), m.rows[2].xyz()} {}

std::string Mat3::GetClassName()
{
    return "Mat3";
}

Mat3 Mat3::Inverse() const
{
    const Vec3& m0 = rows[0];
    const Vec3& m1 = rows[1];
    const Vec3& m2 = rows[2];
    float r = static_cast<float>(1.0 / static_cast<double>(GetDeterminant()));
    // The cofactors are laid out already transposed, so rows and columns must not be swapped
    // again. For a diagonal of 2, 4, 5 the determinant is 40, and the first entry is 20 / 40 =
    // 0.5.
    return Mat3(Vec3((m1.y * m2.z - m1.z * m2.y) * r, -(m0.y * m2.z - m0.z * m2.y) * r,
                     (m0.y * m1.z - m0.z * m1.y) * r),
                Vec3(-(m1.x * m2.z - m1.z * m2.x) * r, (m0.x * m2.z - m0.z * m2.x) * r,
                     -(m0.x * m1.z - m0.z * m1.x) * r),
                Vec3((m1.x * m2.y - m1.y * m2.x) * r, -(m0.x * m2.y - m0.y * m2.x) * r,
                     (m0.x * m1.y - m0.y * m1.x) * r));
}

Mat3 Mat3::Transpose() const
{
    return Mat3(Vec3(rows[0].x, rows[1].x, rows[2].x), Vec3(rows[0].y, rows[1].y, rows[2].y),
                Vec3(rows[0].z, rows[1].z, rows[2].z));
}

float Mat3::GetDeterminant() const
{
    const Vec3& m0 = rows[0];
    const Vec3& m1 = rows[1];
    const Vec3& m2 = rows[2];
    return (m1.y * m2.z - m1.z * m2.y) * m0.x - (m1.x * m2.z - m1.z * m2.x) * m0.y +
           (m1.x * m2.y - m1.y * m2.x) * m0.z;
}

std::string Mat3::ToString() const
{
    std::string text;
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            text += " ";
        text += ValueText::Fixed({rows[i].x, rows[i].y, rows[i].z}, ", ") + ";";
    }
    return text;
}

} // namespace Tandrevel
