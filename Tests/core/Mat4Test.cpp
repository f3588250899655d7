/*
 * Exercises the single-precision 4 by 4 matrix: construction, text forms, products, inverse,
 * rotations, decomposition, alignment and projections. The tests build a matrix through its Make
 * methods and compare it with literal values, with a product of simpler matrices, or with the
 * point it maps a vector to. Rows 0 to 2 hold the basis vectors and row 3 the translation, and in
 * a * b the right-hand matrix acts first. Translation and Scale wrap the Make calls, so that such
 * products can be written as one expression.
 */
#include "core/Mat4.h"
#include "ValueExpect.h"
#include "core/Quat.h"
#include "core/dMat4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace Tandrevel
{
namespace
{

Mat4 Translation(float x, float y, float z)
{
    Mat4 m;
    m.MakeTranslation(x, y, z);
    return m;
}

Mat4 Scale(float x, float y, float z)
{
    Mat4 m;
    m.MakeScale(Vec3(x, y, z));
    return m;
}

// isfinite rejects infinities and NaN alike, so a single such element among the sixteen makes the
// answer false.
bool AllFinite(const Mat4& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j]))
                return false;
    return true;
}

TEST(Mat4Test, Constructors)
{
    Mat4 identity;
    EXPECT_EQ(identity, Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    Mat4 zeros(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Mat4(std::string("")), zeros);
    // The cast names the float pointer constructor. Null gives sixteen zeros, not the identity
    // that the default constructor gives.
    EXPECT_EQ(Mat4(static_cast<const float*>(nullptr)), zeros);
    // Text that runs out early fills the elements in row order and leaves the rest zero.
    EXPECT_EQ(Mat4(std::string("1,2,3")), Mat4(1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = float(i);
    Mat4 counted(values);
    // Sixteen floats are read row by row, so row 2, column 1 holds value 2 * 4 + 1 = 9.
    EXPECT_EQ(counted[2][1], 9);
    // The leading space is skipped, and the seventeenth number, 16, is ignored because the matrix
    // is already full.
    EXPECT_EQ(Mat4(std::string(" 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16")), counted);
    Mat4 fromVec3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9), Vec3(10, 11, 12));
    // Rows given as Vec3 get the w column 0, 0, 0, 1, which makes the result affine.
    EXPECT_EQ(fromVec3, Mat4(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1));
    EXPECT_EQ(Mat4(Vec4(1), Vec4(2), Vec4(3), Vec4(4))[3], Vec4(4));
    dMat4 d(0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_EQ(Mat4(d)[0][0], 0.1f);
    EXPECT_EQ(identity.GetClass(), 0);
    EXPECT_EQ(identity.GetClassName(), "Mat4");
}

// The three-argument form is the affine product and leaves out's w column alone.
TEST(Mat4Test, AffineProductLeavesTheWColumn)
{
    Mat4 r;
    r.MakeRotationY(30);
    Mat4 t = Translation(4, 5, 6) * Scale(1, 2, 3);
    // The 7s are markers: the w column of this product is 0, 0, 0, 1, so a 7 that survives proves
    // that Multiply wrote x, y and z only.
    Mat4 out(0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 7);
    Mat4::Multiply(t, r, out);
    Mat4 full = t * r;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(out[i].xyz(), full[i].xyz());
        EXPECT_EQ(out[i].w, 7);
    }
}

TEST(Mat4Test, InverseOfTranslationAndOfProjection)
{
    // Exact comparison works although the inverse may produce negative zeros, since equality takes
    // -0 and 0 as the same.
    EXPECT_EQ(Translation(1, 2, 3).Inverse(), Translation(-1, -2, -3));
    // The w column is not consulted: a projection does not invert.
    Mat4 projection;
    projection.MakeFrustum(-1, 1, -1, 1, 1, 100);
    EXPECT_FALSE(Near(projection * projection.Inverse(), Mat4(), 1e-3f));
}

TEST(Mat4Test, TextForms)
{
    Mat4 identity;
    EXPECT_EQ(identity.ToString(), "1.000000, 0.000000, 0.000000, 0.000000;\n"
                                   "0.000000, 1.000000, 0.000000, 0.000000;\n"
                                   "0.000000, 0.000000, 1.000000, 0.000000;\n"
                                   "0.000000, 0.000000, 0.000000, 1.000000;");
    Mat4 m = Translation(1.5f, -2, 1e6f);
    // Debug writes numbers in short form, so 1e6 appears as 1e+06 and -2 has no decimals, while
    // ToString prints six decimals throughout.
    EXPECT_EQ(m.Debug(), "{[0]=_{1,0,0,0},[1]=_{0,1,0,0},[2]=_{0,0,1,0},[3]=_{1.5,-2,1e+06,1}}");
}

TEST(Mat4Test, AxisRotationsTurnTheWayTheyShould)
{
    struct Case
    {
        char axis;
        Vec3 from, to;
    };
    // A positive angle turns y to z about x, and x to y about z, but x to z about y. That last one
    // is the opposite of the right-hand rule, which is why tests that go through Quat negate the y
    // angle.
    for (const Case& c : std::vector<Case>{{'y', Vec3(1, 0, 0), Vec3(0, 0, 1)},
                                           {'y', Vec3(0, 0, 1), Vec3(-1, 0, 0)},
                                           {'x', Vec3(0, 1, 0), Vec3(0, 0, 1)},
                                           {'z', Vec3(1, 0, 0), Vec3(0, 1, 0)}})
    {
        Mat4 m = Translation(5, 5, 5);
        if (c.axis == 'x')
            m.MakeRotationX(90);
        else if (c.axis == 'y')
            m.MakeRotationY(90);
        else
            m.MakeRotationZ(90);
        // The whole matrix is replaced: no translation is left.
        EXPECT_TRUE(Near(m * c.from, c.to, 1e-6f)) << c.axis;
    }
}

TEST(Mat4Test, EulerRotationKeepsTheTranslation)
{
    Mat4 m = Translation(1, 2, 3);
    // The Euler form writes rows 0 to 2 and leaves row 3 alone, unlike MakeRotationY, which
    // replaces the whole matrix.
    m.MakeRotation(0, 90, 0);
    Mat4 y;
    y.MakeRotationY(90);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m[i], y[i]);
    EXPECT_EQ(m[3], Vec4(1, 2, 3, 1));

    // Roll first, then pitch, then yaw.
    Mat4 r;
    r.MakeRotation(Vec3(30, 40, 50));
    Mat4 rx, ry, rz;
    rx.MakeRotationX(30);
    ry.MakeRotationY(40);
    rz.MakeRotationZ(50);
    EXPECT_TRUE(Near(r, ry * rx * rz, 1e-6f));

    // A NaN angle is applied, not skipped.
    Mat4 n;
    n.MakeRotation(Nan, 0, 0);
    EXPECT_TRUE(std::isnan(n[1][1]));
}

