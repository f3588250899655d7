#pragma once

#include "core/MatrixAlgebra.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/Vec3.h"
#include "core/Vec4.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class dMat4;

// The single-precision 4 by 4 transformation matrix. Rows 0 to 2 are the transformed x, y and
// z axes (scale included), row 3 the translation; a point p becomes p.x * row0 + p.y * row1 +
// p.z * row2 + row3, and in A * B the right-hand matrix acts first.
class Mat4 final : public Object
{
public:
    Vec4 rows[4] = {Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 0), Vec4(0, 0, 0, 1)};

    Mat4() = default;
    Mat4(const Vec4& r0, const Vec4& r1, const Vec4& r2, const Vec4& r3) : rows{r0, r1, r2, r3} {}
    // Rows 0 to 2 get w 0, row 3 gets w 1.
    Mat4(const Vec3& r0, const Vec3& r1, const Vec3& r2, const Vec3& r3)
        : rows{Vec4(r0, 0), Vec4(r1, 0), Vec4(r2, 0), Vec4(r3, 1)}
    {
    }
    // In row order.
    Mat4(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
         float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : rows{Vec4(m00, m01, m02, m03), Vec4(m10, m11, m12, m13), Vec4(m20, m21, m22, m23),
               Vec4(m30, m31, m32, m33)}
    {
    }
    // Sixteen floats in row order; null gives sixteen zeros.
    explicit Mat4(const float* values);
    // Up to sixteen comma-separated numbers in row order; missing values are 0, not identity.
    explicit Mat4(const std::string& text);
    // Each row narrowed to single precision.
    explicit Mat4(const dMat4& m);

    std::string GetClassName() override;
    std::string Debug() override;
    std::string ToString() override;
    void Serialize(Stream* stream) override;
    void Deserialize(Stream* stream) override;

    virtual Mat4& MakeOrtho(float left, float right, float top, float bottom, float znear, float zfar)
    {
        MatrixAlgebra::Ortho(*this, left, right, top, bottom, znear, zfar);
        return *this;
    }
    virtual Mat4& MakeFrustum(float left, float right, float bottom, float top, float znear, float zfar)
    {
        MatrixAlgebra::Frustum(*this, left, right, bottom, top, znear, zfar);
        return *this;
    }
    virtual Mat4 Multiply(const Mat4& other) const
    {
        float v[4][4];
        MatrixAlgebra::Product(*this, other, v);
        return MatrixAlgebra::Made<Mat4>(v);
    }
    virtual Mat4 Transpose() const
    {
        Mat4 out;
        MatrixAlgebra::Transpose(*this, out);
        return out;
    }
    // The affine inverse; a singular matrix gives non-finite values.
    virtual Mat4 Inverse() const
    {
        float v[4][4];
        MatrixAlgebra::Inverse(*this, GetDeterminant(), v);
        return MatrixAlgebra::Made<Mat4>(v);
    }
    // Of the upper 3 by 3.
    virtual float GetDeterminant() const { return MatrixAlgebra::Determinant(*this); }
    virtual Vec3 GetTranslation() const { return rows[3].xyz(); }
    // The Euler angles of GetQuaternion.
    virtual Vec3 GetRotation() const;
    virtual Vec3 GetScale() const
    {
        const Vec4& a = rows[0];
        const Vec4& b = rows[1];
        const Vec4& c = rows[2];
        return Vec3(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z),
                    std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z),
                    std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z));
    }
    // The rotation with any scale dropped; a zero row gives NaN.
    virtual Quat GetQuaternion() const { return MatrixAlgebra::Quaternion(*this); }
    // Rows 0 to 2 divided by their four-component length (a zero row gives NaN), row 3 kept.
    virtual Mat4 Normalize() const
    {
        return Mat4(rows[0].Normalize(), rows[1].Normalize(), rows[2].Normalize(), rows[3]);
    }
    // Rows 0 to 2 turned so that the axis (0 x, 1 y, 2 z) points along direction, as a proper
    // rotation without scale; row 3 stays, and any other axis changes nothing.
    virtual void AlignToVector(const Vec3& direction, uint8_t axis)
    {
        MatrixAlgebra::AlignToVector(*this, direction, axis);
    }
    virtual Mat4& MakeIdentity()
    {
        MatrixAlgebra::Identity(*this);
        return *this;
    }
    // Translation * rotation * scale: the scale acts first.
    virtual Mat4& MakeTransform(const Vec3& position, const Quat& rotation, const Vec3& scale)
    {
        MatrixAlgebra::QuaternionRows(*this, rotation, scale.x, scale.y, scale.z);
        MatrixAlgebra::SetRow(*this, 3, position.x, position.y, position.z, 1.0f);
        return *this;
    }
    virtual Mat4& MakeTranslation(float x, float y, float z)
    {
        MatrixAlgebra::Identity(*this);
        MatrixAlgebra::SetRow(*this, 3, x, y, z, 1.0f);
        return *this;
    }
    virtual Mat4& MakeTranslation(const Vec3& v) { return MakeTranslation(v.x, v.y, v.z); }
    // Not normalized: a longer quaternion scales as well.
    virtual Mat4& MakeRotation(const Quat& q)
    {
        MatrixAlgebra::QuaternionRows(*this, q, 1.0f, 1.0f, 1.0f);
        MatrixAlgebra::SetRow(*this, 3, 0.0f, 0.0f, 0.0f, 1.0f);
        return *this;
    }
    // Rows 0 to 2 become the Euler rotation (roll, then pitch, then yaw, in degrees); the
    // translation stays. Turns about y the opposite way to the Euler angles of Quat.
    virtual void MakeRotation(float pitch, float yaw, float roll)
    {
        MatrixAlgebra::Rotation(*this, pitch, yaw, roll);
    }
    virtual void MakeRotation(const Vec3& angles) { MakeRotation(angles.x, angles.y, angles.z); }
    // Rows 0 to 2 only; the translation stays.
    virtual Mat4& SetRotation(const Quat& q)
    {
        MatrixAlgebra::QuaternionRows(*this, q, 1.0f, 1.0f, 1.0f);
        return *this;
    }
    virtual Mat4& MakeScale(const Vec3& s)
    {
        MatrixAlgebra::SetRow(*this, 0, s.x, 0.0f, 0.0f, 0.0f);
        MatrixAlgebra::SetRow(*this, 1, 0.0f, s.y, 0.0f, 0.0f);
        MatrixAlgebra::SetRow(*this, 2, 0.0f, 0.0f, s.z, 0.0f);
        MatrixAlgebra::SetRow(*this, 3, 0.0f, 0.0f, 0.0f, 1.0f);
        return *this;
    }
    // The whole matrix becomes a turn about one axis, in degrees.
    virtual Mat4& MakeRotationX(float angle)
    {
        MatrixAlgebra::RotationX(*this, angle);
        return *this;
    }
    virtual Mat4& MakeRotationY(float angle)
    {
        MatrixAlgebra::RotationY(*this, angle);
        return *this;
    }
    virtual Mat4& MakeRotationZ(float angle)
    {
        MatrixAlgebra::RotationZ(*this, angle);
        return *this;
    }

    // 1 to 3 select rows 1 to 3; every other index row 0.
    Vec4& operator[](int index) { return rows[index >= 1 && index <= 3 ? index : 0]; }
    const Vec4& operator[](int index) const { return rows[index >= 1 && index <= 3 ? index : 0]; }

    bool operator==(const Mat4& m) const
    {
        return rows[0] == m.rows[0] && rows[1] == m.rows[1] && rows[2] == m.rows[2] && rows[3] == m.rows[3];
    }
    bool operator!=(const Mat4& m) const { return !(*this == m); }

    Mat4 operator*(const Mat4& other) const { return Multiply(other); }
    Mat4& operator*=(const Mat4& other)
    {
        Mat4 product = Multiply(other);
        for (int i = 0; i < 4; ++i)
            MatrixAlgebra::SetRow(*this, i, product.rows[i].x, product.rows[i].y, product.rows[i].z,
                                  product.rows[i].w);
        return *this;
    }
    // The point transform: translation included, nothing divided by w.
    Vec3 operator*(const Vec3& p) const
    {
        const Vec4& a = rows[0];
        const Vec4& b = rows[1];
        const Vec4& c = rows[2];
        const Vec4& d = rows[3];
        return Vec3(p.x * a.x + p.y * b.x + p.z * c.x + d.x, p.x * a.y + p.y * b.y + p.z * c.y + d.y,
                    p.x * a.z + p.y * b.z + p.z * c.z + d.z);
    }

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
