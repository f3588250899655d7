#pragma once

#include "core/Math.h"
#include "core/Quat.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Tandrevel
{

// The formulas that Mat4 and dMat4 share, written once over the matrix type. A matrix here
// has rows[4], each with x, y, z, w; Real is the component type. Quotients that the single-
// precision matrix forms in double precision are formed in double for both.
class MatrixAlgebra
{
public:
    template <class M> using Real = std::remove_cvref_t<decltype(std::declval<M>().rows[0].x)>;

    template <class M> static void SetRow(M& m, int i, Real<M> x, Real<M> y, Real<M> z, Real<M> w)
    {
        m.rows[i].x = x;
        m.rows[i].y = y;
        m.rows[i].z = z;
        m.rows[i].w = w;
    }

    // The sixteen values of m, row by row. The products read their operands through this
    // plain copy, so that writing the result cannot change what is still to be read and the
    // compiler can keep them in registers.
    template <class M> static void Load(const M& m, Real<M> (&v)[4][4])
    {
        for (int i = 0; i < 4; ++i)
        {
            v[i][0] = m.rows[i].x;
            v[i][1] = m.rows[i].y;
            v[i][2] = m.rows[i].z;
            v[i][3] = m.rows[i].w;
        }
    }

    // The matrix of sixteen values, row by row, built without a first fill.
    template <class M> static M Made(const Real<M> (&v)[4][4])
    {
        return M(v[0][0], v[0][1], v[0][2], v[0][3], v[1][0], v[1][1], v[1][2], v[1][3], v[2][0], v[2][1],
                 v[2][2], v[2][3], v[3][0], v[3][1], v[3][2], v[3][3]);
    }

    // out = a * b: out[i][j] = sum over k of b[i][k] * a[k][j], summed in k order, the
    // right-hand matrix acting first. Each row of out is worked as one four-lane vector (the
    // vector types of GCC and Clang) whose lane j does exactly that sum in that order: the same
    // bits, four columns at a time.
    template <class M> static void Product(const M& a, const M& b, Real<M> (&out)[4][4])
    {
        using Four = typename Lanes<Real<M>>::Four;
        Real<M> x[4][4];
        Real<M> y[4][4];
        Load(a, x);
        Load(b, y);
        const Four rows[4] = {
            Four{x[0][0], x[0][1], x[0][2], x[0][3]}, Four{x[1][0], x[1][1], x[1][2], x[1][3]},
            Four{x[2][0], x[2][1], x[2][2], x[2][3]}, Four{x[3][0], x[3][1], x[3][2], x[3][3]}};
        for (int i = 0; i < 4; ++i)
        {
            Four sum = y[i][0] * rows[0] + y[i][1] * rows[1] + y[i][2] * rows[2] + y[i][3] * rows[3];
            for (int j = 0; j < 4; ++j)
                out[i][j] = sum[j];
        }
    }
    template <class M> static void Product(const M& a, const M& b, M& out)
    {
        Real<M> v[4][4];
        Product(a, b, v);
        for (int i = 0; i < 4; ++i)
            SetRow(out, i, v[i][0], v[i][1], v[i][2], v[i][3]);
    }

    // The affine product a * b for rows 0 to 2 and x, y, z only, with a's row 3 added to row
    // 3; out's w column is left alone.
    template <class M> static void AffineProduct(const M& a, const M& b, M& out)
    {
        Real<M> x[4][4];
        Real<M> y[4][4];
        Load(a, x);
        Load(b, y);
        for (int i = 0; i < 4; ++i)
        {
            Real<M> r[3];
            for (int j = 0; j < 3; ++j)
            {
                r[j] = y[i][0] * x[0][j] + y[i][1] * x[1][j] + y[i][2] * x[2][j];
                if (i == 3)
                    r[j] = r[j] + x[3][j];
            }
            out.rows[i].x = r[0];
            out.rows[i].y = r[1];
            out.rows[i].z = r[2];
        }
    }

    template <class M> static void Transpose(const M& m, M& out)
    {
        for (int i = 0; i < 4; ++i)
            SetRow(out, i, m.rows[0][i], m.rows[1][i], m.rows[2][i], m.rows[3][i]);
    }

    // Of the upper 3 by 3.
    template <class M> static Real<M> Determinant(const M& m)
    {
        const auto& r0 = m.rows[0];
        const auto& r1 = m.rows[1];
        const auto& r2 = m.rows[2];
        return (r1.y * r2.z - r1.z * r2.y) * r0.x - (r1.x * r2.z - r1.z * r2.x) * r0.y +
               (r1.x * r2.y - r1.y * r2.x) * r0.z;
    }

    // The affine inverse: the adjugate of the upper 3 by 3 over its determinant, whose
    // reciprocal is formed in double precision; the w column of m is not consulted. A
    // determinant that works out to exactly zero gives non-finite values; a singular matrix whose
    // determinant rounds to a tiny value instead gives finite, huge entries (infinite where the
    // reciprocal passes the range of T). m is read whole before anything is written, so out may
    // be m itself.
    template <class M> static void Inverse(const M& m, Real<M> (&out)[4][4])
    {
        using T = Real<M>;
        using Four = typename Lanes<T>::Four;
        using Bits = typename Lanes<T>::Bits;
        // Whole rows, w included: lane 3 is worked along but never kept.
        const Four m0{m.rows[0].x, m.rows[0].y, m.rows[0].z, m.rows[0].w};
        const Four m1{m.rows[1].x, m.rows[1].y, m.rows[1].z, m.rows[1].w};
        const Four m2{m.rows[2].x, m.rows[2].y, m.rows[2].z, m.rows[2].w};
        const auto& m3 = m.rows[3];
        // Lane j of each difference is the minor of column j: lane 0 from rows 1 and 2, lane 1
        // from rows 0 and 2, lane 2 from rows 0 and 1. Each is formed as the written-out
        // adjugate forms it, so every lane has the same bits.
        const Four ax = __builtin_shufflevector(m1, m0, 0, 4, 4, 4);
        const Four ay = __builtin_shufflevector(m1, m0, 1, 5, 5, 5);
        const Four az = __builtin_shufflevector(m1, m0, 2, 6, 6, 6);
        const Four bx = __builtin_shufflevector(m2, m1, 0, 0, 4, 4);
        const Four by = __builtin_shufflevector(m2, m1, 1, 1, 5, 5);
        const Four bz = __builtin_shufflevector(m2, m1, 2, 2, 6, 6);
        const Four c0 = ay * bz - az * by;
        const Four c1 = ax * bz - az * bx;
        const Four c2 = ax * by - ay * bx;
        // The determinant as Determinant forms it, from lane 0 of each.
        T r = static_cast<T>(1.0 / static_cast<double>(c0[0] * m0[0] - c1[0] * m0[1] + c2[0] * m0[2]));
        // The cofactors' signs alternate: a minor is negated (its sign bit flipped) before the
        // reciprocal scales it. Lane 3, the w column, is then set: 0 in rows 0 to 2, 1 in row 3.
        const auto s = Lanes<T>::Sign;
        const Bits xyz{-1, -1, -1, 0};
        const Bits one = reinterpret_cast<Bits>(Four{0, 0, 0, 1});
        const Bits negated[4] = {{0, s, 0, 0}, {s, 0, s, 0}, {0, s, 0, 0}, {s, s, s, 0}};
        const Four n0 = reinterpret_cast<Four>(reinterpret_cast<Bits>(c0) ^ negated[0]) * r;
        const Four n1 = reinterpret_cast<Four>(reinterpret_cast<Bits>(c1) ^ negated[1]) * r;
        const Four n2 = reinterpret_cast<Four>(reinterpret_cast<Bits>(c2) ^ negated[2]) * r;
        const Bits n3 = reinterpret_cast<Bits>(m3.x * n0 + m3.y * n1 + m3.z * n2) ^ negated[3];
        const Bits n[4] = {reinterpret_cast<Bits>(n0) & xyz, reinterpret_cast<Bits>(n1) & xyz,
                           reinterpret_cast<Bits>(n2) & xyz, (n3 & xyz) | one};
        for (int i = 0; i < 4; ++i)
        {
            const Four row = reinterpret_cast<Four>(n[i]);
            for (int j = 0; j < 4; ++j)
                out[i][j] = row[j];
        }
    }

    // The inverse of the whole matrix, w column included, as a projection needs: the adjugate
    // over the determinant, from the 2 by 2 minors of rows 0 and 1 and of rows 2 and 3, all in
    // double precision and rounded once. Nothing tests for singularity: a determinant that works
    // out to exactly zero gives infinities and NaNs, but the rounding of its products can leave a
    // singular matrix a tiny determinant, and then the entries come out finite and huge (or
    // infinite where they pass the float range).
    template <class M> static void FullInverse(const M& m, Real<M> (&out)[4][4])
    {
        double a[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                a[i][j] = m.rows[i][j];
        const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
        const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
        const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
        const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
        const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
        const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
        const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
        const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
        const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
        const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
        const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
        const double r = 1.0 / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
        const double adjugate[4][4] = {
            {a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3, -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3,
             a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3, -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3},
            {-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1, a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1,
             -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1, a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1},
            {a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0, -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0,
             a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0, -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0},
            {-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0, a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0,
             -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0, a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                out[i][j] = static_cast<Real<M>>(adjugate[i][j] * r);
    }

    template <class M> static void Identity(M& m)
    {
        SetRow(m, 0, 1, 0, 0, 0);
        SetRow(m, 1, 0, 1, 0, 0);
        SetRow(m, 2, 0, 0, 1, 0);
        SetRow(m, 3, 0, 0, 0, 1);
    }

    // Rows 0 to 2 become the rotation of q, each scaled by its component of scale; w is 0.
    template <class M> static void QuaternionRows(M& m, const Quat& q, Real<M> sx, Real<M> sy, Real<M> sz)
    {
        using T = Real<M>;
        T x = q.x;
        T y = q.y;
        T z = q.z;
        T w = q.w;
        SetRow(m, 0, (1 - 2 * (y * y + z * z)) * sx, 2 * (x * y - w * z) * sx, 2 * (x * z + w * y) * sx,
               T(0));
        SetRow(m, 1, 2 * (x * y + w * z) * sy, (1 - 2 * (x * x + z * z)) * sy, 2 * (y * z - w * x) * sy,
               T(0));
        SetRow(m, 2, 2 * (x * z - w * y) * sz, 2 * (y * z + w * x) * sz, (1 - 2 * (x * x + y * y)) * sz,
               T(0));
    }

    // The rotation of the upper 3 by 3 with any scale dropped; the matrix is not changed.
    template <class M> static Quat Quaternion(const M& m)
    {
        using T = Real<M>;
        T n[3][3];
        for (int i = 0; i < 3; ++i)
        {
            const auto& r = m.rows[i];
            T l = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
            n[i][0] = r.x / l;
            n[i][1] = r.y / l;
            n[i][2] = r.z / l;
        }
        T tr = n[0][0] + n[1][1] + n[2][2];
        T a = n[0][0] - n[1][1] - n[2][2];
        T b = n[1][1] - n[0][0] - n[2][2];
        T c = n[2][2] - n[0][0] - n[1][1];
        int which = 0;
        T value = tr;
        if (a > value)
        {
            which = 1;
            value = a;
        }
        if (b > value)
        {
            which = 2;
            value = b;
        }
        if (c > value)
        {
            which = 3;
            value = c;
        }
        T t = static_cast<T>(std::sqrt(static_cast<double>(value) + 1.0) * 0.5);
        T u = static_cast<T>(0.25 / static_cast<double>(t));
        T x, y, z, w;
        switch (which)
        {
        case 0:
            w = t;
            x = (n[2][1] - n[1][2]) * u;
            y = (n[0][2] - n[2][0]) * u;
            z = (n[1][0] - n[0][1]) * u;
            break;
        case 1:
            x = t;
            w = (n[2][1] - n[1][2]) * u;
            y = (n[0][1] + n[1][0]) * u;
            z = (n[2][0] + n[0][2]) * u;
            break;
        case 2:
            y = t;
            w = (n[0][2] - n[2][0]) * u;
            x = (n[0][1] + n[1][0]) * u;
            z = (n[1][2] + n[2][1]) * u;
            break;
        default:
            // The negated quaternion of the same rotation.
            z = -t;
            w = (n[0][1] - n[1][0]) * u;
            x = -(n[2][0] + n[0][2]) * u;
            y = -(n[1][2] + n[2][1]) * u;
            break;
        }
        return Quat(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                    static_cast<float>(w));
    }

    // Rows 0 to 2 of m become those of src, all four components each.
    template <class M> static void CopyAxes(M& m, const M& src)
    {
        for (int i = 0; i < 3; ++i)
            SetRow(m, i, src.rows[i].x, src.rows[i].y, src.rows[i].z, src.rows[i].w);
    }

    // The whole matrix becomes a turn about one axis: a positive angle about x turns +y towards
    // +z, about y +x towards +z, about z +x towards +y.
    template <class M> static void RotationX(M& m, Real<M> angle)
    {
        Real<M> s = Math::Sin(angle);
        Real<M> c = Math::Cos(angle);
        Identity(m);
        SetRow(m, 1, 0, c, s, 0);
        SetRow(m, 2, 0, -s, c, 0);
    }
    template <class M> static void RotationY(M& m, Real<M> angle)
    {
        Real<M> s = Math::Sin(angle);
        Real<M> c = Math::Cos(angle);
        Identity(m);
        SetRow(m, 0, c, 0, s, 0);
        SetRow(m, 2, -s, 0, c, 0);
    }
    template <class M> static void RotationZ(M& m, Real<M> angle)
    {
        Real<M> s = Math::Sin(angle);
        Real<M> c = Math::Cos(angle);
        Identity(m);
        SetRow(m, 0, c, s, 0, 0);
        SetRow(m, 1, -s, c, 0, 0);
    }

    // Rows 0 to 2 become the Euler rotation: roll about z acts first, then pitch about x, then
    // yaw about y. An angle of exactly 0 costs nothing; a NaN angle is applied.
    template <class M> static void Rotation(M& m, Real<M> pitch, Real<M> yaw, Real<M> roll)
    {
        M r;
        M turn;
        M product;
        if (yaw != 0)
            RotationY(r, yaw);
        if (pitch != 0)
        {
            RotationX(turn, pitch);
            Product(r, turn, product);
            CopyAxes(r, product);
        }
        if (roll != 0)
        {
            RotationZ(turn, roll);
            Product(r, turn, product);
            CopyAxes(r, product);
        }
        CopyAxes(m, r);
    }

    // Rows 0 to 2 become a rotation whose axis (0 x, 1 y, 2 z) points along v; any other axis
    // changes nothing. The angles come from the float arc tangent for both precisions.
    template <class M, class V> static void AlignToVector(M& m, const V& v, uint8_t axis)
    {
        if (axis > 2)
            return;
        Real<M> horizontal = std::sqrt(v.x * v.x + v.z * v.z);
        float pitch = Math::ATan2(static_cast<float>(-v.y), static_cast<float>(horizontal));
        float yaw = Math::ATan2(static_cast<float>(-v.x), static_cast<float>(v.z));
        M r;
        Rotation(r, pitch, yaw, Real<M>(0));
        // r's row 2 now points along v with unit length.
        const auto& r0 = r.rows[0];
        const auto& r1 = r.rows[1];
        const auto& r2 = r.rows[2];
        if (axis == 2)
            CopyAxes(m, r);
        else if (axis == 0)
        {
            SetRow(m, 0, r2.x, r2.y, r2.z, r2.w);
            SetRow(m, 1, -r1.x, -r1.y, -r1.z, -r1.w);
            SetRow(m, 2, r0.x, r0.y, r0.z, r0.w);
        }
        else
        {
            SetRow(m, 0, -r0.x, -r0.y, -r0.z, -r0.w);
            SetRow(m, 1, r2.x, r2.y, r2.z, r2.w);
            SetRow(m, 2, r1.x, r1.y, r1.z, r1.w);
        }
    }

    // x from left to right onto -1 to 1, y from top to bottom onto 1 to -1, z from near to far
    // onto -1 to 1.
    template <class M>
    static void Ortho(M& m, Real<M> left, Real<M> right, Real<M> top, Real<M> bottom, Real<M> znear,
                      Real<M> zfar)
    {
        using T = Real<M>;
        SetRow(m, 0, static_cast<T>(2.0 / static_cast<double>(right - left)), 0, 0, 0);
        SetRow(m, 1, 0, static_cast<T>(2.0 / static_cast<double>(top - bottom)), 0, 0);
        SetRow(m, 2, 0, 0, static_cast<T>(2.0 / static_cast<double>(zfar - znear)), 0);
        SetRow(m, 3, -(right + left) / (right - left), -(top + bottom) / (top - bottom),
               -(zfar + znear) / (zfar - znear), 1);
    }

    // The eye looks along -z; the near and far planes map onto -1 and 1.
    template <class M>
    static void Frustum(M& m, Real<M> left, Real<M> right, Real<M> bottom, Real<M> top, Real<M> znear,
                        Real<M> zfar)
    {
        // As in Ortho, the differences are taken in the matrix's precision and the products and
        // quotients in double.
        using T = Real<M>;
        double n = znear;
        double f = zfar;
        SetRow(m, 0, static_cast<T>(2.0 * n / static_cast<double>(right - left)), 0, 0, 0);
        SetRow(m, 1, 0, static_cast<T>(2.0 * n / static_cast<double>(top - bottom)), 0, 0);
        SetRow(m, 2, (right + left) / (right - left), (top + bottom) / (top - bottom),
               -(zfar + znear) / (zfar - znear), -1);
        SetRow(m, 3, 0, 0, static_cast<T>(-(2.0 * f * n) / static_cast<double>(zfar - znear)), 0);
    }

private:
    // Four components as one vector (the vector types of GCC and Clang), and lanes of integers
    // of the same width for their bits; GCC takes the vector attribute only on a type it knows.
    template <class T> struct Lanes;
};

template <> struct MatrixAlgebra::Lanes<float>
{
    using Four = float __attribute__((vector_size(16)));
    using Bits = int32_t __attribute__((vector_size(16)));
    static constexpr int32_t Sign = INT32_MIN;
};
template <> struct MatrixAlgebra::Lanes<double>
{
    using Four = double __attribute__((vector_size(32)));
    using Bits = int64_t __attribute__((vector_size(32)));
    static constexpr int64_t Sign = INT64_MIN;
};

} // namespace Tandrevel
