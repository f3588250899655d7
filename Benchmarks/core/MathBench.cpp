// The string and math basics side by side with the plain code they stand for, to show what
// the engine's guarantees (no locale, clamping, fixed generator, degree wrapping) cost.
#include "core/Math.h"
#include "core/String.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// Mixes signs, leading spaces, the largest 32-bit int and a trailing letter, so the parsers are
// timed on more than clean digits.
const std::vector<std::string>& IntegerTexts()
{
    static const std::vector<std::string> texts = {"0",          "42",     "-17", "  123456",
                                                   "2147483647", "-99999", "7x"};
    return texts;
}

const std::vector<std::string>& FloatTexts()
{
    static const std::vector<std::string> texts = {"0.5", "-12.25", "3.14159", "1e-3", "  250.75", "6.02e23"};
    return texts;
}

const std::vector<float>& Angles()
{
    static const std::vector<float> angles = {10.0f, 350.0f, -90.0f, 725.5f, 180.0f, 0.25f, -359.0f, 45.0f};
    return angles;
}

void StringInt(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& text : IntegerTexts())
            benchmark::DoNotOptimize(String::Int(text));
}
BENCHMARK(StringInt);

void PlainStrtol(benchmark::State& state)
{
    // strtol skips leading spaces and stops at the first character that does not fit, so "7x"
    // gives 7.
    for (auto _ : state)
        for (const std::string& text : IntegerTexts())
            benchmark::DoNotOptimize(std::strtol(text.c_str(), nullptr, 10));
}
BENCHMARK(PlainStrtol);

void PlainFromCharsInt(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& text : IntegerTexts())
        {
            // from_chars does not skip spaces, so "  123456" fails at once and leaves this 0 in
            // place. That text costs less here than in the strtol case.
            int value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            benchmark::DoNotOptimize(value);
        }
}
BENCHMARK(PlainFromCharsInt);

void StringFloat(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& text : FloatTexts())
            benchmark::DoNotOptimize(String::Float(text));
}
BENCHMARK(StringFloat);

void PlainStrtod(benchmark::State& state)
{
    // Parses at double precision and then narrows, as the from_chars case does, so the two plain
    // versions yield the same kind of result.
    for (auto _ : state)
        for (const std::string& text : FloatTexts())
            benchmark::DoNotOptimize(float(std::strtod(text.c_str(), nullptr)));
}
BENCHMARK(PlainStrtod);

void PlainFromCharsFloat(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& text : FloatTexts())
        {
            // Keeps its 0 for "  250.75", which from_chars rejects because of the spaces. The
            // exponent forms are accepted by the default format.
            double value = 0.0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            benchmark::DoNotOptimize(float(value));
        }
}
BENCHMARK(PlainFromCharsFloat);

void MathRound(benchmark::State& state)
{
    for (auto _ : state)
        for (float angle : Angles())
            benchmark::DoNotOptimize(Math::Round(angle * 0.37f));
}
BENCHMARK(MathRound);

void PlainRound(benchmark::State& state)
{
    // Adding a half before floor rounds to the nearest whole number, with halves going up: 10
    // becomes 3.7 and then 4, -90 becomes -33.3 and then -33.
    for (auto _ : state)
        for (float angle : Angles())
            benchmark::DoNotOptimize(std::floor(angle * 0.37f + 0.5f));
}
BENCHMARK(PlainRound);

void MathDeltaAngle(benchmark::State& state)
{
    for (auto _ : state)
        for (float angle : Angles())
            benchmark::DoNotOptimize(Math::DeltaAngle(angle, 123.0f));
}
BENCHMARK(MathDeltaAngle);

void PlainDeltaAngle(benchmark::State& state)
{
    // remainder picks the nearest multiple of 360, so the result lies within -180 to 180. For 350
    // the difference is -227, which wraps to 133.
    for (auto _ : state)
        for (float angle : Angles())
            benchmark::DoNotOptimize(std::remainder(123.0f - angle, 360.0f));
}
BENCHMARK(PlainDeltaAngle);

void MathRandom(benchmark::State& state)
{
    // Seeding stays outside the timed loop, and each run of the case starts from the same
    // sequence.
    Math::SeedRandom(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Math::Random(-5.0f, 5.0f));
}
BENCHMARK(MathRandom);

void PlainRand(benchmark::State& state)
{
    std::srand(1);
    // Scales rand() to 0 to 1 and then to -5 to 5, both ends included, to cover the range asked of
    // Math::Random.
    for (auto _ : state)
        benchmark::DoNotOptimize(10.0f * (float(std::rand()) / float(RAND_MAX)) - 5.0f);
}
BENCHMARK(PlainRand);

void MathToInt(benchmark::State& state)
{
    for (auto _ : state)
        for (float angle : Angles())
            benchmark::DoNotOptimize(Math::ToInt(angle * 1.5f));
}
BENCHMARK(MathToInt);

void PlainCast(benchmark::State& state)
{
    // The cast drops the fraction toward zero, so -538.5 becomes -538. It is defined only for
    // values that fit an int, which all of these do.
    for (auto _ : state)
        for (float angle : Angles())
            benchmark::DoNotOptimize(int(angle * 1.5f));
}
BENCHMARK(PlainCast);

} // namespace
} // namespace Tandrevel
