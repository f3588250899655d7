// What the two three-component precisions share, tested once over both.
#include "ValueExpect.h"
#include "core/Vec3.h"
#include "core/dVec3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// Per precision: the component type, the other precision and the closeness a unit vector
// reaches.
template <class V> struct Family;
// The tests below are written once and take from here whatever differs between the precisions. The
// name must match GetClassName, which the constructor test compares.
template <> struct Family<Vec3>
{
    using Real = float;
    using Other = dVec3;
    static constexpr const char* name = "Vec3";
    static constexpr float unit = 1e-7f;
};
template <> struct Family<dVec3>
{
    using Real = double;
    using Other = Vec3;
    static constexpr const char* name = "dVec3";
    static constexpr double unit = 1e-15;
};

template <class V> class Vector3Test : public ::testing::Test
{
public:
    using Real = typename Family<V>::Real;
    // A typed test must reach this as TestFixture::Nan, since its base class depends on the
    // template parameter.
    static constexpr Real Nan = std::numeric_limits<Real>::quiet_NaN();
};

using Vec3Precisions = ::testing::Types<Vec3, dVec3>;
// Instantiates every typed test of the suite for each listed type; a further type needs an entry
// there and a Family specialization.
TYPED_TEST_SUITE(Vector3Test, Vec3Precisions);

TYPED_TEST(Vector3Test, ConstructorsRepeatTheLastValueGiven)
{
    using Real = typename TestFixture::Real;
    using Other = typename Family<TypeParam>::Other;
    ExpectComponents(TypeParam(), 0, 0, 0);
    ExpectComponents(TypeParam(5), 5, 5, 5);
    ExpectComponents(TypeParam(1, 2), 1, 2, 2);
    ExpectComponents(TypeParam(1, 2, 3), 1, 2, 3);
    // From the other precision: the value that precision holds, converted.
    Other other(0.1, 2, 3);
    // For dVec3 the source is a Vec3 holding 0.1f, so the expected x is 0.1f widened, not 0.1. For
    // Vec3 the source holds the double 0.1, which is rounded to float.
    ExpectComponents(TypeParam(other), static_cast<Real>(other.x), 2, 3);
    EXPECT_EQ(TypeParam(1, 2, 3).GetClass(), 0);
    EXPECT_EQ(TypeParam().GetClassName(), Family<TypeParam>::name);
}

TYPED_TEST(Vector3Test, TextConstructorReadsCommaSeparatedNumbers)
{
    using Real = typename TestFixture::Real;
    // Numbers after the third are dropped, and missing ones repeat the last. Reading a field stops
    // at the first character that does not fit, so +2.25x gives 2.25, while a field without a
    // number counts as 0.
    struct Case
    {
        const char* text;
        double x, y, z;
    };
    // The text is read as doubles, then held in the vector's precision.
    for (const Case& c : std::vector<Case>{{"1,2", 1, 2, 2},
                                           {"1, 2, 3, 4", 1, 2, 3},
                                           {"0.1", 0.1, 0.1, 0.1},
                                           {"a,b,c", 0, 0, 0},
                                           {"", 0, 0, 0},
                                           {"7", 7, 7, 7},
                                           {" -1.5e1,+2.25x,.5", -15, 2.25, 0.5},
                                           {",4", 0, 4, 4}})
    {
        SCOPED_TRACE(c.text);
        ExpectComponents(TypeParam(std::string(c.text)), static_cast<Real>(c.x), static_cast<Real>(c.y),
                         static_cast<Real>(c.z));
    }
}

TYPED_TEST(Vector3Test, ValueCopyTakesTheHeaderButNotTheHooks)
{
    TypeParam a(1, 2, 3);
    int marker = 0;
    a.SetUserData(&marker);
    a.AddRef();
    // The unary plus turns the captureless lambda into a plain function pointer, which can then be
    // cast to void*.
    a.AddHook(1, reinterpret_cast<void*>(+[](Object*) {}));
    TypeParam b(a);
    EXPECT_EQ(b.GetUserData(), &marker);
    EXPECT_EQ(b.GetRefCount(), 2);
    EXPECT_EQ(b.hooks, nullptr);
    EXPECT_EQ(b.GetClass(), 0);
    ExpectComponents(b, 1, 2, 3);
    TypeParam c;
    c = a;
    EXPECT_EQ(c.hooks, nullptr);
    ExpectComponents(c, 1, 2, 3);
    // Takes back the AddRef above, so the count of this stack object drops from 2 to 1; b keeps
    // the count it copied.
    a.Release();
}

