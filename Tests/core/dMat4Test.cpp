/*
 * Checks the double-precision 4x4 matrix against literal values, against the single-precision Mat4
 * and by taking composed matrices apart again. Matrices are indexed by row, with the translation
 * in row 3, so m[3][0] is the x offset. Results that double arithmetic holds exactly are compared
 * with EXPECT_EQ, while those that pass through float angles or a float Quat use Near with a
 * tolerance. Several tests start from a matrix that already has a translation or scale, to show
 * which rows an operation overwrites and which it keeps.
 */
#include "core/dMat4.h"
#include "ValueExpect.h"
#include "core/Mat4.h"
#include "core/Quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace Tandrevel
{
namespace
{

// Returns the identity with x, y and z in row 3: (1.5, -2, 1e6) gives the last row 1.5, -2, 1e6,
// 1, as TextForms spells out.
dMat4 dTranslation(double x, double y, double z)
{
    dMat4 m;
    m.MakeTranslation(x, y, z);
    return m;
}

dMat4 dScale(double x, double y, double z)
{
    dMat4 m;
    m.MakeScale(dVec3(x, y, z));
    return m;
}

// Stops at the first NaN or infinity, so one bad element is enough to fail the matrix.
bool AllFinite(const dMat4& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j]))
                return false;
    return true;
}

// The same matrix in single precision, for comparing the two families.
Mat4 Narrow(const dMat4& m)
{
    return Mat4(m);
}