TEST(Mat4Test, MakeRotationAgreesWithQuatAndGetRotationReadsItBack)
{
    // The x angles stay between -90 and 90. Beyond that, a different triple describes the same
    // rotation, and GetRotation could not be compared with the input angle by angle.
    for (Vec3 angles : {Vec3(30, 40, 50), Vec3(-20, 170, -80), Vec3(75, -100, 10), Vec3(0, 0, 0)})
    {
        SCOPED_TRACE(angles.ToString());
        Mat4 m;
        m.MakeRotation(angles);
        Mat4 q;
        q.MakeRotation(Quat(Vec3(angles.x, -angles.y, angles.z)));
        EXPECT_TRUE(Near(m, q, 1e-5f));
        // GetRotation answers in Quat's convention, so 30, 40, 50 reads back as 30, -40, 50.
        EXPECT_TRUE(Near(m.GetRotation(), Vec3(angles.x, -angles.y, angles.z), 0.01f));
    }
}

TEST(Mat4Test, QuaternionRowsAndSetRotation)
{
    Quat q(Vec3(10, 20, 30));
    Mat4 m = Translation(7, 8, 9);
    // SetRotation replaces the basis rows and keeps the translation, whereas MakeRotation with a
    // quaternion resets row 3 to 0, 0, 0, 1. The Euler form of MakeRotation, in contrast, keeps
    // that row.
    m.SetRotation(q);
    EXPECT_EQ(m[3], Vec4(7, 8, 9, 1));
    Mat4 r = Translation(7, 8, 9);
    r.MakeRotation(q);
    EXPECT_EQ(r[3], Vec4(0, 0, 0, 1));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m[i], r[i]);
        EXPECT_EQ(r[i].w, 0);
    }
}

