#pragma once

#include "core/MatrixAlgebra.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/dVec3.h"
#include "core/dVec4.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

// The double-precision twin of Mat4, with the same conventions: rows 0 to 2 the axes, row 3
// the translation, and in A * B the right-hand matrix acts first. Rotations stay Quat values.
class dMat4 final : public Object
{
public:
    dVec4 rows[4] = {dVec4(1, 0, 0, 0), dVec4(0, 1, 0, 0), dVec4(0, 0, 1, 0), dVec4(0, 0, 0, 1)};

    dMat4() = default;
    dMat4(const dVec4& r0, const dVec4& r1, const dVec4& r2, const dVec4& r3) : rows{r0, r1, r2, r3} {}
    // Rows 0 to 2 get w 0, row 3 gets w 1.
    dMat4(const dVec3& r0, const dVec3& r1, const dVec3& r2, const dVec3& r3)
        : rows{dVec4(r0.x, r0.y, r0.z, 0), dVec4(r1.x, r1.y, r1.z, 0), dVec4(r2.x, r2.y, r2.z, 0),
               dVec4(r3.x, r3.y, r3.z, 1)}
    {
    }
    // In row order.
    dMat4(double m00, double m01, double m02, double m03, double m10, double m11, double m12, double m13,
          double m20, double m21, double m22, double m23, double m30, double m31, double m32, double m33)
        : rows{dVec4(m00, m01, m02, m03), dVec4(m10, m11, m12, m13), dVec4(m20, m21, m22, m23),
               dVec4(m30, m31, m32, m33)}
    {
    }
    // Sixteen doubles in row order; null gives sixteen zeros.
    explicit dMat4(const double* values);
    // Up to sixteen comma-separated numbers in row order; missing values are 0, not identity.
    explicit dMat4(const std::string& text);

    std::string GetClassName() override;
    std::string Debug() override;
    std::string ToString() override;
    void Serialize(Stream* stream) override;
    void Deserialize(Stream* stream) override;

