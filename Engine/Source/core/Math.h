#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace Tandrevel
{

class Mat3;
class Mat4;
class Vec3;

// Scalar functions of the engine. Angles are degrees; results are computed in double
// precision and returned as float unless a signature says otherwise.
class Math
{
public:
    static float Sin(float angle);
    static double Sin(double angle);
    static float Cos(float angle);
    static double Cos(double angle);
    static float Tan(float angle);
    static double Tan(double angle);
    static float ASin(float x);
    static float ACos(float x);
    static float ATan(float x);
    // The arc tangent of a / b, taking the quadrant from both signs.
    static float ATan2(float a, float b);
    static float Degrees(float radians);
    static float Radians(float degrees);

    static float Abs(float x);
    // -1 for negative values, else 1 (also for 0).
    static float Sgn(float x);
    // The first argument wins a tie.
    static float Min(float a, float b);
    static float Max(float a, float b);
    // Component by component.
    static Vec3 Min(const Vec3& a, const Vec3& b);
    static Vec3 Max(const Vec3& a, const Vec3& b);
    // When min exceeds max the result is max.
    static float Clamp(float value, float min, float max);
    // a wrapped into [0, b) for a positive b.
    static double Mod(double a, double b);
    // Halves round up: 2.5 gives 3, -2.5 gives -2.
    static float Round(float x);
    // Truncates toward zero; NaN gives 0 and values beyond the int32 range clamp to it, so no
    // input is undefined behaviour. Every float to int conversion of the engine goes through here,
    // per-element drawing code included, so it is inline.
    static int32_t ToInt(double x)
    {
        if (std::isnan(x))
            return 0;
        if (x <= double(INT32_MIN))
            return INT32_MIN;
        if (x >= double(INT32_MAX))
            return INT32_MAX;
        return int32_t(x);
    }

    // The engine's own generator, so that sequences are the same on every platform: the
    // classic C-runtime one, state * 214013 + 2531011, bits 16 to 30 of the state.
    static void SeedRandom(uint32_t seed);
    // The next value of the generator, from 0 to 32767.
    static int32_t NextRandom();
    // A value from 0 (or min) to max, both included.
    static float Random(float max = 1.0f);
    static float Random(float min, float max);

    static float Lerp(float a, float b, float t);
    // current moved toward target by step, never past it.
    static float Inc(float target, float current, float step);
    static float Curve(float target, float current, float divisions);
    // The signed turn from a to b, from -180 to 180.
    static float DeltaAngle(float a, float b);
    // Curve and Inc along the shorter way round; the results are not wrapped.
    static float CurveAngle(float target, float current, float divisions);
    static float IncAngle(float target, float current, float step);

    // 0 for 0.
    static float Log2(float x);
    // The power of two at or below x (1 for anything below 2), never beyond the int32 range.
    static int32_t Pow2(int32_t x);
    // "0x" and eight lowercase hexadecimal digits of the low 32 bits.
    static std::string Hex(int64_t n);

    // out = v turned by the rows of m, without translation.
    static void TransformVector(const Mat3& m, const Vec3& v, Vec3& out);
    // out = the point v moved by m, as Mat4 * v does; only out's components are written.
    static void TransformPoint(const Mat4& m, const Vec3& v, Vec3& out);
};

} // namespace Tandrevel
