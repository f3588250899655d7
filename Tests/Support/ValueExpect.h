/*
 * Compares math values in tests. The Near overloads return an assertion result that carries both
 * values as text when they differ too much; the vector and quaternion ones share NearComponents,
 * and the matrix ones loop over their elements. The Expect functions instead check each number
 * exactly and report to the test themselves.
 */
#pragma once

#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Plane.h"
#include "core/Quat.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "core/dMat4.h"
#include "core/dVec3.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace Tandrevel
{

// It is unequal even to itself, so EXPECT_EQ against it fails.
inline constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

// Component-wise closeness of vectors and quaternions (x, y, z and any w); the failure names the
// values by their text.
template <class V, class Real>
::testing::AssertionResult NearComponents(const V& a, const V& b, Real tolerance)
{
    // A difference equal to the tolerance passes. A NaN on either side fails, since comparing with
    // NaN gives false.
    bool near = std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
                std::fabs(a.z - b.z) <= tolerance;
    // Decided at compile time, so a type without w drops the branch instead of failing to compile.
    if constexpr (requires { a.w; })
        near = near && std::fabs(a.w - b.w) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    // ToString is called on a copy, so it need not be a const method.
    return ::testing::AssertionFailure()
           << V(a).ToString() << " is not within " << tolerance << " of " << V(b).ToString();
}

inline ::testing::AssertionResult Near(const Vec3& a, const Vec3& b, float tolerance)
{
    // The fixed parameter types accept arguments that convert to Vec3, which deduction in the
    // template would refuse.
    return NearComponents(a, b, tolerance);
}

inline ::testing::AssertionResult Near(const Vec4& a, const Vec4& b, float tolerance)
{
    return NearComponents(a, b, tolerance);
}

inline ::testing::AssertionResult Near(const Quat& a, const Quat& b, float tolerance)
{
    return NearComponents(a, b, tolerance);
}

inline ::testing::AssertionResult Near(const dVec3& a, const dVec3& b, double tolerance)
{
    return NearComponents(a, b, tolerance);
}

inline ::testing::AssertionResult Near(const Mat4& a, const Mat4& b, float tolerance)
{
    // The negated <= matters: with a plain > a NaN element would pass as close. The first element
    // out of range ends the check.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(a[i][j] - b[i][j]) <= tolerance))
                return ::testing::AssertionFailure()
                       << "\n"
                       << Mat4(a).ToString() << "\nis not within " << tolerance << " of\n"
                       << Mat4(b).ToString();
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Near(const Mat3& a, const Mat3& b, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(a[i][j] - b[i][j]) <= tolerance))
                return ::testing::AssertionFailure()
                       << a.ToString() << " is not within " << tolerance << " of " << b.ToString();
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Near(const dMat4& a, const dMat4& b, double tolerance)
{
    // The tolerance is a double here, so it can be finer than a float could resolve.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(a[i][j] - b[i][j]) <= tolerance))
                return ::testing::AssertionFailure()
                       << "\n"
                       << dMat4(a).ToString() << "\nis not within " << tolerance << " of\n"
                       << dMat4(b).ToString();
    return ::testing::AssertionSuccess();
}

// Every component exactly, each expected value taken in the vector's own precision: x, y, z and,
// for four components, w.
template <class V> void ExpectComponents(const V& v, double x, double y, double z)
{
    using Real = decltype(v.x);
    // The cast is needed for float components: 0.1 as a double is not equal to 0.1f. EXPECT_EQ
    // does not stop the test, so one run shows each component that differs.
    EXPECT_EQ(v.x, static_cast<Real>(x));
    EXPECT_EQ(v.y, static_cast<Real>(y));
    EXPECT_EQ(v.z, static_cast<Real>(z));
}
template <class V> void ExpectComponents(const V& v, double x, double y, double z, double w)
{
    ExpectComponents(v, x, y, z);
    EXPECT_EQ(v.w, static_cast<decltype(v.w)>(w));
}

// A plane's four coefficients exactly.
inline void ExpectPlane(const Plane& p, float a, float b, float c, float d)
{
    // Exact equality still takes 0 and -0 as the same.
    EXPECT_EQ(p.a, a);
    EXPECT_EQ(p.b, b);
    EXPECT_EQ(p.c, c);
    EXPECT_EQ(p.d, d);
}

// Texture coordinates as a pair, which the expectations compare and print.
inline std::pair<float, float> Pair(const Vec2& v)
{
    return {v.x, v.y};
}

} // namespace Tandrevel