    virtual dMat4& MakeOrtho(double left, double right, double top, double bottom, double znear, double zfar)
    {
        MatrixAlgebra::Ortho(*this, left, right, top, bottom, znear, zfar);
        return *this;
    }
    virtual dMat4& MakeFrustum(double left, double right, double bottom, double top, double znear,
                               double zfar)
    {
        MatrixAlgebra::Frustum(*this, left, right, bottom, top, znear, zfar);
        return *this;
    }
    virtual dMat4 Multiply(const dMat4& other) const
    {
        double v[4][4];
        MatrixAlgebra::Product(*this, other, v);
        return MatrixAlgebra::Made<dMat4>(v);
    }
    virtual dMat4 Transpose() const
    {
        dMat4 out;
        MatrixAlgebra::Transpose(*this, out);
        return out;
    }
    // The affine inverse; a singular matrix gives non-finite values.
    virtual dMat4 Inverse() const
    {
        double v[4][4];
        MatrixAlgebra::Inverse(*this, GetDeterminant(), v);
        return MatrixAlgebra::Made<dMat4>(v);
    }
    // Of the upper 3 by 3.
    virtual double GetDeterminant() const { return MatrixAlgebra::Determinant(*this); }
    // Passed through single precision, as the translation of Mat4 is.
    virtual dVec3 GetTranslation() const { return dVec3(rows[3].xyz()); }
    // The Euler angles of GetQuaternion.
    virtual dVec3 GetRotation() const;
    virtual dVec3 GetScale() const
    {
        const dVec4& a = rows[0];
        const dVec4& b = rows[1];
        const dVec4& c = rows[2];
        return dVec3(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z),
                     std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z),
                     std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z));
    }
    // Selected and computed in double precision, returned in single; a zero row gives NaN.
    virtual Quat GetQuaternion() const { return MatrixAlgebra::Quaternion(*this); }
    // Rows 0 to 2 divided by their four-component length (a zero row gives NaN), row 3 kept.
    virtual dMat4 Normalize() const
    {
        return dMat4(rows[0].Normalize(), rows[1].Normalize(), rows[2].Normalize(), rows[3]);
    }
    // Rows 0 to 2 turned so that the axis (0 x, 1 y, 2 z) points along direction, as a proper
    // rotation without scale; row 3 stays, and any other axis changes nothing.
    virtual void AlignToVector(const dVec3& direction, uint8_t axis)
    {
        MatrixAlgebra::AlignToVector(*this, direction, axis);
    }
    virtual dMat4& MakeIdentity()
    {
        MatrixAlgebra::Identity(*this);
        return *this;
    }
    // Translation * rotation * scale: the scale acts first.
    virtual dMat4& MakeTransform(const dVec3& position, const Quat& rotation, const dVec3& scale)
    {
        MatrixAlgebra::QuaternionRows(*this, rotation, scale.x, scale.y, scale.z);
        MatrixAlgebra::SetRow(*this, 3, position.x, position.y, position.z, 1.0);
        return *this;
    }
    virtual dMat4& MakeTranslation(double x, double y, double z)
    {
        MatrixAlgebra::Identity(*this);
        MatrixAlgebra::SetRow(*this, 3, x, y, z, 1.0);
        return *this;
    }
    virtual dMat4& MakeTranslation(const dVec3& v) { return MakeTranslation(v.x, v.y, v.z); }
    // Not normalized: a longer quaternion scales as well.
    virtual dMat4& MakeRotation(const Quat& q)
    {
        MatrixAlgebra::QuaternionRows(*this, q, 1.0, 1.0, 1.0);
        MatrixAlgebra::SetRow(*this, 3, 0.0, 0.0, 0.0, 1.0);
        return *this;
    }
    // Rows 0 to 2 become the Euler rotation (roll, then pitch, then yaw, in degrees); the
    // translation stays. Turns about y the opposite way to the Euler angles of Quat.
    virtual void MakeRotation(double pitch, double yaw, double roll)
    {
        MatrixAlgebra::Rotation(*this, pitch, yaw, roll);
    }
    virtual void MakeRotation(const dVec3& angles) { MakeRotation(angles.x, angles.y, angles.z); }
    // Rows 0 to 2 only; the translation stays.
    virtual dMat4& SetRotation(const Quat& q)
    {
        MatrixAlgebra::QuaternionRows(*this, q, 1.0, 1.0, 1.0);
        return *this;
    }
    virtual dMat4& MakeScale(const dVec3& s)
    {
        MatrixAlgebra::SetRow(*this, 0, s.x, 0.0, 0.0, 0.0);
        MatrixAlgebra::SetRow(*this, 1, 0.0, s.y, 0.0, 0.0);
        MatrixAlgebra::SetRow(*this, 2, 0.0, 0.0, s.z, 0.0);
        MatrixAlgebra::SetRow(*this, 3, 0.0, 0.0, 0.0, 1.0);
        return *this;
    }
    // The whole matrix becomes a turn about one axis, in degrees.
    virtual dMat4& MakeRotationX(double angle)
    {
        MatrixAlgebra::RotationX(*this, angle);
        return *this;
    }
    virtual dMat4& MakeRotationY(double angle)
    {
        MatrixAlgebra::RotationY(*this, angle);
        return *this;
    }
    virtual dMat4& MakeRotationZ(double angle)
    {
        MatrixAlgebra::RotationZ(*this, angle);
        return *this;
    }

    // 1 to 3 select rows 1 to 3; every other index row 0.
    dVec4& operator[](int index) { return rows[index >= 1 && index <= 3 ? index : 0]; }
    const dVec4& operator[](int index) const { return rows[index >= 1 && index <= 3 ? index : 0]; }

    bool operator==(const dMat4& m) const
    {
        return rows[0] == m.rows[0] && rows[1] == m.rows[1] && rows[2] == m.rows[2] && rows[3] == m.rows[3];
    }
    bool operator!=(const dMat4& m) const { return !(*this == m); }

    dMat4 operator*(const dMat4& other) const { return Multiply(other); }
    dMat4& operator*=(const dMat4& other)
    {
        dMat4 product = Multiply(other);
        for (int i = 0; i < 4; ++i)
            MatrixAlgebra::SetRow(*this, i, product.rows[i].x, product.rows[i].y, product.rows[i].z,
                                  product.rows[i].w);
        return *this;
    }
    // The point transform: translation included, nothing divided by w.
    dVec3 operator*(const dVec3& p) const
    {
        const dVec4& a = rows[0];
        const dVec4& b = rows[1];
        const dVec4& c = rows[2];
        const dVec4& d = rows[3];
        return dVec3(p.x * a.x + p.y * b.x + p.z * c.x + d.x, p.x * a.y + p.y * b.y + p.z * c.y + d.y,
                     p.x * a.z + p.y * b.z + p.z * c.z + d.z);
    }
};

} // namespace Tandrevel