TEST(Mat4Test, GetQuaternionCases)
{
    EXPECT_TRUE(Near(Mat4().GetQuaternion(), Quat(), 0));
    Mat4 z;
    z.MakeRotationZ(180);
    Quat q = z.GetQuaternion();
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);
    // For a half turn w is cos 90 = 0, and z = 1 and z = -1 describe the same rotation. The test
    // fixes which of the two signs comes back.
    EXPECT_EQ(q.z, -1);
    EXPECT_NEAR(q.w, 0, 1e-8f);
    Mat4 x;
    x.MakeRotationX(180);
    EXPECT_TRUE(Near(x.GetQuaternion(), Quat(1, 0, 0, 0), 1e-7f));
    Mat4 y;
    y.MakeRotationY(170);
    Mat4 back;
    // Comparing matrices instead of quaternions makes the sign irrelevant, because q and -q build
    // the same matrix.
    back.MakeRotation(y.GetQuaternion());
    EXPECT_TRUE(Near(back, y, 1e-6f));
    // The fives must all be overwritten by the form that writes into an argument.
    Quat out(5, 5, 5, 5);
    Mat4().GetQuaternion(out);
    EXPECT_TRUE(Near(out, Quat(), 0));
}

TEST(Mat4Test, DecompositionOfMakeTransform)
{
    struct Case
    {
        Vec3 position, angles, scale;
    };
    for (const Case& c : std::vector<Case>{{Vec3(1, 2, 3), Vec3(30, 40, 50), Vec3(2, 3, 4)},
                                           {Vec3(-5, 0, 9), Vec3(-60, 170, 10), Vec3(0.5f, 0.5f, 0.5f)},
                                           {Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(1, 1, 1)},
                                           {Vec3(100, -100, 0), Vec3(85, -45, 120), Vec3(10, 1, 0.1f)}})
    {
        SCOPED_TRACE(Vec3(c.angles).ToString());
        Quat q(c.angles);
        Mat4 m;
        m.MakeTransform(c.position, q, c.scale);
        // This copy shows, after the getters have run, that reading the parts of a scaled matrix
        // does not change it.
        Mat4 before = m;
        // The rotation has to come out free of the scale, even for uneven factors such as 10, 1
        // and 0.1.
        Quat back = m.GetQuaternion();
        // Up to sign.
        if (back.Dot(q) < 0)
            back = Quat(-back.x, -back.y, -back.z, -back.w);
        EXPECT_TRUE(Near(back, q, 1e-5f));
        EXPECT_TRUE(Near(m.GetRotation(), Vec3(q), 0.01f));
        EXPECT_TRUE(Near(m.GetScale(), c.scale, 1e-5f));
        EXPECT_EQ(m.GetTranslation(), c.position);
        EXPECT_EQ(m, before);
        // Translation * rotation * scale: the scale acts first.
        Mat4 rotation;
        rotation.MakeRotation(q);
        Mat4 composed = Translation(c.position.x, c.position.y, c.position.z) * rotation *
                        Scale(c.scale.x, c.scale.y, c.scale.z);
        EXPECT_TRUE(Near(m, composed, 1e-4f));
    }
}

TEST(Mat4Test, NormalizeKeepsRowThreeAndMakesZeroRowsNan)
{
    // The product has rows of length 2, 3 and 4 above the translation. Normalize brings those
    // three to length 1, and row 3 must not be divided along with them.
    Mat4 m = Translation(4, 5, 6) * Scale(2, 3, 4);
    Mat4 n = m.Normalize();
    EXPECT_EQ(n, Translation(4, 5, 6));
    // Row 0 has length 0, so normalizing it gives NaN rather than a zero row or an error.
    Mat4 zero = Scale(0, 1, 1).Normalize();
    EXPECT_TRUE(std::isnan(zero[0][0]));
}

