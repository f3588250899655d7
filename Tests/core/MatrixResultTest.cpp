// The returned product and inverse of both matrix precisions, bit for bit against the plain
// formulas written out here: building the result faster must not change a single bit, signed
// zeros and non-finite values included.
#include "core/Mat4.h"
#include "core/dMat4.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace Tandrevel
{
namespace
{

template <class M> class MatrixResultTest : public ::testing::Test
{
public:
    using T = std::remove_cvref_t<decltype(M().rows[0].x)>;
    using Values = std::vector<std::vector<T>>;

    static Values Of(const M& m)
    {
        Values v(4, std::vector<T>(4));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                v[i][j] = m[i][j];
        return v;
    }

    // out[i][j] = sum over k of b[i][k] * a[k][j], in k order: the right-hand matrix first.
    static Values Product(const M& a, const M& b)
    {
        Values x = Of(a);
        Values y = Of(b);
        Values out(4, std::vector<T>(4));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                out[i][j] = y[i][0] * x[0][j] + y[i][1] * x[1][j] + y[i][2] * x[2][j] + y[i][3] * x[3][j];
        return out;
    }

    // The adjugate of the upper 3 by 3 over its determinant (reciprocal in double), the
    // translation carried through it, and the w column 0, 0, 0, 1.
    static Values Inverse(const M& m)
    {
        Values a = Of(m);
        T det = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * a[0][0] - (a[1][0] * a[2][2] - a[1][2] * a[2][0]) * a[0][1] +
                (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * a[0][2];
        T r = static_cast<T>(1.0 / static_cast<double>(det));
        Values n(4, std::vector<T>(4));
        n[0] = {(a[1][1] * a[2][2] - a[1][2] * a[2][1]) * r, -(a[0][1] * a[2][2] - a[0][2] * a[2][1]) * r,
                (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * r, T(0)};
        n[1] = {-(a[1][0] * a[2][2] - a[1][2] * a[2][0]) * r, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * r,
                -(a[0][0] * a[1][2] - a[0][2] * a[1][0]) * r, T(0)};
        n[2] = {(a[1][0] * a[2][1] - a[1][1] * a[2][0]) * r, -(a[0][0] * a[2][1] - a[0][1] * a[2][0]) * r,
                (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * r, T(0)};
        for (int j = 0; j < 3; ++j)
            n[3][j] = -(a[3][0] * n[0][j] + a[3][1] * n[1][j] + a[3][2] * n[2][j]);
        n[3][3] = T(1);
        return n;
    }

    static ::testing::AssertionResult Same(const M& m, const Values& expected)
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                // Which NaN an operation gives (its sign and payload) follows the operand order
                // the optimiser picks, so of a NaN only that it is one is compared.
                if (std::isnan(m[i][j]) && std::isnan(expected[i][j]))
                    continue;
                if (Bits(m[i][j]) != Bits(expected[i][j]))
                    return ::testing::AssertionFailure() << "element " << i << ", " << j << " is " << m[i][j]
                                                         << ", not " << expected[i][j];
            }
        return ::testing::AssertionSuccess();
    }

    static auto Bits(T v)
    {
        if constexpr (sizeof(T) == 4)
            return std::bit_cast<uint32_t>(v);
        else
            return std::bit_cast<uint64_t>(v);
    }

    // Rotations with scales and translations, general matrices, matrices with signed zeros,
    // singular ones and ones holding infinities and NaN.
    static std::vector<M> Table()
    {
        std::mt19937 random(4711);
        std::uniform_real_distribution<double> value(-3, 3);
        std::vector<M> table;
        table.push_back(M());
        table.push_back(M(-0.0, 0, 0, 0, 0, -1, -0.0, 0, 0, -0.0, 2, 0, -0.0, -0.0, 0, 1));
        table.push_back(M(1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 5, 6, 7, 1));
        T inf = std::numeric_limits<T>::infinity();
        table.push_back(M(inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1));
        table.push_back(M(1, std::numeric_limits<T>::quiet_NaN(), 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
        for (int k = 0; k < 40; ++k)
        {
            M m;
            m.MakeRotation(static_cast<T>(value(random) * 60), static_cast<T>(value(random) * 60),
                           static_cast<T>(value(random) * 60));
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[i][j] = m[i][j] * static_cast<T>(value(random));
            for (int j = 0; j < 3; ++j)
                m[3][j] = static_cast<T>(value(random) * 100);
            table.push_back(m);
            M g;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    g[i][j] = static_cast<T>(value(random));
            table.push_back(g);
        }
        return table;
    }
};

using Precisions = ::testing::Types<Mat4, dMat4>;
TYPED_TEST_SUITE(MatrixResultTest, Precisions);

TYPED_TEST(MatrixResultTest, ProductIsBitForBitThePlainSum)
{
    std::vector<TypeParam> table = TestFixture::Table();
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = 0; j < table.size(); j += 7)
        {
            typename TestFixture::Values expected = TestFixture::Product(table[i], table[j]);
            ASSERT_TRUE(TestFixture::Same(table[i].Multiply(table[j]), expected)) << i << " * " << j;
            ASSERT_TRUE(TestFixture::Same(table[i] * table[j], expected)) << i << " * " << j;
            TypeParam product = table[i];
            product *= table[j];
            ASSERT_TRUE(TestFixture::Same(product, expected)) << i << " *= " << j;
        }
}

TYPED_TEST(MatrixResultTest, InverseIsBitForBitThePlainAdjugate)
{
    std::vector<TypeParam> table = TestFixture::Table();
    for (size_t i = 0; i < table.size(); ++i)
    {
        ASSERT_TRUE(TestFixture::Same(table[i].Inverse(), TestFixture::Inverse(table[i]))) << i;
        // In place: the matrix is read whole before it is written.
        TypeParam m = table[i];
        m = m.Inverse();
        ASSERT_TRUE(TestFixture::Same(m, TestFixture::Inverse(table[i]))) << i;
    }
}

} // namespace
} // namespace Tandrevel
