#pragma once

#include "core/Object.h"
#include "core/Vec3.h"

#include <string>

namespace Tandrevel
{

class Mat4;

// The 3 by 3 companion of Mat4 (normal matrices, shader uniforms), with the same row
// conventions: rows are the axes, and in A * B the right-hand matrix acts first.
class Mat3 final : public Object
{
public:
    Vec3 rows[3] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};

    Mat3() = default;
    Mat3(const Vec3& r0, const Vec3& r1, const Vec3& r2) : rows{r0, r1, r2} {}
    // The rotation and scale part: x, y, z of rows 0 to 2.
    explicit Mat3(const Mat4& m);

    std::string GetClassName() override;

    // The adjugate over the determinant, whose reciprocal is formed in double precision. No
    // singularity test: an exactly zero determinant gives non-finite values, a singular matrix
    // whose determinant rounds to a tiny value finite, huge ones.
    virtual Mat3 Inverse() const;

    // 1 and 2 select rows 1 and 2; every other index row 0.
    Vec3& operator[](int index) { return rows[index == 1 || index == 2 ? index : 0]; }
    const Vec3& operator[](int index) const { return rows[index == 1 || index == 2 ? index : 0]; }

    // result[i][j] = sum over k of b[i][k] * this[k][j].
    Mat3 operator*(const Mat3& b) const
    {
        Mat3 out;
        for (int i = 0; i < 3; ++i)
        {
            const Vec3& r = b.rows[i];
            out.rows[i].x = r.x * rows[0].x + r.y * rows[1].x + r.z * rows[2].x;
            out.rows[i].y = r.x * rows[0].y + r.y * rows[1].y + r.z * rows[2].y;
            out.rows[i].z = r.x * rows[0].z + r.y * rows[1].z + r.z * rows[2].z;
        }
        return out;
    }
    Mat3 Transpose() const;
    float GetDeterminant() const;
    // "%f, %f, %f; %f, %f, %f; %f, %f, %f;". Not virtual: through an Object the address text
    // stays.
    std::string ToString() const;
};

} // namespace Tandrevel
