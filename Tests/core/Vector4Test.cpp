// What the two four-component precisions share, tested once over both.
#include "ValueExpect.h"
#include "core/Vec4.h"
#include "core/dVec4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// Holds what differs between the precisions, so each test below can be written once for both.
template <class V> struct Family;
template <> struct Family<Vec4>
{
    using Real = float;
    static constexpr const char* name = "Vec4";
};
template <> struct Family<dVec4>
{
    using Real = double;
    static constexpr const char* name = "dVec4";
};

template <class V> class Vector4Test : public ::testing::Test
{
public:
    using Real = typename Family<V>::Real;
    static constexpr Real Nan = std::numeric_limits<Real>::quiet_NaN();
};

using Vec4Precisions = ::testing::Types<Vec4, dVec4>;
TYPED_TEST_SUITE(Vector4Test, Vec4Precisions);

TYPED_TEST(Vector4Test, ConstructorsRepeatTheLastValueGiven)
{
    using Real = typename TestFixture::Real;
    using V = TypeParam;
    ExpectComponents(V(), 0, 0, 0, 0);
    ExpectComponents(V(2), 2, 2, 2, 2);
    ExpectComponents(V(1, 2), 1, 2, 2, 2);
    ExpectComponents(V(1, 2, 3), 1, 2, 3, 3);
    ExpectComponents(V(1, 2, 3, 4), 1, 2, 3, 4);
    // The Vec3 holds floats, so x arrives as 0.1f even in a dVec4, while w is given directly and
    // keeps the full precision of the component type.
    ExpectComponents(V(Vec3(0.1f, 2, 3), 0.1), Real(0.1f), 2, 3, Real(0.1));
    // In the text "0.1, x" the second field is no number and reads as 0; that 0 is then the last
    // value given and fills z and w as well.
    struct Case
    {
        const char* text;
        double x, y, z, w;
    };
    // The text is read as doubles, then held in the vector's precision.
    for (const Case& c : std::vector<Case>{{"1.5", 1.5, 1.5, 1.5, 1.5},
                                           {"1,2", 1, 2, 2, 2},
                                           {"1,2,3", 1, 2, 3, 3},
                                           {"1,2,3,4,5", 1, 2, 3, 4},
                                           {"0.1, x", 0.1, 0, 0, 0},
                                           {"", 0, 0, 0, 0}})
    {
        SCOPED_TRACE(c.text);
        ExpectComponents(V(std::string(c.text)), Real(c.x), Real(c.y), Real(c.z), Real(c.w));
    }
    EXPECT_EQ(V().GetClass(), 0);
    EXPECT_EQ(V().GetClassName(), Family<V>::name);
}

TYPED_TEST(Vector4Test, IndexOutOfRangeFallsBackToW)
{
    TypeParam v(1, 2, 3, 4);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 4);
    EXPECT_EQ(v[9], 4);
    EXPECT_EQ(v[-1], 4);
    // Indexes out of range refer to w, so this write changes the last component.
    v[100] = 8;
    ExpectComponents(v, 1, 2, 3, 8);
}

TYPED_TEST(Vector4Test, Arithmetic)
{
    using V = TypeParam;
    V v(2, 4, 6, 8);
    ExpectComponents(v * 0.5, 1, 2, 3, 4);
    ExpectComponents(v + V(1), 3, 5, 7, 9);
    v *= 0.25;
    ExpectComponents(v, 0.5, 1, 1.5, 2);
    EXPECT_TRUE(V(1, 2, 3, 4) == V(1, 2, 3, 4));
    EXPECT_TRUE(V(1, 2, 3, 4) != V(1, 2, 3, 5));
    // A NaN differs from itself, so a vector holding one is unequal even to an identical vector.
    EXPECT_FALSE(V(TestFixture::Nan) == V(TestFixture::Nan));

    // sqrt(1 + 1 + 1 + 1) = 2, and the distance below is the same, with a difference of 1 in each
    // component.
    EXPECT_EQ(V(1, 1, 1, 1).Length(), 2);
    EXPECT_EQ(V(1, 2, 3, 4).Dot(V(1, 1, 1, 1)), 10);
    EXPECT_EQ(V(1, 1, 1, 1).DistanceToPoint(V(2, 2, 2, 2)), 2);
    ExpectComponents(V(2, 0, 0, 0).Normalize(), 1, 0, 0, 0);
    ExpectComponents(V(0, 0, 0, 2).Normalize(), 0, 0, 0, 1);
    // No zero test: a zero vector gives four NaN.
    V zero = V().Normalize();
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z) && std::isnan(zero.w));

    // The shorter vectors hold floats for both precisions, which is why a dVec4 also yields 0.1f.
    V d(0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(d.xy().x, 0.1f);
    EXPECT_EQ(d.xy().y, 0.2f);
    EXPECT_EQ(d.xyz().z, 0.3f);
}

TYPED_TEST(Vector4Test, Order)
{
    using V = TypeParam;
    EXPECT_TRUE(V(1, 2, 3, 4) < V(1, 2, 3, 5));
    EXPECT_FALSE(V(1, 2, 3, 4) < V(1, 2, 3, 4));
    // z decides with 4 against 3 before w is looked at.
    EXPECT_TRUE(V(1, 2, 4, 0) > V(1, 2, 3, 9));
    EXPECT_FALSE(V(0, 9, 9, 9) > V(1, 0, 0, 0));
    // A NaN is neither less nor greater, so x leaves the decision to y, where 1 < 2.
    EXPECT_TRUE(V(TestFixture::Nan, 1, 0, 0) < V(0, 2, 0, 0));
}

TYPED_TEST(Vector4Test, TextFormsAndTheObjectText)
{
    // 1e-7 lies below the six decimals of ToString and shows as 0.000000, while Debug switches to
    // an exponent.
    TypeParam v(1, 0.25, -2, 1e-7);
    EXPECT_EQ(v.ToString(), "1.000000, 0.250000, -2.000000, 0.000000");
    EXPECT_EQ(v.Debug(), "_{1,0.25,-2,1e-07}");
    Object& object = v;
    // The numeric text is not the virtual one: through the base class the address appears.
    EXPECT_EQ(object.ToString(), Object::GetAddress(&v));
}

} // namespace
} // namespace Tandrevel
