/*
 * Pins down the scalar Math functions and the iVec4 comparisons, largely through tables of inputs
 * and expected results. ExpectTable serves the functions of three floats, and the other tests loop
 * over a local Case table, so a new case is usually one more row. The random functions share one
 * generator whose state outlives a single test. A test that expects particular numbers therefore
 * calls SeedRandom first, and each draw moves the sequence on for the next.
 */
#include "core/Math.h"
#include "ValueExpect.h"
#include "core/iVec4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Tandrevel
{
namespace
{

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();

// Three floats in, one expected out.
struct Case3
{
    float a, b, c, expected;
};

// The pointer type also selects the float overload when a function such as Clamp is passed by
// name. A failure prints the call, for example Clamp(5, 0, 10).
void ExpectTable(const char* name, float (*function)(float, float, float), const std::vector<Case3>& cases,
                 float tolerance = 1e-4f) // 0 asks for an exact result
{
    for (const Case3& c : cases)
        EXPECT_NEAR(function(c.a, c.b, c.c), c.expected, tolerance)
            << name << '(' << c.a << ", " << c.b << ", " << c.c << ')';
}

TEST(MathTest, TrigonometryWorksInDegrees)
{
    EXPECT_NEAR(Math::Sin(30.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(Math::Cos(60.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(Math::Tan(45.0f), 1.0f, 1e-6f);
    // The angle -270 points the same way as 90, at the peak of the sine, where a tiny error in the
    // angle counts only squared. The tight 1e-12 therefore holds despite the inexact conversion
    // factor.
    EXPECT_NEAR(Math::Sin(-270.0), 1.0, 1e-12);
    EXPECT_NEAR(Math::ASin(1.0f), 90.0f, 1e-4f);
    EXPECT_NEAR(Math::ACos(-1.0f), 180.0f, 1e-4f);
    EXPECT_NEAR(Math::ATan(1.0f), 45.0f, 1e-4f);
    // The first argument is y and the second x, so 1, 0 points straight up at 90 degrees. Results
    // run from negative angles up to 180.
    EXPECT_NEAR(Math::ATan2(1.0f, 0.0f), 90.0f, 1e-4f);
    EXPECT_NEAR(Math::ATan2(0.0f, -1.0f), 180.0f, 1e-4f);
    EXPECT_NEAR(Math::ATan2(-1.0f, 0.0f), -90.0f, 1e-4f);
    EXPECT_NEAR(Math::ATan2(-1.0f, -1.0f), -135.0f, 1e-4f);
    EXPECT_NEAR(Math::Radians(180.0f), 3.14159265f, 1e-6f);

    // The engine's own conversion factors, not the exact ones: a quarter turn leaves a trace.
    EXPECT_NEAR(Math::Cos(90.0), 1.7948967e-9, 1e-15);
    // In float this factor rounds to the same value as the exact one, as neighbouring floats near
    // 57 lie about 3.8e-6 apart. Only the double check of Cos(90) can tell the two factors apart.
    EXPECT_EQ(Math::Degrees(1.0f), float(57.2957795785523));
}

TEST(MathTest, SignsMinimaAndClamps)
{
    EXPECT_EQ(Math::Abs(-2.5f), 2.5f);
    EXPECT_EQ(Math::Abs(3.0f), 3.0f);
    // Zero counts as positive, negative zero too, so Sgn gives 1 or -1 here and not 0.
    EXPECT_EQ(Math::Sgn(0.0f), 1.0f);
    EXPECT_EQ(Math::Sgn(-0.0f), 1.0f);
    EXPECT_EQ(Math::Sgn(-3.0f), -1.0f);
    EXPECT_EQ(Math::Sgn(7.0f), 1.0f);

    EXPECT_EQ(Math::Min(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(Math::Min(2.0f, 1.0f), 1.0f);
    EXPECT_EQ(Math::Max(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(Math::Max(2.0f, 1.0f), 2.0f);
    // Ties go to the first argument; the zero's sign shows which one came back.
    EXPECT_FALSE(std::signbit(Math::Min(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(Math::Max(-0.0f, 0.0f)));

    // With the limits reversed, as in 5, 10, 0, the upper limit has the last word and the result
    // is 0.
    ExpectTable("Clamp", Math::Clamp,
                {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {5, 10, 0, 0}, {0, 0, 0, 0}}, 0.0f);
}

TEST(MathTest, ModWrapsIntoThePositiveRange)
{
    struct Case
    {
        double a, b, expected;
    };
    // The result takes the sign of the positive divisor, unlike fmod: -725 leaves -5 there, and
    // adding 360 gives 355. Exact multiples, negative ones included, give 0 and not 360.
    const Case cases[] = {
        {-90, 360, 270}, {360, 360, 0}, {370, 360, 10}, {-1, 360, 359}, {720, 360, 0},
        {-360, 360, 0},  {0, 360, 0},   {5.5, 2, 1.5},  {-5.5, 2, 0.5}, {-725, 360, 355},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Math::Mod(c.a, c.b), c.expected, 1e-9) << "Mod(" << c.a << ", " << c.b << ')';
}

TEST(MathTest, RoundTakesHalvesUp)
{
    struct Case
    {
        float x, expected;
    };
    // Halves go toward positive infinity, so -2.5 gives -2, where std::round would give -3. The
    // value 0.49999997 is the float just below one half: adding 0.5 in float would round to 1 and
    // give the wrong integer. At 1e9 floats are 64 apart, and the value must come back unchanged.
    const Case cases[] = {
        {0.5f, 1},   {-0.5f, 0}, {-0.6f, -1}, {2.5f, 3},        {-2.5f, -2},  {1.49f, 1},
        {-1.5f, -1}, {0.0f, 0},  {3.0f, 3},   {0.49999997f, 0}, {1e9f, 1e9f}, {-7.5f, -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::Round(c.x), c.expected) << "Round(" << c.x << ')';
}

TEST(MathTest, ToIntTruncatesClampsAndMapsNanToZero)
{
    struct Case
    {
        double x;
        int32_t expected;
    };
    // Converting an out-of-range double or a NaN to int32_t is undefined in C++, so these have to
    // be dealt with before the cast. The rows sit close to both limits: 2147483646.5 still
    // truncates normally, while 2147483647 is already the maximum.
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.0, 0},
        {Nan, 0},
        {-Nan, 0},
        {Inf, Int32Max},
        {-Inf, Int32Min},
        {3e9, Int32Max},
        {-3e9, Int32Min},
        {2147483647.0, Int32Max},
        {2147483646.5, 2147483646},
        {-2147483648.0, Int32Min},
        {-2147483648.5, Int32Min},
        {double(float(Int32Max)), Int32Max}, // 2^31 as a float
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::ToInt(c.x), c.expected) << "ToInt(" << c.x << ')';
}

TEST(MathTest, StepsAndCurvesTowardATarget)
{
    // The arguments are target, current value and step. From 8 toward 0 by 5 gives 3, and a step
    // of 20 stops at 0 instead of overshooting.
    ExpectTable("Inc", Math::Inc,
                {{10, 8, 5, 10}, {0, 8, 5, 3}, {8, 8, 5, 8}, {20, 8, 5, 13}, {-10, 8, 5, 3}, {0, 8, 20, 0}},
                0.0f);
    ExpectTable(
        "Curve", Math::Curve,
        {{10, 0, 2, 5}, {10, 0, 1, 10}, {10, 0, 0, 10}, {10, 0, -4, 10}, {10, 0, 0.5f, 10}, {-8, 0, 4, -2}},
        0.0f);
    // The factor is not clamped: 2 extrapolates from 2 past 4 to 6.
    ExpectTable("Lerp", Math::Lerp, {{0, 10, 0.25f, 2.5f}, {2, 4, 0, 2}, {2, 4, 1, 4}, {2, 4, 2, 6}}, 0.0f);
}

// CurveAngle moves by the shorter difference divided by the third argument. From 350 toward 10
// with divisor 2 it adds half of 20 and gives 360. From 10 toward 350 the result is also 360, not
// 0: the start counts as 370 and loses 10. A start of 1070 behaves as 350.
TEST(MathTest, AnglesTakeTheShorterWayRound)
{
    struct Case
    {
        float a, b, expected;
    };
    // The result is the turn that leads from a to b. For exactly half a turn the sign depends on
    // the wrapped angles: 0 to 180 gives 180, but -90 to 90 becomes 270 to 90 and gives -180.
    const Case deltas[] = {
        {10, 350, -20},  {350, 10, 20},  {0, 180, 180},  {180, 0, -180}, {0, 0, 0},    {720, 90, 90},
        {-90, 90, -180}, {0, 190, -170}, {45, -45, -90}, {359, 1, 2},    {1, 359, -2}, {-370, 370, 20},
    };
    for (const Case& c : deltas)
        EXPECT_NEAR(Math::DeltaAngle(c.a, c.b), c.expected, 1e-4f)
            << "DeltaAngle(" << c.a << ", " << c.b << ')';

    // Results are not wrapped: crossing 0 may land on 360 or beyond.
    ExpectTable("CurveAngle", Math::CurveAngle,
                {{10, 350, 2, 360},
                 {350, 10, 2, 360},
                 {90, 0, 2, 45},
                 {90, 0, 1, 90},
                 {90, 0, 0, 90},
                 {10, 1070, 2, 360},
                 {0, 0, 2, 0}});
    // Target, current and step again, with the sign of the step ignored. A step larger than the
    // distance ends on the target's direction but not its number: from 350 toward 10 the result is
    // 370, and from 10 toward 350 it is -10.
    ExpectTable("IncAngle", Math::IncAngle,
                {{10, 350, 5, 355},
                 {10, 350, 50, 370},
                 {350, 10, 5, 5},
                 {350, 10, 50, -10},
                 {10, 10, 5, 10},
                 {10, 350, -5, 355},
                 {100, 0, 10, 10},
                 {0, 100, 10, 90}});
}

TEST(MathTest, LogarithmAndPowersOfTwo)
{
    // Zero is a special case that gives 0 instead of negative infinity.
    EXPECT_EQ(Math::Log2(0.0f), 0.0f);
    EXPECT_EQ(Math::Log2(1.0f), 0.0f);
    EXPECT_NEAR(Math::Log2(8.0f), 3.0f, 1e-5f);
    EXPECT_NEAR(Math::Log2(0.5f), -1.0f, 1e-5f);

    struct Case
    {
        int32_t x, expected;
    };
    // Pow2 cuts the logarithm to a whole number and raises 2 to it: 1000 has about 9.97, which
    // becomes 9 and gives 512. Inputs below 1 give 1. For the largest int32 a logarithm rounded up
    // to 31 would ask for 2^31, which does not fit, hence the cap.
    const Case cases[] = {
        {Int32Min, 1},
        {-5, 1},
        {0, 1},
        {1, 1},
        {2, 2},
        {3, 2},
        {1000, 512},
        {1023, 512},
        {1024, 1024},
        {262143, 262144}, // the approximate logarithm rounds up just below large powers
        {262144, 262144},
        {1 << 30, 1 << 30},
        {Int32Max, 1 << 30}, // never beyond the int32 range
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::Pow2(c.x), c.expected) << "Pow2(" << c.x << ')';
}

TEST(MathTest, HexWritesTheLowThirtyTwoBits)
{
    struct Case
    {
        int64_t n;
        std::string expected;
    };
    // Digits above the eighth are dropped: 0x123456789 loses its leading 1, and 2^32 prints as
    // zero. Negative numbers show their two's complement bits.
    const Case cases[] = {
        {255, "0x000000ff"},
        {0, "0x00000000"},
        {0xDEADBEEF, "0xdeadbeef"},
        {-1, "0xffffffff"},
        {0x123456789, "0x23456789"},
        {int64_t(1) << 32, "0x00000000"},
        {std::numeric_limits<int64_t>::min(), "0x00000000"},
        {Int32Min, "0x80000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::Hex(c.n), c.expected);
}

// Each call advances the shared generator by count draws.
std::vector<int32_t> NextValues(int count)
{
    std::vector<int32_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(Math::NextRandom());
    return values;
}

TEST(MathTest, RandomGivesTheSameSequencesEverywhere)
{
    struct Case
    {
        uint32_t seed;
        std::vector<int32_t> expected;
    };
    // The literal sequences make a change to the generator visible even if its output still looks
    // random. Seeds 0 and 4294967295 are the two ends of the seed range.
    const Case cases[] = {
        {1, {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}},
        {0, {38, 7719, 21238, 2437, 8855}},
        {12345, {7584, 19164, 25795, 22125, 5828}},
        {4294967295u, {35, 29739, 3374, 11141, 31308}},
    };
    for (const Case& c : cases)
    {
        Math::SeedRandom(c.seed);
        EXPECT_EQ(NextValues(int(c.expected.size())), c.expected) << "seed " << c.seed;
    }

    // Seeding again makes the next draws 41 and 18467. Each Random call uses exactly one: 10 * 41
    // / 32767 is about 0.0125, and 18467 mapped onto -1 to 1 is about 0.127.
    Math::SeedRandom(1);
    EXPECT_NEAR(Math::Random(10.0f), 10.0f * 41.0f / 32767.0f, 1e-6f);
    EXPECT_NEAR(Math::Random(-1.0f, 1.0f), 2.0f * 18467.0f / 32767.0f - 1.0f, 1e-6f);
}

// The child process reports through its exit code, 0 for a match. The && operator evaluates left
// to right, so the two draws are compared in sequence.
TEST(MathTest, RandomStartsAsIfSeededWithOne)
{
    // A fresh process, so no other test has drawn from the generator yet.
    EXPECT_EXIT(std::exit(Math::NextRandom() == 41 && Math::NextRandom() == 18467 ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST(MathTest, RandomStaysInItsRange)
{
    Math::SeedRandom(7);
    // An empty range returns its only value. Elsewhere both ends are allowed, which is why the
    // loop uses GE and LE.
    EXPECT_EQ(Math::Random(5.0f, 5.0f), 5.0f);
    for (int i = 0; i < 2000; ++i)
    {
        float unit = Math::Random();
        EXPECT_GE(unit, 0.0f);
        EXPECT_LE(unit, 1.0f);
        float ranged = Math::Random(-3.0f, 4.0f);
        EXPECT_GE(ranged, -3.0f);
        EXPECT_LE(ranged, 4.0f);
    }
}

TEST(iVec4Test, ComparisonsAskWhetherAnyComponentIsLess)
{
    const iVec4 zero;
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.y, 0);
    EXPECT_EQ(zero.z, 0);
    EXPECT_EQ(zero.w, 0);

    const iVec4 v(1, 2, 3, 4);
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, 2);
    EXPECT_EQ(v.z, 3);
    EXPECT_EQ(v.w, 4);

    struct Case
    {
        iVec4 a, b;
        bool less, greater;
    };
    // Each operator is true as soon as one component satisfies it. For 0, 9, 3, 4 against 1, 2, 3,
    // 4, the x component is less and y is greater, so both hold. Neither operator can therefore
    // serve as a sort order.
    const Case cases[] = {
        {v, v, false, false},
        {iVec4(0, 2, 3, 4), v, true, false},
        {iVec4(1, 2, 3, 3), v, true, false},
        {iVec4(1, 2, 3, 5), v, false, true},
        {iVec4(0, 9, 3, 4), v, true, true}, // both at once: no ordering
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a > c.b, c.greater);
    }
}

} // namespace
} // namespace Tandrevel
