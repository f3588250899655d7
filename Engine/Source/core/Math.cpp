/*
 * Provides the engine's degree-based trigonometry, comparisons, rounding, random numbers, easing
 * and vector transforms. Most functions depend on their arguments alone; the random ones share a
 * single generator state, so each draw shifts what later callers get. The angle helpers first
 * bring both angles within half a turn of each other through Unwrap, which builds on Mod.
 */
#include "core/Math.h"

#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Vec3.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// The engine's own factors, kept as they are rather than exact, so stored angles come out the same.
constexpr double DegreesPerRadian = 57.2957795785523;
constexpr double RadiansPerDegree = 0.0174532925;
// Slightly below the true ln 2, so exact powers come out just above a whole number and survive the
// truncation in Pow2: 8 gives about 3.0000008.
constexpr double Ln2 = 0.693147;

uint32_t randomstate = 1;

// Wraps a and b into [0, 360) and then lifts the one that lies behind by a turn, so that their
// difference is the short way round.
void Unwrap(double& a, double& b)
{
    a = Math::Mod(a, 360.0);
    b = Math::Mod(b, 360.0);
    // For 350 and 10 the gap 340 exceeds the 20 the other way, so b becomes 370. Angles exactly
    // half a turn apart are left alone, and their difference keeps its sign.
    if (a - b > (b + 360.0) - a)
        b += 360.0;
    if (b - a > (a + 360.0) - b)
        a += 360.0;
}

} // namespace

float Math::Sin(float angle)
{
    // The cast selects the double overload; without it the function would call itself endlessly.
    return float(Sin(double(angle)));
}

double Math::Sin(double angle)
{
    return std::sin(angle * RadiansPerDegree);
}

float Math::Cos(float angle)
{
    return float(Cos(double(angle)));
}

double Math::Cos(double angle)
{
    return std::cos(angle * RadiansPerDegree);
}

float Math::Tan(float angle)
{
    return float(Tan(double(angle)));
}

double Math::Tan(double angle)
{
    return std::tan(angle * RadiansPerDegree);
}

float Math::ASin(float x)
{
    return float(std::asin(double(x)) * DegreesPerRadian);
}

float Math::ACos(float x)
{
    return float(std::acos(double(x)) * DegreesPerRadian);
}

float Math::ATan(float x)
{
    return float(std::atan(double(x)) * DegreesPerRadian);
}

float Math::ATan2(float a, float b)
{
    return float(std::atan2(double(a), double(b)) * DegreesPerRadian);
}

float Math::Degrees(float radians)
{
    return float(radians * DegreesPerRadian);
}

float Math::Radians(float degrees)
{
    return float(degrees * RadiansPerDegree);
}

float Math::Abs(float x)
{
    return std::fabs(x);
}

float Math::Sgn(float x)
{
    return x < 0.0f ? -1.0f : 1.0f;
}

float Math::Min(float a, float b)
{
    // A NaN in b fails the comparison and yields a, while a NaN in a is returned.
    return b < a ? b : a;
}

float Math::Max(float a, float b)
{
    return b > a ? b : a;
}

Vec3 Math::Min(const Vec3& a, const Vec3& b)
{
    return Vec3(Min(a.x, b.x), Min(a.y, b.y), Min(a.z, b.z));
}

Vec3 Math::Max(const Vec3& a, const Vec3& b)
{
    return Vec3(Max(a.x, b.x), Max(a.y, b.y), Max(a.z, b.z));
}

void Math::TransformVector(const Mat3& m, const Vec3& v, Vec3& out)
{
    // out must not be v: out.x is written before v.x is read again.
    out.x = m.rows[0].x * v.x + m.rows[1].x * v.y + m.rows[2].x * v.z;
    out.y = m.rows[0].y * v.x + m.rows[1].y * v.y + m.rows[2].y * v.z;
    out.z = m.rows[0].z * v.x + m.rows[1].z * v.y + m.rows[2].z * v.z;
}