TYPED_TEST(Vector3Test, IndexOutOfRangeFallsBackToX)
{
    TypeParam v(1, 2, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[7], 1);
    EXPECT_EQ(v[-1], 1);
    // The fallback is a reference, so writing through an index out of range changes x.
    v[5] = 9;
    ExpectComponents(v, 9, 2, 3);
}

TYPED_TEST(Vector3Test, OrderIsLexicographicAndStrict)
{
    using V = TypeParam;
    EXPECT_TRUE(V(1, 2, 3) < V(1, 2, 4));
    EXPECT_FALSE(V(1, 2, 3) < V(1, 2, 3));
    EXPECT_TRUE(V(1, 2, 3) > V(0, 9, 9));
    EXPECT_FALSE(V(0, 9, 9) > V(1, 2, 3));
    // A NaN component passes the decision to the next one.
    EXPECT_TRUE(V(TestFixture::Nan, 1, 0) < V(0, 2, 0));
    V a(1, 2, 3);
    EXPECT_TRUE(a.operator<(V(2, 0, 0)));
    EXPECT_TRUE(V(1, 2, 3) == V(1, 2, 3));
    EXPECT_TRUE(V(1, 2, 3) != V(1, 2, 4));
    // NaN must stay out of this sample. With it the rule above can form a cycle, (NaN, 1, 0) < (0,
    // 2, 0) < (1, 0, 0) < (NaN, 1, 0), and std::sort needs a strict weak order.
    std::vector<V> sorted{V(2, 0, 0), V(1, 5, 0), V(1, 2, 9), V(1, 2, 3)};
    std::sort(sorted.begin(), sorted.end(), [](const V& l, const V& r) { return l < r; });
    EXPECT_EQ(sorted[0], V(1, 2, 3));
    EXPECT_EQ(sorted[1], V(1, 2, 9));
    EXPECT_EQ(sorted[2], V(1, 5, 0));
    EXPECT_EQ(sorted[3], V(2, 0, 0));
}

TYPED_TEST(Vector3Test, Arithmetic)
{
    using V = TypeParam;
    V a(1, 2, 3);
    V b(4, -5, 6);
    ExpectComponents(a + b, 5, -3, 9);
    ExpectComponents(a - b, -3, 7, -3);
    ExpectComponents(a * b, 4, -10, 18);
    ExpectComponents(b / a, 4, -2.5, 2);
    ExpectComponents(a * 2, 2, 4, 6);
    ExpectComponents(a / 2, 0.5, 1, 1.5);
    ExpectComponents(-a, -1, -2, -3);
    ExpectComponents(a.Inverse(), -1, -2, -3);
    // % is the dot product, 4 - 10 + 18 = 12, and ^ the cross product, with x = 2 * 6 - 3 * (-5) =
    // 27.
    EXPECT_EQ(a % b, 12);
    ExpectComponents(a ^ b, 27, 6, -13);
    ExpectComponents(V(1, 0, 0).Cross(V(0, 1, 0)), 0, 0, 1);
    EXPECT_EQ(V(3, 0, 4).Length(), 5);
    EXPECT_EQ(V(1, 1, 1).DistanceToPoint(V(4, 1, 5)), 5);

    V c = a;
    c += b;
    ExpectComponents(c, 5, -3, 9);
    c -= b;
    ExpectComponents(c, 1, 2, 3);
    c *= b;
    ExpectComponents(c, 4, -10, 18);
    c /= b;
    ExpectComponents(c, 1, 2, 3);
    c *= 3;
    ExpectComponents(c, 3, 6, 9);
    c /= 3;
    ExpectComponents(c, 1, 2, 3);
    // Division by zero follows IEEE arithmetic.
    EXPECT_TRUE(std::isinf((a / 0).x));
    EXPECT_TRUE(std::isnan((V() / V()).x));
}