TEST(dMat4Test, Constructors)
{
    dMat4 identity;
    EXPECT_EQ(identity, dMat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    dMat4 zeros(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(dMat4(std::string("")), zeros);
    // The cast selects the pointer constructor, which takes a null array as sixteen zeros.
    EXPECT_EQ(dMat4(static_cast<const double*>(nullptr)), zeros);
    // Missing values are 0, not the identity; the text is read in double precision.
    EXPECT_EQ(dMat4(std::string("0.1,2,3")), dMat4(0.1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // Sixteen different values, exact in binary, reveal a wrong element order: [2][1] is element 2
    // * 4 + 1 = 9, hence 9.5.
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = i + 0.5;
    dMat4 counted(values);
    EXPECT_EQ(counted[2][1], 9.5);
    // The text has seventeen numbers, and the surplus 99 is ignored.
    EXPECT_EQ(dMat4(std::string("0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5,9.5,10.5,11.5,12.5,13.5,14.5,15.5,99")),
              counted);
    // The dVec3 arguments become rows, and the last column is filled with 0, 0, 0, 1 to keep the
    // matrix affine.
    dMat4 fromdVec3(dVec3(1, 2, 3), dVec3(4, 5, 6), dVec3(7, 8, 9), dVec3(10, 11, 12));
    EXPECT_EQ(fromdVec3, dMat4(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1));
    EXPECT_EQ(dMat4(dVec4(1), dVec4(2), dVec4(3), dVec4(4))[3], dVec4(4));
    EXPECT_EQ(identity.GetClass(), 0);
    EXPECT_EQ(identity.GetClassName(), "dMat4");
    // Narrowed row by row into a Mat4.
    EXPECT_EQ(Narrow(dMat4(0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e10 + 1, 0, 0, 1))[3][0], 1e10f);
}

TEST(dMat4Test, ProductsPointsAndInversesKeepDoublePrecision)
{
    // A float would lose the half.
    dMat4 far = dTranslation(1e10, 0, -1e10);
    dVec3 p = far * dVec3(0.5, 0, 0.25);
    // Near 1e10 neighbouring doubles are 2^-19 apart, so adding 0.5 or 0.25 is exact; neighbouring
    // floats there are 1024 apart.
    EXPECT_EQ(p.x, 1e10 + 0.5);
    EXPECT_EQ(p.z, -1e10 + 0.25);
    EXPECT_EQ((far * dTranslation(0.5, 0, 0))[3][0], 1e10 + 0.5);
    EXPECT_EQ(dTranslation(1e10 + 0.5, 2, 3).Inverse(), dTranslation(-(1e10 + 0.5), -2, -3));
}

TEST(dMat4Test, RotationsMatchTheSinglePrecisionOnes)
{
    struct Case
    {
        char axis;
        dVec3 from, to;
    };
    // A positive angle about y takes +x to +z, the opposite sense to the right-hand turns about x
    // and z.
    for (const Case& c : std::vector<Case>{{'y', dVec3(1, 0, 0), dVec3(0, 0, 1)},
                                           {'y', dVec3(0, 0, 1), dVec3(-1, 0, 0)},
                                           {'x', dVec3(0, 1, 0), dVec3(0, 0, 1)},
                                           {'z', dVec3(1, 0, 0), dVec3(0, 1, 0)}})
    {
        // The old translation must vanish: had the single-axis makers kept row 3, the rotated
        // point would be off by 5 on each axis.
        dMat4 m = dTranslation(5, 5, 5);
        if (c.axis == 'x')
            m.MakeRotationX(90);
        else if (c.axis == 'y')
            m.MakeRotationY(90);
        else
            m.MakeRotationZ(90);
        // The degree factor is the engine's, so 90 degrees is a hair short of a quarter turn.
        EXPECT_TRUE(Near(m * c.from, c.to, 1e-8)) << c.axis;
    }

    // Unlike the single-axis makers, MakeRotation with angles writes the three upper rows and
    // keeps the translation.
    dMat4 kept = dTranslation(1, 2, 3);
    kept.MakeRotation(0, 90, 0);
    dMat4 y;
    y.MakeRotationY(90);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kept[i], y[i]);
    EXPECT_EQ(kept[3], dVec4(1, 2, 3, 1));

    for (Vec3 angles : {Vec3(30, 40, 50), Vec3(-20, 170, -80), Vec3(75, -100, 10)})
    {
        SCOPED_TRACE(angles.ToString());
        dMat4 d;
        d.MakeRotation(dVec3(angles));
        Mat4 f;
        f.MakeRotation(angles);
        EXPECT_TRUE(Near(Narrow(d), f, 1e-6f));
        // The Quat's Euler convention turns the other way about y.
        dMat4 q;
        q.MakeRotation(Quat(Vec3(angles.x, -angles.y, angles.z)));
        EXPECT_TRUE(Near(d, q, 1e-6));
        // GetRotation answers in the Quat's convention, so y comes back negated: a matrix made
        // from (75, -100, 10) reads as (75, 100, 10).
        EXPECT_TRUE(Near(d.GetRotation(), dVec3(angles.x, -angles.y, angles.z), 0.01));
    }

    Quat q(Vec3(10, 20, 30));
    dMat4 set = dTranslation(7, 8, 9);
    set.SetRotation(q);
    EXPECT_EQ(set[3], dVec4(7, 8, 9, 1));
    // SetRotation keeps row 3, but MakeRotation from a Quat resets it to 0, 0, 0, 1; the upper
    // rows agree exactly.
    dMat4 made = dTranslation(7, 8, 9);
    made.MakeRotation(q);
    EXPECT_EQ(made[3], dVec4(0, 0, 0, 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(set[i], made[i]);
}

TEST(dMat4Test, DecompositionOfMakeTransform)
{
    struct Case
    {
        dVec3 position;
        Vec3 angles;
        dVec3 scale;
    };
    // The cases cover a yaw beyond 90 degrees, a uniform scale, a pitch just short of 90 and
    // scales that differ a hundredfold between axes.
    for (const Case& c : std::vector<Case>{{dVec3(1, 2, 3), Vec3(30, 40, 50), dVec3(2, 3, 4)},
                                           {dVec3(-5, 0, 9), Vec3(-60, 170, 10), dVec3(0.5)},
                                           {dVec3(0.25, 1e6, -8), Vec3(89.5f, 10, 20), dVec3(1, 10, 0.1)},
                                           {dVec3(100, -100, 0), Vec3(85, -45, 120), dVec3(10, 1, 0.1)}})
    {
        SCOPED_TRACE(Vec3(c.angles).ToString());
        Quat q(c.angles);
        dMat4 m;
        m.MakeTransform(c.position, q, c.scale);
        dMat4 before = m;
        Quat back = m.GetQuaternion();
        // A quaternion and its negative describe the same rotation, so the sign is matched first
        // to make the component comparison fair.
        if (back.Dot(q) < 0)
            back = Quat(-back.x, -back.y, -back.z, -back.w);
        EXPECT_TRUE(Near(back, q, 1e-6f));
        // The double conversion has no special case near 90 degrees of pitch.
        EXPECT_TRUE(Near(m.GetRotation(), dVec3(c.angles), 0.02));
        // The quaternion is a float one, a hair off unit length.
        EXPECT_TRUE(Near(m.GetScale(), c.scale, 1e-5));
        // Exact despite the float that GetTranslation goes through, because these positions are
        // representable as floats.
        EXPECT_EQ(m.GetTranslation(), c.position);
        EXPECT_EQ(m, before);
    }

    // The translation comes back through a float, the scale in double.
    dMat4 m = dScale(0.1, 1, 1);
    m[3] = dVec4(0.1, 0, 0, 1);
    EXPECT_EQ(m.GetTranslation().x, double(0.1f));
    EXPECT_EQ(m.GetScale().x, 0.1);

    dMat4 z;
    z.MakeRotationZ(180);
    // At a half turn w is about 0, and z = 1 and z = -1 mean the same rotation; the test pins the
    // sign that GetQuaternion picks.
    Quat flipped = z.GetQuaternion();
    EXPECT_EQ(flipped.z, -1);
    EXPECT_NEAR(flipped.w, 0, 1e-8f);
    EXPECT_TRUE(Near(dMat4().GetQuaternion(), Quat(), 0));
}

TEST(dMat4Test, NormalizeAndAlignToVector)
{
    // The scales 2, 3 and 4 are divided out of the upper rows, and the translation row stays.
    dMat4 n = (dTranslation(4, 5, 6) * dScale(2, 3, 4)).Normalize();
    EXPECT_EQ(n, dTranslation(4, 5, 6));
    // A row of length zero has no direction: 0 / 0 gives NaN, not a substitute axis.
    EXPECT_TRUE(std::isnan(dScale(0, 1, 1).Normalize()[0][0]));

    struct Case
    {
        dVec3 direction;
        uint8_t axis;
    };
    // The axis is the index of the row that ends up along the direction, which need not have unit
    // length.
    for (const Case& c : std::vector<Case>{{dVec3(1, 0, 0), 2},
                                           {dVec3(0, 1, 0), 0},
                                           {dVec3(0, 0, -3), 1},
                                           {dVec3(1, 2, 3), 0},
                                           {dVec3(-4, -1, 2), 1},
                                           {dVec3(0.3, -0.9, -0.2), 2}})
    {
        SCOPED_TRACE(dVec3(c.direction).ToString() + " axis " + std::to_string(c.axis));
        // The scale of 5 has to disappear: the determinant of 1 below would otherwise be 125.
        dMat4 m = dTranslation(1, 2, 3) * dScale(5, 5, 5);
        m.AlignToVector(c.direction, c.axis);
        // The angles have float precision; the rows are built in double.
        dVec4 row = m[c.axis];
        EXPECT_TRUE(Near(dVec3(row.x, row.y, row.z), c.direction.Normalize(), 1e-6));
        EXPECT_NEAR(m.GetDeterminant(), 1, 1e-12);
        dVec3 x(m[0].x, m[0].y, m[0].z);
        dVec3 y(m[1].x, m[1].y, m[1].z);
        dVec3 z(m[2].x, m[2].y, m[2].z);
        // Row 2 equals the cross product of rows 0 and 1, so the result is a right-handed basis
        // whichever row was aligned.
        EXPECT_TRUE(Near(x ^ y, z, 1e-12));
        EXPECT_EQ(m[3], dVec4(1, 2, 3, 1));
    }
    // A zero direction resets this scaled matrix to the identity, whereas an axis beyond 2 leaves
    // the matrix untouched.
    dMat4 zero = dScale(2, 2, 2);
    zero.AlignToVector(dVec3(0, 0, 0), 2);
    EXPECT_EQ(zero, dMat4());
    dMat4 unchanged = dScale(2, 2, 2);
    unchanged.AlignToVector(dVec3(1, 0, 0), 3);
    EXPECT_EQ(unchanged, dScale(2, 2, 2));
}

TEST(dMat4Test, ProjectionsMapTheirSamplePoints)
{
    dMat4 ortho;
    // Passing 0 as bottom-left y and 600 as the far edge gives y growing downwards: (0, 0) lands
    // at (-1, 1) and (800, 600) at (1, -1).
    ortho.MakeOrtho(0, 800, 0, 600, -1, 1);
    EXPECT_TRUE(Near(ortho * dVec3(0, 0, 0), dVec3(-1, 1, 0), 1e-15));
    EXPECT_TRUE(Near(ortho * dVec3(800, 600, 0), dVec3(1, -1, 0), 1e-15));
    EXPECT_TRUE(Near(ortho * dVec3(400, 300, 1), dVec3(0, 0, 1), 1e-15));

    dMat4 frustum;
    frustum.MakeFrustum(-1, 1, -1, 1, 1, 100);
    dVec3 p(0, 0, -1);
    EXPECT_TRUE(Near(frustum * p, dVec3(0, 0, -1), 1e-15));
    // The product returns x, y and z without dividing by w, so w is worked out by hand from column
    // 3. It is 1 on the near plane and 100 at z = -100, hence the division of farPoint.z by 100.
    double w = p.x * frustum[0][3] + p.y * frustum[1][3] + p.z * frustum[2][3] + frustum[3][3];
    EXPECT_EQ(w, 1);
    dVec3 farPoint = frustum * dVec3(0, 0, -100);
    EXPECT_NEAR(farPoint.z / 100, 1, 1e-15);
    // The single-precision projection is the same matrix, rounded.
    Mat4 single;
    single.MakeFrustum(-1, 1, -1, 1, 1, 100);
    EXPECT_EQ(Narrow(frustum), single);

    dMat4 broken;
    // Equal near and far distances make the depth range 5 - 5 = 0, and dividing by it leaves
    // infinities or NaNs in the matrix.
    broken.MakeFrustum(-1, 1, -1, 1, 5, 5);
    EXPECT_FALSE(AllFinite(broken));
}

TEST(dMat4Test, TextForms)
{
    // Rows are joined by a semicolon and a line break; the last row has the semicolon alone.
    EXPECT_EQ(dMat4().ToString(), "1.000000, 0.000000, 0.000000, 0.000000;\n"
                                  "0.000000, 1.000000, 0.000000, 0.000000;\n"
                                  "0.000000, 0.000000, 1.000000, 0.000000;\n"
                                  "0.000000, 0.000000, 0.000000, 1.000000;");
    dMat4 m = dTranslation(1.5, -2, 1e6);
    EXPECT_EQ(m.Debug(), "{[0]=_{1,0,0,0},[1]=_{0,1,0,0},[2]=_{0,0,1,0},[3]=_{1.5,-2,1e+06,1}}");
    // No length limit.
    char expected[600];
    std::snprintf(expected, sizeof(expected),
                  "1.000000, 0.000000, 0.000000, 0.000000;\n0.000000, 1.000000, 0.000000, 0.000000;\n"
                  "0.000000, 0.000000, 1.000000, 0.000000;\n%f, 0.000000, 0.000000, 1.000000;",
                  1e300);
    EXPECT_EQ(dTranslation(1e300, 0, 0).ToString(), expected);
}

} // namespace
} // namespace Tandrevel
