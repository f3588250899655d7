// What the two matrix precisions share, tested once over both.
#include "core/Mat4.h"
#include "ValueExpect.h"
#include "core/Quat.h"
#include "core/dMat4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Tandrevel
{
namespace
{

// Per precision: the vector types and the closeness that precision reaches.
template <class M> struct Family;
// The value tiny is far below any tolerance used here yet still nonzero in float. The limit turned
// applies to a rotation's inverse against its transpose, and undone to a matrix multiplied by its
// inverse.
template <> struct Family<Mat4>
{
    using V3 = Vec3;
    using Row = Vec4;
    using Real = float;
    static constexpr float tiny = 1e-30f;
    static constexpr float turned = 1e-6f;
    static constexpr float undone = 1e-5f;
};
// The constants cannot be shared with float: 1e-300 would become 0 there, and the tolerances are
// far below float precision.
template <> struct Family<dMat4>
{
    using V3 = dVec3;
    using Row = dVec4;
    using Real = double;
    static constexpr double tiny = 1e-300;
    static constexpr double turned = 1e-14;
    static constexpr double undone = 1e-13;
};

// In a typed test the fixture is a dependent base class, so its static helpers and aliases have to
// be reached through TestFixture. Family supplies what differs between the precisions.
template <class M> class Matrix4Test : public ::testing::Test
{
public:
    using F = Family<M>;
    using V3 = typename F::V3;
    using Row = typename F::Row;
    using Real = typename F::Real;

    static M Translation(Real x, Real y, Real z)
    {
        M m;
        m.MakeTranslation(x, y, z);
        return m;
    }
    static M Scale(Real x, Real y, Real z)
    {
        M m;
        m.MakeScale(V3(x, y, z));
        return m;
    }
    static bool AllFinite(const M& m)
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (!std::isfinite(m[i][j]))
                    return false;
        return true;
    }
};

using Precisions = ::testing::Types<Mat4, dMat4>;
// This has to precede the first TYPED_TEST. Each test body is then instantiated once per listed
// type, with TypeParam as the matrix.
TYPED_TEST_SUITE(Matrix4Test, Precisions);

TYPED_TEST(Matrix4Test, IndexOutOfRangeSelectsRowZero)
{
    // Every element equals 4 * row + column, so the value read back reveals which row was
    // selected.
    TypeParam m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    EXPECT_EQ(m[3][0], 12);
    EXPECT_EQ(m[1][1], 5);
    EXPECT_EQ(m[4][0], 0);
    EXPECT_EQ(m[7][0], 0);
    EXPECT_EQ(m[4][1], 1);
    EXPECT_EQ(m[-1][1], 1);
    EXPECT_EQ(m[-1][2], 2);
    // The non-const index returns a reference, so an out-of-range write lands in row 0 as well.
    m[9][2] = 99;
    EXPECT_EQ(m[0][2], 99);
    m[9][3] = 98;
    EXPECT_EQ(m[0][3], 98);
}

TYPED_TEST(Matrix4Test, EqualityIsExact)
{
    using Real = typename TestFixture::Real;
    TypeParam a;
    TypeParam b;
    // Equality compares numbers and not bytes: -0 equals 0, but the smallest real difference
    // counts.
    b[1][2] = -Real(0);
    EXPECT_EQ(a, b);
    b[1][2] = TestFixture::F::tiny;
    EXPECT_NE(a, b);
    TypeParam n;
    n[2][3] = std::numeric_limits<Real>::quiet_NaN();
    // NaN is unequal to itself, so a matrix holding one does not even equal itself.
    EXPECT_FALSE(n == n);
}

TYPED_TEST(Matrix4Test, ProductsActRightToLeft)
{
    using V3 = typename TestFixture::V3;
    TypeParam a = TestFixture::Translation(1, 2, 3);
    TypeParam b = TestFixture::Scale(2, 2, 2);
    // Scaling first gives 2, 2, 2, and the translation then makes 3, 4, 5. In the other order 2,
    // 3, 4 is doubled to 4, 6, 8.
    EXPECT_TRUE(Near((a * b) * V3(1, 1, 1), V3(3, 4, 5), 0));
    EXPECT_TRUE(Near((b * a) * V3(1, 1, 1), V3(4, 6, 8), 0));
    TypeParam c = a;
    c *= b;
    EXPECT_EQ(c, a * b);
    EXPECT_EQ(a.Multiply(b), a * b);
}

TYPED_TEST(Matrix4Test, TransposeDeterminantInverse)
{
    using V3 = typename TestFixture::V3;
    using Row = typename TestFixture::Row;
    TypeParam m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    EXPECT_EQ(m.Transpose(), TypeParam(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    EXPECT_EQ(TestFixture::Scale(2, 3, 4).GetDeterminant(), 24);

    TypeParam r;
    r.MakeRotation(V3(30, 40, 50));
    // The rows of a pure rotation are orthonormal, so transposing it already inverts it.
    EXPECT_TRUE(Near(r.Inverse(), r.Transpose(), TestFixture::F::turned));
    TypeParam transform;
    transform.MakeTransform(V3(5, -6, 7), Quat(Vec3(10, 20, 30)), V3(2, 3, 4));
    EXPECT_TRUE(Near(transform * transform.Inverse(), TypeParam(), TestFixture::F::undone));

    // A zero row: non-finite values, no error.
    for (int i = 0; i < 3; ++i)
    {
        // Only rows 0 to 2 are zeroed, as Inverse takes its determinant from the upper 3 by 3. Row
        // 3 is the translation and cannot make that part singular.
        TypeParam singular;
        singular[i] = Row(0);
        EXPECT_FALSE(TestFixture::AllFinite(singular.Inverse())) << i;
    }
}

// A projection after a placement inverts whole, w column included, both ways round; an affine
// matrix inverts as the affine inverse does; a zero row gives non-finite values.
TYPED_TEST(Matrix4Test, FullInverse)
{
    using V3 = typename TestFixture::V3;
    using Row = typename TestFixture::Row;
    TypeParam projection;
    // The uneven bounds put nonzero off-centre terms into row 2, which a symmetric frustum would
    // leave at zero.
    projection.MakeFrustum(-0.7, 0.9, -0.6, 0.8, 0.1, 20);
    TypeParam placement;
    placement.MakeTransform(V3(5, -6, 7), Quat(Vec3(10, 20, 30)), V3(2, 3, 4));
    const TypeParam m = projection * placement;
    const TypeParam inverse = m.FullInverse();
    // Both orders are tried because rounding affects them differently.
    EXPECT_TRUE(Near(m * inverse, TypeParam(), TestFixture::F::undone));
    EXPECT_TRUE(Near(inverse * m, TypeParam(), TestFixture::F::undone));
    EXPECT_TRUE(Near(placement.FullInverse(), placement.Inverse(), TestFixture::F::undone));

    // All four rows are covered this time, since FullInverse depends on the whole matrix and a
    // zero row 3 is singular as well.
    for (int i = 0; i < 4; ++i)
    {
        TypeParam singular = m;
        singular[i] = Row(0);
        EXPECT_FALSE(TestFixture::AllFinite(singular.FullInverse())) << i;
    }
}

} // namespace
} // namespace Tandrevel