// Each operator gives, bit for bit, what the function it stands for gives, over signed zeros,
// infinities, NaNs, subnormals and numbers a float cannot hold (the number a vector is scaled
// by is narrowed to a float first).
TYPED_TEST(Vector3Test, OperatorsAreTheirFunctionsBitForBit)
{
    using V = TypeParam;
    using Real = typename TestFixture::Real;
    constexpr Real Inf = std::numeric_limits<Real>::infinity();
    constexpr Real Tiny = std::numeric_limits<Real>::denorm_min();
    // The added 1e-12 is lost in a float but kept in a double, which then holds a value no float
    // can.
    const Real Odd = Real(1) / Real(3) + Real(1e-12);
    const Real Nan = TestFixture::Nan;
    // In float, 3e38 added to itself overflows to infinity and 1e-30 squared underflows to 0, so
    // the range limits are covered too.
    const std::vector<V> values{V(1, 2, 3),           V(-0.0, 0, -0.0), V(Inf, -Inf, Nan),
                                V(Tiny, -Tiny, 1e30), V(Odd, -Odd, 7),  V(1e-30, 3e38, -2.5)};
    // 1e-40 is subnormal as a float and normal as a double. The double Tiny narrows to 0, so
    // dividing by it becomes a division by zero.
    const std::vector<Real> numbers{2, -0.0, Inf, Nan, Odd, Tiny, Real(1e-40)};
    // Plain == will not do here: it takes -0.0 for 0.0 and never finds a NaN equal to itself.
    auto same = [](const V& a, const V& b)
    {
        // The components are first copied side by side, a in the first three places and b in the
        // last three, so memcmp sees nothing else of the objects.
        const Real xs[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
        return std::memcmp(xs, xs + 3, sizeof(Real) * 3) == 0;
    };
    for (const V& a : values)
    {
        for (const V& b : values)
        {
            SCOPED_TRACE(V(a).ToString() + " with " + V(b).ToString());
            EXPECT_TRUE(same(a + b, a.Add(b)));
            EXPECT_TRUE(same(a - b, a.Subtract(b)));
            EXPECT_TRUE(same(a * b, a.Multiply(b)));
            EXPECT_TRUE(same(a / b, a.Divide(b)));
            EXPECT_TRUE(same(a ^ b, a.Cross(b)));
            // A sum of products that mixes infinities is a NaN whose sign the optimiser does not
            // keep from one inlined copy to the next; any other result is compared bit for bit.
            const float dot = a % b;
            const float named = a.Dot(b);
            if (std::isnan(named))
                EXPECT_TRUE(std::isnan(dot));
            else
                EXPECT_EQ(std::memcmp(&dot, &named, sizeof(float)), 0);
            // A chain of operators as the hot loops write it.
            EXPECT_TRUE(same((a + b) * Real(0.5) - a * b, a.Add(b).Multiply(0.5f).Subtract(a.Multiply(b))));
        }
        for (Real n : numbers)
        {
            SCOPED_TRACE(V(a).ToString() + " with " + std::to_string(n));
            // For dVec3, Odd loses digits in this cast; the operator has to round the same way or
            // the bits differ.
            EXPECT_TRUE(same(a * n, a.Multiply(static_cast<float>(n))));
            EXPECT_TRUE(same(a / n, a.Divide(static_cast<float>(n))));
        }
    }
}

TYPED_TEST(Vector3Test, SwizzlesAreFloats)
{
    TypeParam v(0.1, 0.2, 0.3);
    EXPECT_EQ(v.xy().x, 0.1f);
    EXPECT_EQ(v.xy().y, 0.2f);
    // Components come in the order named: zy puts z into x and leaves y in y.
    EXPECT_EQ(v.zy().x, 0.3f);
    EXPECT_EQ(v.zy().y, 0.2f);
    EXPECT_EQ(v.xz().x, 0.1f);
    EXPECT_EQ(v.xz().y, 0.3f);
}

TYPED_TEST(Vector3Test, NormalizeKeepsZero)
{
    using V = TypeParam;
    ExpectComponents(V().Normalize(), 0, 0, 0);
    EXPECT_TRUE(Near(V(3, 0, 4).Normalize(), V(0.6, 0, 0.8), Family<V>::unit));
    // A NaN length is not taken for zero, so it spreads to the components that were 0.
    EXPECT_TRUE(std::isnan(V(TestFixture::Nan, 0, 0).Normalize().y));
}

TYPED_TEST(Vector3Test, TextForms)
{
    using V = TypeParam;
    V v(1, 2.5, -3);
    EXPECT_EQ(v.ToString(), "1.000000, 2.500000, -3.000000");
    EXPECT_EQ(static_cast<std::string>(v), "1.000000, 2.500000, -3.000000");
    EXPECT_EQ(v.Debug(), "_{1,2.5,-3}");
    // Debug keeps six significant digits and ToString six decimals: 1234567 becomes 1.23457e+06
    // here, while 1e10 below is written out in full.
    EXPECT_EQ(V(0.1, 1e7, 1234567).Debug(), "_{0.1,1e+07,1.23457e+06}");
    EXPECT_EQ(V(1e10, -0.0000005, TestFixture::Nan).ToString(), "10000000000.000000, -0.000000, nan");
    // The text is virtual here: a call through the base class still gives the numbers.
    Object& object = v;
    EXPECT_EQ(object.ToString(), "1.000000, 2.500000, -3.000000");
}

} // namespace
} // namespace Tandrevel
