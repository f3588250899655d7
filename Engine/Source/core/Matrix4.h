#pragma once

#include "core/MatrixAlgebra.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/ValueText.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace Tandrevel
{

// What Mat4 and dMat4 share, written once over the final matrix type M, its row type, its
// three-component vector type and its component type. Rows 0 to 2 are the transformed x, y
// and z axes (scale included), row 3 the translation; a point p becomes p.x * row0 + p.y *
// row1 + p.z * row2 + row3, and in A * B the right-hand matrix acts first.
template <class M, class Row, class V3, class Real> class Matrix4 : public Object
{
public:
    Row rows[4] = {Row(1, 0, 0, 0), Row(0, 1, 0, 0), Row(0, 0, 1, 0), Row(0, 0, 0, 1)};

    Matrix4() = default;
    Matrix4(const Row& r0, const Row& r1, const Row& r2, const Row& r3) : rows{r0, r1, r2, r3} {}
    // Rows 0 to 2 get w 0, row 3 gets w 1.
    Matrix4(const V3& r0, const V3& r1, const V3& r2, const V3& r3)
        : rows{Row(r0.x, r0.y, r0.z, 0), Row(r1.x, r1.y, r1.z, 0), Row(r2.x, r2.y, r2.z, 0),
               Row(r3.x, r3.y, r3.z, 1)}
    {
    }
    // In row order.
    Matrix4(Real m00, Real m01, Real m02, Real m03, Real m10, Real m11, Real m12, Real m13, Real m20, Real m21,
            Real m22, Real m23, Real m30, Real m31, Real m32, Real m33)
        : rows{Row(m00, m01, m02, m03), Row(m10, m11, m12, m13), Row(m20, m21, m22, m23), Row(m30, m31, m32, m33)}
    {
    }
    // Sixteen values in row order; null gives sixteen zeros.
    explicit Matrix4(const Real* values)
    {
        for (int i = 0; i < 16; ++i)
            rows[i / 4][i % 4] = values ? values[i] : Real(0);
    }
    // Up to sixteen comma-separated numbers in row order; missing values are 0, not identity.
    explicit Matrix4(const std::string& text)
    {
        auto values = ValueText::Values(text, 16);
        for (int i = 0; i < 16; ++i)
            rows[i / 4][i % 4] = static_cast<Real>(values[i]);
    }

    std::string Debug() override
    {
        return "{[0]=" + rows[0].Debug() + ",[1]=" + rows[1].Debug() + ",[2]=" + rows[2].Debug() +
               ",[3]=" + rows[3].Debug() + "}";
    }
    std::string ToString() override
    {
        std::string text;
        for (int i = 0; i < 4; ++i)
        {
            if (i > 0)
                text += "\n";
            text += rows[i].ToString() + ";";
        }
        return text;
    }
    void Serialize(ByteStream* stream) override
    {
        for (Row& row : rows)
            row.Serialize(stream);
    }
    void Deserialize(ByteStream* stream) override
    {
        for (Row& row : rows)
            row.Deserialize(stream);
    }

    virtual M& MakeOrtho(Real left, Real right, Real top, Real bottom, Real znear, Real zfar)
    {
        MatrixAlgebra::Ortho(Self(), left, right, top, bottom, znear, zfar);
        return Self();
    }
    virtual M& MakeFrustum(Real left, Real right, Real bottom, Real top, Real znear, Real zfar)
    {
        MatrixAlgebra::Frustum(Self(), left, right, bottom, top, znear, zfar);
        return Self();
    }
    virtual M Multiply(const M& other) const
    {
        Real v[4][4];
        MatrixAlgebra::Product(Self(), other, v);
        return MatrixAlgebra::Made<M>(v);
    }
    virtual M Transpose() const
    {
        M out;
        MatrixAlgebra::Transpose(Self(), out);
        return out;
    }
    // The affine inverse. No singularity test: an exactly zero determinant gives non-finite
    // values, a singular matrix whose determinant rounds to a tiny value finite, huge ones.
    virtual M Inverse() const
    {
        Real v[4][4];
        MatrixAlgebra::Inverse(Self(), v);
        return MatrixAlgebra::Made<M>(v);
    }
    // The inverse of all sixteen values, which a projection needs. No singularity test: an
    // exactly zero determinant gives non-finite values, a singular matrix whose determinant rounds
    // to a tiny value finite, huge ones.
    M FullInverse() const
    {
        Real v[4][4];
        MatrixAlgebra::FullInverse(Self(), v);
        return MatrixAlgebra::Made<M>(v);
    }
    // Of the upper 3 by 3.
    virtual Real GetDeterminant() const { return MatrixAlgebra::Determinant(Self()); }
    // The Euler angles of GetQuaternion.
    virtual V3 GetRotation() const { return V3(GetQuaternion()); }
    virtual V3 GetScale() const
    {
        const Row& a = rows[0];
        const Row& b = rows[1];
        const Row& c = rows[2];
        return V3(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z),
                  std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z));
    }
    // The rotation with any scale dropped, selected and computed in the matrix's precision and
    // returned in single; a zero row gives NaN.
    virtual Quat GetQuaternion() const { return MatrixAlgebra::Quaternion(Self()); }
    // Rows 0 to 2 divided by their four-component length (a zero row gives NaN), row 3 kept.
    virtual M Normalize() const { return M(rows[0].Normalize(), rows[1].Normalize(), rows[2].Normalize(), rows[3]); }
    // Rows 0 to 2 turned so that the axis (0 x, 1 y, 2 z) points along direction, as a proper
    // rotation without scale; row 3 stays, and any other axis changes nothing.
    virtual void AlignToVector(const V3& direction, uint8_t axis)
    {
        MatrixAlgebra::AlignToVector(Self(), direction, axis);
    }
    virtual M& MakeIdentity()
    {
        MatrixAlgebra::Identity(Self());
        return Self();
    }
    // Translation * rotation * scale: the scale acts first.
    virtual M& MakeTransform(const V3& position, const Quat& rotation, const V3& scale)
    {
        MatrixAlgebra::QuaternionRows(Self(), rotation, scale.x, scale.y, scale.z);
        MatrixAlgebra::SetRow(Self(), 3, position.x, position.y, position.z, Real(1));
        return Self();
    }
    virtual M& MakeTranslation(Real x, Real y, Real z)
    {
        MatrixAlgebra::Identity(Self());
        MatrixAlgebra::SetRow(Self(), 3, x, y, z, Real(1));
        return Self();
    }
    virtual M& MakeTranslation(const V3& v) { return MakeTranslation(v.x, v.y, v.z); }
    // Not normalized: a longer quaternion scales as well.
    virtual M& MakeRotation(const Quat& q)
    {
        MatrixAlgebra::QuaternionRows(Self(), q, Real(1), Real(1), Real(1));
        MatrixAlgebra::SetRow(Self(), 3, Real(0), Real(0), Real(0), Real(1));
        return Self();
    }
    // Rows 0 to 2 become the Euler rotation (roll, then pitch, then yaw, in degrees); the
    // translation stays. Turns about y the opposite way to the Euler angles of Quat.
    virtual void MakeRotation(Real pitch, Real yaw, Real roll) { MatrixAlgebra::Rotation(Self(), pitch, yaw, roll); }
    virtual void MakeRotation(const V3& angles) { MakeRotation(angles.x, angles.y, angles.z); }
    // Rows 0 to 2 only; the translation stays.
    virtual M& SetRotation(const Quat& q)
    {
        MatrixAlgebra::QuaternionRows(Self(), q, Real(1), Real(1), Real(1));
        return Self();
    }
    virtual M& MakeScale(const V3& s)
    {
        MatrixAlgebra::SetRow(Self(), 0, s.x, Real(0), Real(0), Real(0));
        MatrixAlgebra::SetRow(Self(), 1, Real(0), s.y, Real(0), Real(0));
        MatrixAlgebra::SetRow(Self(), 2, Real(0), Real(0), s.z, Real(0));
        MatrixAlgebra::SetRow(Self(), 3, Real(0), Real(0), Real(0), Real(1));
        return Self();
    }
    // The whole matrix becomes a turn about one axis, in degrees.
    virtual M& MakeRotationX(Real angle)
    {
        MatrixAlgebra::RotationX(Self(), angle);
        return Self();
    }
    virtual M& MakeRotationY(Real angle)
    {
        MatrixAlgebra::RotationY(Self(), angle);
        return Self();
    }
    virtual M& MakeRotationZ(Real angle)
    {
        MatrixAlgebra::RotationZ(Self(), angle);
        return Self();
    }

    // 1 to 3 select rows 1 to 3; every other index row 0.
    Row& operator[](int index) { return rows[index >= 1 && index <= 3 ? index : 0]; }
    const Row& operator[](int index) const { return rows[index >= 1 && index <= 3 ? index : 0]; }

    bool operator==(const Matrix4& m) const
    {
        return rows[0] == m.rows[0] && rows[1] == m.rows[1] && rows[2] == m.rows[2] && rows[3] == m.rows[3];
    }
    bool operator!=(const Matrix4& m) const { return !(*this == m); }

    // Through the final type: a direct call, not a guess at the virtual one.
    M operator*(const M& other) const { return Self().Multiply(other); }
    M& operator*=(const M& other)
    {
        M product = Multiply(other);
        for (int i = 0; i < 4; ++i)
            MatrixAlgebra::SetRow(Self(), i, product.rows[i].x, product.rows[i].y, product.rows[i].z,
                                  product.rows[i].w);
        return Self();
    }
    // The point transform: translation included, nothing divided by w.
    V3 operator*(const V3& p) const
    {
        const Row& a = rows[0];
        const Row& b = rows[1];
        const Row& c = rows[2];
        const Row& d = rows[3];
        return V3(p.x * a.x + p.y * b.x + p.z * c.x + d.x, p.x * a.y + p.y * b.y + p.z * c.y + d.y,
                  p.x * a.z + p.y * b.z + p.z * c.z + d.z);
    }

private:
    M& Self() { return static_cast<M&>(*this); }
    const M& Self() const { return static_cast<const M&>(*this); }
};

} // namespace Tandrevel
