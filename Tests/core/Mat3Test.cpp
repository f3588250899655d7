/*
 * Checks a 3 by 3 matrix of row vectors: construction, row access, product, transpose,
 * determinant, inverse and text. Mat4 serves as the reference for products and as the source of
 * rotations. Inputs with small whole numbers are compared for equality, while results that carry
 * rounding go through Near with a tolerance.
 */
#include "core/Mat3.h"
#include "ValueExpect.h"
#include "core/Mat4.h"
#include "core/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Tandrevel
{
namespace
{

void ExpectRows(const Mat3& m, const Vec3& r0, const Vec3& r1, const Vec3& r2)
{
    EXPECT_EQ(m[0], r0) << m.ToString();
    EXPECT_EQ(m[1], r1) << m.ToString();
    EXPECT_EQ(m[2], r2) << m.ToString();
}

// Returns the result that TransformVector writes to its last argument, so that turns can be
// nested.
Vec3 Turn(const Mat3& m, const Vec3& v)
{
    Vec3 out;
    Math::TransformVector(m, v, out);
    return out;
}

TEST(Mat3Test, Constructors)
{
    Mat3 identity;
    ExpectRows(identity, Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1));
    ExpectRows(Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9)), Vec3(1, 2, 3), Vec3(4, 5, 6),
               Vec3(7, 8, 9));
    // From a Mat4: the rotation and scale part, without the w column and the translation.
    Mat4 m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The Mat4 is filled row by row, so 3, 7 and 11 are the w column and 12 to 15 the translation
    // row.
    ExpectRows(Mat3(m), Vec3(0, 1, 2), Vec3(4, 5, 6), Vec3(8, 9, 10));
    EXPECT_EQ(identity.GetClass(), 0);
    EXPECT_EQ(identity.GetClassName(), "Mat3");
}

TEST(Mat3Test, IndexOutOfRangeSelectsRowZero)
{
    Mat3 m(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9));
    EXPECT_EQ(m[1], Vec3(4, 5, 6));
    EXPECT_EQ(m[2], Vec3(7, 8, 9));
    for (int index : {3, 4, -1, 100})
        EXPECT_EQ(m[index], Vec3(1, 2, 3)) << index;
    // The fallback row is the real row 0 and not a copy: a write through index 7 changes it.
    m[7].y = 99;
    EXPECT_EQ(m[0], Vec3(1, 99, 3));
}

TEST(Mat3Test, ProductActsRightToLeftAsMat4Does)
{
    Mat4 a;
    a.MakeRotation(Vec3(30, 40, 50));
    Mat4 b;
    b.MakeScale(Vec3(1, 2, 3));
    Mat4 c;
    c.MakeRotationX(-70);
    // Rotations mixed with an uneven scale depend on the order, so a product taken the wrong way
    // round would show.
    for (const auto& [left, right] : std::vector<std::pair<Mat4, Mat4>>{{a, b}, {b, a}, {a, c}, {c * b, a}})
    {
        // The upper 3 by 3 of the Mat4 product, to the bit.
        Mat3 product = Mat3(left) * Mat3(right);
        Mat4 full = left * right;
        ExpectRows(product, full[0].xyz(), full[1].xyz(), full[2].xyz());
        // The right-hand matrix turns first.
        Vec3 v(0.25f, -2, 3);
        // Turning once by the product and twice by its factors rounds differently, hence the
        // tolerance.
        EXPECT_TRUE(Near(Turn(product, v), Turn(Mat3(left), Turn(Mat3(right), v)), 1e-5f));
    }
}

TEST(Mat3Test, TransposeAndDeterminant)
{
    Mat3 m(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 10));
    ExpectRows(m.Transpose(), Vec3(1, 4, 7), Vec3(2, 5, 8), Vec3(3, 6, 10));
    // 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = 2 + 4 - 9 = -3.
    EXPECT_EQ(m.GetDeterminant(), -3);
    EXPECT_EQ(Mat3(Vec3(2, 0, 0), Vec3(0, 3, 0), Vec3(0, 0, 4)).GetDeterminant(), 24);
    // Swapping two rows flips the sign.
    EXPECT_EQ(Mat3(Vec3(0, 3, 0), Vec3(2, 0, 0), Vec3(0, 0, 4)).GetDeterminant(), -24);
}

TEST(Mat3Test, Inverse)
{
    // Determinant 1: the inverse is the adjugate, exactly.
    Mat3 m(Vec3(1, 2, 3), Vec3(0, 1, 4), Vec3(5, 6, 0));
    Mat3 inverse = m.Inverse();
    ExpectRows(inverse, Vec3(-24, 18, 5), Vec3(20, -15, -4), Vec3(-5, 4, 1));
    // The entries are small whole numbers, which floats hold exactly, so the product is the
    // identity without a tolerance.
    ExpectRows(m * inverse, Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1));

    ExpectRows(Mat3(Vec3(2, 0, 0), Vec3(0, 3, 0), Vec3(0, 0, 4)).Inverse(), Vec3(0.5f, 0, 0),
               Vec3(0, 1.0f / 3, 0), Vec3(0, 0, 0.25f));

    Mat4 rotation;
    rotation.MakeRotation(Vec3(-20, 75, 130));
    Mat3 r(rotation);
    // The inverse of a pure rotation is its transpose, which gives a check independent of the
    // inverse's own arithmetic.
    EXPECT_TRUE(Near(r.Inverse(), r.Transpose(), 1e-6f));

    // A zero row: non-finite values, no error.
    Mat3 singular(Vec3(1, 2, 3), Vec3(0, 0, 0), Vec3(7, 8, 9));
    Mat3 bad = singular.Inverse();
    // The determinant is 0, and so is this element's cofactor, 0 * 9 - 0 * 8. Zero divided by zero
    // is not a number.
    EXPECT_FALSE(std::isfinite(bad[0].x));
}

TEST(Mat3Test, TextForms)
{
    Mat3 m(Vec3(1, 2.5f, -3), Vec3(0, 1, 0), Vec3(0.125f, 0, 1e6f));
    // Six decimals per number, commas within a row and a semicolon after each row, the last
    // included.
    EXPECT_EQ(m.ToString(), "1.000000, 2.500000, -3.000000; 0.000000, 1.000000, 0.000000; "
                            "0.125000, 0.000000, 1000000.000000;");
    // The numbers are not the virtual text: through an Object the address shows.
    Object& object = m;
    // Mat3's ToString hides the one in Object without overriding it, so the static type of the
    // reference decides which runs.
    EXPECT_EQ(object.ToString(), Object::GetAddress(&m));
    EXPECT_EQ(object.Debug(), "{}");
}

} // namespace
} // namespace Tandrevel