void Math::TransformPoint(const Mat4& m, const Vec3& v, Vec3& out)
{
    // The result is complete before out is written, so out may be v.
    Vec3 p = m * v;
    out.x = p.x;
    out.y = p.y;
    out.z = p.z;
}

float Math::Clamp(float value, float min, float max)
{
    return Min(Max(value, min), max);
}

double Math::Mod(double a, double b)
{
    double whole;
    double r = std::modf(a / b, &whole) * b;
    // The remainder has the sign of the quotient: -30 by 360 leaves -30, which is lifted to 330.
    return r < 0.0 ? r + b : r;
}

float Math::Round(float x)
{
    double floor = std::floor(double(x));
    return float(x - floor < 0.5 ? floor : std::ceil(double(x)));
}

void Math::SeedRandom(uint32_t seed)
{
    randomstate = seed;
}

int32_t Math::NextRandom()
{
    // Unsigned arithmetic wraps modulo 2^32 as the generator requires.
    randomstate = randomstate * 214013u + 2531011u;
    // Seed 1 gives state 2745024, whose upper bits yield 41.
    return int32_t((randomstate >> 16) & 0x7FFF);
}

float Math::Random(float max)
{
    return Random(0.0f, max);
}

float Math::Random(float min, float max)
{
    // Single precision throughout, so a sequence gives the same floats everywhere.
    float r = float(NextRandom()) / 32767.0f;
    return (max - min) * r + min;
}

float Math::Lerp(float a, float b, float t)
{
    // t is not clamped, so values outside 0 to 1 extrapolate.
    return float((1.0 - t) * a + double(t) * b);
}

float Math::Inc(float target, float current, float step)
{
    if (target > current)
        return float(std::min(double(current) + step, double(target)));
    return float(std::max(double(current) - step, double(target)));
}

float Math::Curve(float target, float current, float divisions)
{
    // Divisions below 1 count as 1, which lands on the target instead of passing it. From 0
    // towards 10 with 4 divisions the step is 2.5.
    return float(current + (double(target) - current) / Max(divisions, 1.0f));
}

float Math::DeltaAngle(float a, float b)
{
    double from = a;
    double to = b;
    Unwrap(from, to);
    return float(to - from);
}

float Math::CurveAngle(float target, float current, float divisions)
{
    double c = current;
    double t = target;
    Unwrap(t, c);
    // Starts from the wrapped current, so whole turns in the input are lost. From 350 towards 10
    // with 2 divisions, the target becomes 370 and the result is 360.
    return float(c - (c - t) / Max(divisions, 1.0f));
}

float Math::IncAngle(float target, float current, float step)
{
    // Measured from target to current, so a positive d means current must decrease. Going from 350
    // to 10, d is -20 and a step of 5 gives 355.
    double d = DeltaAngle(target, current);
    double limit = std::fabs(double(step));
    if (d > 0.0)
        return float(current - std::min(d, limit));
    if (d < 0.0)
        return float(current + std::min(-d, limit));
    return current;
}

float Math::Log2(float x)
{
    if (x == 0.0f)
        return 0.0f;
    return float(std::log(double(x)) / Ln2);
}

int32_t Math::Pow2(int32_t x)
{
    if (x < 1)
        return 1;
    // The approximate logarithm can reach 31 for the largest values; 2^30 is the last power in range.
    int32_t exponent = std::min(ToInt(Log2(float(x))), 30);
    return int32_t(1) << exponent;
}

std::string Math::Hex(int64_t n)
{
    static const char digits[] = "0123456789abcdef";
    uint32_t low = uint32_t(uint64_t(n));
    std::string text = "0x00000000";
    // Fills digits from the right and stops once the rest is zero, leaving the padding: 255 gives
    // 0x000000ff. Eight digits at most, so the prefix is never reached.
    for (size_t i = text.size() - 1; low != 0; --i, low >>= 4)
        text[i] = digits[low & 0xF];
    return text;
}

} // namespace Tandrevel