TEST(Mat4Test, AlignToVectorBuildsARightHandedBasis)
{
    struct Case
    {
        Vec3 direction;
        uint8_t axis;
    };
    // Directions along the coordinate axes matter here: a helper vector parallel to the direction
    // would give a zero cross product and no basis. The -3 also checks that the length of the
    // input drops out.
    for (const Case& c : std::vector<Case>{{Vec3(1, 0, 0), 2},
                                           {Vec3(0, 1, 0), 0},
                                           {Vec3(0, 0, -3), 1},
                                           {Vec3(1, 2, 3), 0},
                                           {Vec3(-4, -1, 2), 1},
                                           {Vec3(0.3f, -0.9f, -0.2f), 2},
                                           {Vec3(0, -1, 0), 2}})
    {
        SCOPED_TRACE(Vec3(c.direction).ToString() + " axis " + std::to_string(c.axis));
        // The scale of 5 must vanish, since the basis rows are rebuilt at unit length, while the
        // translation must stay.
        Mat4 m = Translation(1, 2, 3) * Scale(5, 5, 5);
        m.AlignToVector(c.direction, c.axis);
        EXPECT_TRUE(Near(m[c.axis].xyz(), c.direction.Normalize(), 1e-5f));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i].xyz().Length(), 1, 1e-5f);
        // Unit rows alone could still be skewed or mirrored; a determinant of 1 excludes both.
        EXPECT_NEAR(m.GetDeterminant(), 1, 1e-5f);
        // Right-handed: x cross y is z.
        EXPECT_TRUE(Near(m[0].xyz().Cross(m[1].xyz()), m[2].xyz(), 1e-5f));
        EXPECT_EQ(m[3], Vec4(1, 2, 3, 1));
    }
    // A zero direction has no orientation to offer and resets the basis to the identity, so the
    // scale of 2 is lost.
    Mat4 zero = Scale(2, 2, 2);
    zero.AlignToVector(Vec3(0, 0, 0), 2);
    EXPECT_EQ(zero, Mat4());
    // Axis 3 names no basis row, and the call then leaves the matrix as it was, scale included.
    Mat4 unchanged = Scale(2, 2, 2);
    unchanged.AlignToVector(Vec3(1, 0, 0), 3);
    EXPECT_EQ(unchanged, Scale(2, 2, 2));
}

TEST(Mat4Test, ProjectionsMapTheirSamplePoints)
{
    Mat4 ortho;
    // The y axis is flipped, with 0 at the top: x maps to x / 400 - 1 and y to 1 - y / 300, so the
    // corner 0, 0 lands on -1, 1. Depth from -1 to 1 passes through with its sign unchanged.
    ortho.MakeOrtho(0, 800, 0, 600, -1, 1);
    EXPECT_TRUE(Near(ortho * Vec3(0, 0, 0), Vec3(-1, 1, 0), 1e-6f));
    EXPECT_TRUE(Near(ortho * Vec3(800, 600, 0), Vec3(1, -1, 0), 1e-6f));
    EXPECT_TRUE(Near(ortho * Vec3(400, 300, 1), Vec3(0, 0, 1), 1e-6f));

    Mat4 frustum;
    frustum.MakeFrustum(-1, 1, -1, 1, 1, 100);
    // With the fourth column: w = -z.
    auto project = [&](const Vec3& p)
    {
        Vec3 clip = frustum * p;
        float w = p.x * frustum[0][3] + p.y * frustum[1][3] + p.z * frustum[2][3] + frustum[3][3];
        return Vec4(clip, w);
    };
    Vec4 nearPoint = project(Vec3(0, 0, -1));
    EXPECT_TRUE(Near(nearPoint.xyz(), Vec3(0, 0, -1), 1e-5f));
    EXPECT_EQ(nearPoint.w, 1);
    // At the far plane w is 100, so z has to be divided by it to reach 1. At the near plane w is 1
    // and the division changes nothing.
    Vec4 farPoint = project(Vec3(0, 0, -100));
    EXPECT_NEAR(farPoint.z / farPoint.w, 1, 1e-5f);
    Vec4 corner = project(Vec3(1, 1, -1));
    EXPECT_TRUE(Near(Vec3(corner.x / corner.w, corner.y / corner.w, 0), Vec3(1, 1, 0), 1e-6f));

    Mat4 broken;
    // Left equals right, so the width to divide by is zero: the matrix gets non-finite elements
    // and no error is raised.
    broken.MakeOrtho(1, 1, 0, 1, 0, 1);
    EXPECT_FALSE(AllFinite(broken));
}

} // namespace
} // namespace Tandrevel
